import { kindOf, unknownKindColor } from './lib/kinds';

export interface FileBadgeProps {
  extension: string | null | undefined;
  /** Width and height in pixels. */
  size?: number;
}

/** A square in the kind's colour with up to four letters of the extension ("FILE" when none). */
export function FileBadge({ extension, size = 40 }: FileBadgeProps) {
  const ext = extension ?? '';
  const text = (ext === '' ? 'file' : ext).slice(0, 4).toUpperCase();
  const fontSize = size * (text.length > 3 ? 0.24 : 0.28);
  return (
    <span
      className="file-badge"
      aria-hidden="true"
      style={{ width: size, height: size, fontSize, background: kindOf(ext)?.color ?? unknownKindColor }}
    >
      {text}
    </span>
  );
}
