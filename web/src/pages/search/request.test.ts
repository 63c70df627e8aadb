import { describe, expect, it } from 'vitest';
import { buildRequest, displayedReading, emptyFilters, mergeReading, wordCount } from './request';
import type { Filters } from './request';

describe('buildRequest', () => {
  it('sends the keys in order, custom dates only when picked', () => {
    const cases: [Partial<Filters>, string[]][] = [
      [
        { query: 'a ', kinds: ['pdfs'], time: 'today' },
        ['keywords', 'extensions', 'folder_path', 'rough_time', 'limit'],
      ],
      [{ time: 'custom' }, ['keywords', 'extensions', 'folder_path', 'rough_time', 'limit']],
      [
        { time: 'custom', to: '2026-03-02' },
        ['keywords', 'extensions', 'folder_path', 'rough_time', 'date_to', 'limit'],
      ],
      [
        { time: 'custom', from: '2026-03-01', to: '2026-03-02' },
        ['keywords', 'extensions', 'folder_path', 'rough_time', 'date_from', 'date_to', 'limit'],
      ],
      // Dates picked earlier are not sent once another time is chosen.
      [{ time: 'today', from: '2026-03-01' }, ['keywords', 'extensions', 'folder_path', 'rough_time', 'limit']],
    ];
    for (const [patch, keys] of cases) {
      expect(Object.keys(buildRequest({ ...emptyFilters(), ...patch }))).toEqual(keys);
    }
    expect(buildRequest({ ...emptyFilters(), query: ' a ', time: 'custom' })).toEqual({
      keywords: ' a ',
      extensions: [],
      folder_path: '',
      rough_time: 'custom range',
      limit: 150,
    });
  });
});

describe('mergeReading', () => {
  const base = buildRequest({ ...emptyFilters(), query: 'the estimate from last week' });
  it.each([
    [
      'takes the trimmed words, types and time',
      base,
      { keywords: ' estimate ', extensions: ['xlsx'], rough_time: 'last week' },
      { keywords: 'estimate', extensions: ['xlsx'], rough_time: 'last week' },
    ],
    [
      'keeps the typed words when the reading has none',
      base,
      { keywords: ' ', extensions: [], rough_time: null },
      { keywords: 'the estimate from last week', extensions: [], rough_time: '' },
    ],
    [
      'keeps chosen types and time',
      { ...base, extensions: ['pdf'], rough_time: 'custom range' },
      { keywords: null, extensions: ['xlsx'], rough_time: 'today' },
      { keywords: 'the estimate from last week', extensions: ['pdf'], rough_time: 'custom range' },
    ],
  ])('%s', (_name, request, reading, expected) => {
    const merged = mergeReading(request, reading);
    expect({ keywords: merged.keywords, extensions: merged.extensions, rough_time: merged.rough_time }).toEqual(
      expected,
    );
    expect(Object.keys(merged)).toEqual(Object.keys(request));
  });
});

describe('displayedReading', () => {
  it.each([
    [{ keywords: null, extensions: [], rough_time: null }, null],
    [{ keywords: '  ', extensions: [''], rough_time: '' }, null],
    [
      { keywords: null, extensions: ['csv'], rough_time: null },
      { keywords: '', extensions: ['csv'], time: '' },
    ],
    [
      { keywords: 'tax', extensions: [], rough_time: 'today' },
      { keywords: 'tax', extensions: [], time: 'today' },
    ],
  ])('%j', (reading, expected) => {
    expect(displayedReading(reading)).toEqual(expected);
  });
});

describe('wordCount', () => {
  it.each([
    ['', 0],
    ['   ', 0],
    ['tax  receipts\t2026 ', 3],
    [' two words', 2],
  ])('%j has %i', (text, n) => {
    expect(wordCount(text)).toBe(n);
  });
});
