// The quick-search window's whole page: a box, up to eight files, and keys to open one.

import { Search } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { flushSync } from 'react-dom';
import { FileBadge } from '../FileBadge';
import {
  hideQuickWindow,
  onWindowShown,
  recentFiles,
  revealFile,
  searchFiles,
  showMainWindow,
  windowReady,
} from '../lib/data';
import { displayPath, formatWhen, plainName } from '../lib/format';
import { followStoredTheme } from '../lib/theme';
import { fileActions, LogoMark, ShownName } from '../shared';
import type { FileRecord } from '../types';

export const quickLimit = 8;
/** How long a key that hides the window may stay down before the window hides all the same. */
export const releaseWaitMs = 1000;
/** Quiet time after the last keystroke before the list follows the typing. */
export const quickTypingDelayMs = 120;

const ignore = () => {};

/** What a query asks for: words as typed, or the recent files for a blank box. */
const askedFor = (query: string) => (query.trim() === '' ? '' : query);

/** The rows on screen and the query they answer. */
interface Answer {
  files: FileRecord[];
  query: string;
}

/**
 * The list's label: what the rows on screen are. While a newer search runs it says so; rows
 * left from an earlier query (its search failed) are named by that query, never by the box.
 */
export function listLabel(answerFor: string, wanted: string, running: boolean): string {
  if (running) return 'Searching…';
  if (answerFor === '') return 'Recently changed';
  return answerFor === wanted ? 'Best matches' : `Matches for “${plainName(answerFor.trim())}”`;
}

