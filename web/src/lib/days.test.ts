import { describe, expect, it } from 'vitest';
import { dayBound, dayOf } from './days';

// The tests run in America/Chicago (see vite.config.ts).
const local = (text: string) => new Date(text).getTime() / 1000;

describe('dayBound', () => {
  it.each([
    ['2026-03-01', 'start', local('2026-03-01T00:00:00-06:00')],
    ['2026-03-01', 'end', local('2026-03-01T23:59:59-06:00')],
    // The first day of summer time is 23 hours long; its end is still 23:59:59 local.
    ['2026-03-08', 'end', local('2026-03-08T23:59:59-05:00')],
    ['', 'start', undefined],
    ['2026-3-1', 'start', undefined],
  ] as const)('%s as %s', (date, edge, expected) => {
    expect(dayBound(date, edge)).toBe(expected);
  });
});

describe('dayOf', () => {
  it('gives back the picked day of both bounds, across a daylight-saving change', () => {
    for (const day of ['2026-03-01', '2026-03-08', '2026-11-01', '2026-12-31']) {
      expect(dayOf(dayBound(day, 'start')!)).toBe(day);
      expect(dayOf(dayBound(day, 'end')!)).toBe(day);
    }
  });
});
