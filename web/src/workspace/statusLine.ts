// What the sidebar's status line says of the latest index status. Problems the status holds
// (a folder gone, folders the watcher cannot follow, files that could not be saved) qualify
// "Up to date", so the line never claims more than the index holds.

import { formatCount } from '../lib/format';
import type { IndexStatus } from '../types';

export interface StatusLine {
  text: string;
  /** How many problems the status holds; the line then leads to their list. */
  problems: number;
}

const missingFolder = /^Folder not found: /;
const notLive = /^(\d+) folders? (?:is|are) not watched live\b/;

/** A single problem named in a few words; the back end's texts are too long for the sidebar. */
function shortProblem(text: string): string {
  if (missingFolder.test(text)) return '1 folder not found';
  const live = notLive.exec(text);
  if (live) {
    const count = Number(live[1]);
    return `${formatCount(count)} ${count === 1 ? 'folder' : 'folders'} not watched live`;
  }
  return '1 problem';
}

export function statusLine(status: IndexStatus | null): StatusLine {
  if (status?.indexing === true) {
    return { text: `Indexing… ${formatCount(status.checked_files ?? 0)} checked`, problems: 0 };
  }
  const errors = status?.errors ?? [];
  const [only, ...more] = errors;
  if (only === undefined) return { text: 'Up to date · on this computer', problems: 0 };
  const what = more.length === 0 ? shortProblem(only) : `${errors.length} problems`;
  return { text: `Up to date · ${what}`, problems: errors.length };
}
