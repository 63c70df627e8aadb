// What the clean-up page shows and sends for a suggestion: the label of its action, and the
// stash suggestion it builds itself for the extra copies of a duplicate group.

import { Archive, FilePen, FolderInput } from 'lucide-react';
import type { LucideIcon } from 'lucide-react';
import { displayPath } from '../../format';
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

/**
 * The suggestion that stashes every copy of a group but the kept one: the file at `keptPath`,
 * or the group's first file when no file has that path.
 */
export function duplicateStashSuggestion(group: DuplicateGroup, keptPath?: string | null): CleanupSuggestion {
  const kept = group.files.find((f) => f.path === keptPath) ?? group.files[0];
  const others = group.files.filter((f) => f.path !== kept?.path);
  return {
    id: group.id,
    kind: 'duplicates',
    action: 'stash',
    title: `Stashed ${others.length} ${others.length === 1 ? 'copy' : 'copies'} of ${kept?.name ?? ''}`,
    reason: kept ? `Kept ${displayPath(kept.path, kept.source_root)}` : 'Kept',
    suggested_name: null,
    suggested_folder: null,
    warning: null,
    files: others,
  };
}
