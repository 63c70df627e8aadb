// What the Workspace hands its pages: the current page and the two ways to move on.

import { createContext, useContext } from 'react';
import type { PageId } from './brand';

/** What opens the Search page; `nonce` makes the same intent twice a new search. */
export interface SearchIntent {
  query?: string;
  kinds?: string[];
  time?: string;
  folder?: string;
  /** Picked dates as year-month-day, with the time "custom". */
  from?: string;
  to?: string;
  nonce: number;
}

export type SearchIntentFields = Omit<SearchIntent, 'nonce'>;

export interface Navigation {
  page: PageId;
  go: (page: PageId) => void;
  search: (intent: SearchIntentFields) => void;
}

const outside: Navigation = { page: 'home', go: () => {}, search: () => {} };

export const NavigationContext = createContext<Navigation>(outside);

/** The Workspace's navigation; outside one it reads Home and does nothing. */
export function useNavigation(): Navigation {
  return useContext(NavigationContext);
}
