// Sizes, counts, dates and paths as the lists show them. Times are Unix seconds; null,
// undefined and 0 all mean "absent". Dates follow the page's locale and local time zone.

type Time = number | null | undefined;

const sizeUnits = ['B', 'KB', 'MB', 'GB', 'TB'];

/** Joins a number to its unit: a line never breaks between them ("114 KB", not "114 / KB"). */
export const unitSpace = '\u00a0';

/** "0 B" for nothing; otherwise one decimal below 10 (never for bytes), e.g. "1.5 KB", "10 KB". */
export function formatSize(bytes: number | null | undefined): string {
  if (!bytes || !(bytes > 0)) return `0${unitSpace}B`;
  let unit = 0;
  while (unit < sizeUnits.length - 1 && bytes >= 1024 ** (unit + 1)) unit += 1;
  const value = bytes / 1024 ** unit;
  const text = value >= 10 || unit === 0 ? value.toFixed(0) : value.toFixed(1);
  return `${text}${unitSpace}${sizeUnits[unit]}`;
}

/**
 * The locale's number format when it groups digits; otherwise English grouping. Some locales
 * group nothing at all (the POSIX one that a C or C.UTF-8 environment resolves to prints
 * "2240"), and a count of thousands is hard to read without it.
 */
export function countFormat(locales?: string | string[]): Intl.NumberFormat {
  const own = new Intl.NumberFormat(locales);
  return /^\d+$/.test(own.format(1_000_000)) ? new Intl.NumberFormat('en-US') : own;
}

let pageCountFormat: Intl.NumberFormat | undefined;

/** The number with the locale's digit grouping ("18,432"), grouped also where the locale has none. */
export function formatCount(n: number | null | undefined): string {
  pageCountFormat ??= countFormat();
  return pageCountFormat.format(n ?? 0);
}

const toDate = (t: number) => new Date(t * 1000);

export function formatDateTime(t: Time): string {
  if (!t) return 'Unknown';
  return toDate(t).toLocaleString(undefined, {
    month: 'short',
    day: 'numeric',
    year: 'numeric',
    hour: 'numeric',
    minute: '2-digit',
  });
}

export function formatShortDate(t: Time): string {
  if (!t) return 'Unknown';
  return toDate(t).toLocaleDateString(undefined, { month: 'short', day: 'numeric' });
}

/** Abbreviated month, day and year ("Mar 1, 2026"); "Unknown" when absent. */
export function formatDate(t: Time): string {
  if (!t) return 'Unknown';
  return toDate(t).toLocaleDateString(undefined, { month: 'short', day: 'numeric', year: 'numeric' });
}

const dayMs = 24 * 60 * 60 * 1000;

/**
 * `formatWhen` in its two parts: the day ("Today", "Yesterday", a weekday or the short date)
 * and, for today and yesterday, the time of day; null time otherwise.
 */
export function whenParts(t: Time): { day: string; time: string | null } {
  if (!t) return { day: 'Unknown date', time: null };
  const date = toDate(t);
  const nowDate = new Date();
  const startOfToday = new Date(nowDate.getFullYear(), nowDate.getMonth(), nowDate.getDate()).getTime();
  const ms = date.getTime();
  const time = date.toLocaleTimeString(undefined, { hour: 'numeric', minute: '2-digit' });
  if (ms >= startOfToday) return { day: 'Today', time };
  if (ms >= startOfToday - dayMs) return { day: 'Yesterday', time };
  if (ms >= startOfToday - 6 * dayMs)
    return { day: date.toLocaleDateString(undefined, { weekday: 'long' }), time: null };
  const short = formatShortDate(t);
  return { day: date.getFullYear() === nowDate.getFullYear() ? short : `${short}, ${date.getFullYear()}`, time: null };
}

/** "Today, 9:05 AM", "Yesterday, …", a weekday within the week, else the short date (and year). */
export function formatWhen(t: Time): string {
  const { day, time } = whenParts(t);
  return time === null ? day : `${day}, ${time}`;
}

