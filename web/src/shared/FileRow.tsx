// Result rows: one file, a list of files, one folder, a list of folders. Each list is one
// keyboard widget (ResultList); a row's buttons are reached from the row with the arrows.

import { ExternalLink, FolderSearch, Folder, Star } from 'lucide-react';
import { useEffect, useId, useRef } from 'react';
import type { KeyboardEvent, MouseEvent, SyntheticEvent } from 'react';
import { FileBadge } from '../FileBadge';
import { errorText, openFile } from '../lib/data';
import { displayPath, formatChanged, formatCount, formatSize, formatWhen, plainName } from '../lib/format';
import { toggleFavorite, usePrefs } from '../lib/prefs';
import type { FileRecord, FolderRecord } from '../types';
import { Button, IconButton, toast } from '../ui';
import { cx } from '../ui/cx';
import { fileActions } from './fileActions';
import { ResultList, RowCell, useResultRow } from './ResultList';
import { ShownName } from './ShownName';

// Clicks on a button inside a row stay with that button.
const keepInside = (event: SyntheticEvent) => event.stopPropagation();

/**
 * True when a key event was aimed at the row itself. Enter and Space on a button inside the
 * row belong to that button alone.
 */
const atRow = (event: KeyboardEvent<HTMLElement>) => event.target === event.currentTarget;

/**
 * How long a click waits before it selects. Selecting opens a modal sheet over the row, so a
 * second click of a double click would land on the sheet's backdrop instead of the row.
 */
export const selectDelayMs = 300;

const plural = (n: number, word: string) => `${formatCount(n)} ${word}${n === 1 ? '' : 's'}`;

export interface FileRowProps {
  file: FileRecord;
  onSelect?: (file: FileRecord) => void;
  selected?: boolean;
  compact?: boolean;
}

export function FileRow({ file, onSelect, selected, compact }: FileRowProps) {
  const { favorites } = usePrefs();
  const favorite = favorites.includes(file.path);
  const when = formatWhen(file.modified_at ?? file.created_at);
  const row = useResultRow(file.path);
  const textId = useId();
  const selectTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const cancelSelect = () => {
    if (selectTimer.current !== undefined) clearTimeout(selectTimer.current);
    selectTimer.current = undefined;
  };
  useEffect(() => cancelSelect, []);

  const onClick = (event: MouseEvent) => {
    if (!onSelect || event.detail > 1) return;
    cancelSelect();
    selectTimer.current = setTimeout(() => {
      selectTimer.current = undefined;
      onSelect(file);
    }, selectDelayMs);
  };
  const onDoubleClick = () => {
    cancelSelect();
    void fileActions.open(file);
  };

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (!atRow(event)) return;
    if (event.key === 'Enter') {
      event.preventDefault();
      void fileActions.open(file);
    } else if (event.key === ' ') {
      event.preventDefault();
      onSelect?.(file);
    }
  };

  return (
    <div
      {...row}
      aria-labelledby={`${textId}-name ${textId}-line`}
      className={cx('file-row', selected && 'selected', compact && 'compact')}
      onClick={onClick}
      onDoubleClick={onDoubleClick}
      onKeyDown={onKeyDown}
    >
      <FileBadge extension={file.extension} size={compact ? 34 : 40} />
      <RowCell className="file-row-text">
        <strong id={`${textId}-name`} title={plainName(file.name)}>
          <ShownName text={file.name} />
        </strong>
        <span id={`${textId}-line`} className="muted small" title={plainName(file.path)}>
          <ShownName text={displayPath(file.path, file.source_root)} /> · {when}
        </span>
      </RowCell>
      <div className="file-row-actions" onClick={keepInside} onDoubleClick={keepInside}>
        <RowCell>
          <IconButton
            size="sm"
            tabIndex={-1}
            label={favorite ? 'Remove from favorites' : 'Add to favorites'}
            className={favorite ? 'is-favorite' : 'row-hover-only'}
            icon={<Star aria-hidden="true" fill={favorite ? 'currentColor' : 'none'} />}
            aria-pressed={favorite}
            onClick={() => toggleFavorite(file.path)}
          />
        </RowCell>
        {!compact && (
          <RowCell className="file-row-secondary">
            <Button size="sm" tabIndex={-1} variant="secondary" onClick={() => void fileActions.reveal(file)}>
              Show in folder
            </Button>
          </RowCell>
        )}
        <RowCell>
          <Button
            size="sm"
            tabIndex={-1}
            variant={compact ? 'ghost' : 'primary'}
            onClick={() => void fileActions.open(file)}
          >
            Open
          </Button>
        </RowCell>
      </div>
    </div>
  );
}

