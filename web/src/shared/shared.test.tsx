import { describe, expect, it } from 'vitest';
import { greeting, savedIntent } from '../pages/home/HomePage';
import { buildRequest, emptyFilters } from '../pages/search/request';
import type { Filters } from '../pages/search/request';
import { startLabel } from '../workspace/Welcome';
import { render } from '../test-render';
import { kindLabel } from './FileDetails';
import { folderLine } from './FileRow';
import { pageInfo } from './brand';
import { useNavigation } from './navigation';

describe('texts', () => {
  it.each([
    ['pdf', 'PDF'],
    ['PPTX', 'Slide'],
    ['dwg', 'CAD & design'],
    ['xlsx', 'Spreadsheet'],
    ['', 'File'],
    ['qqq', 'File'],
  ])('kind of %j reads %j', (ext, label) => {
    expect(kindLabel(ext)).toBe(label);
  });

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

  it.each([
    [0, 'Choose at least one folder'],
    [1, 'Start with 1 folder'],
    [4, 'Start with 4 folders'],
  ])('start button for %i', (n, text) => {
    expect(startLabel(n)).toBe(text);
  });

  it('an unknown page id is Home', () => {
    expect(pageInfo('reports').id).toBe('home');
    expect(pageInfo('organize').label).toBe('Clean up');
  });
});

describe('saved search chip', () => {
  it('hands over words, kinds, time and folder; absent values as empty', () => {
    expect(
      savedIntent({ id: '1', name: 'x', kinds: ['images'], request: { keywords: 'beach', rough_time: 'today', folder_path: '/p' } }),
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
    expect(savedIntent(saved)).toEqual({ query: 'tax', kinds: [], time: 'custom', folder: '', from: '2026-03-01', to: '2026-03-08' });
    // An open end stays open.
    const open = { ...saved, request: buildRequest({ ...f, to: '' }) };
    expect(savedIntent(open)).toMatchObject({ time: 'custom', from: '2026-03-01', to: '' });
  });
});

describe('useNavigation outside the workspace', () => {
  it('reads Home and does nothing', () => {
    let nav: ReturnType<typeof useNavigation> | undefined;
    function Probe() {
      nav = useNavigation();
      return null;
    }
    const view = render(<Probe />);
    expect(nav?.page).toBe('home');
    expect(() => nav?.go('search')).not.toThrow();
    expect(() => nav?.search({ query: 'x' })).not.toThrow();
    view.unmount();
  });
});

describe('folder rows', () => {
  const folder = (latest_modified: number | null) => ({
    path: '/home/ana/Documents/Clients/Hillside',
    name: 'Hillside',
    file_count: 1,
    size_bytes: 1536,
    latest_modified,
    source_root: '/home/ana/Documents',
  });
  it.each([
    ['a change date', Math.floor(Date.now() / 1000) - 60, /^Documents \/ Clients · 1 file · 1\.5 KB · changed today, /],
    ['no dated file (null)', null, /^Documents \/ Clients · 1 file · 1\.5 KB$/],
    ['no dated file (0)', 0, /^Documents \/ Clients · 1 file · 1\.5 KB$/],
  ])('with %s', (_case, latest, line) => {
    expect(folderLine(folder(latest))).toMatch(line);
  });
});
