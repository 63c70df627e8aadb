// Settings: the folders the program searches, the snippets that connect outside assistant
// applications, colour mode and accent, what happens to the user's files, and the version
// with the update check.

import { Bot, Copy, Folder, FolderPlus, ShieldCheck, Trash2 } from 'lucide-react';
import { useState } from 'react';
import {
  appVersion,
  errorText,
  isDesktop,
  mcpCommand,
  pickFolder,
  removeScanRoot,
  textOrEmpty,
  updatesEnabled,
} from '../../lib/data';
import { baseName, plainName } from '../../lib/format';
import { useIndex } from '../../IndexProvider';
import { brand, PageIntro, Panel, ShownName } from '../../shared';
import { useTheme } from '../../lib/theme';
import { useCommand } from '../../lib/useCommand';
import type { ScanRoot } from '../../types';
import { Button, IconButton, Notice, SegmentedControl, Select, toast } from '../../ui';
import { assistantSnippets } from './assistantSnippets';
import { IndexProblems } from './IndexProblems';
import { checkForUpdates } from './updateCheck';
import './settings.css';

function FoldersCard() {
  const { roots, setRoots, refresh } = useIndex();
  const [adding, setAdding] = useState(false);

  async function add() {
    setAdding(true);
    try {
      const next = await pickFolder();
      if (next) {
        setRoots(next);
        toast.add({ title: 'Folder added', description: "It's included from your next search.", tone: 'success' });
      }
    } catch (failure) {
      toast.add({ title: "Couldn't add that folder", description: plainName(errorText(failure)), tone: 'danger' });
    } finally {
      setAdding(false);
    }
  }

  async function remove(root: ScanRoot) {
    const name = plainName(baseName(root.path));
    try {
      setRoots(await removeScanRoot(root.id));
    } catch (failure) {
      toast.add({ title: "Couldn't remove that folder", description: plainName(errorText(failure)), tone: 'danger' });
      return;
    }
    refresh().catch(() => {});
    toast.add({ title: `Stopped searching ${name}`, description: "Your files weren't touched." });
  }

  return (
    <Panel
      title="Folders"
      className="span-2"
      action={
        <Button size="sm" icon={<FolderPlus aria-hidden="true" />} loading={adding} onClick={() => void add()}>
          Add folder
        </Button>
      }
    >
      <p className="muted small">{brand.name} only reads the folders listed here, and the folders inside them.</p>
      {roots.length > 0 ? (
        <ul className="folder-list">
          {roots.map((root) => {
            const name = baseName(root.path);
            return (
              <li key={root.id}>
                <Folder className="accent folder-list-icon" size={18} aria-hidden="true" />
                <div className="folder-list-text">
                  <strong className="ellipsis">
                    <ShownName text={name} />
                  </strong>
                  <span className="muted small mono ellipsis" title={plainName(root.path)}>
                    <ShownName text={root.path} />
                  </span>
                </div>
                <IconButton
                  size="sm"
                  label={`Stop searching ${plainName(name)}`}
                  icon={<Trash2 aria-hidden="true" />}
                  onClick={() => void remove(root)}
                />
              </li>
            );
          })}
        </ul>
      ) : (
        <Notice tone="info" icon={<Folder />} title="No folders yet">
          Add Documents, Desktop or a project folder so {brand.name} has somewhere to look.
        </Notice>
      )}
    </Panel>
  );
}

async function copyText(text: string) {
  try {
    if (!navigator.clipboard) throw new Error('no clipboard');
    await navigator.clipboard.writeText(text);
    toast.add({ title: 'Copied', tone: 'success' });
  } catch {
    toast.add({ title: "Couldn't copy", tone: 'danger' });
  }
}

