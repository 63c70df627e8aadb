import type { ComponentPropsWithoutRef, ReactNode } from 'react';
import { cx } from './cx';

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
