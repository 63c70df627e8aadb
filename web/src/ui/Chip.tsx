import type { ComponentPropsWithoutRef } from 'react';
import { cx } from './cx';
import type { Tone } from './tone';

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