/**
 * When a folder last changed, as a folder row's line ends: "changed today, 9:05 am",
 * "changed yesterday, …", "changed Monday", "changed Dec 9". Only today and yesterday, with
 * their time of day, read in lower case; names of days and months keep their capitals.
 */
export function formatChanged(t: Time): string {
  if (!t) return 'changed on an unknown date';
  const { day, time } = whenParts(t);
  return time === null ? `changed ${day}` : `changed ${day}, ${time}`.toLowerCase();
}

/** The folder that holds a path, in slash form; a path without a folder part comes back as it is. */
export function parentFolder(path: string): string {
  const slashed = path.replace(/\\/g, '/');
  const parent = slashed.split('/').slice(0, -1).join('/');
  if (parent !== '') return parent;
  // A file directly under the POSIX root lies in "/".
  return slashed.startsWith('/') && slashed.length > 1 ? '/' : path;
}

/** The non-empty components of a path, split at either separator ("/a//b\\c" gives a, b, c). */
export function pathParts(path: string): string[] {
  return path.split(/[\\/]+/).filter((p) => p !== '');
}

/** The last non-empty component of a path; the path itself when it has none. */
export function baseName(path: string): string {
  return pathParts(path).at(-1) ?? path;
}

/**
 * Where an item lies, for list rows: the root's name and the folders below it down to the
 * item's own folder, joined by " / ", the middle cut to "…" when there are more than three.
 */
export function displayPath(path: string, rootPath: string | null | undefined): string {
  const folder = parentFolder(path);
  const root = (rootPath ?? '').replace(/[\\/]+$/, '');
  const rootSlashed = root.replace(/\\/g, '/');
  let rest = '';
  // Whole components only: the root /a/docs does not hold /a/docs2.
  if (folder.startsWith(rootSlashed)) {
    const after = folder.slice(rootSlashed.length);
    if (after === '' || after.startsWith('/') || rootSlashed === '') rest = after;
  }
  const parts = [baseName(root), ...rest.split(/[\\/]+/)].filter((p) => p !== '');
  if (parts.length > 3) return [parts[0], '…', ...parts.slice(-2)].join(' / ');
  return parts.join(' / ');
}

/**
 * Characters that steer the direction of the text around them without being seen: embeddings
 * and overrides, isolates, the directional marks and the Arabic letter mark. In a file name they
 * make "invoice_<RLO>fdp.sh" read as "invoice_hs.pdf".
 */
const bidiControl = /[\u202a-\u202e\u2066-\u2069\u200e\u200f\u061c]/;

/** A name or path cut into its plain text and its direction controls, in order. */
export type ShownPart = { text: string } | { control: string; label: string };

/**
 * The parts of a name or path as it is shown: each direction control becomes a part of its
 * own whose label names its code point (U+202E); the text between them stays as it is.
 */
export function nameParts(text: string): ShownPart[] {
  const parts: ShownPart[] = [];
  let plain = '';
  for (const ch of text) {
    if (!bidiControl.test(ch)) {
      plain += ch;
      continue;
    }
    if (plain !== '') parts.push({ text: plain });
    plain = '';
    const code = ch.codePointAt(0)!.toString(16).toUpperCase().padStart(4, '0');
    parts.push({ control: ch, label: `\u27e8U+${code}\u27e9` });
  }
  if (plain !== '') parts.push({ text: plain });
  return parts;
}

// Letters of the right-to-left scripts (Hebrew to NKo, the Arabic presentation forms and the
// right-to-left blocks of the supplementary planes): only they can move the text around them.
const rightToLeft = /[\u0590-\u08ff\ufb1d-\ufdff\ufe70-\ufeff]|[\ud802-\ud803\ud83a-\ud83b][\udc00-\udfff]/;

/**
 * A name or path for places that take plain text only (toasts, tooltips): the direction
 * controls written out as ⟨U+202E⟩, and a name in a right-to-left script set apart between a
 * first-strong isolate and its pop, so that it cannot reorder the sentence it stands in.
 */
export function plainName(text: string): string {
  const shown = nameParts(text)
    .map((part) => ('text' in part ? part.text : part.label))
    .join('');
  return rightToLeft.test(shown) ? `\u2068${shown}\u2069` : shown;
}
