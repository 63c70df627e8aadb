import { afterEach, describe, expect, it, vi } from 'vitest';
import { fakeShell, load, type DataModule } from '../test-shell';
import { present } from '../test-values';

afterEach(() => {
  delete window.__QUILLO__;
  vi.useRealTimers();
});

describe('environment', () => {
  it.each([
    ['desktop', '', true, false, 'main', false],
    ['desktop ignores ?demo and ?quick', '?demo&quick', true, false, 'main', false],
    ['quick window', '', true, false, 'quick', true],
    ['demo', '?demo', false, true, undefined, false],
    ['demo with an empty value', '?demo=', false, true, undefined, false],
    ['quick view in a browser', '?quick', false, false, undefined, true],
    ['plain browser', '?demonstration', false, false, undefined, false],
  ])('%s', async (_case, search, desktop, demo, label, quick) => {
    const data = await load(search, label ? fakeShell({}, label) : undefined);
    expect(data.isDesktop).toBe(desktop);
    expect(data.isDemo).toBe(demo);
    expect(data.isQuickWindow()).toBe(quick);
  });
});

describe('invokeCommand', () => {
  it('desktop: sends the name and arguments, an empty object when none', async () => {
    const shell = fakeShell({ list_scan_roots: [{ id: 1 }], recent_files: [] });
    const data = await load('', shell);
    await expect(data.invokeCommand('list_scan_roots')).resolves.toEqual([{ id: 1 }]);
    await data.invokeCommand('recent_files', { limit: 3 }, []);
    expect(shell.invoke.mock.calls).toEqual([
      ['list_scan_roots', {}],
      ['recent_files', { limit: 3 }],
    ]);
  });

  it('desktop: a failure arrives as the back end error text, which errorText passes on', async () => {
    const data = await load('', fakeShell({ open_file: new Error('The file no longer exists.') }));
    const failure = await data.openFile('/x').catch((e: unknown) => e);
    expect(failure).toBe('The file no longer exists.');
    expect(data.errorText(failure)).toBe('The file no longer exists.');
  });

  it.each([
    ['an empty list', []],
    ['an empty text', ''],
    ['null', null],
    ['zero', 0],
  ])('plain browser: answers the fallback %s', async (_case, fallback) => {
    const data = await load('');
    await expect(data.invokeCommand('anything', {}, fallback)).resolves.toEqual(fallback);
  });

  it('plain browser: fails without a fallback', async () => {
    const data = await load('');
    await expect(data.invokeCommand('open_file', { path: '/a' })).rejects.toThrow(
      'This works in the Quillo desktop app.',
    );
  });

  it('demo: the demo answers, also where a fallback exists', async () => {
    // Real timers: the demo arrives as a module of its own, then answers after its 60 ms.
    const data = await load('?demo=new');
    const roots = data.listScanRoots();
    const added = data.addScanRoot('/home/demo/Desktop');
    await expect(roots).resolves.toEqual([]);
    await expect(added).resolves.toMatchObject([{ id: 2, path: '/home/demo/Desktop' }]);
  });
});

describe('errorText', () => {
  it.each([
    [new Error('boom'), 'boom'],
    ['plain text', 'plain text'],
    [42, '42'],
    [null, 'null'],
  ])('%s reads %s', async (failure, text) => {
    const data = await load('');
    expect(data.errorText(failure)).toBe(text);
  });
});

describe('command wrappers', () => {
  it.each<[string, (d: DataModule) => Promise<unknown>, string, Record<string, unknown>]>([
    ['recent files default', (d) => d.recentFiles(), 'recent_files', { limit: 80 }],
    ['duplicates default', (d) => d.findDuplicates(), 'find_duplicates', { limit: 50 }],
    ['clean-up default', (d) => d.cleanupSuggestions(), 'cleanup_suggestions', { limit: 8 }],
    ['AI clean-up default', (d) => d.aiCleanupSuggestions(), 'ai_cleanup_suggestions', { limit: 8 }],
    ['remove a root', (d) => d.removeScanRoot(7), 'remove_scan_root', { id: 7 }],
    ['files by paths', (d) => d.filesByPaths(['/a']), 'files_by_paths', { paths: ['/a'] }],
    [
      'search',
      (d) => d.searchFiles({ keywords: 'x', limit: 150 }),
      'search_files',
      { request: { keywords: 'x', limit: 150 } },
    ],
    ['interpret', (d) => d.aiInterpretSearch('last week'), 'ai_interpret_search', { description: 'last week' }],
    ['revert', (d) => d.revertOrganizationAction(3), 'revert_organization_action', { id: 3 }],
    ['hide the quick window', (d) => d.hideQuickWindow(), 'hide_quick_window', {}],
    [
      'execute with an empty remark sends null',
      (d) => d.executeCleanupSuggestion({ id: 's' } as never, ''),
      'execute_cleanup_suggestion',
      { suggestion: { id: 's' }, remark: null },
    ],
    [
      'execute without a remark sends null',
      (d) => d.executeCleanupSuggestion({ id: 's' } as never),
      'execute_cleanup_suggestion',
      { suggestion: { id: 's' }, remark: null },
    ],
    [
      'execute with a remark',
      (d) => d.executeCleanupSuggestion({ id: 's' } as never, 'Exact duplicates'),
      'execute_cleanup_suggestion',
      { suggestion: { id: 's' }, remark: 'Exact duplicates' },
    ],
  ])('%s', async (_case, call, command, args) => {
    const shell = fakeShell({ [command]: null });
    const data = await load('', shell);
    await call(data);
    expect(shell.invoke).toHaveBeenCalledWith(command, args);
  });

  it.each<[string, (d: DataModule) => Promise<unknown>, unknown]>([
    ['list_scan_roots', (d) => d.listScanRoots(), []],
    [
      'index_status',
      (d) => d.indexStatus(),
      { indexing: false, checked_files: 0, current_folder: null, last_completed_at: null, errors: [] },
    ],
    [
      'dashboard_stats',
      (d) => d.dashboardStats(),
      { folder_count: 0, file_count: 0, latest_indexed_at: null, total_size_bytes: 0 },
    ],
    ['mcp_command', (d) => d.mcpCommand(), ''],
    ['revert_organization_action', (d) => d.revertOrganizationAction(1), []],
    ['ai_interpret_search', (d) => d.aiInterpretSearch('x'), { keywords: null, extensions: [], rough_time: null }],
  ])('plain browser fallback of %s', async (_command, call, fallback) => {
    const data = await load('');
    await expect(call(data)).resolves.toEqual(fallback);
  });

  it.each<[string, (d: DataModule) => Promise<unknown>]>([
    ['add_scan_root', (d) => d.addScanRoot('/x')],
    ['remove_scan_root', (d) => d.removeScanRoot(1)],
    ['open_file', (d) => d.openFile('/x')],
    ['reveal_file', (d) => d.revealFile('/x')],
    ['execute_cleanup_suggestion', (d) => d.executeCleanupSuggestion({ id: 's' } as never)],
    ['show_main_window', (d) => d.showMainWindow()],
    ['hide_quick_window', (d) => d.hideQuickWindow()],
  ])('plain browser: %s needs the desktop app', async (_command, call) => {
    const data = await load('');
    await expect(call(data)).rejects.toThrow('This works in the Quillo desktop app.');
  });
});