function OwnAiCard() {
  const [path] = useCommand(() => mcpCommand().then(textOrEmpty), [], { fallback: '' });

  if (path === '') return null;
  return (
    <Panel
      className="span-2"
      title={
        <>
          <Bot className="accent inline-icon" size={17} aria-hidden="true" /> Use with your own AI
        </>
      }
    >
      <p className="muted small">
        Connect Claude, Codex or any MCP app to {brand.name}, free. It can search your files and folders, list recent
        files and duplicates, and open a file you ask for. It only sees names, folders, sizes and dates, never what's
        inside, and it never moves or deletes anything.
      </p>
      {assistantSnippets(path).map((snippet) => (
        <div key={snippet.label} className="snippet">
          <span className="snippet-label small">{snippet.label}</span>
          <div className="code-copy">
            <pre aria-label={snippet.label}>{snippet.text}</pre>
            <Button
              size="sm"
              variant="ghost"
              icon={<Copy size={14} aria-hidden="true" />}
              aria-label={`Copy ${snippet.label}`}
              onClick={() => void copyText(snippet.text)}
            >
              Copy
            </Button>
          </div>
        </div>
      ))}
    </Panel>
  );
}

const modeOptions = [
  { value: 'system', label: 'Automatic' },
  { value: 'light', label: 'Light' },
  { value: 'dark', label: 'Dark' },
];

function AppearanceCard() {
  const { theme, mode, setTheme, setMode, themes, themeInfo } = useTheme();
  return (
    <Panel title="Appearance">
      <div className="stack" style={{ ['--gap' as string]: '16px' }}>
        <SegmentedControl label="Mode" options={modeOptions} value={mode} onValueChange={(v) => setMode(v, true)} />
        <Select
          label="Accent colour"
          options={themes.map((id) => ({ value: id, label: themeInfo[id].label }))}
          value={theme}
          onValueChange={(v) => {
            if (v) setTheme(v, true);
          }}
        />
      </div>
    </Panel>
  );
}

const privacyLines = [
  'Your file index stays on this computer.',
  `${brand.name} never uploads your files. Duplicate checks compare them on this computer.`,
  `${brand.aiName} only receives the words you search for, and file names, sizes and dates for clean-up ideas.`,
  'Nothing is deleted. Clean-ups move files, and you can undo each one.',
];

function PrivacyCard() {
  return (
    <Panel title="Privacy">
      <div className="stack" style={{ ['--gap' as string]: '10px' }}>
        {privacyLines.map((line) => (
          <div key={line} className="row privacy-line">
            <ShieldCheck className="success" size={18} aria-hidden="true" />
            <span className="small">{line}</span>
          </div>
        ))}
      </div>
    </Panel>
  );
}

function AboutCard() {
  // Only the desktop has a version to tell.
  const [version] = useCommand(() => (isDesktop ? appVersion().then(textOrEmpty) : Promise.resolve('')), [], {
    fallback: '',
  });
  const [offered] = useCommand(updatesEnabled, [], { fallback: false });
  const [checking, setChecking] = useState(false);

  async function check() {
    setChecking(true);
    try {
      await checkForUpdates();
    } finally {
      setChecking(false);
    }
  }

  return (
    <Panel title="About">
      <div className="stack" style={{ ['--gap' as string]: '10px' }}>
        <p className="about-line">
          <strong>{brand.name}</strong>
          {version !== '' && <span className="muted"> version {version}</span>}
        </p>
        <p className="muted small">Find any file on your computer in seconds. Made by {brand.company}.</p>
        {offered && (
          <Button size="sm" variant="secondary" className="align-start" loading={checking} onClick={() => void check()}>
            Check for updates
          </Button>
        )}
      </div>
    </Panel>
  );
}

export function SettingsPage() {
  return (
    <div className="stack page" style={{ ['--gap' as string]: '20px' }}>
      <PageIntro
        title="Settings"
        text={`Choose where ${brand.name} looks for your files and how it looks on your screen.`}
      />
      <div className="settings-grid">
        <FoldersCard />
        <IndexProblems />
        <OwnAiCard />
        <AppearanceCard />
        <PrivacyCard />
        <AboutCard />
      </div>
    </div>
  );
}
