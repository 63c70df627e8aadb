// A list of result rows as one keyboard widget (a grid of rows): one Tab stop, the arrows and
// Home/End move between rows, and ArrowRight/ArrowLeft walk through the focused row's buttons.

import { createContext, useContext, useMemo, useState } from 'react';
import type { FocusEvent, KeyboardEvent, ReactNode } from 'react';
import { cx } from '../ui/cx';

interface RovingRows {
  /** The key of the row that takes the list's one Tab stop. */
  tabStop: string | undefined;
}

const RovingContext = createContext<RovingRows>({ tabStop: undefined });

/**
 * What a row of a ResultList spreads on its element: its key for the list's keyboard handling
 * and its place in the Tab order (only the list's current row is reached by Tab).
 */
export function useResultRow(key: string) {
  const { tabStop } = useContext(RovingContext);
  return { role: 'row', 'data-row-key': key, tabIndex: key === tabStop ? 0 : -1 } as const;
}

/** An element on screen (a button that the narrow layout hides is not). */
const shown = (el: HTMLElement) => el.getClientRects().length > 0;

/** The buttons of a row that the arrows walk through, in their order on screen. */
const rowActions = (row: HTMLElement) =>
  [...row.querySelectorAll<HTMLElement>('[role="gridcell"] button')].filter(shown);

/** The first row of the first result list inside an element, for a box above the lists. */
export function firstResultRow(within: HTMLElement | null): HTMLElement | null {
  return within?.querySelector<HTMLElement>('[role="grid"] [role="row"]') ?? null;
}

export interface ResultListProps {
  /** The list's accessible name. */
  label: string;
  /** The rows' keys in order; the first is the Tab stop until another row had the focus. */
  keys: readonly string[];
  className?: string;
  children: ReactNode;
}

export function ResultList({ label, keys, className, children }: ResultListProps) {
  const [current, setCurrent] = useState<string | undefined>(undefined);
  // A row that left the list hands the Tab stop back to the first one.
  const tabStop = current !== undefined && keys.includes(current) ? current : keys[0];
  const roving = useMemo(() => ({ tabStop }), [tabStop]);

  const onFocus = (event: FocusEvent<HTMLDivElement>) => {
    const row = (event.target as HTMLElement).closest<HTMLElement>('[data-row-key]');
    const key = row?.dataset.rowKey;
    if (key !== undefined && key !== current) setCurrent(key);
  };

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.altKey || event.ctrlKey || event.metaKey || event.shiftKey) return;
    const target = event.target as HTMLElement;
    const row = target.closest<HTMLElement>('[role="row"]');
    if (!row || !event.currentTarget.contains(row)) return;
    const rows = [...event.currentTarget.querySelectorAll<HTMLElement>('[role="row"]')];
    const at = rows.indexOf(row);
    const actions = rowActions(row);
    const action = actions.indexOf(target);
    let next: HTMLElement | undefined;
    switch (event.key) {
      case 'ArrowDown':
        next = rows[Math.min(at + 1, rows.length - 1)];
        break;
      case 'ArrowUp':
        next = rows[Math.max(at - 1, 0)];
        break;
      case 'Home':
        next = rows[0];
        break;
      case 'End':
        next = rows[rows.length - 1];
        break;
      case 'ArrowRight':
        next = target === row ? actions[0] : actions[action + 1];
        break;
      case 'ArrowLeft':
        if (target !== row) next = action > 0 ? actions[action - 1] : row;
        break;
      default:
        return;
    }
    // A key that has nowhere to go still belongs to the list: it neither scrolls the window
    // nor moves anything else.
    event.preventDefault();
    next?.focus();
  };

  return (
    <RovingContext.Provider value={roving}>
      <div
        role="grid"
        aria-label={label}
        className={cx('file-list', className)}
        onFocus={onFocus}
        onKeyDown={onKeyDown}
      >
        {children}
      </div>
    </RovingContext.Provider>
  );
}

/** One cell of a result row: the row's text, or one of its buttons. */
export function RowCell({ className, children }: { className?: string; children: ReactNode }) {
  return (
    <div role="gridcell" className={className}>
      {children}
    </div>
  );
}
