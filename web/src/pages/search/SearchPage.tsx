// Search: the query box, the filters and the results, folders above files.

import { BookmarkPlus, File, Folder, Search, Sparkles, X } from 'lucide-react';
import { useCallback, useEffect, useRef, useState } from 'react';
import type { FormEvent, KeyboardEvent } from 'react';
import { aiInterpretSearch, errorText, searchFiles, searchFolders } from '../../lib/data';
import { baseName, formatCount, formatDate, plainName } from '../../lib/format';
import { useIndex } from '../../IndexProvider';
import { fileKinds } from '../../lib/kinds';
import { maxSavedSearches, rememberQuery, updatePrefs } from '../../lib/prefs';
import {
  brand,
  FileDetails,
  FileList,
  firstResultRow,
  FolderList,
  isMacPlatform,
  Panel,
  ScanningNote,
  SearchForm,
  useNavigation,
} from '../../shared';
import type { SearchIntent } from '../../shared';
import type { FileRecord, FolderRecord, SearchRequest } from '../../types';
import { Button, Chip, EmptyState, Select, TextInput, toast } from '../../ui';
import { cx } from '../../ui/cx';
import {
  aiWordThreshold,
  asksSomething,
  buildRequest,
  displayedReading,
  emptyFilters,
  folderRequest,
  mergeReading,
  pickedWindow,
  resultLimit,
  timeOptions,
  wordCount,
} from './request';
import type { Filters, Reading, Show } from './request';

/** Quiet time after the last keystroke before the results follow the typing. */
export const typingDelayMs = 180;
const foldersCollapsed = 4;

const plural = (n: number, word: string) => `${formatCount(n)} ${word}${n === 1 ? '' : 's'}`;

interface RunOptions {
  quiet?: boolean;
  keepAi?: boolean;
  /** The index changed under results on screen: search again even with nothing asked. */
  again?: boolean;
}

