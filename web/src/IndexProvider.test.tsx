import { act } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { render } from './test-render';
import { fakeShell, load, type FakeShell } from './test-shell';
import { present } from './test-values';

afterEach(() => {
  delete window.__QUILLO__;
  vi.useRealTimers();
});

describe('IndexProvider', () => {
  const roots = [{ id: 1, path: '/home/ana/Documents', added_at: 1 }];
  const stats = (file_count: number) => ({ folder_count: 1, file_count, latest_indexed_at: 5, total_size_bytes: 9 });

  async function mount(shell: FakeShell) {
    await load('', shell);
    const { IndexProvider, useIndex } = await import('./IndexProvider');
    const seen: ReturnType<typeof useIndex>[] = [];
    function Probe() {
      seen.push(useIndex());
      return null;
    }
    let view!: ReturnType<typeof render>;
    await act(async () => {
      view = render(
        <IndexProvider>
          <Probe />
        </IndexProvider>,
      );
    });
    return { view, latest: () => present(seen.at(-1), 'a rendering of the probe') };
  }

  it('loads roots and totals, then is ready', async () => {
    const shell = fakeShell({
      list_scan_roots: roots,
      dashboard_stats: stats(3),
      index_status: { indexing: true, checked_files: 10, current_folder: null, last_completed_at: null, errors: [] },
    });
    const { view, latest } = await mount(shell);
    expect(latest()).toMatchObject({ ready: true, roots, stats: stats(3), indexVersion: 0 });
    expect(latest().indexing?.indexing).toBe(true);
    view.unmount();
  });

  it('is ready with the empty state and a console warning when the first load fails', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const shell = fakeShell({
      list_scan_roots: new Error('database is locked'),
      dashboard_stats: stats(3),
      index_status: null,
    });
    const { view, latest } = await mount(shell);
    expect(latest()).toMatchObject({ ready: true, roots: [], stats: { file_count: 0 } });
    expect(warn).toHaveBeenCalledWith('Could not load the file index', 'database is locked');
    view.unmount();
  });

  it('settles a burst of index changes into one re-read, 1000 ms after the last', async () => {
    vi.useFakeTimers();
    const shell = fakeShell({ list_scan_roots: roots, dashboard_stats: stats(3), index_status: null });
    const { view, latest } = await mount(shell);
    const statsReads = () => shell.invoke.mock.calls.filter(([c]) => c === 'dashboard_stats').length;
    expect(statsReads()).toBe(1);
    shell.invoke.mockImplementation(async (command: string) => (command === 'dashboard_stats' ? stats(8) : null));

    for (let i = 0; i < 5; i++) {
      act(() => shell.emit('index-updated'));
      await act(() => vi.advanceTimersByTimeAsync(300));
    }
    // 300 ms after the fifth event: still waiting.
    expect(latest().indexVersion).toBe(0);
    await act(() => vi.advanceTimersByTimeAsync(699));
    expect(latest().indexVersion).toBe(0);
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(latest().indexVersion).toBe(1);
    expect(statsReads()).toBe(2);
    expect(latest().stats.file_count).toBe(8);
    await act(() => vi.advanceTimersByTimeAsync(5000));
    expect(latest().indexVersion).toBe(1);
    view.unmount();
  });

  it('takes status events and removes its listeners and timer on unmount', async () => {
    vi.useFakeTimers();
    const shell = fakeShell({ list_scan_roots: roots, dashboard_stats: stats(3), index_status: null });
    const { view, latest } = await mount(shell);
    act(() => shell.emit('index-status', { indexing: true, checked_files: 42 }));
    expect(latest().indexing).toMatchObject({ checked_files: 42 });
    act(() => shell.emit('index-updated'));
    view.unmount();
    expect([...shell.listeners.values()].every((set) => set.size === 0)).toBe(true);
    const before = shell.invoke.mock.calls.length;
    await vi.advanceTimersByTimeAsync(2000);
    expect(shell.invoke.mock.calls.length).toBe(before);
  });

  it('removes a subscription that completes after unmount', async () => {
    const shell = fakeShell({ list_scan_roots: roots, dashboard_stats: stats(3), index_status: null });
    let finish!: () => void;
    const gate = new Promise<void>((resolve) => (finish = resolve));
    const listen = shell.listen.getMockImplementation()!;
    shell.listen.mockImplementation(async (event: string, handler: (p: unknown) => void) => {
      await gate;
      return listen(event, handler);
    });
    const { view } = await mount(shell);
    view.unmount();
    await act(async () => finish());
    await act(async () => {});
    expect([...shell.listeners.values()].every((set) => set.size === 0)).toBe(true);
  });

  it('refuses use outside a provider', async () => {
    const { useIndex } = await import('./IndexProvider');
    function Lost() {
      useIndex();
      return null;
    }
    vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(() => render(<Lost />)).toThrow('useIndex must be used inside IndexProvider');
  });
});
