// The search page's answer: the AI's reading, then folders above files, or the tips before
// the first search, or "No matches"; and the details of the file picked.

import { BookmarkPlus, Search, Sparkles } from 'lucide-react';
import { formatCount, formatDate, plainName } from '../../lib/format';
import { useIndex } from '../../IndexProvider';
import { fileKinds } from '../../lib/kinds';
import { maxSavedSearches, updatePrefs } from '../../lib/prefs';
import { brand, FileDetails, FileList, FolderList, Panel, ScanningNote } from '../../shared';
import type { FileRecord } from '../../types';
import { Button, Chip, EmptyState, toast } from '../../ui';
import { cx } from '../../ui/cx';
import { isFiltered, pickedWindow, resultLimit } from './request';
import type { SearchRun } from './useSearchRun';

const foldersCollapsed = 4;

const plural = (n: number, word: string) => `${formatCount(n)} ${word}${n === 1 ? '' : 's'}`;

export interface SearchResultsProps {
  run: SearchRun;
  /** The file whose details are open; kept by the page, so it outlives these results. */
  selected: FileRecord | null;
  setSelected: (file: FileRecord | null) => void;
}

export function SearchResults({ run, selected, setSelected }: SearchResultsProps) {
  const { indexing } = useIndex();
  const { filters, files, folders, allFolders, setAllFolders, reading, busy, shown, answered, searching } = run;

  const searchInside = (path: string) => run.searchFor({ ...filters, folder: path, query: '', show: '' });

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

  const filtered = isFiltered(filters);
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
    <>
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
              <Button variant="secondary" onClick={run.clearFilters}>
                Clear filters
              </Button>
            )
          }
        />
      )}

      <FileDetails file={selected} onClose={() => setSelected(null)} />
    </>
  );
}

function SearchTips() {
  return (
    <section className="card tips">
      <h2>Tips</h2>
      <ul className={cx('muted')}>
        <li>
          Type part of a name: <em>invoice</em> finds “Invoice-2026-03.pdf”.
        </li>
        <li>Results update as you type. Pick a type and a time with an empty box to browse what changed.</li>
        <li>
          Press <kbd>Ctrl+Shift+Space</kbd> anywhere to search without opening this window.
        </li>
        <li>Press Enter on a result to open it, or Space for details.</li>
        <li>Describe it in your own words. {brand.aiName} turns that into the right filters.</li>
      </ul>
    </section>
  );
}