export function QuickSearch() {
  const [query, setQuery] = useState('');
  const [answer, setAnswer] = useState<Answer>({ files: [], query: '' });
  // The query whose request ended last, answered or failed; null before the first one ends.
  const [settled, setSettled] = useState<string | null>(null);
  const [active, setActive] = useState(0);
  const counter = useRef(0);
  const box = useRef<HTMLInputElement>(null);
  // Enter pressed while the rows were an older query's: it opens the best match of the query
  // in the box once that answer is in.
  const openWhenAnswered = useRef<((file: FileRecord | undefined) => void) | null>(null);
  const results = answer.files;
  const wanted = askedFor(query);
  const running = settled !== wanted;
  const stale = answer.query !== wanted;

  useEffect(() => {
    const mine = ++counter.current;
    const asked = askedFor(query);
    const timer = setTimeout(
      () => {
        const request = asked !== '' ? searchFiles({ keywords: query, limit: quickLimit }) : recentFiles(quickLimit);
        request
          .then((files) => {
            if (mine !== counter.current) return;
            setAnswer({ files, query: asked });
            setSettled(asked);
            setActive(0);
            const waiting = openWhenAnswered.current;
            openWhenAnswered.current = null;
            waiting?.(files[0]);
          })
          .catch(() => {
            if (mine !== counter.current) return;
            setSettled(asked);
            openWhenAnswered.current = null;
          });
      },
      query !== '' ? quickTypingDelayMs : 0,
    );
    return () => clearTimeout(timer);
  }, [query]);

  // Live values for the window-wide handlers; openRef is set by them.
  const openRef = useRef<(reveal: boolean) => Promise<void>>(async () => {});
  const live = useRef({ results, active, stale });
  // eslint-disable-next-line react-hooks/refs -- written while rendering, so a key pressed before this commit's effects run reads the results on screen
  live.current = { results, active, stale };

  useEffect(() => {
    // A window hidden while a key is down never sees that key come up, and its web view then
    // drops the first key typed when the window shows again. A key that hides the window
    // therefore hides it once released (or after releaseWaitMs, should the release not come).
    const releases = new Map<string, () => void>();
    const released = (key: string) =>
      new Promise<void>((resolve) => {
        const timer = setTimeout(done, releaseWaitMs);
        function done() {
          clearTimeout(timer);
          releases.delete(key);
          resolve();
        }
        releases.set(key, done);
      });
    const onKeyUp = (event: KeyboardEvent) => releases.get(event.key)?.();

    const openFile = async (file: FileRecord | undefined, reveal: boolean, afterKey?: Promise<void>) => {
      if (!file) return;
      if (reveal) {
        await revealFile(file.path).catch(ignore);
      } else if (!(await fileActions.open(file))) {
        // The window stays so that the failure can be read.
        return;
      }
      await afterKey;
      await hideQuickWindow().catch(ignore);
    };
    const openResult = (reveal: boolean, afterKey?: Promise<void>) =>
      openFile(live.current.results[live.current.active], reveal, afterKey);
    const onKey = (event: KeyboardEvent) => {
      const last = live.current.results.length - 1;
      // A held key repeats its press; the first one already acted.
      if (releases.has(event.key)) {
        event.preventDefault();
        return;
      }
      if (event.key === 'Escape') {
        void released('Escape').then(() => hideQuickWindow().catch(ignore));
      } else if (event.key === 'ArrowDown') {
        event.preventDefault();
        setActive((i) => Math.max(0, Math.min(i + 1, last)));
      } else if (event.key === 'ArrowUp') {
        event.preventDefault();
        setActive((i) => Math.max(i - 1, 0));
      } else if (event.key === 'Enter') {
        // Enter on the logo button is that button's own.
        if (event.target instanceof HTMLButtonElement) return;
        event.preventDefault();
        const reveal = event.ctrlKey || event.metaKey;
        const afterKey = released('Enter');
        if (live.current.stale) {
          // The rows on screen answer an earlier query: open what the query in the box finds.
          openWhenAnswered.current = (file) => void openFile(file, reveal, afterKey);
        } else {
          void openResult(reveal, afterKey);
        }
      }
    };
    // The desktop shell tells of each new showing before it hands on a key typed in it: the box
    // is emptied at once (not at React's next render), so those keys replace the last showing's
    // text. The window's focus event may reach the page after them, so once the shell tells of
    // showings it no longer empties the box.
    let toldOfShowings = false;
    const stopShowings = onWindowShown((showing) => {
      toldOfShowings = true;
      openWhenAnswered.current = null;
      flushSync(() => setQuery(''));
      box.current?.focus();
      windowReady(showing).catch(ignore);
    });
    const onFocus = () => {
      if (!toldOfShowings) {
        // Each showing starts afresh: an Enter from before the window hid opens nothing now.
        openWhenAnswered.current = null;
        setQuery('');
      }
      box.current?.focus();
    };
    const onBlur = () => void hideQuickWindow().catch(ignore);
    window.addEventListener('keydown', onKey);
    window.addEventListener('keyup', onKeyUp);
    window.addEventListener('focus', onFocus);
    window.addEventListener('blur', onBlur);
    const stopFollowing = followStoredTheme({ theme: 'cobalt' });
    openRef.current = openResult;
    // The box has the focus and the keys have their handlers: what was typed while the window's
    // page loaded can come now.
    windowReady().catch(ignore);
    return () => {
      window.removeEventListener('keydown', onKey);
      window.removeEventListener('keyup', onKeyUp);
      window.removeEventListener('focus', onFocus);
      for (const done of [...releases.values()]) done();
      window.removeEventListener('blur', onBlur);
      stopShowings();
      stopFollowing();
    };
  }, []);

  // Eight rows do not fit the window's list, so the active one is kept in view as the arrows
  // move it; a row already in view stays where it is.
  useEffect(() => {
    document.getElementById(`quick-${active}`)?.scrollIntoView?.({ block: 'nearest' });
  }, [active, results]);

  const activeId = results.length > 0 ? `quick-${active}` : undefined;

  return (
    <main className="quick">
      <div className="quick-input">
        <Search size={20} aria-hidden="true" />
        <input
          ref={box}
          autoFocus
          placeholder="Search your files"
          aria-label="Search your files"
          role="combobox"
          aria-expanded="true"
          aria-controls="quick-results"
          aria-activedescendant={activeId}
          autoComplete="off"
          spellCheck={false}
          value={query}
          onChange={(e) => setQuery(e.target.value)}
        />
        <button
          type="button"
          className="quick-brand"
          title="Open Quillo"
          aria-label="Open Quillo"
          onClick={() => void showMainWindow().catch(ignore)}
        >
          <LogoMark size={24} />
        </button>
      </div>
      {/* The window's one heading names the list below it and tells, live, what it holds. */}
      <h1 id="quick-label" className="quick-label muted small">
        <span role="status">{listLabel(answer.query, wanted, running)}</span>
      </h1>
      {/* Told apart from the list, which holds files only; a live region, so it is also heard. */}
      <div role="status">
        {!stale && !running && wanted !== '' && results.length === 0 && <p className="quick-empty muted">No matches</p>}
      </div>
      <ul
        id="quick-results"
        className={stale ? 'quick-results stale' : 'quick-results'}
        role="listbox"
        aria-labelledby="quick-label"
        aria-busy={running}
      >
        {results.map((file, index) => (
          <li
            key={file.path}
            id={`quick-${index}`}
            role="option"
            aria-selected={index === active}
            className={index === active ? 'active' : undefined}
            onMouseMove={() => setActive(index)}
            onClick={() => {
              setActive(index);
              live.current.active = index;
              void openRef.current(false);
            }}
          >
            <FileBadge extension={file.extension} size={32} />
            <div className="file-row-text">
              <strong>
                <ShownName text={file.name} />
              </strong>
              <span className="muted small">
                <ShownName text={displayPath(file.path, file.source_root)} /> ·{' '}
                {formatWhen(file.modified_at ?? file.created_at)}
              </span>
            </div>
          </li>
        ))}
      </ul>
      <div className="quick-foot muted small">
        <span>
          <kbd>↵</kbd> open
        </span>
        <span>
          <kbd>Ctrl ↵</kbd> show in folder
        </span>
        <span>
          <kbd>esc</kbd> close
        </span>
      </div>
    </main>
  );
}
