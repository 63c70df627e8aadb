// The user's preferences: one JSON object in local storage, loaded once per page load, kept
// in memory and written through on every change. Each window keeps its own copy.

import { useSyncExternalStore } from 'react';
import type { SearchRequest } from '../types';

export interface SavedSearch {
  /** Time of saving in milliseconds since the epoch, as decimal text. */
  id: string;
  name: string;
  request: SearchRequest;
  kinds: string[];
}

export interface Prefs {
  onboarded: boolean;
  favorites: string[];
  recentQueries: string[];
  savedSearches: SavedSearch[];
  [unknownField: string]: unknown;
}

export const prefsKey = 'quillo-prefs-v1';
export const maxFavorites = 200;
export const maxRecentQueries = 8;
export const maxSavedSearches = 12;

export const defaultPrefs = (): Prefs => ({
  onboarded: false,
  favorites: [],
  recentQueries: [],
  savedSearches: [],
});

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

const textList = (v: unknown): string[] | undefined =>
  Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string') : undefined;

function savedSearchList(v: unknown): SavedSearch[] | undefined {
  if (!Array.isArray(v)) return undefined;
  return v.filter(
    (s): s is SavedSearch =>
      isObject(s) &&
      typeof s.id === 'string' &&
      typeof s.name === 'string' &&
      isObject(s.request) &&
      Array.isArray(s.kinds) &&
      s.kinds.every((k) => typeof k === 'string'),
  );
}

/**
 * Lays stored data over the defaults. A stored field of the wrong kind (a text where a list
 * belongs, an object for a flag) yields that field's default, and wrong entries inside a list
 * are left out, so one damaged value never breaks the start. Fields the defaults do not name
 * are kept and written back.
 */
export function prefsFromStored(stored: unknown): Prefs {
  const prefs = defaultPrefs();
  if (!isObject(stored)) return prefs;
  const merged: Prefs = { ...stored, ...prefs };
  if (typeof stored.onboarded === 'boolean') merged.onboarded = stored.onboarded;
  merged.favorites = textList(stored.favorites) ?? prefs.favorites;
  merged.recentQueries = textList(stored.recentQueries) ?? prefs.recentQueries;
  merged.savedSearches = savedSearchList(stored.savedSearches) ?? prefs.savedSearches;
  return merged;
}

/** The stored preferences, or the defaults when there are none or they cannot be read. */
export function readStoredPrefs(): Prefs {
  try {
    const text = window.localStorage.getItem(prefsKey);
    if (text === null) return defaultPrefs();
    return prefsFromStored(JSON.parse(text));
  } catch {
    return defaultPrefs();
  }
}

let current: Prefs = readStoredPrefs();
const listeners = new Set<() => void>();

function subscribe(listener: () => void) {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

/** The current preferences, without subscribing. */
export function getPrefs(): Prefs {
  return current;
}

/** The current preferences; the component re-renders after every change. */
export function usePrefs(): Prefs {
  return useSyncExternalStore(subscribe, getPrefs, getPrefs);
}

/**
 * Lays a patch (or the patch a function makes from the current preferences) over the current
 * ones, writes the whole object through and tells every user at once. A write that fails is
 * ignored: the change still holds for this page load.
 */
export function updatePrefs(patch: Partial<Prefs> | ((prefs: Prefs) => Partial<Prefs>)): void {
  const fields = typeof patch === 'function' ? patch(current) : patch;
  current = { ...current, ...fields };
  try {
    window.localStorage.setItem(prefsKey, JSON.stringify(current));
  } catch {
    // Storage full or refused: keep the change in memory only.
  }
  for (const listener of [...listeners]) listener();
}

/** Removes a favourite path, or puts a new one first (keeping the newest 200). */
export function toggleFavorite(path: string): void {
  updatePrefs((prefs) => ({
    favorites: prefs.favorites.includes(path)
      ? prefs.favorites.filter((p) => p !== path)
      : [path, ...prefs.favorites].slice(0, maxFavorites),
  }));
}

/** Puts a search text first in the recent queries, trimmed, without case-insensitive repeats. */
export function rememberQuery(text: string): void {
  const trimmed = text.trim();
  if (trimmed === '') return;
  const lower = trimmed.toLowerCase();
  updatePrefs((prefs) => ({
    recentQueries: [trimmed, ...prefs.recentQueries.filter((q) => q.toLowerCase() !== lower)].slice(
      0,
      maxRecentQueries,
    ),
  }));
}
