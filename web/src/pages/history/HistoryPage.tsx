// History: every change that a clean-up made, newest first, each undoable until it is undone.

import { History, Undo2 } from 'lucide-react';
import { useState } from 'react';
import { errorText, listOrEmpty, listOrganizationActions, revertOrganizationAction } from '../../lib/data';
import { baseName, formatCount, formatDateTime, parentFolder, pathParts, plainName } from '../../lib/format';
import { useCommand } from '../../lib/useCommand';
import { useIndex } from '../../IndexProvider';
import { brand, PageIntro, ShownName } from '../../shared';
import type { OrganizationAction } from '../../types';
import { Button, Chip, EmptyState, toast } from '../../ui';
import './history.css';

const fileWord = (n: number) => (n === 1 ? 'file' : 'files');

/**
 * Where an entry put its files, for its line: a place, never a description of the change. A
 * stash by the stash folder's own name (each stash has a folder inside it named by the time and
 * the cleaned title, which says nothing to a reader); any other change by the folder that holds
 * its first file now.
 */
export function destinationOf(entry: Pick<OrganizationAction, 'action_type' | 'files'>): string | null {
  const first = entry.files[0];
  if (first === undefined) return null;
  const newPath = first.new_path;
  if (entry.action_type === 'stash' || pathParts(newPath).includes(brand.stashFolderName)) {
    return brand.stashFolderName;
  }
  // The name of the folder that holds the file now.
  return baseName(parentFolder(newPath));
}

/** An entry's line below its title: when, how many files, and where they went. */
export function entryLine(entry: Pick<OrganizationAction, 'action_type' | 'files' | 'created_at'>): string {
  const count = entry.files.length;
  return `${formatDateTime(entry.created_at)} · ${formatCount(count)} ${fileWord(count)}`;
}

function HistoryItem({
  entry,
  running,
  onUndo,
}: {
  entry: OrganizationAction;
  running: boolean;
  onUndo: (entry: OrganizationAction) => void;
}) {
  const undone = entry.reverted_at !== null && entry.reverted_at !== undefined;
  const destination = destinationOf(entry);
  return (
    <article className="card history-item">
      <div className="history-item-text">
        <div className="row" style={{ ['--gap' as string]: '8px' }}>
          <strong>
            <ShownName text={entry.title} />
          </strong>
          {undone && <Chip>Undone</Chip>}
        </div>
        <span className="muted small">
          {entryLine(entry)}
          {destination !== null && (
            <>
              {' · to '}
              <ShownName text={destination} />
            </>
          )}
        </span>
        {entry.remark ? (
          <p className="muted small">
            <ShownName text={entry.remark} />
          </p>
        ) : null}
      </div>
      {!undone && (
        <Button
          size="sm"
          variant="secondary"
          icon={<Undo2 size={15} aria-hidden="true" />}
          loading={running}
          onClick={() => onUndo(entry)}
        >
          Undo
        </Button>
      )}
    </article>
  );
}

export function HistoryPage() {
  const { refresh } = useIndex();
  const [entries, setEntries] = useCommand(() => listOrganizationActions().then(listOrEmpty), [], {
    initial: null,
    fallback: [],
  });
  const [runningId, setRunningId] = useState<number | null>(null);

  async function undo(entry: OrganizationAction) {
    setRunningId(entry.id);
    try {
      const next = await revertOrganizationAction(entry.id);
      setEntries(listOrEmpty(next));
      const count = entry.files.length;
      toast.add({
        title: 'Undone',
        description: `${formatCount(count)} ${count === 1 ? 'file is' : 'files are'} back where they were.`,
        tone: 'success',
      });
      refresh().catch(() => {});
    } catch (failure) {
      toast.add({ title: "Couldn't undo that", description: plainName(errorText(failure)), tone: 'danger' });
    } finally {
      setRunningId(null);
    }
  }

  return (
    <div className="stack page" style={{ ['--gap' as string]: '20px' }}>
      <PageIntro
        title="History"
        text={`Every change ${brand.name} made to your files, newest first. Undo any of them.`}
      />
      {entries === null ? null : entries.length === 0 ? (
        <EmptyState
          icon={<History size={30} />}
          title="No changes yet"
          description="When you accept a clean-up suggestion it shows up here."
        />
      ) : (
        <div className="stack" style={{ ['--gap' as string]: '12px' }}>
          {entries.map((entry) => (
            <HistoryItem key={entry.id} entry={entry} running={runningId === entry.id} onUndo={(e) => void undo(e)} />
          ))}
        </div>
      )}
    </div>
  );
}
