import { describe, expect, it } from 'vitest';
import type { OrganizationAction } from '../../types';
import { destinationOf, entryLine } from './HistoryPage';

const stash = '/home/ana/.local/share/com.brenmark.quillo/Quillo Stash';
const moved = (new_path: string) => ({ original_path: '/home/ana/Documents/a.pdf', new_path });

describe('where an entry put its files', () => {
  it.each([
    // The stash keeps each change in a folder named by its time and title; the line names the place.
    ['a stash', 'stash', [moved(`${stash}/1797431794-Stashed 2 copies of a.pdf/a.pdf`)], 'Quillo Stash'],
    ['a change that landed in the stash', 'move', [moved(`${stash}/17-x/a.pdf`)], 'Quillo Stash'],
    ['a move', 'move', [moved('/home/ana/Old files/a.pdf')], 'Old files'],
    ['a Windows path', 'move', [moved('C:\\Users\\ana\\Old files\\a.pdf')], 'Old files'],
    [
      'a folder whose name only holds the stash name',
      'move',
      [moved('/home/ana/Quillo Stash notes/a.pdf')],
      'Quillo Stash notes',
    ],
    ['a path without folders', 'rename', [moved('x-renamed.txt')], 'x-renamed.txt'],
    ['a file moved to the root folder', 'move', [moved('/a.pdf')], '/'],
    ['no files', 'stash', [], null],
  ])('%s', (_case, action_type, files, place) => {
    expect(destinationOf({ action_type: action_type as OrganizationAction['action_type'], files })).toBe(place);
  });
});

describe("an entry's line", () => {
  it.each([
    [1, '1 file'],
    [0, '0 files'],
    [2240, '2,240 files'],
  ])('%s files read "%s"', (n, words) => {
    const files = Array.from({ length: n }, () => moved('/home/ana/Old/a.pdf'));
    expect(entryLine({ action_type: 'move', files, created_at: 1797431794 })).toMatch(new RegExp(` · ${words}$`));
  });
});
