// The Search page's filters and how they become the requests it sends.

import { dayBound } from '../../lib/days';
import { kindExtensions } from '../../lib/kinds';
import type { SearchInterpretation, SearchRequest } from '../../types';

export type Show = '' | 'files' | 'folders';

export interface Filters {
  query: string;
  kinds: string[];
  /** Empty for any time, a time word, or "custom" for picked dates. */
  time: string;
  folder: string;
  /** Picked dates as year-month-day, used only with the time "custom". */
  from: string;
  to: string;
  show: Show;
}

export const emptyFilters = (show: Show = ''): Filters => ({
  query: '',
  kinds: [],
  time: '',
  folder: '',
  from: '',
  to: '',
  show,
});

/** True when a filter besides the query is set: a type, a time, a folder or what to show. */
export const isFiltered = (f: Filters): boolean =>
  f.kinds.length > 0 || f.time !== '' || f.folder !== '' || f.show !== '';

export const timeOptions = [
  { value: 'any', label: 'Any time' },
  { value: 'today', label: 'Today' },
  { value: 'yesterday', label: 'Yesterday' },
  { value: 'last week', label: 'Past 7 days' },
  { value: 'last month', label: 'Past 30 days' },
  { value: 'custom', label: 'Pick dates' },
] as const;

export const resultLimit = 150;

/** The `search_files` request for the filters, its keys in the order the back end documents. */
export function buildRequest(f: Filters): SearchRequest {
  const custom = f.time === 'custom';
  const request: SearchRequest = {
    keywords: f.query,
    extensions: kindExtensions(f.kinds),
    folder_path: f.folder,
    rough_time: custom ? 'custom range' : f.time,
  };
  if (custom) {
    const from = dayBound(f.from, 'start');
    const to = dayBound(f.to, 'end');
    if (from !== undefined) request.date_from = from;
    if (to !== undefined) request.date_to = to;
  }
  request.limit = resultLimit;
  return request;
}

/** The number of words of a text, split at runs of white space. */
export const wordCount = (text: string) =>
  text
    .trim()
    .split(/\s+/)
    .filter((w) => w !== '').length;

/** How many words a submitted search needs before the AI reads it first. */
export const aiWordThreshold = 3;

/**
 * The request with an AI reading laid over it: its keywords replace the typed words when not
 * empty; its extensions and time apply only where the user chose none.
 */
export function mergeReading(request: SearchRequest, reading: SearchInterpretation): SearchRequest {
  const words = (reading.keywords ?? '').trim();
  const chosenExtensions = (request.extensions ?? []).length > 0;
  const chosenTime = (request.rough_time ?? '') !== '';
  return {
    ...request,
    keywords: words !== '' ? words : request.keywords,
    extensions: chosenExtensions ? request.extensions : [...(reading.extensions ?? [])],
    rough_time: chosenTime ? request.rough_time : (reading.rough_time ?? ''),
  };
}

/** The AI reading as it is shown; null when it holds nothing to show. */
export interface Reading {
  keywords: string;
  extensions: string[];
  time: string;
}

export function displayedReading(reading: SearchInterpretation): Reading | null {
  const shown: Reading = {
    keywords: (reading.keywords ?? '').trim(),
    extensions: (reading.extensions ?? []).filter((e) => e !== ''),
    time: reading.rough_time ?? '',
  };
  if (shown.keywords === '' && shown.extensions.length === 0 && shown.time === '') return null;
  return shown;
}

/** The folder search that goes with a file request: the typed words, no extensions. */
export const folderRequest = (request: SearchRequest, query: string): SearchRequest => ({
  ...request,
  keywords: query,
  extensions: [],
});

/** Something to search for: words, a kind, a time or a folder. */
export const asksSomething = (f: Filters) =>
  f.query.trim() !== '' || f.kinds.length > 0 || f.time !== '' || f.folder !== '';

/**
 * The picked date window a request searched, as the results name it ("Changed Mar 1, 2026 –
 * Mar 5, 2026", "Changed since …", "Changed until …"); null without picked dates.
 */
export function pickedWindow(request: SearchRequest, formatDay: (t: number) => string): string | null {
  if (request.rough_time !== 'custom range') return null;
  const from = typeof request.date_from === 'number' ? formatDay(request.date_from) : null;
  const to = typeof request.date_to === 'number' ? formatDay(request.date_to) : null;
  if (from !== null && to !== null) return `Changed ${from} – ${to}`;
  if (from !== null) return `Changed since ${from}`;
  if (to !== null) return `Changed until ${to}`;
  return null;
}
