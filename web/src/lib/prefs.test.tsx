import { act } from 'react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { render } from '../test-render';

type PrefsModule = typeof import('./prefs');

// The store loads once per page load, so each case loads a fresh copy of the module over
// whatever the storage holds.
async function loadWith(stored: string | null): Promise<PrefsModule> {
  localStorage.clear();
  if (stored !== null) localStorage.setItem('quillo-prefs-v1', stored);
  vi.resetModules();
  return import('./prefs');
}

const defaults = { onboarded: false, favorites: [], recentQueries: [], savedSearches: [] };
const saved = { id: '1765000000000', name: 'Budget', request: { keywords: 'budget' }, kinds: ['spreadsheets'] };

describe('loading stored preferences', () => {
  beforeEach(() => localStorage.clear());

  it.each([
    ['nothing stored', null, defaults],
    ['an empty object', '{}', defaults],
    ['text that is not JSON', '{"onboarded": tru', defaults],
    ['JSON that is no object', '[1,2]', defaults],
    ['JSON null', 'null', defaults],
    ['a stored flag', '{"onboarded":true}', { ...defaults, onboarded: true }],
    ['an unknown field, kept', '{"zoom":2}', { ...defaults, zoom: 2 }],
    ['favorites as an object', '{"favorites":{},"onboarded":true}', { ...defaults, onboarded: true }],
    [
      'a text where a list belongs',
      '{"recentQueries":"budget","favorites":["/a"]}',
      { ...defaults, favorites: ['/a'] },
    ],
    ['a flag of the wrong kind', '{"onboarded":"yes"}', defaults],
    ['list entries of the wrong kind', '{"favorites":["/a",3,null,"/b"]}', { ...defaults, favorites: ['/a', '/b'] }],
    [
      'saved searches with a broken entry',
      JSON.stringify({ savedSearches: [saved, { id: 2, name: 'x' }, 'y'] }),
      { ...defaults, savedSearches: [saved] },
    ],
  ])('%s', async (_case, stored, expected) => {
    const prefs = await loadWith(stored);
    expect(prefs.getPrefs()).toEqual(expected);
  });

  it('falls back to the defaults when storage cannot be read', async () => {
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new Error('denied');
    });
    vi.resetModules();
    const prefs = await import('./prefs');
    expect(prefs.getPrefs()).toEqual(defaults);
  });
});

describe('changing preferences', () => {
  it('writes the whole object through, unknown fields included', async () => {
    const prefs = await loadWith('{"zoom":2}');
    prefs.updatePrefs({ onboarded: true });
    expect(JSON.parse(localStorage.getItem('quillo-prefs-v1')!)).toEqual({ ...defaults, zoom: 2, onboarded: true });
  });

  it('takes a patch made from the current preferences', async () => {
    const prefs = await loadWith('{"favorites":["/a"]}');
    prefs.updatePrefs((p) => ({ favorites: [...p.favorites, '/b'] }));
    expect(prefs.getPrefs().favorites).toEqual(['/a', '/b']);
  });

  it('keeps the change for the page when storage refuses the write', async () => {
    const prefs = await loadWith(null);
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('full');
    });
    prefs.updatePrefs({ onboarded: true });
    expect(prefs.getPrefs().onboarded).toBe(true);
  });

  it('re-renders every user at once', async () => {
    const prefs = await loadWith(null);
    function Favorites() {
      return <span>{prefs.usePrefs().favorites.join(',')}</span>;
    }
    const a = render(<Favorites />);
    const b = render(<Favorites />);
    act(() => prefs.toggleFavorite('/x'));
    expect(a.container.textContent).toBe('/x');
    expect(b.container.textContent).toBe('/x');
    a.unmount();
    b.unmount();
  });
});

describe('toggleFavorite', () => {
  it.each([
    ['adds a new path first', ['/a', '/b'], '/c', ['/c', '/a', '/b']],
    ['removes a path already present, keeping the order', ['/a', '/b', '/c'], '/b', ['/a', '/c']],
  ])('%s', async (_case, before, path, after) => {
    const prefs = await loadWith(JSON.stringify({ favorites: before }));
    prefs.toggleFavorite(path);
    expect(prefs.getPrefs().favorites).toEqual(after);
  });

  it('keeps the 200 newest when a 201st is added', async () => {
    const many = Array.from({ length: 200 }, (_, i) => `/f${i}`);
    const prefs = await loadWith(JSON.stringify({ favorites: many }));
    prefs.toggleFavorite('/new');
    const favorites = prefs.getPrefs().favorites;
    expect(favorites).toHaveLength(200);
    expect(favorites[0]).toBe('/new');
    expect(favorites).not.toContain('/f199');
  });
});

describe('rememberQuery', () => {
  it.each([
    ['trims and drops a repeat ignoring case', ['budget', 'tax'], 'Budget ', ['Budget', 'tax']],
    ['changes nothing for blanks', ['tax'], '   ', ['tax']],
    ['keeps the newest 8', ['a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'], 'i', ['i', 'a', 'b', 'c', 'd', 'e', 'f', 'g']],
  ])('%s', async (_case, before, text, after) => {
    const prefs = await loadWith(JSON.stringify({ recentQueries: before }));
    prefs.rememberQuery(text);
    expect(prefs.getPrefs().recentQueries).toEqual(after);
  });

  it('writes nothing for blanks', async () => {
    const prefs = await loadWith(null);
    prefs.rememberQuery(' \t ');
    expect(localStorage.getItem('quillo-prefs-v1')).toBeNull();
  });
});