export function SearchPage({ intent }: { intent: SearchIntent | null }) {
  const { roots, indexing, indexVersion } = useIndex();
  const { go } = useNavigation();
  const [filters, setFilters] = useState<Filters>(() => emptyFilters());
  const [files, setFiles] = useState<FileRecord[] | null>(null);
  const [folders, setFolders] = useState<FolderRecord[]>([]);
  const [allFolders, setAllFolders] = useState(false);
  const [reading, setReading] = useState<Reading | null>(null);
  const [busy, setBusy] = useState(false);
  const [selected, setSelected] = useState<FileRecord | null>(null);
  // The request of the results on screen, and the query as typed that they answer.
  const [shown, setShown] = useState<SearchRequest | null>(null);
  const [answered, setAnswered] = useState('');
  // A search newer than the results on screen is waiting for its typing pause or running.
  const [searching, setSearching] = useState(false);
  const sequence = useRef(0);
  const typingTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const queryBox = useRef<HTMLInputElement>(null);

  // Effects and timers read the latest values through these.
  const live = useRef({ roots, filters, files });
  // eslint-disable-next-line react-hooks/refs -- written while rendering, so the effects of this same commit already read it
  live.current = { roots, filters, files };

  const run = useCallback(async (f: Filters, options: RunOptions = {}) => {
    const { quiet = false, keepAi = false } = options;
    if (live.current.roots.length === 0) {
      setFiles([]);
      setBusy(false);
      setSearching(false);
      return;
    }
    const seq = ++sequence.current;
    const trimmed = f.query.trim();
    // Results on screen that the index changed under are asked for again, even an empty search.
    if (quiet && !options.again && !asksSomething(f)) {
      setFiles(null);
      setBusy(false);
      setSearching(false);
      return;
    }
    setSearching(true);
    const useAi = !quiet && wordCount(f.query) >= aiWordThreshold;
    if (!quiet) setBusy(true);
    if (!keepAi) setReading(null);

    let request = buildRequest(f);
    // Shown with this run's results only, so a superseded reading never stands over others.
    let newReading: Reading | null | undefined;
    if (useAi) {
      try {
        const answer = await aiInterpretSearch(f.query);
        request = mergeReading(request, answer);
        newReading = displayedReading(answer);
      } catch (failure) {
        console.warn('AI search was not available', failure);
      }
    }

    const withFolders = f.show !== 'files' && trimmed !== '' && f.kinds.length === 0;
    try {
      const [nextFiles, nextFolders] = await Promise.all([
        f.show === 'folders' ? Promise.resolve<FileRecord[]>([]) : searchFiles(request),
        withFolders ? searchFolders(folderRequest(request, f.query)) : Promise.resolve<FolderRecord[]>([]),
      ]);
      if (seq === sequence.current) {
        if (newReading !== undefined) setReading(newReading);
        setShown(request);
        setAnswered(f.query);
        setFiles(nextFiles);
        setFolders(nextFolders);
        setAllFolders(false);
        if (!quiet) rememberQuery(f.query);
      }
    } catch (failure) {
      // A search that a newer one replaced has nothing left to report.
      if (seq === sequence.current) {
        toast.add({ title: "Search didn't finish", description: errorText(failure), tone: 'danger' });
      }
    } finally {
      // Busy belongs to the newest search: an older one ending leaves its spinner running.
      if (seq === sequence.current) {
        setBusy(false);
        setSearching(false);
      }
    }
  }, []);

  const cancelTyping = () => {
    if (typingTimer.current !== undefined) clearTimeout(typingTimer.current);
    typingTimer.current = undefined;
  };
  useEffect(() => cancelTyping, []);

  // A new intent starts from the defaults (keeping what to show) and searches at once.
  useEffect(() => {
    // A search handed over by a control that went away with its page (the top bar's box, a
    // chip on Home) would leave the focus on the page's body: it goes to this page's box.
    const focusLost = document.activeElement === null || document.activeElement === document.body;
    if (!intent || focusLost) queryBox.current?.focus();
    if (!intent) return;
    const next: Filters = {
      ...emptyFilters(live.current.filters.show),
      query: intent.query ?? '',
      kinds: [...(intent.kinds ?? [])],
      time: intent.time ?? '',
      folder: intent.folder ?? '',
      from: intent.from ?? '',
      to: intent.to ?? '',
    };
    cancelTyping();
    setFilters(next);
    void run(next);
  }, [intent, run]);

  // When the index changed, the results on screen are searched again from the page as it
  // stands, without asking the AI (its reading stays on screen).
  const seenVersion = useRef(indexVersion);
  useEffect(() => {
    if (indexVersion === seenVersion.current) return;
    seenVersion.current = indexVersion;
    if (indexVersion <= 0 || live.current.files === null) return;
    void run(live.current.filters, { quiet: true, keepAi: true, again: true });
  }, [indexVersion, run]);

  const typeQuery = (query: string) => {
    const next = { ...live.current.filters, query };
    setFilters(next);
    live.current.filters = next;
    cancelTyping();
    // From this keystroke on, an answer to an earlier query is out of date, also one that
    // arrives before the typing pause ends.
    sequence.current += 1;
    setSearching(true);
    // The state after this keystroke; a filter chosen meanwhile runs its own search.
    typingTimer.current = setTimeout(() => {
      typingTimer.current = undefined;
      void run(next, { quiet: true });
    }, typingDelayMs);
  };

  const submit = (event: FormEvent) => {
    event.preventDefault();
    // The submitted search supersedes the one the typing would start.
    cancelTyping();
    void run(live.current.filters);
  };

  // Enter searches from the query box and from the date fields. The busy Search button takes no
  // clicks, and with it the form's own Enter: the box sends the new search itself, which
  // replaces the one still running.
  const enterSearches = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key !== 'Enter' || event.nativeEvent.isComposing) return;
    submit(event);
  };

  // ArrowDown in the query box goes on to the first result, as in the quick window.
  const page = useRef<HTMLDivElement>(null);
  const queryKeys = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === 'ArrowDown' && !event.altKey && !event.nativeEvent.isComposing) {
      const first = firstResultRow(page.current);
      if (first) {
        event.preventDefault();
        first.focus();
      }
      return;
    }
    enterSearches(event);
  };

  // A filter searches at once once results show, and also before, when it leaves something to
  // look for (a type or a time with an empty box browses, as the tips say).
  const changeFilters = (patch: Partial<Filters>, searchNow = true) => {
    const next = { ...live.current.filters, ...patch };
    setFilters(next);
    live.current.filters = next;
    if (searchNow && (live.current.files !== null || asksSomething(next))) {
      cancelTyping();
      void run(next);
    }
  };

  const clearFilters = () => changeFilters({ kinds: [], time: '', folder: '', from: '', to: '', show: '' });

  const pressShow = (which: Exclude<Show, ''>) => {
    const show: Show = filters.show === which ? '' : which;
    changeFilters(which === 'folders' ? { show, kinds: [] } : { show });
  };

  const pressKind = (id: string) =>
    changeFilters({
      kinds: filters.kinds.includes(id) ? filters.kinds.filter((k) => k !== id) : [...filters.kinds, id],
    });

  const searchInside = (path: string) => {
    const next = { ...filters, folder: path, query: '', show: '' as Show };
    cancelTyping();
    setFilters(next);
    void run(next);
  };

  const save = () => {
    if (!shown) return;
    const kindLabels = filters.kinds
      .map((id) => fileKinds.find((k) => k.id === id)?.label)
      .filter((label): label is string => label !== undefined);
    const name = filters.query.trim() || kindLabels.join(', ') || 'Saved search';
    const entry = {
      id: String(Date.now()),
      name,
      request: { ...shown, keywords: filters.query },
      kinds: [...filters.kinds],
    };
    updatePrefs((prefs) => ({ savedSearches: [entry, ...prefs.savedSearches].slice(0, maxSavedSearches) }));
    toast.add({ title: `Saved “${name}”`, description: "It's on Home for next time.", tone: 'success' });
  };

  if (roots.length === 0) {
    return (
      <div className="stack page" style={{ ['--gap' as string]: '18px' }}>
        <EmptyState
          icon={<Folder />}
          title="Pick a folder to search"
          description="Quillo only looks in folders you choose. Add Documents, Desktop or a project folder to start."
          action={<Button onClick={() => go('settings')}>Choose folders</Button>}
        />
      </div>
    );
  }

  const filtered = filters.kinds.length > 0 || filters.time !== '' || filters.folder !== '' || filters.show !== '';
  const folderOptions = [
    { value: 'all', label: 'All folders' },
    ...roots.map((r) => ({ value: r.path, label: plainName(baseName(r.path)) })),
    ...(filters.folder !== '' && !roots.some((r) => r.path === filters.folder)
      ? [{ value: filters.folder, label: plainName(baseName(filters.folder)) }]
      : []),
  ];
  const stillIndexing = indexing?.indexing === true;
  const visibleFolders = allFolders ? folders : folders.slice(0, foldersCollapsed);
  // The back end answers at most the limit: a full answer is the newest of more matches.
  const full = files !== null && files.length >= resultLimit;
  // The window of the results on screen, which stays until the next search runs.
  const shownWindow = shown ? pickedWindow(shown, formatDate) : null;
  const asked = filters.query.trim();
  // Said over results that belong to an earlier query: while the newer one runs, and after it
  // failed (its results never came, so the earlier ones stay, named by their query).
  const resultsNote = searching
    ? asked === ''
      ? 'Searching…'
      : `Searching for “${plainName(asked)}”…`
    : answered !== filters.query
      ? answered.trim() === ''
        ? 'Showing the results of the last search, before these words.'
        : `Showing results for “${plainName(answered.trim())}”.`
      : null;

  return (
    <div ref={page} className="stack page" style={{ ['--gap' as string]: '18px' }}>
      <SearchForm
        className="big-search"
        landmark="Search page"
        iconSize={20}
        onSubmit={submit}
        ref={queryBox}
        id="search-query"
        placeholder="Describe the file: drainage estimate spreadsheet from last week"
        value={filters.query}
        onChange={(e) => typeQuery(e.target.value)}
        onKeyDown={queryKeys}
        onBlur={() => rememberQuery(filters.query)}
      >
        <Button type="submit" size="lg" loading={busy}>
          Search
        </Button>
      </SearchForm>

      <div className="filter-bar">
        <div className="type-row">
          <div className="chips show-chips" role="group" aria-label="Show">
            {(
              [
                ['files', 'Files', File],
                ['folders', 'Folders', Folder],
              ] as const
            ).map(([value, label, Icon]) => (
              <button
                key={value}
                type="button"
                className="chip"
                aria-pressed={filters.show === value}
                title={filters.show === value ? 'Show files and folders' : undefined}
                onClick={() => pressShow(value)}
              >
                <Icon size={15} aria-hidden="true" />
                {label}
              </button>
            ))}
          </div>
          {filters.show !== 'folders' && (
            <>
              <span className="chip-divider" aria-hidden="true" />
              <div className="chips" role="group" aria-label="File type">
                {fileKinds.map((kind) => (
                  <button
                    key={kind.id}
                    type="button"
                    className="chip"
                    aria-pressed={filters.kinds.includes(kind.id)}
                    onClick={() => pressKind(kind.id)}
                  >
                    <span className="chip-swatch" style={{ ['--kind' as string]: kind.color }} aria-hidden="true" />
                    {kind.label}
                  </button>
                ))}
              </div>
            </>
          )}
        </div>
        <div className="filter-row">
          <Select
            label="Changed"
            options={timeOptions}
            value={filters.time === '' ? 'any' : filters.time}
            onValueChange={(value) => {
              const time = value === 'any' ? '' : value;
              changeFilters({ time }, time !== 'custom');
            }}
          />
          <Select
            label="Folder"
            options={folderOptions}
            value={filters.folder === '' ? 'all' : filters.folder}
            onValueChange={(value) => changeFilters({ folder: value === 'all' ? '' : value })}
          />
          {filters.time === 'custom' && (
            <>
              <TextInput
                label="From"
                type="date"
                value={filters.from}
                onChange={(e) => changeFilters({ from: e.currentTarget.value }, false)}
                onKeyDown={enterSearches}
              />
              <TextInput
                label="To"
                type="date"
                value={filters.to}
                onChange={(e) => changeFilters({ to: e.currentTarget.value }, false)}
                onKeyDown={enterSearches}
              />
            </>
          )}
          {filtered && (
            <Button
              size="sm"
              variant="ghost"
              className="filter-clear"
              icon={<X aria-hidden="true" />}
              onClick={clearFilters}
            >
              Clear filters
            </Button>
          )}
        </div>
      </div>

      {reading && (
        <div className="row understood">
          <Sparkles size={16} className="accent" aria-hidden="true" />
          <span className="muted">{brand.aiName} looked for</span>
          {reading.keywords !== '' && <Chip tone="accent">Words: {reading.keywords}</Chip>}
          {reading.extensions.length > 0 && (
            <Chip tone="accent">Type: {reading.extensions.map((e) => `.${e}`).join(', ')}</Chip>
          )}
          {reading.time !== '' && <Chip tone="accent">Changed: {reading.time}</Chip>}
        </div>
      )}

      {busy && files === null ? (
        <div className="card">
          <ScanningNote title="Looking through your folders" text="Matching names, folders, file types and dates." />
        </div>
      ) : files === null ? (
        <SearchTips />
      ) : files.length > 0 || folders.length > 0 ? (
        <>
          {resultsNote !== null && (
            <p className="muted small results-note" role="status">
              {resultsNote}
            </p>
          )}
          {folders.length > 0 && (
            <Panel
              level={2}
              className={cx('results', searching && 'stale')}
              title={plural(folders.length, 'folder')}
              action={
                folders.length > foldersCollapsed && (
                  <button type="button" className="link-button" onClick={() => setAllFolders((a) => !a)}>
                    {allFolders ? 'Show fewer' : `Show all ${formatCount(folders.length)}`}
                  </button>
                )
              }
            >
              <FolderList folders={visibleFolders} onSearchInside={searchInside} />
            </Panel>
          )}
          {files.length > 0 && (
            <Panel
              level={2}
              className={cx('results', searching && 'stale')}
              title={
                <>
                  {full ? `First ${plural(files.length, 'file')}` : plural(files.length, 'file')}
                  {shownWindow !== null && (
                    <>
                      <span className="muted small"> · </span>
                      <span className="muted small results-window">{shownWindow}</span>
                    </>
                  )}
                  {stillIndexing && <span className="muted small"> · Still indexing, more may appear</span>}
                </>
              }
              action={
                <Button size="sm" variant="ghost" icon={<BookmarkPlus aria-hidden="true" />} onClick={save}>
                  Save search
                </Button>
              }
            >
              {full && (
                <p className="muted small">More files match. Add words, a type or a time to narrow them down.</p>
              )}
              <FileList label="Files" files={files} onSelect={setSelected} selectedPath={selected?.path} />
            </Panel>
          )}
        </>
      ) : searching ? (
        // "No matches" is said of the query in the box only once its own answer is in.
        <div className="card">
          <ScanningNote title={resultsNote ?? 'Searching…'} text="Matching names, folders, file types and dates." />
        </div>
      ) : (
        <EmptyState
          icon={<Search />}
          title="No matches"
          description={
            stillIndexing
              ? 'Quillo is still indexing your folders. Try again in a moment, or use fewer words.'
              : 'Try fewer words, a different file type or a wider time range.'
          }
          action={
            filtered && (
              <Button variant="secondary" onClick={clearFilters}>
                Clear filters
              </Button>
            )
          }
        />
      )}

      <FileDetails file={selected} onClose={() => setSelected(null)} />
    </div>
  );
}

function SearchTips() {
  const mac = isMacPlatform();
  return (
    <section className="card tips">
      <h2>Tips</h2>
      <ul className={cx('muted')}>
        <li>
          Type part of a name: <em>invoice</em> finds “Invoice-2026-03.pdf”.
        </li>
        <li>Results update as you type. Pick a type and a time with an empty box to browse what changed.</li>
        <li>
          Press <kbd>{mac ? '⌘⇧Space' : 'Ctrl+Shift+Space'}</kbd> anywhere to search without opening this window.
        </li>
        <li>Press Enter on a result to open it, or Space for details.</li>
        <li>Describe it in your own words. {brand.aiName} turns that into the right filters.</li>
      </ul>
    </section>
  );
}
