// What the clean-up page shows and sends for a suggestion: the label of its action, and the
// stash suggestions it builds itself for the extra copies of duplicate groups.

import { Archive, FilePen, FolderInput } from 'lucide-react';
import type { LucideIcon } from 'lucide-react';
import { displayPath } from '../../lib/format';
import type { CleanupSuggestion, DuplicateGroup } from '../../types';
import type { Tone } from '../../ui';

export type ActionKind = 'move' | 'rename' | 'stash';

/**
 * The action the executor will carry out for an action word: the same reading as the back
 * end's, so a suggestion that says "archive" or "delete" is labelled, and confirmed, as the
 * stash it becomes rather than shown as a plain move.
 */
export function actionKind(action: string): ActionKind {
  const word = action.trim().toLowerCase();
  if (word === 'stash' || word === 'archive' || word === 'delete') return 'stash';
  if (word === 'rename') return 'rename';
  return 'move';
}

export interface ActionInfo {
  label: string;
  tone: Tone;
  icon: LucideIcon;
  apply: string;
}

export const actionInfo: Record<ActionKind, ActionInfo> = {
  move: { label: 'Move', tone: 'info', icon: FolderInput, apply: 'Move' },
  rename: { label: 'Rename', tone: 'accent', icon: FilePen, apply: 'Rename' },
  stash: { label: 'Stash', tone: 'warning', icon: Archive, apply: 'Stash them' },
};

/** The copy a group keeps: the file at `keptPath`, or the group's first file when no file has that path. */
export function keptCopy(group: DuplicateGroup, keptPath?: string | null) {
  return group.files.find((f) => f.path === keptPath) ?? group.files[0];
}

/** The space the groups' surplus copies take. */
export function wastedBytes(groups: readonly DuplicateGroup[]) {
  return groups.reduce((sum, g) => sum + (g.wasted_bytes || 0), 0);
}

export const copiesWord = (n: number) => (n === 1 ? 'copy' : 'copies');

/** The suggestion that stashes every copy of a group but the kept one (see keptCopy). */
export function duplicateStashSuggestion(group: DuplicateGroup, keptPath?: string | null): CleanupSuggestion {
  const kept = keptCopy(group, keptPath);
  const others = group.files.filter((f) => f.path !== kept?.path);
  return {
    id: group.id,
    kind: 'duplicates',
    action: 'stash',
    title: `Stashed ${others.length} ${copiesWord(others.length)} of ${kept?.name ?? ''}`,
    reason: kept ? `Kept ${displayPath(kept.path, kept.source_root)}` : 'Kept',
    suggested_name: null,
    suggested_folder: null,
    warning: null,
    files: others,
  };
}

/**
 * One suggestion that stashes the extra copies of every group, so that the whole run is one
 * change in the history, undone in one step. `keptPaths` maps a group's id to the path of its
 * kept copy (the first file when absent). A single group gives that group's own suggestion.
 */
export function duplicateStashAllSuggestion(
  groups: readonly DuplicateGroup[],
  keptPaths: Readonly<Record<string, string>>,
): CleanupSuggestion {
  const [only] = groups;
  if (only !== undefined && groups.length === 1) return duplicateStashSuggestion(only, keptPaths[only.id]);
  const files = groups.flatMap((g) => duplicateStashSuggestion(g, keptPaths[g.id]).files);
  return {
    id: 'dup-all',
    kind: 'duplicates',
    action: 'stash',
    title: `Stashed ${files.length} ${copiesWord(files.length)} of ${groups.length} files`,
    reason: `Kept one copy of each of ${groups.length} files`,
    suggested_name: null,
    suggested_folder: null,
    warning: null,
    files,
  };
}

/**
 * Whether a rule suggestion can only act once the user chose where its files go: a move that
 * came without a target folder.
 */
export const needsFolder = (s: CleanupSuggestion) =>
  actionKind(s.action) === 'move' && (s.suggested_folder ?? '').trim() === '';

/**
 * The rule suggestions with those that can act at once first, each part in the order received,
 * so that the cards waiting for a folder gather after the rest instead of among them.
 */
export const readyFirst = (list: readonly CleanupSuggestion[]) => [
  ...list.filter((s) => !needsFolder(s)),
  ...list.filter(needsFolder),
];
