import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { present } from '../test-values';
import type {
  CleanupSuggestion,
  DuplicateGroup,
  FileRecord,
  FolderRecord,
  OrganizationAction,
  ScanRoot,
} from '../types';

type DemoModule = typeof import('./demo');

const NOW = new Date(2026, 11, 16, 10, 30);
const now = Math.floor(NOW.getTime() / 1000);
const DAY = 86_400;
let demo: DemoModule;

async function loadDemo(search: string) {
  window.history.replaceState(null, '', `/${search}`);
  vi.resetModules();
  demo = await import('./demo');
}

// Every demo answer comes after 60 ms; the clock is ours.
async function ask<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  const answer = demo.demoInvoke(command, args);
  answer.catch(() => {});
  await vi.advanceTimersByTimeAsync(60);
  return answer as Promise<T>;
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(NOW);
});
afterEach(() => vi.useRealTimers());

describe('scan roots', () => {
  it('starts with no roots for demo=new and adds a known one', async () => {
    await loadDemo('?demo=new');
    expect(await ask('list_scan_roots')).toEqual([]);
    expect(await ask('dashboard_stats')).toMatchObject({ folder_count: 0, file_count: 0 });
    const roots = await ask<ScanRoot[]>('add_scan_root', { path: '/home/demo/Desktop' });
    expect(roots).toEqual([{ id: 2, path: '/home/demo/Desktop', added_at: now - 40 * DAY }]);
    expect(await ask('dashboard_stats')).toMatchObject({ folder_count: 1, file_count: 18_432 });
  });

  it.each([
    ['an unknown folder', '/home/demo/Pictures'],
    ['a root already there', '/home/demo/Documents'],
  ])('adding %s changes nothing', async (_case, path) => {
    await loadDemo('?demo');
    const roots = await ask<ScanRoot[]>('add_scan_root', { path });
    expect(roots.map((r) => r.id)).toEqual([1, 2, 3]);
  });

  it('removing a root answers the new list, as the back end does', async () => {
    await loadDemo('?demo');
    expect((await ask<ScanRoot[]>('remove_scan_root', { id: 2 })).map((r) => r.id)).toEqual([1, 3]);
    expect((await ask<ScanRoot[]>('list_scan_roots')).map((r) => r.id)).toEqual([1, 3]);
    expect((await ask<ScanRoot[]>('remove_scan_root', { id: 99 })).map((r) => r.id)).toEqual([1, 3]);
  });

  it('answers copies, so a page cannot change the demo data', async () => {
    await loadDemo('?demo');
    const roots = await ask<ScanRoot[]>('list_scan_roots');
    roots.pop();
    expect(await ask<ScanRoot[]>('list_scan_roots')).toHaveLength(3);
  });
});

describe('index status', () => {
  const problems = [
    'Folder not found: /home/demo/Downloads',
    expect.stringMatching(/^1204 folders are not watched live .*raise fs\.inotify\.max_user_watches/),
  ];
  it.each([
    ['?demo&indexing', true, '/home/demo/Documents', []],
    ['?demo', false, '/home/demo/Documents', []],
    ['?demo=new&indexing', false, null, []],
    ['?demo&problems', false, '/home/demo/Documents', problems],
  ])('%s', async (search, indexing, folder, errors) => {
    await loadDemo(search);
    expect(await ask('index_status')).toEqual({
      indexing,
      checked_files: 12_408,
      current_folder: folder,
      last_completed_at: now - 600,
      errors,
    });
  });
});

