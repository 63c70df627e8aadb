// Sizes, counts, dates and paths as the lists show them. Times are Unix seconds; null,
// undefined and 0 all mean "absent". Dates follow the page's locale and local time zone.

type Time = number | null | undefined;

const sizeUnits = ['B', 'KB', 'MB', 'GB', 'TB'];

/** "0 B" for nothing; otherwise one decimal below 10 (never for bytes), e.g. "1.5 KB", "10 KB". */
export function formatSize(bytes: number | null | undefined): string {
  if (!bytes || !(bytes > 0)) return '0 B';
  let unit = 0;
  while (unit < sizeUnits.length - 1 && bytes >= 1024 ** (unit + 1)) unit += 1;
  const value = bytes / 1024 ** unit;
  const text = value >= 10 || unit === 0 ? value.toFixed(0) : value.toFixed(1);
  return `${text} ${sizeUnits[unit]}`;
}

/** The number with the locale's digit grouping ("18,432"). */
export function formatCount(n: number | null | undefined): string {
  return new Intl.NumberFormat().format(n ?? 0);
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
  if (ms >= startOfToday - 6 * dayMs) return { day: date.toLocaleDateString(undefined, { weekday: 'long' }), time: null };
  const short = formatShortDate(t);
  return { day: date.getFullYear() === nowDate.getFullYear() ? short : `${short}, ${date.getFullYear()}`, time: null };
}

/** "Today, 9:05 AM", "Yesterday, …", a weekday within the week, else the short date (and year). */
export function formatWhen(t: Time): string {
  const { day, time } = whenParts(t);
  return time === null ? day : `${day}, ${time}`;
}

/** The folder that holds a path, in slash form; a path without a folder part comes back as it is. */
export function parentFolder(path: string): string {
  const slashed = path.replace(/\\/g, '/');
  const parent = slashed.split('/').slice(0, -1).join('/');
  if (parent !== '') return parent;
  // A file directly under the POSIX root lies in "/".
  return slashed.startsWith('/') && slashed.length > 1 ? '/' : path;
}

/** The last non-empty component of a path; the path itself when it has none. */
export function baseName(path: string): string {
  const parts = path.split(/[\\/]+/).filter((p) => p !== '');
  return parts.length > 0 ? parts[parts.length - 1] : path;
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
