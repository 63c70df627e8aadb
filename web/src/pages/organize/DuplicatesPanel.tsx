// Exact duplicates: find them on request, choose the copy to keep, and stash the others, one
// group at a time or all at once (as one change) after a confirmation that names every file.

import { CopyIcon, FolderSearch } from 'lucide-react';
import { useState } from 'react';
import { errorText, executeCleanupSuggestion, findDuplicates, listOrEmpty } from '../../lib/data';
import { FileBadge } from '../../FileBadge';
import { displayPath, formatSize, formatWhen, plainName } from '../../lib/format';
import { useIndex } from '../../IndexProvider';
import { brand, fileActions, ScanningNote, ShownName, useNavigation } from '../../shared';
import type { CleanupSuggestion, DuplicateGroup } from '../../types';
import { Button, Dialog, EmptyState, toast } from '../../ui';
import { cx } from '../../ui/cx';
import {
  copiesWord,
  duplicateStashAllSuggestion,
  duplicateStashSuggestion,
  keptCopy,
  wastedBytes,
} from './suggestions';

const duplicateLimit = 60;

function GroupCard({
  group,
  keptPath,
  onKeep,
  stashing,
  onStash,
}: {
  group: DuplicateGroup;
  keptPath: string | undefined;
  onKeep: (path: string) => void;
  stashing: string | null;
  onStash: () => void;
}) {
  const first = group.files[0];
  const count = group.files.length;
  const kept = keptCopy(group, keptPath)?.path;
  // Copies with the same name differ by folder; copies renamed along the way ("IMG_2041 (1).jpg",
  // two of them in one folder) differ by name, which then leads their rows.
  const namesDiffer = new Set(group.files.map((f) => f.name)).size > 1;
  return (
    <article className="card dup-group">
      <div className="row dup-head">
        <FileBadge extension={first?.extension ?? ''} size={36} />
        <div className="dup-head-text">
          <strong className="ellipsis" title={plainName(first?.name ?? '')}>
            <ShownName text={first?.name ?? ''} />
          </strong>
          <span className="muted small">
            {count} copies · {formatSize(group.size_bytes)} each · extra copies take {formatSize(group.wasted_bytes)}
          </span>
        </div>
        <Button
          size="sm"
          variant="secondary"
          loading={stashing === group.id}
          disabled={stashing !== null && stashing !== group.id}
          onClick={onStash}
        >
          Keep one, stash {count - 1}
        </Button>
      </div>
      <div className="dup-files" role="radiogroup" aria-label={`Which copy of ${plainName(first?.name ?? '')} to keep`}>
        {group.files.map((file) => {
          const isKept = file.path === kept;
          const folder = displayPath(file.path, file.source_root);
          const when = formatWhen(file.modified_at ?? file.created_at);
          return (
            <label key={file.path} className={cx('dup-file', isKept && 'kept')}>
              <input
                type="radio"
                name={`keep-${group.id}`}
                checked={isKept}
                // The choices hold still while copies are being stashed: what the screen
                // marks "Keep" is what the running change keeps.
                disabled={stashing !== null}
                onChange={() => onKeep(file.path)}
                aria-label={plainName(file.path)}
              />
              <span className="dup-file-text">
                <span className="ellipsis" title={plainName(file.path)}>
                  <ShownName text={namesDiffer ? file.name : folder} />
                </span>
                <span className="muted small ellipsis">
                  {namesDiffer ? (
                    <>
                      <ShownName text={folder} /> · {when}
                    </>
                  ) : (
                    when
                  )}
                </span>
              </span>
              <span className="dup-tag small">{isKept ? 'Keep' : 'Stash'}</span>
              <button
                type="button"
                className="icon-link"
                title="Show in folder"
                aria-label="Show in folder"
                onClick={(event) => {
                  event.preventDefault();
                  void fileActions.reveal(file);
                }}
              >
                <FolderSearch size={16} aria-hidden="true" />
              </button>
            </label>
          );
        })}
      </div>
    </article>
  );
}

