import { kindOf, unknownKindColor } from './lib/kinds';
import type { FileKind } from './lib/kinds';

export interface FileBadgeProps {
  extension: string | null | undefined;
  /** Width and height in pixels. */
  size?: number;
}

/**
 * Badge fills that differ from their kind's colour. A badge's white letters are small (8 px
 * on a compact row), so they need 4.5:1 against the fill; the Slides orange gives 4.4:1 and
 * is deepened for the badge only (its filter swatch carries no text and keeps the colour).
 */
const readableFills: Readonly<Record<string, string>> = { presentations: '#b95512' };

/** The fill of a badge for a kind, or for no kind. */
export function badgeFill(kind: FileKind | undefined): string {
  if (!kind) return unknownKindColor;
  return readableFills[kind.id] ?? kind.color;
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
      style={{ width: size, height: size, fontSize, background: badgeFill(kindOf(ext)) }}
    >
      {text}
    </span>
  );
}
