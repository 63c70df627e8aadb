import { describe, expect, it } from 'vitest';
import type { IndexStatus } from '../types';
import { statusLine } from './statusLine';

const status = (errors: string[], indexing = false, checked_files = 0): IndexStatus => ({
  indexing,
  checked_files,
  current_folder: indexing ? '/home/ana/Documents' : null,
  last_completed_at: 1765900000,
  errors,
});

const missing = 'Folder not found: /media/ana/Backup';
const limit =
  "1204 folders are not watched live and are read again every 10 s: the system's limit of watched folders (8192) is reached; raise fs.inotify.max_user_watches to watch more";
const unreadable = '1 folder is not watched live and is read again every 10 s: it cannot be read';
const saving = 'Could not save 500 files: database or disk is full';

describe('the sidebar status line', () => {
  it.each([
    ['no status yet', null, 'Up to date · on this computer', 0],
    ['no errors', status([]), 'Up to date · on this computer', 0],
    ['a missing folder', status([missing]), 'Up to date · 1 folder not found', 1],
    ['the watch limit', status([limit]), 'Up to date · 1,204 folders not watched live', 1],
    ['one unreadable folder', status([unreadable]), 'Up to date · 1 folder not watched live', 1],
    ['another error', status([saving]), 'Up to date · 1 problem', 1],
    ['a path that reads like a note', status(['/home/ana/Folder not found: x: gone']), 'Up to date · 1 problem', 1],
    ['several', status([missing, saving, limit]), 'Up to date · 3 problems', 3],
    ['indexing, errors so far', status([missing, saving], true, 12408), 'Indexing… 12,408 checked', 0],
    ['indexing, none', status([], true, 0), 'Indexing… 0 checked', 0],
  ])('%s', (_case, given, text, problems) => {
    expect(statusLine(given)).toEqual({ text, problems });
  });
});
