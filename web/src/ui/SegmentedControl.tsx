import { Radio } from '@base-ui/react/radio';
import { RadioGroup } from '@base-ui/react/radio-group';
import { useId } from 'react';
import type { ComponentPropsWithoutRef, CSSProperties, ReactNode } from 'react';
import { cx } from './cx';
import { textValues } from './textValues';

export interface SegmentOption {
  value: string;
  label: ReactNode;
  disabled?: boolean;
  /** "accent", or a data colour: 1 to 4 or "neutral". */
  tone?: string;
}

export interface SegmentedControlProps extends Omit<ComponentPropsWithoutRef<'div'>, 'onChange'> {
  label: ReactNode;
  hideLabel?: boolean;
  description?: ReactNode;
  options: readonly SegmentOption[];
  /** null selects nothing. */
  value: string | null;
  onValueChange?: (value: string) => void;
}

function segmentColor(tone: string | undefined): string {
  if (tone === undefined || tone === 'accent') return 'var(--orv-accent)';
  return `var(--orv-data-${tone})`;
}

/** A radio group drawn as equal-width segments, one column per option. */
export function SegmentedControl({
  label,
  hideLabel,
  description,
  options,
  value,
  onValueChange,
  className,
  ...rest
}: SegmentedControlProps) {
  const labelId = useId();
  const descriptionId = useId();
  return (
    <div className={cx('orv-segmented', className)} {...rest}>
      <span id={labelId} className={hideLabel ? 'orv-visually-hidden' : 'orv-field-label'}>
        {label}
      </span>
      {description !== undefined && (
        <span id={descriptionId} className="orv-field-description">
          {description}
        </span>
      )}
      <RadioGroup
        className="orv-segmented-list"
        aria-labelledby={labelId}
        aria-describedby={description !== undefined ? descriptionId : undefined}
        value={value}
        onValueChange={textValues(onValueChange)}
        style={{ gridTemplateColumns: `repeat(${options.length}, minmax(0, 1fr))` }}
      >
        {options.map((option) => (
          <Radio.Root
            key={option.value}
            value={option.value}
            disabled={option.disabled}
            className="orv-segment"
            style={{ '--orv-segment-color': segmentColor(option.tone) } as CSSProperties}
          >
            {option.label}
          </Radio.Root>
        ))}
      </RadioGroup>
    </div>
  );
}
