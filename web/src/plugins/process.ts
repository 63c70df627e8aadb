// The process plugin's page-side interface, loaded on first use by the update check.

import { shellInvoke } from '../lib/shell';

/** Restarts the application, so an installed update takes over. */
export function restart(): Promise<unknown> {
  return shellInvoke('plugin:process|restart', {});
}
