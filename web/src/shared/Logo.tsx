import { useId } from 'react';
import { cx } from '../ui/cx';
import { brand } from './brand';

export interface LogoMarkProps {
  size?: number;
  /** Makes the mark an image with this accessible name; without it the mark is decoration. */
  title?: string;
}

/** The application's mark, drawn inline; each drawing has its own gradient ids. */
export function LogoMark({ size = 28, title }: LogoMarkProps) {
  const uid = useId().replace(/[^a-zA-Z0-9_-]/g, '');
  const fill = `logo-fill-${uid}`;
  const shine = `logo-shine-${uid}`;
  return (
    <svg
      className="logo-mark"
      viewBox="0 0 512 512"
      width={size}
      height={size}
      role={title ? 'img' : undefined}
      aria-label={title}
      aria-hidden={title ? undefined : true}
      focusable="false"
    >
      {title && <title>{title}</title>}
      <defs>
        <linearGradient id={fill} x1="0" y1="0" x2="1" y2="1">
          <stop offset="0" stopColor="#7aa7ff" />
          <stop offset=".55" stopColor="#3d63e0" />
          <stop offset="1" stopColor="#1d2f86" />
        </linearGradient>
        <radialGradient id={shine} cx=".28" cy=".22" r=".62">
          <stop offset="0" stopColor="#fff" stopOpacity=".38" />
          <stop offset="1" stopColor="#fff" stopOpacity="0" />
        </radialGradient>
      </defs>
      <rect x="16" y="16" width="480" height="480" rx="112" fill={`url(#${fill})`} />
      <rect x="16" y="16" width="480" height="480" rx="112" fill={`url(#${shine})`} />
      <g fill="none" stroke="#f7f4ec" strokeLinecap="round" strokeLinejoin="round">
        <path d="M132 170 L200 150" strokeWidth="24" />
        <path d="M300 146 L372 164" strokeWidth="24" />
        <path d="M256 206 L232 304 Q226 330 252 336 Q306 346 352 304" strokeWidth="22" />
        <circle cx="334" cy="232" r="38" strokeWidth="18" />
        <path d="M362 260 L394 292" strokeWidth="20" />
      </g>
      <circle cx="172" cy="230" r="34" fill="#f7f4ec" />
      <circle cx="176" cy="232" r="17" fill="#0c1640" />
      <circle cx="334" cy="232" r="13" fill="#0c1640" />
    </svg>
  );
}

export interface LogoProps {
  size?: number;
  /** The word hides with a collapsed sidebar. */
  collapsible?: boolean;
}

export function Logo({ size = 28, collapsible }: LogoProps) {
  return (
    <span className="logo">
      <LogoMark size={size} />
      <span className={cx('logo-word', collapsible && 'ws-label')} style={{ fontSize: Math.round(size * 0.66) }}>
        {brand.name}
      </span>
    </span>
  );
}