describe('files', () => {
  beforeEach(() => loadDemo('?demo'));

  it('shapes each sample as an indexed file', async () => {
    const [file] = await ask<FileRecord[]>('files_by_paths', {
      paths: ['/home/demo/Desktop/Screenshots/Screenshot 2026-12-04 at 10.12.44.png'],
    });
    expect(file).toEqual({
      id: 8,
      path: '/home/demo/Desktop/Screenshots/Screenshot 2026-12-04 at 10.12.44.png',
      name: 'Screenshot 2026-12-04 at 10.12.44.png',
      extension: 'png',
      size_bytes: 2_400_000,
      created_at: now - 5 * DAY,
      modified_at: now - 2 * DAY,
      indexed_at: now - 600,
      source_root: '/home/demo/Desktop',
    });
  });

  it.each([
    [{ limit: 3 }, ['meeting-notes.md', 'drainage-estimate-rev-c.xlsx', 'budget-2027-final.xlsx']],
    [{}, 8],
  ])('recent_files %o', async (args, expected) => {
    const files = await ask<FileRecord[]>('recent_files', args);
    if (typeof expected === 'number') expect(files).toHaveLength(expected);
    else expect(files.map((f) => f.name)).toEqual(expected);
  });

  it.each([
    [
      'keywords only',
      { keywords: 'Drainage' },
      ['drainage-estimate-rev-c.xlsx', 'drainage-estimate-rev-b.xlsx', 'drainage-estimate-rev-a.xlsx'],
    ],
    ['every word must match the path', { keywords: 'hillside  rev-b' }, ['drainage-estimate-rev-b.xlsx']],
    ['extensions', { extensions: ['pdf'] }, ['lease-agreement-signed.pdf', 'invoice-1042.pdf']],
    ['folder', { folder_path: '/home/demo/Documents/Finance' }, ['budget-2027-final.xlsx', 'tax-receipts-2026.zip']],
    [
      'today: the last 24 hours, the edge included',
      { rough_time: 'today' },
      ['meeting-notes.md', 'drainage-estimate-rev-c.xlsx', 'budget-2027-final.xlsx', 'lease-agreement-signed.pdf'],
    ],
    ['a picked range has no window here', { rough_time: 'custom range', keywords: 'invoice' }, ['invoice-1042.pdf']],
  ])('search_files: %s', async (_case, request, names) => {
    const files = await ask<FileRecord[]>('search_files', { request });
    expect(files.map((f) => f.name)).toEqual(names);
  });

  it('search_files without a request lists every sample, newest first', async () => {
    const files = await ask<FileRecord[]>('search_files');
    expect(files).toHaveLength(17);
    expect(files[16]?.name).toBe('product-demo-final.mp4');
  });

  it.each([
    ['hill', [['Hillside', 4]]],
    ['', []],
    ['photos', [['Photos', 2]]],
    ['documents', [['Documents', 10]]],
  ])('search_folders %s', async (keywords, expected) => {
    const folders = await ask<FolderRecord[]>('search_folders', { request: { keywords } });
    expect(folders.map((f) => [f.name, f.file_count])).toEqual(expected);
  });

  it('search_folders sums sizes and keeps the latest change', async () => {
    const [hillside] = await ask<FolderRecord[]>('search_folders', { request: { keywords: 'hill' } });
    expect(hillside).toEqual({
      path: '/home/demo/Documents/Clients/Hillside',
      name: 'Hillside',
      file_count: 4,
      size_bytes: 182_000 + 176_000 + 171_000 + 6_200_000,
      latest_modified: Math.floor(now - 0.1 * DAY),
      source_root: '/home/demo/Documents',
    });
  });
});

describe('duplicates', () => {
  it('copies carry the root their own path lies under', async () => {
    await loadDemo('?demo');
    const groups = await ask<DuplicateGroup[]>('find_duplicates', { limit: 60 });
    const summary = groups.map((g) => [g.id, g.wasted_bytes / g.size_bytes, g.files.map((f) => [f.id, f.source_root])]);
    expect(summary).toEqual([
      [
        'd1',
        1,
        [
          [17, '/home/demo/Documents'],
          [1020, '/home/demo/Downloads'],
        ],
      ],
      [
        'd2',
        2,
        [
          [7, '/home/demo/Documents'],
          [1008, '/home/demo/Downloads'],
          [1016, '/home/demo/Desktop'],
        ],
      ],
      [
        'd3',
        1,
        [
          [4, '/home/demo/Downloads'],
          [1006, '/home/demo/Documents'],
        ],
      ],
    ]);
    const [original, copy] = present(groups[2]).files;
    expect(copy?.path).toBe('/home/demo/Documents/Legal/lease-agreement-signed.pdf');
    expect(copy?.modified_at).toBe(present(original?.modified_at) - 2 * DAY);
  });
});

