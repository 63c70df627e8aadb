import { describe, expect, it } from 'vitest';
import type { DuplicateGroup, FileRecord } from '../../types';
import { actionKind, duplicateStashAllSuggestion, duplicateStashSuggestion, readyFirst } from './suggestions';
import type { CleanupSuggestion } from '../../types';

describe('actionKind', () => {
  // The page must label and confirm what the executor will really do with the word.
  it.each([
    ['stash', 'stash'],
    [' Stash ', 'stash'],
    ['archive', 'stash'],
    ['DELETE', 'stash'],
    ['rename', 'rename'],
    ['Rename', 'rename'],
    ['move', 'move'],
    ['tidy', 'move'],
    ['', 'move'],
  ])('%j is carried out as %s', (word, kind) => {
    expect(actionKind(word)).toBe(kind);
  });
});

const file = (id: number, path: string, root: string): FileRecord => ({
  id,
  path,
  name: path.slice(path.lastIndexOf('/') + 1),
  extension: 'zip',
  size_bytes: 100,
  created_at: null,
  modified_at: 1765000000 - id,
  indexed_at: 1765000000,
  source_root: root,
});

describe('duplicateStashSuggestion', () => {
  const group: DuplicateGroup = {
    id: 'g7',
    size_bytes: 100,
    wasted_bytes: 200,
    files: [
      file(1, '/home/ana/Downloads/a.zip', '/home/ana/Downloads'),
      file(2, '/home/ana/Documents/Old/b.zip', '/home/ana/Documents'),
      file(3, '/home/ana/Desktop/c.zip', '/home/ana/Desktop'),
    ],
  };

  it.each([
    ['the chosen copy', '/home/ana/Documents/Old/b.zip', 'b.zip', 'Kept Documents / Old', [1, 3]],
    ['the first copy when none was chosen', undefined, 'a.zip', 'Kept Downloads', [2, 3]],
    ['the first copy when the chosen path left the group', '/home/ana/x.zip', 'a.zip', 'Kept Downloads', [2, 3]],
  ])('keeps %s', (_name, kept, name, reason, others) => {
    expect(duplicateStashSuggestion(group, kept)).toEqual({
      id: 'g7',
      kind: 'duplicates',
      action: 'stash',
      title: `Stashed 2 copies of ${name}`,
      reason,
      suggested_name: null,
      suggested_folder: null,
      warning: null,
      files: group.files.filter((f) => others.includes(f.id)),
    });
  });

  it('says copy for one other file', () => {
    const pair = { ...group, files: group.files.slice(0, 2) };
    expect(duplicateStashSuggestion(pair).title).toBe('Stashed 1 copy of a.zip');
  });
});

describe('duplicateStashAllSuggestion', () => {
  const groupOf = (id: string, files: FileRecord[]): DuplicateGroup => ({
    id,
    size_bytes: 100,
    wasted_bytes: 100 * (files.length - 1),
    files,
  });
  const first = groupOf('g1', [file(1, '/d/a.zip', '/d'), file(2, '/d/x/a.zip', '/d'), file(3, '/e/a.zip', '/e')]);
  const second = groupOf('g2', [file(4, '/d/b.pdf', '/d'), file(5, '/e/b.pdf', '/e')]);

  it('stashes every group but its kept copy in one suggestion', () => {
    expect(duplicateStashAllSuggestion([first, second], { g1: '/d/x/a.zip', g2: '/gone/b.pdf' })).toEqual({
      id: 'dup-all',
      kind: 'duplicates',
      action: 'stash',
      title: 'Stashed 3 copies of 2 files',
      reason: 'Kept one copy of each of 2 files',
      suggested_name: null,
      suggested_folder: null,
      warning: null,
      files: [first.files[0], first.files[2], second.files[1]],
    });
  });

  it('gives a single group its own suggestion', () => {
    expect(duplicateStashAllSuggestion([second], { g2: '/e/b.pdf' })).toEqual(
      duplicateStashSuggestion(second, '/e/b.pdf'),
    );
  });
});

describe('readyFirst', () => {
  const suggestion = (id: string, action: string, suggested_folder: string | null): CleanupSuggestion => ({
    id,
    kind: 'rule',
    action,
    title: id,
    reason: '',
    suggested_name: null,
    suggested_folder,
    warning: null,
    files: [],
  });
  it('puts the moves that wait for a folder after the rest, each part in its own order', () => {
    const list = [
      suggestion('related-1', 'move', null),
      suggestion('stash-1', 'stash', null),
      suggestion('related-2', 'move', '  '),
      suggestion('move-1', 'move', '/home/ana/Pictures'),
      suggestion('rename-1', 'rename', null),
    ];
    expect(readyFirst(list).map((s) => s.id)).toEqual(['stash-1', 'move-1', 'rename-1', 'related-1', 'related-2']);
  });
});
