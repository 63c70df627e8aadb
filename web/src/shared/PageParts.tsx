// Headings, panels, figure cards and busy notes that several pages share.

import type { ReactNode } from 'react';
import { cx } from '../ui/cx';

export interface PageIntroProps {
  title: ReactNode;
  text?: ReactNode;
  actions?: ReactNode;
}

export function PageIntro({ title, text, actions }: PageIntroProps) {
  return (
    <div className="page-intro spread">
      <div className="stack" style={{ ['--gap' as string]: '6px' }}>
        <h2 className="page-title">{title}</h2>
        {text !== undefined && <p className="muted">{text}</p>}
      </div>
      {actions !== undefined && <div className="row">{actions}</div>}
    </div>
  );
}

export interface PanelProps {
  title: ReactNode;
  /** The title's heading level: 3 under a page's own heading, 2 on a page that has none. */
  level?: 2 | 3;
  action?: ReactNode;
  className?: string;
  children?: ReactNode;
}

export function Panel({ title, level = 3, action, className, children }: PanelProps) {
  const Heading = level === 2 ? 'h2' : 'h3';
  return (
    <section className={cx('card panel', className)}>
      <div className="spread panel-head">
        <Heading>{title}</Heading>
        {action}
      </div>
      {children}
    </section>
  );
}

export interface KpiCardProps {
  label: ReactNode;
  value: ReactNode;
  icon: ReactNode;
  hint?: ReactNode;
}

export function KpiCard({ label, value, icon, hint }: KpiCardProps) {
  return (
    <div className="card ws-kpi">
      <span className="ws-kpi-icon" aria-hidden="true">
        {icon}
      </span>
      <span className="muted small">{label}</span>
      <strong>{value}</strong>
      {hint !== undefined && <span className="muted small">{hint}</span>}
    </div>
  );
}

export interface ScanningNoteProps {
  title: ReactNode;
  text?: ReactNode;
}

export function ScanningNote({ title, text }: ScanningNoteProps) {
  return (
    <div className="scanning" role="status">
      <span className="scanning-lens" aria-hidden="true" />
      <div className="stack" style={{ ['--gap' as string]: '2px' }}>
        <strong>{title}</strong>
        {text !== undefined && <span className="muted small">{text}</span>}
      </div>
    </div>
  );
}
