import { useSyncExternalStore } from 'react';
import { useTheme } from '../lib/theme';

const darkQuery = '(prefers-color-scheme: dark)';

function subscribeScheme(listener: () => void) {
  const media = window.matchMedia?.(darkQuery);
  media?.addEventListener('change', listener);
  return () => media?.removeEventListener('change', listener);
}

const systemPrefersDark = () => window.matchMedia?.(darkQuery).matches ?? false;

/**
 * Whether the window is dark (the mode "dark", or "system" while the system prefers a dark
 * scheme), and the flip to the other mode, which is stored.
 */
export function useDarkMode(): { dark: boolean; toggle: () => void } {
  const { mode, setMode } = useTheme();
  const systemDark = useSyncExternalStore(subscribeScheme, systemPrefersDark, () => false);
  const dark = mode === 'dark' || (mode === 'system' && systemDark);
  return { dark, toggle: () => setMode(dark ? 'light' : 'dark', true) };
}
