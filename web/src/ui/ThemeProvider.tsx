import { useLayoutEffect } from 'react';
import type { ReactNode } from 'react';
import { applyStoredTheme } from '../lib/theme';
import { ToastHost } from './toast';

export interface ThemeProviderProps {
  theme?: string;
  mode?: string;
  children?: ReactNode;
}

/** The root of a window's page: applies the stored (or given) theme before the first paint. */
export function ThemeProvider({ theme, mode, children }: ThemeProviderProps) {
  useLayoutEffect(() => {
    applyStoredTheme({ theme, mode });
  }, [theme, mode]);
  return <ToastHost>{children}</ToastHost>;
}
