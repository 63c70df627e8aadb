// Picked days (year-month-day in the page's local time zone) and the Unix times that bound them.

/**
 * Unix seconds of a picked date (year-month-day) at 00:00:00 (start) or 23:59:59 (end) in the
 * page's local time zone; undefined when no valid date is picked.
 */
export function dayBound(date: string, edge: 'start' | 'end'): number | undefined {
  const match = /^(\d{4,})-(\d{2})-(\d{2})$/.exec(date);
  if (!match) return undefined;
  const [y, m, d] = [Number(match[1]), Number(match[2]), Number(match[3])];
  const local = edge === 'start' ? new Date(y, m - 1, d, 0, 0, 0) : new Date(y, m - 1, d, 23, 59, 59);
  const ms = local.getTime();
  return Number.isNaN(ms) ? undefined : Math.floor(ms / 1000);
}

/** The local year-month-day of a Unix time in seconds: the day `dayBound` starts or ends. */
export function dayOf(seconds: number): string {
  const day = new Date(seconds * 1000);
  if (Number.isNaN(day.getTime())) return '';
  const two = (n: number) => String(n).padStart(2, '0');
  return `${String(day.getFullYear()).padStart(4, '0')}-${two(day.getMonth() + 1)}-${two(day.getDate())}`;
}
