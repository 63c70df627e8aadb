// One clean-up suggestion: what it does, to which files, and the buttons to accept or set it
// aside. AI suggestions let the user correct the new name or the target folder first.

import { useId, useState } from 'react';
import { FileBadge } from '../../FileBadge';
import { formatCount, formatSize, plainName } from '../../lib/format';
import { fileActions, ShownName } from '../../shared';
import type { CleanupSuggestion } from '../../types';
import { Button, Chip, TextInput } from '../../ui';
import { actionInfo, actionKind } from './suggestions';

export interface SuggestionCardProps {
  suggestion: CleanupSuggestion;
  /** The id of the suggestion being carried out, or null. */
  applyingId: string | null;
  onApply: (suggestion: CleanupSuggestion) => void;
  onDismiss: (suggestion: CleanupSuggestion) => void;
  editable?: boolean;
}

const shownFiles = 4;

export function SuggestionCard({ suggestion, applyingId, onApply, onDismiss, editable = false }: SuggestionCardProps) {
  const [name, setName] = useState(suggestion.suggested_name ?? '');
  const [folder, setFolder] = useState(suggestion.suggested_folder ?? '');
  const kind = actionKind(suggestion.action);
  const info = actionInfo[kind];
  const Icon = info.icon;
  const count = suggestion.files.length;
  const total = suggestion.files.reduce((sum, f) => sum + (f.size_bytes || 0), 0);
  const applying = applyingId === suggestion.id;
  // What the card lacks before it can run, said beside its disabled button.
  const missing =
    kind === 'rename' && name.trim() === ''
      ? editable
        ? `Type a new name to rename the ${count === 1 ? 'file' : 'files'}.`
        : 'No new name was suggested for these files.'
      : kind === 'move' && folder.trim() === ''
        ? editable
          ? 'Type a folder to move these files to.'
          : 'No folder was suggested to move these files to.'
        : null;
  const blocked = (applyingId !== null && !applying) || missing !== null;
  const missingId = useId();

  return (
    <article className="card suggestion">
      <div className="spread">
        <Chip tone={info.tone}>
          <Icon size={13} aria-hidden="true" className="inline-icon" /> {info.label}
        </Chip>
        <span className="muted small">
          {formatCount(count)} {count === 1 ? 'file' : 'files'} · {formatSize(total)}
        </span>
      </div>
      <h4>
        <ShownName text={suggestion.title} />
      </h4>
      <p className="muted small">
        <ShownName text={suggestion.reason} />
      </p>
      {editable && kind === 'rename' && <TextInput label="New name" value={name} onValueChange={setName} />}
      {editable && kind === 'move' && <TextInput label="Move to folder" value={folder} onValueChange={setFolder} />}
      <div className="suggestion-files">
        {suggestion.files.slice(0, shownFiles).map((file) => (
          <button key={file.path} type="button" title={plainName(file.path)} onClick={() => void fileActions.reveal(file)}>
            <FileBadge extension={file.extension} size={22} />
            <ShownName text={file.name} />
          </button>
        ))}
        {count > shownFiles && <span className="muted small">and {formatCount(count - shownFiles)} more</span>}
      </div>
      {missing !== null && (
        <p className="muted small" id={missingId}>
          {missing}
        </p>
      )}
      <div className="row suggestion-actions">
        <Button
          size="sm"
          loading={applying}
          disabled={blocked}
          aria-describedby={missing !== null ? missingId : undefined}
          onClick={() =>
            onApply({
              ...suggestion,
              suggested_name: name === '' ? null : name,
              suggested_folder: folder === '' ? null : folder,
            })
          }
        >
          {info.apply}
        </Button>
        <Button size="sm" variant="ghost" onClick={() => onDismiss(suggestion)}>
          Not now
        </Button>
      </div>
    </article>
  );
}
