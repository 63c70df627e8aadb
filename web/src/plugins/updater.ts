// The updater's page-side interface. Kept in a module of its own so the bundle splits it off:
// the update check loads it on first use, and a build that offers no updates never does.

import { shellInvoke } from '../lib/shell';
import type { UpdateInfo } from '../types';

/**
 * Asks the updater whether a newer signed version is published. Yields the offered update, or
 * null when this is the newest; fails with the updater's own text (network, manifest or
 * signature trouble).
 */
export async function check(): Promise<UpdateInfo | null> {
  const answer = await shellInvoke<UpdateInfo | null>('plugin:updater|check', {});
  return answer ?? null;
}

/**
 * Downloads the update that the last check offered, checks its signature and installs it.
 * Fails with the updater's text; nothing is installed then.
 */
export function downloadAndInstall(): Promise<unknown> {
  return shellInvoke('plugin:updater|download_and_install', {});
}
