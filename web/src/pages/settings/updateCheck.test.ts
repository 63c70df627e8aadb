import { afterEach, describe, expect, it } from 'vitest';
import { lastUpdateCheck, lastUpdateCheckKey, updateDescription } from './updateCheck';

const now = Date.parse('2026-12-16T16:30:00Z');

afterEach(() => localStorage.clear());

describe('lastUpdateCheck', () => {
  it.each<[string, string | null, number]>([
    ['nothing stored', null, 0],
    ['an empty text', '', 0],
    ['a time an hour ago', String(now - 3_600_000), now - 3_600_000],
    ['exactly now', String(now), now],
    ['not a number', 'yesterday', 0],
    ['a number with trailing text', '1765900000000ms', 0],
    ['infinity', 'Infinity', 0],
    ['a time in the future', String(now + 60_000), 0],
  ])('%s', (_name, stored, expected) => {
    if (stored !== null) localStorage.setItem(lastUpdateCheckKey, stored);
    expect(lastUpdateCheck(now)).toBe(expected);
  });
});

describe('updateDescription', () => {
  const hint = 'Install it now; Quillo restarts in a few seconds.';
  it.each<[string, string | null | undefined, string]>([
    ['the first line of the notes', 'Faster search.\nFixes for the quick window.', 'Faster search.'],
    ['one line', 'Faster search.', 'Faster search.'],
    ['notes that begin with a line feed', '\nFaster search.', hint],
    ['empty notes', '', hint],
    ['no notes', null, hint],
  ])('%s', (_name, body, expected) => {
    expect(updateDescription(body)).toBe(expected);
  });
});