export function DuplicatesPanel() {
  const { refresh } = useIndex();
  const { go } = useNavigation();
  const [groups, setGroups] = useState<DuplicateGroup[] | null>(null);
  const [checking, setChecking] = useState(false);
  const [kept, setKept] = useState<Record<string, string>>({});
  const [stashing, setStashing] = useState<string | null>(null);
  // The run awaiting confirmation: the groups and the one suggestion built from the choices
  // when it was asked for, so the dialog names exactly the files that move.
  const [confirmAll, setConfirmAll] = useState<{ groups: DuplicateGroup[]; suggestion: CleanupSuggestion } | null>(
    null,
  );

  /** Finds the groups; a kept copy from `keepChoices` that is still in its group stays kept. */
  async function check(keepChoices: readonly string[] = []) {
    setChecking(true);
    try {
      const found = await findDuplicates(duplicateLimit);
      const list = listOrEmpty(found);
      setGroups(list);
      setKept(
        Object.fromEntries(
          list.flatMap((g) => {
            const kept = g.files.find((f) => keepChoices.includes(f.path)) ?? g.files[0];
            return kept === undefined ? [] : [[g.id, kept.path]];
          }),
        ),
      );
    } catch (failure) {
      toast.add({ title: "Couldn't check for duplicates", description: errorText(failure), tone: 'danger' });
    } finally {
      setChecking(false);
    }
  }

  async function stash(list: DuplicateGroup[], suggestion: CleanupSuggestion) {
    const [first] = list;
    if (first === undefined) return;
    const all = list.length > 1;
    setStashing(all ? 'all' : first.id);
    try {
      await executeCleanupSuggestion(suggestion, 'Exact duplicates');
    } catch (failure) {
      toast.add({
        title: all ? "Couldn't stash the copies" : `Couldn't stash copies of ${plainName(first.files[0]?.name ?? '')}`,
        description: errorText(failure),
        tone: 'danger',
      });
      setStashing(null);
      if (all) {
        // The run may have stopped part-way, with some copies already in the stash (and in
        // History): show the groups as they are now rather than as they were.
        refresh().catch(() => {});
        await check(list.map((g) => kept[g.id]).filter((path) => path !== undefined));
      }
      return;
    }
    const done = new Set(list.map((g) => g.id));
    const moved = wastedBytes(list);
    const copies = suggestion.files.length;
    setGroups((current) => (current ? current.filter((g) => !done.has(g.id)) : current));
    setStashing(null);
    // The stash is a folder on the user's own disk, most often the same one: stashing frees no
    // space, so the toast says what moved where.
    toast.add({
      title: `Moved ${copies} ${copiesWord(copies)} (${formatSize(moved)}) to the ${brand.stashFolderName}`,
      description: 'Nothing was deleted, so they still take up disk space. Undo any time in History.',
      tone: 'success',
      action: { label: 'History', onClick: () => go('history') },
    });
    refresh().catch(() => {});
  }

  if (checking) {
    return (
      <div className="card">
        <ScanningNote
          title="Comparing files"
          text="Checking files of the same size, on this computer. Big folders take a minute."
        />
      </div>
    );
  }

  if (groups === null) {
    return (
      <div className="card row dup-intro">
        <span className="dup-intro-icon" aria-hidden="true">
          <CopyIcon size={20} />
        </span>
        <p className="muted">
          Find exact copies: the same photo saved twice, a download you grabbed three times. {brand.name} compares the
          files on this computer and keeps the copy you choose.
        </p>
        <Button onClick={() => void check()}>Find duplicates</Button>
      </div>
    );
  }

  if (groups.length === 0) {
    return (
      <div className="card">
        <EmptyState
          icon={<CopyIcon />}
          title="No duplicates"
          description="Every file in your folders is one of a kind."
          action={
            <Button variant="secondary" onClick={() => void check()}>
              Check again
            </Button>
          }
        />
      </div>
    );
  }

  const total = wastedBytes(groups);
  return (
    <div className="stack" style={{ ['--gap' as string]: '12px' }}>
      <div className="card spread dup-summary">
        <div className="stack" style={{ ['--gap' as string]: '4px' }}>
          <strong className="dup-total">{formatSize(total)} in duplicates</strong>
          <span className="muted small">
            {groups.length} {groups.length === 1 ? 'file has' : 'files have'} exact copies. The newest copy is kept
            unless you pick another.
          </span>
        </div>
        <div className="row">
          <Button size="sm" variant="ghost" onClick={() => void check()} disabled={stashing !== null}>
            Check again
          </Button>
          <Button
            size="sm"
            loading={stashing === 'all'}
            disabled={stashing !== null && stashing !== 'all'}
            onClick={() => setConfirmAll({ groups, suggestion: duplicateStashAllSuggestion(groups, kept) })}
          >
            Stash all copies
          </Button>
        </div>
      </div>
      {groups.map((group) => (
        <GroupCard
          key={group.id}
          group={group}
          keptPath={kept[group.id]}
          onKeep={(path) => setKept((current) => ({ ...current, [group.id]: path }))}
          stashing={stashing}
          onStash={() => void stash([group], duplicateStashSuggestion(group, kept[group.id]))}
        />
      ))}
      <Dialog
        open={confirmAll !== null}
        onOpenChange={(open) => {
          if (!open) setConfirmAll(null);
        }}
        title={`Stash ${formatSize(total)} of copies?`}
        description={`One copy of each file stays where it is. The others move to the ${brand.stashFolderName}, and you can put them back from History.`}
        footer={
          <>
            <Button variant="ghost" onClick={() => setConfirmAll(null)}>
              Cancel
            </Button>
            <Button
              onClick={() => {
                const run = confirmAll;
                setConfirmAll(null);
                if (run) void stash(run.groups, run.suggestion);
              }}
            >
              Stash copies
            </Button>
          </>
        }
      >
        {confirmAll && (
          <ul className="dup-confirm-files" aria-label="Files to stash" tabIndex={0}>
            {confirmAll.suggestion.files.map((file) => (
              <li key={file.path}>
                <span className="ellipsis" title={plainName(file.path)}>
                  <ShownName text={file.name} />
                </span>
                <span className="muted small ellipsis">
                  <ShownName text={displayPath(file.path, file.source_root)} />
                </span>
              </li>
            ))}
          </ul>
        )}
      </Dialog>
    </div>
  );
}
