// What a component reads from the back end when it shows, and again whenever what it asks
// for changes: the answer as state, with one way of failing for every such read.

import { useEffect, useRef, useState } from 'react';
import type { DependencyList, Dispatch, SetStateAction } from 'react';

export interface CommandReadOptions<T, I> {
  /**
   * What the component shows when the read fails: its empty state, never a toast. These reads
   * happen on their own while a page opens; a failure leaves the page usable and quiet, and
   * the action that needs the back end reports its own failure when the user asks for it.
   */
  fallback: T;
  /** What the component shows before the first answer; `fallback` when not given. */
  initial?: I;
  /** Called with each answer that is kept, in the same update that shows it. */
  onAnswer?: (answer: T) => void;
}

/**
 * Runs `read` when the component mounts and whenever `deps` change, and yields its answer as
 * state (with the setter, for changes the page makes itself). An answer or failure that comes
 * after the component unmounted, or after `deps` changed and a newer read started, changes
 * nothing. The value stays as it was while a newer read runs.
 */
export function useCommand<T, I = T>(
  read: () => Promise<T>,
  deps: DependencyList,
  options: CommandReadOptions<T, I>,
): [T | I, Dispatch<SetStateAction<T | I>>] {
  const [value, setValue] = useState<T | I>(() => ('initial' in options ? (options.initial as I) : options.fallback));
  // Read at answer time, so an inline object on every render neither restarts the read nor
  // answers with an old callback.
  const latest = useRef(options);
  useEffect(() => {
    latest.current = options;
  });

  useEffect(() => {
    let current = true;
    read().then(
      (answer) => {
        if (!current) return;
        setValue(answer);
        latest.current.onAnswer?.(answer);
      },
      () => {
        if (current) setValue(latest.current.fallback);
      },
    );
    return () => {
      current = false;
    };
    // The caller names what the read depends on, as it would for an effect.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, deps);

  return [value, setValue];
}
