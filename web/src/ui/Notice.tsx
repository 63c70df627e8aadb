import type { ComponentPropsWithoutRef, ReactNode } from 'react';
import { cx } from './cx';
import type { Tone } from './tone';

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
