import { Checkbox } from '@base-ui/react/checkbox';
import { Check, Minus } from 'lucide-react';
import { useId } from 'react';
import type { ReactNode } from 'react';
import { cx } from './cx';

export interface ChoiceProps {
  label: ReactNode;
  description?: ReactNode;
  indeterminate?: boolean;
  checked?: boolean;
  defaultChecked?: boolean;
  onCheckedChange?: (checked: boolean) => void;
  disabled?: boolean;
  name?: string;
  className?: string;
}

/** A checkbox with its label and, below it, a description that also describes the box. */
export function Choice({
  label,
  description,
  indeterminate,
  checked,
  defaultChecked,
  onCheckedChange,
  disabled,
  name,
  className,
}: ChoiceProps) {
  const descriptionId = useId();
  return (
    <label className={cx('orv-choice', className)} data-disabled={disabled ? '' : undefined}>
      <Checkbox.Root
        className="orv-checkbox"
        checked={checked}
        defaultChecked={defaultChecked}
        indeterminate={indeterminate}
        onCheckedChange={onCheckedChange ? (value) => onCheckedChange(value) : undefined}
        disabled={disabled}
        name={name}
        aria-describedby={description !== undefined ? descriptionId : undefined}
      >
        <Checkbox.Indicator className="orv-checkbox-indicator">
          {indeterminate ? <Minus aria-hidden="true" /> : <Check aria-hidden="true" />}
        </Checkbox.Indicator>
      </Checkbox.Root>
      <span className="orv-choice-text">
        <span>{label}</span>
        {description !== undefined && (
          <span className="orv-choice-description" id={descriptionId}>
            {description}
          </span>
        )}
      </span>
    </label>
  );
}
