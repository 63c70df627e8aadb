// The first-start page: choose the folders to search, then start.

import { Check, FolderPlus, Moon, Sun } from 'lucide-react';
import { useState } from 'react';
import { FileBadge } from '../FileBadge';
import { addScanRoot, errorText, pickFolder, suggestedFolders } from '../lib/data';
import { baseName, plainName } from '../lib/format';
import { useIndex } from '../IndexProvider';
import { updatePrefs } from '../lib/prefs';
import { useCommand } from '../lib/useCommand';
import { brand, Logo, LogoMark, ShownName, useDarkMode } from '../shared';
import type { SuggestedFolder } from '../types';
import { Button, Choice, toast } from '../ui';

const previewRows = [
  { ext: 'xlsx', name: 'budget-2027-final.xlsx', line: 'Documents / Finance · Today, 9:12 AM' },
  { ext: 'pdf', name: 'lease-signed.pdf', line: 'Downloads · Yesterday' },
  { ext: 'docx', name: 'project-brief-v3.docx', line: 'Desktop / Clients · Tuesday' },
];

const promises = [
  ' Works offline. Your file index stays on this computer.',
  " Never uploads your files or what's inside them.",
  ' Every clean-up can be undone. Nothing is deleted.',
];

/** The start button's text for a number of checked folders. */
export function startLabel(count: number): string {
  if (count === 0) return 'Choose at least one folder';
  return `Start with ${count} ${count === 1 ? 'folder' : 'folders'}`;
}

export function Welcome() {
  const { roots, setRoots, refresh } = useIndex();
  const { dark, toggle } = useDarkMode();
  const [checked, setChecked] = useState<string[]>([]);
  const [suggested] = useCommand<SuggestedFolder[]>(suggestedFolders, [], {
    fallback: [],
    onAnswer: (list) => setChecked(list.filter((f) => f.name !== 'Pictures').map((f) => f.path)),
  });
  const [starting, setStarting] = useState(false);

  const setCheckedPath = (path: string, on: boolean) =>
    setChecked((list) => (on ? (list.includes(path) ? list : [...list, path]) : list.filter((p) => p !== path)));

  // The chosen folder is added at once and joins the list, checked; the page stays until
  // Start adds the checked folders too and marks the first start done.
  const addAnother = async () => {
    try {
      const next = await pickFolder();
      if (next) setRoots(next);
    } catch (failure) {
      toast.add({ title: "Couldn't add that folder", description: plainName(errorText(failure)), tone: 'danger' });
    }
  };

  const start = async () => {
    setStarting(true);
    try {
      const known = new Set(roots.map((r) => r.path));
      for (const path of checked) {
        if (known.has(path)) continue;
        setRoots(await addScanRoot(path));
      }
      await refresh();
      updatePrefs({ onboarded: true });
    } catch (failure) {
      toast.add({ title: "Setup didn't finish", description: plainName(errorText(failure)), tone: 'danger' });
      setStarting(false);
    }
  };

  const rootPaths = roots.map((r) => r.path);
  const suggestedPaths = new Set(suggested.map((f) => f.path));
  const added = roots.filter((r) => !suggestedPaths.has(r.path));
  const chosen = new Set([...checked, ...rootPaths]).size;

  return (
    <div className="welcome">
      <header className="bar">
        <div className="bar-inner container">
          <Logo size={28} />
          <span style={{ marginLeft: 'auto' }}>
            <Button
              size="sm"
              variant="ghost"
              icon={dark ? <Sun aria-hidden="true" /> : <Moon aria-hidden="true" />}
              onClick={toggle}
            >
              {dark ? 'Light mode' : 'Dark mode'}
            </Button>
          </span>
        </div>
      </header>
      <main className="container welcome-grid">
        <div className="stack welcome-copy" style={{ ['--gap' as string]: '22px' }}>
          <span className="eyebrow">Your files, found</span>
          <h1 className="headline">Find any file in seconds, even when you've forgotten its name.</h1>
          <p className="lede">
            {brand.name} indexes the folders you choose, so you can search by name, type and date, see what changed this
            week, and tidy up old copies without losing anything.
          </p>
          <ul className="checks">
            {promises.map((text) => (
              <li key={text}>
                <Check size={18} aria-hidden="true" />
                {text}
              </li>
            ))}
          </ul>
          <div className="welcome-preview card" aria-hidden="true">
            {previewRows.map((row) => (
              <div key={row.name} className="file-row compact">
                <FileBadge extension={row.ext} size={34} />
                <div className="file-row-text">
                  <strong>{row.name}</strong>
                  <span className="muted small">{row.line}</span>
                </div>
              </div>
            ))}
          </div>
        </div>
        <section className="card setup-card" aria-labelledby="setup-title">
          <LogoMark size={56} />
          <div className="stack" style={{ ['--gap' as string]: '8px' }}>
            <h2 className="title" id="setup-title">
              Set up {brand.name}
            </h2>
            <p className="muted">No account needed. Pick where your files live.</p>
          </div>
          <div className="stack" style={{ ['--gap' as string]: '12px' }} role="group" aria-labelledby="setup-folders">
            <span className="orv-field-label" id="setup-folders">
              Search these folders
            </span>
            {suggested.map((folder) => (
              <Choice
                key={folder.path}
                label={<ShownName text={folder.name} />}
                description={<ShownName text={folder.path} />}
                checked={checked.includes(folder.path) || rootPaths.includes(folder.path)}
                disabled={rootPaths.includes(folder.path)}
                onCheckedChange={(on) => setCheckedPath(folder.path, on)}
              />
            ))}
            {added.map((root) => (
              <Choice
                key={root.path}
                label={<ShownName text={baseName(root.path)} />}
                description={<ShownName text={root.path} />}
                checked
                disabled
              />
            ))}
            <Button
              size="sm"
              variant="ghost"
              className="align-start"
              icon={<FolderPlus aria-hidden="true" />}
              onClick={() => void addAnother()}
            >
              Add another folder
            </Button>
          </div>
          <Button size="lg" block disabled={chosen === 0} loading={starting} onClick={() => void start()}>
            {startLabel(chosen)}
          </Button>
          <p className="muted small">
            Quillo indexes them in the background and keeps up with changes. You can change folders any time in
            Settings.
          </p>
        </section>
      </main>
    </div>
  );
}
