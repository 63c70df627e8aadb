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

/** The props of a widget that belong to its `Field`, and the rest, which go to the control. */
function splitFieldProps<P extends FieldProps>(props: P): [FieldProps, Omit<P, Exclude<keyof FieldProps, 'children'>>] {
  const { label, description, error, disabled, name, className, ...rest } = props;
  return [{ label, description, error, disabled, name, className }, rest];
}

export function Field(props: FieldProps & Omit<ComponentPropsWithoutRef<'div'>, keyof FieldProps>) {
  const [{ label, description, error, disabled, name, className }, { children, ...rest }] = splitFieldProps(props);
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
  extends FieldProps, Omit<ComponentPropsWithoutRef<'input'>, keyof FieldProps | 'children'> {
  /** Receives the new value as text. */
  onValueChange?: (value: string) => void;
}

export function TextInput({ onValueChange, ...props }: TextInputProps) {
  const [field, inputProps] = splitFieldProps(props);
  return (
    <Field {...field}>
      <BaseField.Control
        className="orv-input"
        onValueChange={onValueChange ? (value) => onValueChange(String(value)) : undefined}
        {...inputProps}
      />
    </Field>
  );
}
