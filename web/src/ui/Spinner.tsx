import type { ComponentPropsWithoutRef } from 'react';
import { cx } from './cx';

export interface SpinnerProps extends ComponentPropsWithoutRef<'span'> {
  size?: 'sm' | 'md' | 'lg';
  /** Accessible name; an empty label hides the spinner from assistive technology. */
  label?: string;
}

export function Spinner({ size = 'md', label = 'Loading', className, ...rest }: SpinnerProps) {
  const named = label !== '';
  return (
    <span
      className={cx('orv-spinner', className)}
      data-size={size}
      role={named ? 'status' : undefined}
      aria-label={named ? label : undefined}
      aria-hidden={named ? undefined : true}
      {...rest}
    />
  );
}
