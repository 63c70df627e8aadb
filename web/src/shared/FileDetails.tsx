// The details sheet of one file, from the right.

import { Copy, ExternalLink, FolderSearch, Star } from 'lucide-react';
import { FileBadge } from '../FileBadge';
import { baseName, formatDateTime, formatSize, parentFolder, plainName } from '../lib/format';
import { kindOf } from '../lib/kinds';
import { toggleFavorite, usePrefs } from '../lib/prefs';
import type { FileRecord } from '../types';
import { Button, Sheet } from '../ui';
import { fileActions } from './fileActions';
import { ShownName } from './ShownName';

/** The kind's label in the singular ("PDFs" reads "PDF"), or "File" for no kind. */
export function kindLabel(extension: string): string {
  const kind = kindOf(extension);
  return kind ? kind.label.replace(/s$/, '') : 'File';
}

export interface FileDetailsProps {
  file: FileRecord | null | undefined;
  onClose: () => void;
}

export function FileDetails({ file, onClose }: FileDetailsProps) {
  const { favorites } = usePrefs();
  if (!file) return null;
  const favorite = favorites.includes(file.path);
  const folder = parentFolder(file.path);
  return (
    <Sheet
      side="right"
      open
      onOpenChange={(open) => {
        if (!open) onClose();
      }}
      className="file-sheet"
      title={<ShownName text={file.name} />}
      description={kindLabel(file.extension)}
    >
      <div className="stack" style={{ ['--gap' as string]: '20px' }}>
        <div className="file-sheet-hero">
          <FileBadge extension={file.extension} size={72} />
        </div>
        <div className="row">
          <Button icon={<ExternalLink aria-hidden="true" />} onClick={() => void fileActions.open(file)}>
            Open
          </Button>
          <Button
            variant="secondary"
            icon={<FolderSearch aria-hidden="true" />}
            onClick={() => void fileActions.reveal(file)}
          >
            Show in folder
          </Button>
        </div>
        <dl className="ws-dl">
          <dt>Folder</dt>
          <dd title={plainName(folder)}>
            <ShownName text={baseName(folder)} />
          </dd>
          <dt>Modified</dt>
          <dd>{formatDateTime(file.modified_at)}</dd>
          <dt>Created</dt>
          <dd>{formatDateTime(file.created_at)}</dd>
          <dt>Size</dt>
          <dd>{formatSize(file.size_bytes)}</dd>
          <dt>Type</dt>
          <dd>.{file.extension === '' ? 'none' : file.extension}</dd>
          <dt>Path</dt>
          <dd className="mono path-text">
            <ShownName text={file.path} />
          </dd>
        </dl>
        <div className="row">
          <Button
            size="sm"
            variant="ghost"
            icon={<Copy aria-hidden="true" />}
            onClick={() => void fileActions.copyPath(file)}
          >
            Copy path
          </Button>
          <Button
            size="sm"
            variant="ghost"
            icon={<Star aria-hidden="true" fill={favorite ? 'currentColor' : 'none'} />}
            onClick={() => toggleFavorite(file.path)}
          >
            {favorite ? 'Remove from favorites' : 'Add to favorites'}
          </Button>
        </div>
      </div>
    </Sheet>
  );
}
