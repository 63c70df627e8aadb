import { Select as BaseSelect } from '@base-ui/react/select';
import { Check, ChevronDown } from 'lucide-react';
import type { ReactNode } from 'react';
import { Field } from './Field';
import { textValues } from './textValues';

export interface SelectOption {
  value: string;
  label: ReactNode;
  disabled?: boolean;
}

export interface SelectProps {
  label?: ReactNode;
  options: readonly SelectOption[];
  value?: string | null;
  defaultValue?: string | null;
  onValueChange?: (value: string) => void;
  placeholder?: ReactNode;
  description?: ReactNode;
  error?: ReactNode;
  disabled?: boolean;
  required?: boolean;
  name?: string;
  className?: string;
}

/** A labelled drop-down; its list opens 6 px below the trigger, not over the chosen item. */
export function Select({
  label,
  options,
  value,
  defaultValue,
  onValueChange,
  placeholder = 'Choose…',
  description,
  error,
  disabled,
  required,
  name,
  className,
}: SelectProps) {
  const items = options.map((o) => ({ value: o.value, label: o.label }));
  return (
    <Field label={label} description={description} error={error} disabled={disabled} name={name} className={className}>
      <BaseSelect.Root
        items={items}
        value={value === undefined ? undefined : value}
        defaultValue={defaultValue === undefined ? undefined : defaultValue}
        onValueChange={textValues(onValueChange)}
        disabled={disabled}
        required={required}
        name={name}
      >
        <BaseSelect.Trigger className="orv-input orv-select-trigger">
          <BaseSelect.Value className="orv-select-value" placeholder={placeholder} />
          <BaseSelect.Icon className="orv-select-icon">
            <ChevronDown aria-hidden="true" />
          </BaseSelect.Icon>
        </BaseSelect.Trigger>
        <BaseSelect.Portal>
          <BaseSelect.Positioner className="orv-positioner" sideOffset={6} align="start" alignItemWithTrigger={false}>
            <BaseSelect.Popup className="orv-popup orv-select-popup">
              <BaseSelect.List>
                {options.map((option) => (
                  <BaseSelect.Item
                    key={option.value}
                    value={option.value}
                    disabled={option.disabled}
                    className="orv-option"
                  >
                    <BaseSelect.ItemText>{option.label}</BaseSelect.ItemText>
                    <BaseSelect.ItemIndicator className="orv-option-check">
                      <Check aria-hidden="true" />
                    </BaseSelect.ItemIndicator>
                  </BaseSelect.Item>
                ))}
              </BaseSelect.List>
            </BaseSelect.Popup>
          </BaseSelect.Positioner>
        </BaseSelect.Portal>
      </BaseSelect.Root>
    </Field>
  );
}
