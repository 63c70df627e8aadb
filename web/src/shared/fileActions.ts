// Opening, showing and copying a file, each with its own failure toast.

import { errorText, openFile, revealFile } from '../lib/data';
import { plainName } from '../lib/format';
import { toast } from '../ui';

export interface HasPath {
  path: string;
}

export const fileActions = {
  /** Resolves with whether the file opened; a failure is shown, never passed on. */
  async open(file: HasPath): Promise<boolean> {
    try {
      await openFile(file.path);
      return true;
    } catch (failure) {
      // The back end's text may quote the path, controls and all.
      toast.add({ title: "Couldn't open the file", description: plainName(errorText(failure)), tone: 'danger' });
      return false;
    }
  },
  async reveal(file: HasPath): Promise<void> {
    try {
      await revealFile(file.path);
    } catch (failure) {
      toast.add({ title: "Couldn't show the file", description: plainName(errorText(failure)), tone: 'danger' });
    }
  },
  async copyPath(file: HasPath): Promise<void> {
    try {
      if (!navigator.clipboard) throw new Error('no clipboard');
      await navigator.clipboard.writeText(file.path);
      toast.add({ title: 'Path copied', tone: 'success' });
    } catch {
      toast.add({ title: "Couldn't copy the path", tone: 'danger' });
    }
  },
};
