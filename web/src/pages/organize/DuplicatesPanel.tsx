// Exact duplicates: find them on request, choose the copy to keep, and stash the others, one
// group at a time or all at once after a confirmation.

import { CopyIcon, FolderSearch } from 'lucide-react';
import { useState } from 'react';
import { errorText, executeCleanupSuggestion, findDuplicates } from '../../data';
import { FileBadge } from '../../FileBadge';
import { displayPath, formatSize, formatWhen } from '../../format';
import { useIndex } from '../../IndexProvider';
import { brand, fileActions, ScanningNote, useNavigation } from '../../shared';
import type { DuplicateGroup } from '../../types';
import { Button, Dialog, EmptyState, toast } from '../../ui';
import { cx } from '../../ui/cx';
import { duplicateStashSuggestion } from './suggestions';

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
  const kept = group.files.some((f) => f.path === keptPath) ? keptPath : first?.path;
  return (
    <article className="card dup-group">
      <div className="row dup-head">
        <FileBadge extension={first?.extension ?? ''} size={36} />
        <div className="dup-head-text">
          <strong className="ellipsis" title={first?.name}>
            {first?.name}
          </strong>
          <span className="muted small">
            {count} copies · {formatSize(group.size_bytes)} each · frees {formatSize(group.wasted_bytes)}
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
      <div className="dup-files" role="radiogroup" aria-label={`Which copy of ${first?.name ?? ''} to keep`}>
        {group.files.map((file) => {
          const isKept = file.path === kept;
          return (
            <label key={file.path} className={cx('dup-file', isKept && 'kept')}>
              <input
                type="radio"
                name={`keep-${group.id}`}
                checked={isKept}
                onChange={() => onKeep(file.path)}
                aria-label={file.path}
              />
              <span className="dup-file-text">
                <span className="ellipsis" title={file.path}>
                  {displayPath(file.path, file.source_root)}
                </span>
                <span className="muted small">{formatWhen(file.modified_at ?? file.created_at)}</span>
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
  const [confirmAll, setConfirmAll] = useState(false);

  async function check() {
    setChecking(true);
    try {
      const found = await findDuplicates(duplicateLimit);
      const list = Array.isArray(found) ? found : [];
      setGroups(list);
      setKept(Object.fromEntries(list.filter((g) => g.files.length > 0).map((g) => [g.id, g.files[0].path])));
    } catch (failure) {
      toast.add({ title: "Couldn't check for duplicates", description: errorText(failure), tone: 'danger' });
    } finally {
      setChecking(false);
    }
  }

  async function stash(list: DuplicateGroup[]) {
    if (list.length === 0) return;
    setStashing(list.length > 1 ? 'all' : list[0].id);
    let freed = 0;
    let stashed = 0;
    for (const group of list) {
      try {
        await executeCleanupSuggestion(duplicateStashSuggestion(group, kept[group.id]), 'Exact duplicates');
        stashed += 1;
        freed += group.wasted_bytes;
        setGroups((current) => (current ? current.filter((g) => g.id !== group.id) : current));
      } catch (failure) {
        toast.add({
          title: `Couldn't stash copies of ${group.files[0]?.name ?? ''}`,
          description: errorText(failure),
          tone: 'danger',
        });
      }
    }
    setStashing(null);
    if (stashed > 0) {
      toast.add({
        title: `Freed ${formatSize(freed)}`,
        description: `Copies moved to the ${brand.stashFolderName}. Undo any time in History.`,
        tone: 'success',
        action: { label: 'History', onClick: () => go('history') },
      });
      refresh().catch(() => {});
    }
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
          Find exact copies: the same photo saved twice, a download you grabbed three times. {brand.name} compares
          the files on this computer and keeps the copy you choose.
        </p>
        <Button onClick={check}>Find duplicates</Button>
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
            <Button variant="secondary" onClick={check}>
              Check again
            </Button>
          }
        />
      </div>
    );
  }

  const total = groups.reduce((sum, g) => sum + (g.wasted_bytes || 0), 0);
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
          <Button size="sm" variant="ghost" onClick={check} disabled={stashing !== null}>
            Check again
          </Button>
          <Button
            size="sm"
            loading={stashing === 'all'}
            disabled={stashing !== null && stashing !== 'all'}
            onClick={() => setConfirmAll(true)}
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
          onStash={() => void stash([group])}
        />
      ))}
      <Dialog
        open={confirmAll}
        onOpenChange={setConfirmAll}
        title={`Stash ${formatSize(total)} of copies?`}
        description={`One copy of each file stays where it is. The others move to the ${brand.stashFolderName}, and you can put them back from History.`}
        footer={
          <>
            <Button variant="ghost" onClick={() => setConfirmAll(false)}>
              Cancel
            </Button>
            <Button
              onClick={() => {
                setConfirmAll(false);
                void stash(groups);
              }}
            >
              Stash copies
            </Button>
          </>
        }
      />
    </div>
  );
}
