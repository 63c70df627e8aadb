// The index state every page of the main window reads: scan roots, totals, the latest
// indexing status, and a counter that moves on once per settled burst of index changes.

import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState } from 'react';
import type { ReactNode } from 'react';
import { dashboardStats, emptyStats, indexStatus, listScanRoots, subscribeIndexEvents } from './lib/data';
import type { DashboardStats, IndexStatus, ScanRoot } from './types';

export interface IndexState {
  ready: boolean;
  roots: ScanRoot[];
  stats: DashboardStats;
  indexing: IndexStatus | null;
  indexVersion: number;
  setRoots: (roots: ScanRoot[]) => void;
  refresh: () => Promise<void>;
}

/** How long the index must stay quiet after "index-updated" before the page re-reads it. */
export const settleMs = 1000;

const IndexContext = createContext<IndexState | null>(null);

export function IndexProvider({ children }: { children: ReactNode }) {
  const [ready, setReady] = useState(false);
  const [roots, setRoots] = useState<ScanRoot[]>([]);
  const [stats, setStats] = useState<DashboardStats>(emptyStats);
  const [indexing, setIndexing] = useState<IndexStatus | null>(null);
  const [indexVersion, setIndexVersion] = useState(0);
  const mounted = useRef(true);

  const refresh = useCallback(async () => {
    const [nextRoots, nextStats] = await Promise.all([listScanRoots(), dashboardStats()]);
    if (!mounted.current) return;
    setRoots(nextRoots);
    setStats(nextStats);
  }, []);

  useEffect(() => {
    // `alive` belongs to this mount: answers that arrive after it ended change nothing.
    let alive = true;
    mounted.current = true;
    refresh()
      .catch((failure) => console.warn('Could not load the file index', failure))
      .finally(() => {
        if (alive) setReady(true);
      });

    indexStatus()
      .then((status) => {
        if (alive) setIndexing(status);
      })
      .catch(() => {});

    let settle: ReturnType<typeof setTimeout> | undefined;
    let unsubscribe: (() => void) | undefined;
    subscribeIndexEvents({
      status: (status) => {
        if (alive) setIndexing(status);
      },
      updated: () => {
        if (!alive) return;
        if (settle !== undefined) clearTimeout(settle);
        settle = setTimeout(() => {
          settle = undefined;
          setIndexVersion((v) => v + 1);
          dashboardStats()
            .then((next) => {
              if (alive) setStats(next);
            })
            .catch(() => {});
        }, settleMs);
      },
    })
      .then((off) => {
        if (alive) unsubscribe = off;
        else off();
      })
      .catch((failure) => console.warn('Could not listen to index events', failure));

    return () => {
      alive = false;
      mounted.current = false;
      if (settle !== undefined) clearTimeout(settle);
      unsubscribe?.();
    };
  }, [refresh]);

  const state = useMemo<IndexState>(
    () => ({ ready, roots, stats, indexing, indexVersion, setRoots, refresh }),
    [ready, roots, stats, indexing, indexVersion, refresh],
  );
  return <IndexContext.Provider value={state}>{children}</IndexContext.Provider>;
}

/** The index state of the nearest `IndexProvider`. */
export function useIndex(): IndexState {
  const state = useContext(IndexContext);
  if (!state) throw new Error('useIndex must be used inside IndexProvider');
  return state;
}
