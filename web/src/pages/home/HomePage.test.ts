import { describe, expect, it } from 'vitest';
import { buildRequest, emptyFilters } from '../search/request';
import type { Filters } from '../search/request';
import { greeting, savedIntent } from './HomePage';

describe('greeting', () => {
  it.each([
    [0, 'Good morning.'],
    [11, 'Good morning.'],
    [12, 'Good afternoon.'],
    [17, 'Good afternoon.'],
    [18, 'Good evening.'],
    [23, 'Good evening.'],
  ])('hour %i greets %j', (hour, text) => {
    expect(greeting(hour)).toBe(text);
  });
});

describe('saved search chip', () => {
  it('hands over words, kinds, time and folder; absent values as empty', () => {
    expect(
      savedIntent({
        id: '1',
        name: 'x',
        kinds: ['images'],
        request: { keywords: 'beach', rough_time: 'today', folder_path: '/p' },
      }),
    ).toEqual({ query: 'beach', kinds: ['images'], time: 'today', folder: '/p' });
    expect(savedIntent({ id: '1', name: 'x', kinds: [], request: { keywords: null } })).toEqual({
      query: '',
      kinds: [],
      time: '',
      folder: '',
    });
  });

  it('opens a saved picked range as the same picked dates', () => {
    const f: Filters = { ...emptyFilters(), query: 'tax', time: 'custom', from: '2026-03-01', to: '2026-03-08' };
    const saved = { id: '1', name: 'tax', kinds: [], request: buildRequest(f) };
    expect(savedIntent(saved)).toEqual({
      query: 'tax',
      kinds: [],
      time: 'custom',
      folder: '',
      from: '2026-03-01',
      to: '2026-03-08',
    });
    // An open end stays open.
    const open = { ...saved, request: buildRequest({ ...f, to: '' }) };
    expect(savedIntent(open)).toMatchObject({ time: 'custom', from: '2026-03-01', to: '' });
  });
});
