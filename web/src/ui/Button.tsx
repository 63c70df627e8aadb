import { Button as BaseButton } from '@base-ui/react/button';
import { forwardRef } from 'react';
import type { ComponentPropsWithoutRef, ReactNode } from 'react';
import { cx } from './cx';
import { Spinner } from './Spinner';

export interface ButtonProps extends Omit<ComponentPropsWithoutRef<'button'>, 'className'> {
  variant?: 'primary' | 'secondary' | 'ghost' | 'danger';
  size?: 'sm' | 'md' | 'lg';
  /**
   * Busy: not clickable, still reachable by keyboard, a spinner in place of the icon; a button
   * without an icon shows it over its label, so the button keeps its width.
   */
  loading?: boolean;
  icon?: ReactNode;
  block?: boolean;
  className?: string;
}

export const Button = forwardRef<HTMLButtonElement, ButtonProps>(function Button(
  { variant = 'primary', size = 'md', loading = false, icon, block, disabled, className, children, type, ...rest },
  ref,
) {
  return (
    <BaseButton
      ref={ref}
      type={type ?? 'button'}
      className={cx('orv-button', className)}
      data-variant={variant}
      data-size={size}
      data-block={block ? '' : undefined}
      disabled={disabled || loading}
      focusableWhenDisabled={loading && !disabled}
      aria-busy={loading || undefined}
      {...rest}
    >
      {loading && icon ? <Spinner size="sm" label="" /> : icon}
      {loading && !icon ? (
        <>
          <Spinner size="sm" label="" className="orv-button-spinner" />
          <span className="orv-button-label-busy">{children}</span>
        </>
      ) : (
        children
      )}
    </BaseButton>
  );
});

export interface IconButtonProps extends Omit<ButtonProps, 'children' | 'icon'> {
  /** Accessible name and tooltip. */
  label: string;
  icon: ReactNode;
}

export const IconButton = forwardRef<HTMLButtonElement, IconButtonProps>(function IconButton(
  { label, icon, variant = 'ghost', ...rest },
  ref,
) {
  return (
    <Button ref={ref} variant={variant} aria-label={label} title={label} data-icon-only="" icon={icon} {...rest} />
  );
});
