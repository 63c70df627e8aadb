// The accent theme and colour mode of the document. Both live on the root element as
// `data-theme` and `data-mode`, where the style sheet keys every colour on them; a stored
// choice lives in local storage as plain text.

import { useSyncExternalStore } from 'react';

export const themes = ['cobalt', 'lagoon', 'iris', 'amber'] as const;
export type ThemeId = (typeof themes)[number];

export const modes = ['light', 'dark', 'system'] as const;
export type Mode = (typeof modes)[number];

export const themeInfo: Record<ThemeId, { label: string; description: string }> = {
  cobalt: { label: 'Cobalt', description: 'Clear, confident blue (OKLCH hue 262).' },
  lagoon: { label: 'Lagoon', description: 'Deep teal-green (OKLCH hue 178).' },
  iris: { label: 'Iris', description: 'Soft violet (OKLCH hue 292).' },
  amber: { label: 'Amber', description: 'Warm amber with warm greys (OKLCH hue 70).' },
};

export const themeStorageKey = 'orv-theme';
export const modeStorageKey = 'orv-mode';

export const isThemeId = (v: unknown): v is ThemeId => themes.includes(v as ThemeId);
export const isMode = (v: unknown): v is Mode => modes.includes(v as Mode);

function readStored(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

function writeStored(key: string, value: string): void {
  try {
    window.localStorage.setItem(key, value);
  } catch {
    // The choice then holds for this page's life only.
  }
}

const listeners = new Set<() => void>();
const notify = () => {
  for (const listener of [...listeners]) listener();
};

export function setTheme(theme: string, persist = false): void {
  if (!isThemeId(theme)) {
    throw new Error(`Unknown theme "${theme}". Use one of: ${themes.join(', ')}`);
  }
  document.documentElement.setAttribute('data-theme', theme);
  if (persist) writeStored(themeStorageKey, theme);
  notify();
}

export function setMode(mode: string, persist = false): void {
  if (!isMode(mode)) {
    throw new Error(`Unknown mode "${mode}". Use light, dark or system.`);
  }
  document.documentElement.setAttribute('data-mode', mode);
  if (persist) writeStored(modeStorageKey, mode);
  notify();
}

/**
 * Applies the stored theme and mode when they are valid, else the given defaults, else
 * cobalt and system. Stores nothing.
 */
export function applyStoredTheme(defaults: { theme?: string; mode?: string } = {}): void {
  const storedTheme = readStored(themeStorageKey);
  const storedMode = readStored(modeStorageKey);
  setTheme(isThemeId(storedTheme) ? storedTheme : isThemeId(defaults.theme) ? defaults.theme : 'cobalt');
  setMode(isMode(storedMode) ? storedMode : isMode(defaults.mode) ? defaults.mode : 'system');
}

/**
 * Keeps a window that never chooses a theme itself (the quick-search window) on the choice the
 * main window stored: applies it again whenever another page of the origin writes either key,
 * and each time the window gains focus, for a web view that hears no such writes while hidden.
 * Yields the function that stops following.
 */
export function followStoredTheme(defaults: { theme?: string; mode?: string } = {}): () => void {
  const reapply = () => applyStoredTheme(defaults);
  const onStorage = (event: StorageEvent) => {
    // A null key is the whole storage cleared.
    if (event.key === null || event.key === themeStorageKey || event.key === modeStorageKey) reapply();
  };
  window.addEventListener('storage', onStorage);
  window.addEventListener('focus', reapply);
  return () => {
    window.removeEventListener('storage', onStorage);
    window.removeEventListener('focus', reapply);
  };
}

export function currentTheme(): ThemeId {
  const value = document.documentElement.getAttribute('data-theme');
  return isThemeId(value) ? value : 'cobalt';
}

export function currentMode(): Mode {
  const value = document.documentElement.getAttribute('data-mode');
  return isMode(value) ? value : 'system';
}

function subscribe(listener: () => void) {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

const snapshot = () => `${currentTheme()} ${currentMode()}`;

export interface ThemeState {
  theme: ThemeId;
  mode: Mode;
  setTheme: typeof setTheme;
  setMode: typeof setMode;
  themes: readonly ThemeId[];
  themeInfo: typeof themeInfo;
}

/** The document's theme and mode; re-renders whenever `setTheme` or `setMode` ran. */
export function useTheme(): ThemeState {
  const [theme, mode] = useSyncExternalStore(subscribe, snapshot, snapshot).split(' ') as [ThemeId, Mode];
  return { theme, mode, setTheme, setMode, themes, themeInfo };
}