describe('clean-up and history', () => {
  beforeEach(() => loadDemo('?demo'));

  it('offers the three canned suggestions with their files', async () => {
    const suggestions = await ask<{ id: string; files: FileRecord[] }[]>('cleanup_suggestions', { limit: 12 });
    expect(suggestions.map((s) => [s.id, s.files.map((f) => f.id)])).toEqual([
      ['rev-1', [2, 3]],
      ['large-1', [12, 17]],
      ['move-1', [8, 9]],
    ]);
  });

  it('executing answers the history entry and lists it first', async () => {
    const move = present((await ask<CleanupSuggestion[]>('cleanup_suggestions'))[2], 'the third suggestion');
    const entry = await ask<OrganizationAction>('execute_cleanup_suggestion', {
      suggestion: move,
      remark: move.reason,
    });
    expect(entry).toEqual({
      id: 2,
      action_type: 'move',
      title: 'Move 2 screenshots off the Desktop',
      remark: move.reason,
      created_at: now,
      reverted_at: null,
      files: move.files.map((f: FileRecord) => ({
        original_path: f.path,
        new_path: `/home/demo/Pictures/Screenshots/${f.name}`,
      })),
    });
    const history = await ask<OrganizationAction[]>('list_organization_actions');
    expect(history.map((h) => h.id)).toEqual([2, 1]);
  });

  it.each([
    [
      'stash',
      { action: 'Archive', title: 'Stashed 1 copy of a: b' },
      (name: string): unknown =>
        expect.stringMatching(new RegExp(`/Quillo Stash/${now}-Stashed 1 copy of a- b/${name}$`)),
    ],
    ['rename', { action: 'rename', suggested_name: ' new?.pdf ' }, () => '/home/demo/Downloads/new-.pdf'],
    [
      'relative move',
      { action: 'move', suggested_folder: 'Old' },
      (name: string) => `/home/demo/Downloads/Old/${name}`,
    ],
  ])('%s builds the target path', async (_case, fields, target) => {
    const [file] = await ask<FileRecord[]>('files_by_paths', { paths: ['/home/demo/Downloads/invoice-1042.pdf'] });
    const name = present(file, 'the invoice').name;
    const suggestion = {
      id: 'x',
      kind: 'k',
      title: 't',
      reason: 'r',
      suggested_name: null,
      suggested_folder: null,
      warning: null,
      files: [file],
      ...fields,
    };
    const entry = await ask<OrganizationAction>('execute_cleanup_suggestion', { suggestion, remark: null });
    expect(entry.files[0]?.new_path).toEqual(target(name));
  });

  it.each([
    ['no files', { action: 'move', suggested_folder: '/x', files: [] }, 'This suggestion does not include any files.'],
    [
      'a move without a folder',
      { action: 'move', suggested_folder: '  ' },
      'This move suggestion does not include a target folder.',
    ],
    [
      'a rename without a name',
      { action: 'rename', suggested_name: null },
      'This rename suggestion does not include a new name.',
    ],
  ])('refuses %s with the back end text', async (_case, fields, message) => {
    const [file] = await ask<FileRecord[]>('recent_files', { limit: 1 });
    const suggestion = { id: 'x', kind: 'k', title: 't', reason: 'r', files: [file], ...fields };
    await expect(ask('execute_cleanup_suggestion', { suggestion })).rejects.toBe(message);
    expect(await ask<OrganizationAction[]>('list_organization_actions')).toHaveLength(1);
  });

  it('reverting answers the whole list with the entry undone, and refuses a second undo', async () => {
    const list = await ask<OrganizationAction[]>('revert_organization_action', { id: 1 });
    expect(list).toHaveLength(1);
    expect(list[0]?.reverted_at).toBe(now);
    await expect(ask('revert_organization_action', { id: 1 })).rejects.toBe('This action has already been reverted.');
    expect(await ask<OrganizationAction[]>('revert_organization_action', { id: 42 })).toHaveLength(1);
  });

  it('lists every entry that can still be undone, and the undone ones among the thirty newest', async () => {
    const [, , move] = await ask<CleanupSuggestion[]>('cleanup_suggestions');
    for (let i = 0; i < 40; i += 1) await ask('execute_cleanup_suggestion', { suggestion: move, remark: null });
    // Ids 1 (the seeded entry) to 41; undo the two oldest and one among the newest.
    for (const id of [1, 2, 30]) await ask('revert_organization_action', { id });
    const listed = (await ask<OrganizationAction[]>('list_organization_actions')).map((h) => h.id);
    const expected = Array.from({ length: 39 }, (_, i) => 41 - i);
    expect(listed).toEqual(expected);
    expect(await ask<OrganizationAction[]>('revert_organization_action', { id: 3 })).toHaveLength(38);
  });
});

describe('other answers', () => {
  beforeEach(() => loadDemo('?demo'));

  it.each([
    ['mcp_command', '/usr/bin/quillo'],
    ['ai_interpret_search', null],
    ['open_file', null],
    ['updates_enabled', null],
  ])('%s', async (command, expected) => {
    expect(await ask(command)).toEqual(expected);
  });

  it.each(['no_such_command', 'plugin:app|version', 'Search_files'])(
    'refuses %s as the back end does, naming it',
    async (command) => {
      await expect(ask(command)).rejects.toBe(`Unknown command: ${command}`);
    },
  );

  it('suggests the demo roots and Pictures', async () => {
    expect(await ask('suggested_folders')).toEqual([
      { path: '/home/demo/Documents', name: 'Documents' },
      { path: '/home/demo/Desktop', name: 'Desktop' },
      { path: '/home/demo/Downloads', name: 'Downloads' },
      { path: '/home/demo/Pictures', name: 'Pictures' },
    ]);
  });

  it('takes 60 ms to answer', async () => {
    let answered = false;
    const answer = demo.demoInvoke('list_scan_roots').then(() => (answered = true));
    await vi.advanceTimersByTimeAsync(59);
    expect(answered).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    await answer;
    expect(answered).toBe(true);
  });
});
