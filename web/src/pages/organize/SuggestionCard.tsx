// One clean-up suggestion: what it does, to which files, and the buttons to accept or set it
// aside. AI suggestions let the user correct the new name or the target folder first.

import { FolderInput } from 'lucide-react';
import { useId, useState } from 'react';
import { FileBadge } from '../../FileBadge';
import { chooseFolder, errorText } from '../../lib/data';
import { baseName, formatCount, formatSize, plainName } from '../../lib/format';
import { fileActions, ShownName } from '../../shared';
import type { CleanupSuggestion } from '../../types';
import { Button, Chip, TextInput, toast } from '../../ui';
import { actionInfo, actionKind, needsFolder } from './suggestions';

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
  // A move that came without a target folder gets one from the folder dialog, so that the card
  // can still act; its Move shows once a folder is chosen.
  const asksFolder = !editable && needsFolder(suggestion);
  const [choosing, setChoosing] = useState(false);
  const pickTarget = async () => {
    setChoosing(true);
    try {
      const chosen = await chooseFolder(`Choose where to move ${count === 1 ? 'this file' : 'these files'}`);
      if (chosen !== null) setFolder(chosen);
    } catch (failure) {
      toast.add({ title: "Couldn't choose a folder", description: plainName(errorText(failure)), tone: 'danger' });
    } finally {
      setChoosing(false);
    }
  };
  // What the card lacks before it can run, said beside its disabled button.
  const missing =
    kind === 'rename' && name.trim() === ''
      ? editable
        ? `Type a new name to rename the ${count === 1 ? 'file' : 'files'}.`
        : 'No new name was suggested for these files.'
      : kind === 'move' && folder.trim() === ''
        ? editable
          ? 'Type a folder to move these files to.'
          : `Choose a folder to move ${count === 1 ? 'this file' : 'these files'} to.`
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
          <button
            key={file.path}
            type="button"
            title={plainName(file.path)}
            onClick={() => void fileActions.reveal(file)}
          >
            <FileBadge extension={file.extension} size={22} />
            <ShownName text={file.name} />
          </button>
        ))}
        {count > shownFiles && <span className="muted small">and {formatCount(count - shownFiles)} more</span>}
      </div>
      {asksFolder && folder.trim() !== '' && (
        <p className="muted small suggestion-target" title={plainName(folder)}>
          To <ShownName text={baseName(folder)} />
        </p>
      )}
      {missing !== null && (
        <p className="muted small" id={missingId}>
          {missing}
        </p>
      )}
      <div className="row suggestion-actions">
        {!(asksFolder && missing !== null) && (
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
        )}
        {asksFolder && (
          <Button
            size="sm"
            variant={folder.trim() === '' ? 'primary' : 'ghost'}
            icon={<FolderInput aria-hidden="true" />}
            loading={choosing}
            aria-describedby={missing !== null ? missingId : undefined}
            onClick={() => void pickTarget()}
          >
            {folder.trim() === '' ? 'Choose folder…' : 'Change folder'}
          </Button>
        )}
        <Button size="sm" variant="ghost" onClick={() => onDismiss(suggestion)}>
          Not now
        </Button>
      </div>
    </article>
  );
}
