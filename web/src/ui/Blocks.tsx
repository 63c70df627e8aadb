import { Radio } from '@base-ui/react/radio';
import { RadioGroup } from '@base-ui/react/radio-group';
import { useId } from 'react';
import type { ComponentPropsWithoutRef, CSSProperties, ReactNode } from 'react';
import { cx } from './cx';

export type Tone = 'neutral' | 'accent' | 'success' | 'warning' | 'danger' | 'info';

export interface ChipProps extends ComponentPropsWithoutRef<'span'> {
  tone?: Tone;
  dot?: boolean;
  variant?: 'soft' | 'outline';
}

export function Chip({ tone = 'neutral', dot, variant = 'soft', className, children, ...rest }: ChipProps) {
  return (
    <span className={cx('orv-chip', className)} data-tone={tone} data-variant={variant} {...rest}>
      {dot && <span className="orv-chip-dot" aria-hidden="true" />}
      {children}
    </span>
  );
}

export interface EmptyStateProps extends Omit<ComponentPropsWithoutRef<'div'>, 'title'> {
  icon?: ReactNode;
  title: ReactNode;
  description?: ReactNode;
  action?: ReactNode;
}

export function EmptyState({ icon, title, description, action, className, ...rest }: EmptyStateProps) {
  return (
    <div className={cx('orv-empty', className)} {...rest}>
      {icon !== undefined && (
        <span className="orv-empty-icon" aria-hidden="true">
          {icon}
        </span>
      )}
      <p className="orv-empty-title">{title}</p>
      {description !== undefined && <p className="orv-empty-description">{description}</p>}
      {action}
    </div>
  );
}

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
        onValueChange={(next) => {
          if (onValueChange && typeof next === 'string') onValueChange(next);
        }}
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

export interface NoticeProps extends Omit<ComponentPropsWithoutRef<'div'>, 'title'> {
  tone?: Tone;
  icon?: ReactNode;
  title?: ReactNode;
}

export function Notice({ tone = 'neutral', icon, title, className, children, ...rest }: NoticeProps) {
  return (
    <div className={cx('orv-notice', className)} data-tone={tone} {...rest}>
      {icon !== undefined && (
        <span className="orv-notice-icon" aria-hidden="true">
          {icon}
        </span>
      )}
      <div className="orv-notice-body">
        {title !== undefined && <p className="orv-notice-title">{title}</p>}
        {children}
      </div>
    </div>
  );
}
