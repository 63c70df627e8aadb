import { Field as BaseField } from '@base-ui/react/field';
import type { ComponentPropsWithoutRef, ReactNode } from 'react';
import { cx } from './cx';

export interface FieldProps {
  label?: ReactNode;
  description?: ReactNode;
  /** Marks the field invalid and is always shown. */
  error?: ReactNode;
  disabled?: boolean;
  name?: string;
  className?: string;
  children?: ReactNode;
}

export function Field({
  label,
  description,
  error,
  disabled,
  name,
  className,
  children,
  ...rest
}: FieldProps & Omit<ComponentPropsWithoutRef<'div'>, keyof FieldProps>) {
  const invalid = error !== undefined && error !== null && error !== false && error !== '';
  return (
    <BaseField.Root
      className={cx('orv-field', className)}
      disabled={disabled}
      name={name}
      invalid={invalid || undefined}
      {...rest}
    >
      {label !== undefined && <BaseField.Label className="orv-field-label">{label}</BaseField.Label>}
      {children}
      {description !== undefined && (
        <BaseField.Description className="orv-field-description">{description}</BaseField.Description>
      )}
      {invalid && (
        <BaseField.Error className="orv-field-error" match>
          {error}
        </BaseField.Error>
      )}
    </BaseField.Root>
  );
}

export interface TextInputProps
  extends FieldProps,
    Omit<ComponentPropsWithoutRef<'input'>, keyof FieldProps | 'children'> {
  /** Receives the new value as text. */
  onValueChange?: (value: string) => void;
}

export function TextInput({
  label,
  description,
  error,
  disabled,
  name,
  className,
  onValueChange,
  ...inputProps
}: TextInputProps) {
  return (
    <Field label={label} description={description} error={error} disabled={disabled} name={name} className={className}>
      <BaseField.Control
        className="orv-input"
        onValueChange={onValueChange ? (value) => onValueChange(String(value)) : undefined}
        {...inputProps}
      />
    </Field>
  );
}
