import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  baseName,
  countFormat,
  displayPath,
  formatChanged,
  formatCount,
  formatDateTime,
  formatShortDate,
  formatSize,
  formatWhen,
  nameParts,
  parentFolder,
  plainName,
  whenParts,
} from './format';

// Local time of these tests: America/Chicago (set in the test configuration), en-US.
const local = (y: number, mo: number, d: number, h = 0, mi = 0) =>
  Math.floor(new Date(y, mo - 1, d, h, mi).getTime() / 1000);

describe('zone and locale of the tests', () => {
  it('runs in Chicago time with English number grouping', () => {
    expect(new Date(Date.UTC(2026, 11, 16, 12)).getTimezoneOffset()).toBe(360);
    expect(formatCount(18432)).toBe('18,432');
  });
});

describe('formatSize', () => {
  it.each([
    [null, '0 B'],
    [undefined, '0 B'],
    [0, '0 B'],
    [1, '1 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1536, '1.5 KB'],
    [10_239, '10.0 KB'],
    [10_240, '10 KB'],
    [1_048_575, '1024 KB'],
    [1_048_576, '1.0 MB'],
    [61_200_000_000, '57 GB'],
    [1024 ** 4, '1.0 TB'],
    [1024 ** 5, '1024 TB'],
    [3 * 1024 ** 5, '3072 TB'],
  ])('%s bytes read %s', (bytes, text) => {
    // Number and unit are joined by a space that never breaks the line.
    expect(formatSize(bytes)).toBe(text.replace(' ', '\u00a0'));
  });
});

describe('formatCount', () => {
  it.each([
    [0, '0'],
    [999, '999'],
    [18_432, '18,432'],
    [1_234_567, '1,234,567'],
    [null, '0'],
  ])('%s reads %s', (n, text) => {
    expect(formatCount(n)).toBe(text);
  });

  // A C or C.UTF-8 environment gives the page the POSIX locale, which groups no digits.
  it.each([
    ['the POSIX locale, which groups nothing', 'en-US-u-va-posix', '2,240'],
    ['German, which groups with dots', 'de-DE', '2.240'],
    ['French, which groups with a narrow space', 'fr-FR', '2\u202f240'],
    ['English', 'en-US', '2,240'],
  ])('groups thousands under %s', (_case, locale, text) => {
    expect(countFormat(locale).format(2240)).toBe(text);
  });
});

describe('absolute dates', () => {
  it.each([
    [formatDateTime, null, 'Unknown'],
    [formatDateTime, 0, 'Unknown'],
    [formatShortDate, undefined, 'Unknown'],
    [formatDateTime, local(2026, 3, 5, 14, 7), 'Mar 5, 2026, 2:07 PM'],
    [formatShortDate, local(2026, 3, 5, 14, 7), 'Mar 5'],
  ])('%o of %s', (format, t, text) => {
    expect(format(t)).toBe(text);
  });
});

/** Runs the cases of the enclosing block on Wednesday, December 16, 2026, 10:30 in Chicago. */
function onTestDay() {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(new Date(2026, 11, 16, 10, 30));
  });
  afterEach(() => {
    vi.useRealTimers();
  });
}

describe('formatWhen', () => {
  onTestDay();

  it.each([
    ['absent', null, 'Unknown date'],
    ['one minute after midnight', local(2026, 12, 16, 0, 1), 'Today, 12:01 AM'],
    ['in the future', local(2026, 12, 17, 9, 5), 'Today, 9:05 AM'],
    ['one minute before midnight', local(2026, 12, 15, 23, 59), 'Yesterday, 11:59 PM'],
    ['the start of yesterday', local(2026, 12, 15, 0, 0), 'Yesterday, 12:00 AM'],
    ['two days ago', local(2026, 12, 14, 8, 0), 'Monday'],
    ['six days before today began', local(2026, 12, 10, 0, 0), 'Thursday'],
    ['seven days ago at noon', local(2026, 12, 9, 12, 0), 'Dec 9'],
    ['last year', local(2025, 12, 20, 12, 0), 'Dec 20, 2025'],
  ])('%s', (_case, t, text) => {
    expect(formatWhen(t)).toBe(text);
  });

  it.each([
    ['today', local(2026, 12, 16, 9, 5), { day: 'Today', time: '9:05 AM' }],
    ['yesterday', local(2026, 12, 15, 23, 59), { day: 'Yesterday', time: '11:59 PM' }],
    ['within the week', local(2026, 12, 14, 8, 0), { day: 'Monday', time: null }],
    ['last year', local(2025, 12, 20, 12, 0), { day: 'Dec 20, 2025', time: null }],
    ['absent', 0, { day: 'Unknown date', time: null }],
  ])('splits %s into its day and time of day', (_case, t, parts) => {
    expect(whenParts(t)).toEqual(parts);
  });
});

describe('formatChanged', () => {
  onTestDay();

  it.each([
    ['today', local(2026, 12, 16, 9, 5), 'changed today, 9:05 am'],
    ['yesterday', local(2026, 12, 15, 16, 10), 'changed yesterday, 4:10 pm'],
    ['a weekday keeps its capital', local(2026, 12, 14, 8, 0), 'changed Monday'],
    ['a month keeps its capital', local(2026, 12, 9, 12, 0), 'changed Dec 9'],
    ['another year', local(2025, 12, 20, 12, 0), 'changed Dec 20, 2025'],
    ['no date', null, 'changed on an unknown date'],
  ])('%s', (_case, t, text) => {
    expect(formatChanged(t)).toBe(text);
  });
});