export interface FileListProps {
  /** The list's accessible name. */
  label: string;
  files: readonly FileRecord[];
  onSelect?: (file: FileRecord) => void;
  selectedPath?: string | null;
  compact?: boolean;
}

export function FileList({ label, files, onSelect, selectedPath, compact }: FileListProps) {
  return (
    <ResultList label={label} keys={files.map((file) => file.path)}>
      {files.map((file) => (
        <FileRow
          key={file.path}
          file={file}
          onSelect={onSelect}
          selected={selectedPath != null && file.path === selectedPath}
          compact={compact}
        />
      ))}
    </ResultList>
  );
}

async function openFolder(path: string) {
  try {
    await openFile(path);
  } catch (failure) {
    toast.add({ title: "Couldn't open the folder", description: plainName(errorText(failure)), tone: 'danger' });
  }
}

export interface FolderRowProps {
  folder: FolderRecord;
  onSearchInside: (path: string) => void;
}

/**
 * A folder row's second line: where it lies, its files and size, and when it changed last; a
 * folder none of whose files has a change date says nothing of one.
 */
export function folderLine(folder: FolderRecord): string {
  return `${displayPath(folder.path, folder.source_root)} · ${folderFacts(folder)}`;
}

/** The folder line after where the folder lies. */
function folderFacts(folder: FolderRecord): string {
  const facts = `${plural(folder.file_count, 'file')} · ${formatSize(folder.size_bytes)}`;
  return folder.latest_modified ? `${facts} · ${formatChanged(folder.latest_modified)}` : facts;
}

export function FolderRow({ folder, onSearchInside }: FolderRowProps) {
  const row = useResultRow(folder.path);
  const textId = useId();
  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (!atRow(event) || event.key !== 'Enter') return;
    event.preventDefault();
    void openFolder(folder.path);
  };
  return (
    <div
      {...row}
      aria-labelledby={`${textId}-name ${textId}-line`}
      className="file-row"
      onClick={() => onSearchInside(folder.path)}
      onDoubleClick={() => void openFolder(folder.path)}
      onKeyDown={onKeyDown}
    >
      <span className="folder-badge" aria-hidden="true">
        <Folder />
      </span>
      <RowCell className="file-row-text">
        <strong id={`${textId}-name`} title={plainName(folder.name)}>
          <ShownName text={folder.name} />
        </strong>
        <span id={`${textId}-line`} className="muted small" title={plainName(folder.path)}>
          <ShownName text={displayPath(folder.path, folder.source_root)} /> · {folderFacts(folder)}
        </span>
      </RowCell>
      <div className="file-row-actions" onClick={keepInside} onDoubleClick={keepInside}>
        <RowCell className="file-row-secondary">
          <Button
            size="sm"
            tabIndex={-1}
            variant="secondary"
            icon={<FolderSearch aria-hidden="true" />}
            onClick={() => onSearchInside(folder.path)}
          >
            Search inside
          </Button>
        </RowCell>
        <RowCell>
          <Button
            size="sm"
            tabIndex={-1}
            icon={<ExternalLink aria-hidden="true" />}
            onClick={() => void openFolder(folder.path)}
          >
            Open
          </Button>
        </RowCell>
      </div>
    </div>
  );
}

export interface FolderListProps {
  folders: readonly FolderRecord[];
  onSearchInside: (path: string) => void;
}

export function FolderList({ folders, onSearchInside }: FolderListProps) {
  return (
    <ResultList label="Folders" keys={folders.map((folder) => folder.path)}>
      {folders.map((folder) => (
        <FolderRow key={folder.path} folder={folder} onSearchInside={onSearchInside} />
      ))}
    </ResultList>
  );
}
