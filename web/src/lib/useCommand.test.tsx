import { act } from 'react';
import { describe, expect, it, vi } from 'vitest';
import { render } from '../test-render';
import { useCommand } from './useCommand';
import type { CommandReadOptions } from './useCommand';

// A read whose answers the test settles by hand, in any order.
function gate<T>() {
  const pending: { key: number; resolve: (value: T) => void; reject: (failure: unknown) => void }[] = [];
  const read = vi.fn(
    (key: number) =>
      new Promise<T>((resolve, reject) => {
        pending.push({ key, resolve, reject });
      }),
  );
  const of = (key: number) => {
    const found = pending.find((p) => p.key === key);
    if (!found) throw new Error(`no read for ${key}`);
    return found;
  };
  return { read, of };
}

function mount<T, I>(read: (key: number) => Promise<T>, options: CommandReadOptions<T, I>) {
  const seen: (T | I)[] = [];
  let set!: (value: T | I) => void;
  function Probe({ id }: { id: number }) {
    const [value, setValue] = useCommand(() => read(id), [id], options);
    seen.push(value);
    set = setValue;
    return null;
  }
  const view = render(<Probe id={1} />);
  return {
    seen,
    latest: () => seen[seen.length - 1],
    change: (id: number) => view.rerender(<Probe id={id} />),
    set: (value: T | I) => act(() => set(value)),
    unmount: view.unmount,
  };
}

const settle = () => act(async () => {});

describe('useCommand', () => {
  it('shows the initial value, then the answer, and calls onAnswer with it', async () => {
    const { read, of } = gate<string[]>();
    const onAnswer = vi.fn();
    const probe = mount(read, { initial: null, fallback: [], onAnswer });
    expect(probe.latest()).toBeNull();
    of(1).resolve(['a']);
    await settle();
    expect(probe.latest()).toEqual(['a']);
    expect(onAnswer).toHaveBeenCalledExactlyOnceWith(['a']);
    probe.set(['mine']);
    expect(probe.latest()).toEqual(['mine']);
    probe.unmount();
  });

  it('starts from the fallback when no initial value is given', () => {
    const probe = mount(() => new Promise<string>(() => {}), { fallback: 'none' });
    expect(probe.latest()).toBe('none');
    probe.unmount();
  });

  it.each([
    ['an error object', new Error('database is locked')],
    ['the back end text', 'no such table: organization_actions'],
  ])('shows the fallback, without onAnswer, when the read fails with %s', async (_name, failure) => {
    const { read, of } = gate<string[]>();
    const onAnswer = vi.fn();
    const probe = mount(read, { initial: null, fallback: [], onAnswer });
    of(1).reject(failure);
    await settle();
    expect(probe.latest()).toEqual([]);
    expect(onAnswer).not.toHaveBeenCalled();
    probe.unmount();
  });

  it('reads again when its dependencies change, keeping the old value meanwhile', async () => {
    const { read, of } = gate<string>();
    const probe = mount(read, { fallback: '' });
    of(1).resolve('first');
    await settle();
    probe.change(2);
    expect(read).toHaveBeenLastCalledWith(2);
    expect(probe.latest()).toBe('first');
    of(2).resolve('second');
    await settle();
    expect(probe.latest()).toBe('second');
    probe.change(2);
    expect(read).toHaveBeenCalledTimes(2);
    probe.unmount();
  });

  it.each([
    ['answer', (p: { resolve: (v: string) => void }) => p.resolve('stale')],
    ['failure', (p: { reject: (f: unknown) => void }) => p.reject(new Error('stale'))],
  ] as const)('drops the %s of a read that a dependency change replaced', async (_name, end) => {
    const { read, of } = gate<string>();
    const onAnswer = vi.fn();
    const probe = mount(read, { initial: 'start', fallback: 'failed', onAnswer });
    probe.change(2);
    of(2).resolve('newest');
    await settle();
    end(of(1));
    await settle();
    expect(probe.latest()).toBe('newest');
    expect(onAnswer).toHaveBeenCalledExactlyOnceWith('newest');
    probe.unmount();
  });

  it('changes nothing with an answer that comes after unmount', async () => {
    const { read, of } = gate<string>();
    const onAnswer = vi.fn();
    const probe = mount(read, { initial: 'start', fallback: 'failed', onAnswer });
    probe.unmount();
    const renders = probe.seen.length;
    of(1).resolve('late');
    await settle();
    expect(probe.seen.length).toBe(renders);
    expect(onAnswer).not.toHaveBeenCalled();
  });
});