describe('names with direction controls', () => {
  const mark = (code: string) => ({ control: String.fromCodePoint(parseInt(code, 16)), label: `⟨U+${code}⟩` });

  // Every control that can reorder a name, alone between two plain parts.
  it.each([
    ['202A', 'left-to-right embedding'],
    ['202B', 'right-to-left embedding'],
    ['202C', 'pop directional formatting'],
    ['202D', 'left-to-right override'],
    ['202E', 'right-to-left override'],
    ['2066', 'left-to-right isolate'],
    ['2067', 'right-to-left isolate'],
    ['2068', 'first strong isolate'],
    ['2069', 'pop directional isolate'],
    ['200E', 'left-to-right mark'],
    ['200F', 'right-to-left mark'],
    ['061C', 'Arabic letter mark'],
  ])('U+%s (%s) is written out where it stands', (code) => {
    const name = `invoice_${String.fromCodePoint(parseInt(code, 16))}fdp.sh`;
    expect(nameParts(name)).toEqual([{ text: 'invoice_' }, mark(code), { text: 'fdp.sh' }]);
    expect(plainName(name)).toBe(`invoice_⟨U+${code}⟩fdp.sh`);
  });

  it.each([
    ['a plain name', 'report.pdf', [{ text: 'report.pdf' }]],
    ['an empty name', '', []],
    ['a control first and last', '\u202eab\u202c', [mark('202E'), { text: 'ab' }, mark('202C')]],
    ['two controls in a row', 'a\u2066\u2069b', [{ text: 'a' }, mark('2066'), mark('2069'), { text: 'b' }]],
    // Characters that look alike or sit nearby but steer nothing stay as they are.
    ['a zero-width joiner and space', 'a\u200db\u200bc', [{ text: 'a\u200db\u200bc' }]],
    ['letters beyond the basic plane', 'photo-😀.png', [{ text: 'photo-😀.png' }]],
  ])('%s', (_case, text, parts) => {
    expect(nameParts(text)).toEqual(parts);
  });

  it.each([
    ['a left-to-right name is left as it is', 'report.pdf', 'report.pdf'],
    ['a Hebrew name is isolated', 'דוח.pdf', '\u2068דוח.pdf\u2069'],
    ['an Arabic name is isolated', 'تقرير 2.pdf', '\u2068تقرير 2.pdf\u2069'],
    ['an isolated name shows its controls', 'דוח\u202e.pdf', '\u2068דוח⟨U+202E⟩.pdf\u2069'],
  ])('as plain text: %s', (_case, text, plain) => {
    expect(plainName(text)).toBe(plain);
  });
});

describe('paths', () => {
  it.each([
    ['/Users/ana/Documents/a.txt', '/Users/ana/Documents'],
    ['C:\\Users\\ana\\a.txt', 'C:/Users/ana'],
    ['a.txt', 'a.txt'],
    ['/a.txt', '/'],
    ['/Users/ana/folder/', '/Users/ana/folder'],
  ])('parentFolder(%s) is %s', (path, parent) => {
    expect(parentFolder(path)).toBe(parent);
  });

  it.each([
    ['/Users/ana/Documents/a.txt', 'a.txt'],
    ['C:\\Users\\ana\\', 'ana'],
    ['/Users//ana//', 'ana'],
    ['a.txt', 'a.txt'],
    ['', ''],
    ['///', '///'],
  ])('baseName(%s) is %s', (path, name) => {
    expect(baseName(path)).toBe(name);
  });

  it.each([
    ['a file directly in the root', '/Users/ana/Documents/site.jpg', '/Users/ana/Documents', 'Documents'],
    ['a root with a trailing separator', '/Users/ana/Documents/site.jpg', '/Users/ana/Documents/', 'Documents'],
    [
      'three parts',
      '/Users/ana/Documents/Clients/Hillside/a.jpg',
      '/Users/ana/Documents',
      'Documents / Clients / Hillside',
    ],
    [
      'more than three parts',
      '/Users/ana/Documents/Clients/Hillside/Photos/site.jpg',
      '/Users/ana/Documents',
      'Documents / … / Hillside / Photos',
    ],
    [
      'Windows paths',
      'C:\\Users\\ana\\Documents\\Clients\\Hillside\\Photos\\site.jpg',
      'C:\\Users\\ana\\Documents',
      'Documents / … / Hillside / Photos',
    ],
    ['a path outside the root', '/Users/ana/Desktop/x/a.txt', '/Users/ana/Documents', 'Documents'],
    ['a sibling whose name extends the root', '/data/photos2/x/a.jpg', '/data/photos', 'photos'],
    [
      'a folder row (its own path)',
      '/Users/ana/Documents/Clients/Hillside',
      '/Users/ana/Documents',
      'Documents / Clients',
    ],
  ])('%s', (_case, path, root, text) => {
    expect(displayPath(path, root)).toBe(text);
  });
});
