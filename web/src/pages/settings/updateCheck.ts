// The update check: on request from Settings, and quietly once a day from the Workspace.
// Both go through the shell's updater; the signature checks happen inside it, so a refused
// update reaches us as a plain failure with the updater's own text.

import { updatesEnabled } from '../../lib/data';
import { brand } from '../../shared';
import type { UpdateInfo } from '../../types';
import { toast } from '../../ui';

export const lastUpdateCheckKey = 'quillo-last-update-check';
export const dailyCheckIntervalMs = 86_400_000;

const noNotesText = `Install it now; ${brand.name} restarts in a few seconds.`;

// The updater and the process plugin fail with whatever value they like; an error object
// reads "Error: " and its message.
const failureText = (failure: unknown): string => String(failure);

/**
 * The time of the last check that got an answer, in ms since the epoch; 0 for never. A stored
 * value that is not a number, or lies in the future (a clock set back, a hand-edited value),
 * counts as never: otherwise the daily check could stay silent for as long as that lasts.
 */
export function lastUpdateCheck(now: number = Date.now()): number {
  let text: string | null;
  try {
    text = window.localStorage.getItem(lastUpdateCheckKey);
  } catch {
    return 0;
  }
  if (text === null || text.trim() === '') return 0;
  const at = Number(text);
  if (!Number.isFinite(at) || at > now) return 0;
  return at;
}

/** The first line of the release notes, or the install hint when that line is empty. */
export function updateDescription(body: string | null | undefined): string {
  const first = typeof body === 'string' ? (body.split('\n', 1)[0] ?? '') : '';
  return first.trim() === '' ? noNotesText : first;
}

async function installUpdate(): Promise<void> {
  toast.add({ title: 'Downloading the update…' });
  try {
    const updater = await import('../../plugins/updater');
    await updater.downloadAndInstall();
    const process = await import('../../plugins/process');
    await process.restart();
  } catch (failure) {
    toast.add({ title: "The update didn't install", description: failureText(failure), tone: 'danger' });
  }
}

/**
 * Asks the updater for a newer version. Yields its version text, or null. An update shows a
 * toast that stays until dismissed, with "Update and restart". Unless quiet, "up to date" and
 * a failed check are shown too; a quiet check shows only an update.
 */
export async function checkForUpdates({ quiet = false }: { quiet?: boolean } = {}): Promise<string | null> {
  if (!(await updatesEnabled())) return null;
  let update: UpdateInfo | null;
  try {
    const updater = await import('../../plugins/updater');
    update = await updater.check();
    window.localStorage.setItem(lastUpdateCheckKey, String(Date.now()));
  } catch (failure) {
    if (!quiet) {
      toast.add({ title: "Couldn't check for updates", description: failureText(failure), tone: 'warning' });
    }
    return null;
  }
  if (update) {
    toast.add({
      title: `${brand.name} ${update.version} is available`,
      description: updateDescription(update.body),
      tone: 'info',
      timeout: 0,
      action: { label: 'Update and restart', onClick: () => void installUpdate() },
    });
    return update.version;
  }
  if (!quiet) toast.add({ title: `${brand.name} is up to date`, tone: 'success' });
  return null;
}

/** Checks quietly when the last answered check is more than a day old (or never happened). */
export async function dailyUpdateCheck(): Promise<void> {
  const now = Date.now();
  if (now - lastUpdateCheck(now) > dailyCheckIntervalMs) await checkForUpdates({ quiet: true });
}