describe('shell questions', () => {
  it.each([
    ['desktop, configured', { updates_enabled: true }, true],
    ['desktop, not configured', { updates_enabled: false }, false],
    ['desktop, failing', { updates_enabled: new Error('no') }, false],
  ])('updatesEnabled: %s', async (_case, answers, expected) => {
    const data = await load('', fakeShell(answers));
    await expect(data.updatesEnabled()).resolves.toBe(expected);
  });

  it.each(['', '?demo'])('updatesEnabled is false outside the desktop (%s) without a call', async (search) => {
    const data = await load(search);
    await expect(data.updatesEnabled()).resolves.toBe(false);
  });

  it('appVersion asks the shell application plugin', async () => {
    const shell = fakeShell({ 'plugin:app|version': '0.2.1' });
    const data = await load('', shell);
    await expect(data.appVersion()).resolves.toBe('0.2.1');
    expect(shell.invoke).toHaveBeenCalledWith('plugin:app|version', {});
  });
});

describe('pickFolder', () => {
  it('opens the folder dialog with read-only options, then adds the folder', async () => {
    const shell = fakeShell({
      'plugin:dialog|open': '/home/ana/Work',
      add_scan_root: [{ id: 4, path: '/home/ana/Work' }],
    });
    const data = await load('', shell);
    await expect(data.pickFolder()).resolves.toEqual([{ id: 4, path: '/home/ana/Work' }]);
    const [command, args] = present(shell.invoke.mock.calls[0], 'the first call');
    expect(command).toBe('plugin:dialog|open');
    expect(args).toEqual({
      options: { directory: true, multiple: false, title: 'Choose a folder for Quillo to search' },
    });
    expect(Object.isFrozen(args!.options)).toBe(true);
    expect(shell.invoke.mock.calls[1]).toEqual(['add_scan_root', { path: '/home/ana/Work' }]);
  });

  it('yields null and adds nothing when the dialog is cancelled', async () => {
    const shell = fakeShell({ 'plugin:dialog|open': null });
    const data = await load('', shell);
    await expect(data.pickFolder()).resolves.toBeNull();
    expect(shell.invoke).toHaveBeenCalledTimes(1);
  });

  it('passes on the back end failure', async () => {
    const data = await load(
      '',
      fakeShell({ 'plugin:dialog|open': '/f.txt', add_scan_root: new Error('Please choose an existing folder.') }),
    );
    await expect(data.pickFolder()).rejects.toBe('Please choose an existing folder.');
  });

  it.each(['', '?demo'])('fails outside the desktop (%s)', async (search) => {
    const data = await load(search);
    await expect(data.pickFolder()).rejects.toThrow('Choosing folders works in the Quillo desktop app.');
  });
});

describe('subscribeIndexEvents', () => {
  it('hands status payloads and updates to the handlers, and stops on unsubscribe', async () => {
    const shell = fakeShell();
    const data = await load('', shell);
    const status = vi.fn();
    const updated = vi.fn();
    const off = await data.subscribeIndexEvents({ status, updated });
    shell.emit('index-status', { indexing: true });
    shell.emit('index-updated', { ignored: true });
    expect(status).toHaveBeenCalledWith({ indexing: true });
    expect(updated).toHaveBeenCalledWith();
    off();
    shell.emit('index-status', {});
    shell.emit('index-updated');
    expect(status).toHaveBeenCalledTimes(1);
    expect(updated).toHaveBeenCalledTimes(1);
  });

  it('does nothing outside the desktop', async () => {
    const data = await load('?demo');
    const off = await data.subscribeIndexEvents({ status: vi.fn(), updated: vi.fn() });
    expect(() => off()).not.toThrow();
  });
});
