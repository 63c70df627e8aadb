// Home: a greeting, a search box, one-click searches, the index totals, the latest files and
// the favourites.

import { Clock, FileText, Folder, HardDrive, Star } from 'lucide-react';
import { Fragment, useState } from 'react';
import type { FormEvent } from 'react';
import { filesByPaths, recentFiles } from '../../lib/data';
import { dayOf } from '../../lib/days';
import { formatCount, formatSize, whenParts } from '../../lib/format';
import { useIndex } from '../../IndexProvider';
import { usePrefs } from '../../lib/prefs';
import type { SavedSearch } from '../../lib/prefs';
import { useCommand } from '../../lib/useCommand';
import { FileDetails, FileList, KpiCard, Panel, SearchForm, useNavigation } from '../../shared';
import type { SearchIntentFields } from '../../shared';
import type { FileRecord } from '../../types';
import { Button, EmptyState } from '../../ui';

export const homeChips: readonly { label: string; intent: SearchIntentFields }[] = [
  { label: 'Changed today', intent: { time: 'today' } },
  { label: 'This week', intent: { time: 'last week' } },
  { label: 'PDFs', intent: { kinds: ['pdfs'] } },
  { label: 'Spreadsheets', intent: { kinds: ['spreadsheets'] } },
  { label: 'Documents', intent: { kinds: ['documents'] } },
  { label: 'Images', intent: { kinds: ['images'] } },
];

/** The greeting for a local hour of the day. */
export function greeting(hour: number): string {
  if (hour < 12) return 'Good morning.';
  if (hour < 18) return 'Good afternoon.';
  return 'Good evening.';
}

/**
 * What a saved search's chip hands the Search page. A picked date range was saved as the
 * request's "custom range" and its bounds, and opens as the same picked dates again.
 */
export function savedIntent(saved: SavedSearch): SearchIntentFields {
  const { keywords, rough_time, folder_path, date_from, date_to } = saved.request;
  const intent: SearchIntentFields = {
    query: keywords ?? '',
    kinds: [...saved.kinds],
    time: rough_time ?? '',
    folder: folder_path ?? '',
  };
  if (rough_time === 'custom range') {
    intent.time = 'custom';
    intent.from = typeof date_from === 'number' ? dayOf(date_from) : '';
    intent.to = typeof date_to === 'number' ? dayOf(date_to) : '';
  }
  return intent;
}

const favoritesShown = 8;
const recentShown = 8;
const recentQueriesShown = 5;
const noFiles: FileRecord[] = [];

export function HomePage() {
  const { stats, roots } = useIndex();
  const { favorites, recentQueries, savedSearches } = usePrefs();
  const { search, go } = useNavigation();
  const [text, setText] = useState('');
  // The latest files change with the index's file count, which the read itself does not use.
  // eslint-disable-next-line react-hooks/exhaustive-deps
  const [recent] = useCommand(() => recentFiles(recentShown), [stats.file_count], { fallback: noFiles });
  const [favoriteFiles] = useCommand(() => filesByPaths(favorites.slice(0, favoritesShown)), [favorites], {
    fallback: noFiles,
  });
  const [selected, setSelected] = useState<FileRecord | null>(null);

  const submit = (event: FormEvent) => {
    event.preventDefault();
    search({ query: text });
  };

  const count = stats.file_count;
  // With no folder there is nothing being indexed: the line says how to start instead.
  const summary =
    roots.length === 0 ? (
      <>
        No folders yet. Choose where your files live and Quillo will find them for you.{' '}
        <button type="button" className="link-button" onClick={() => go('settings')}>
          Add a folder
        </button>
      </>
    ) : count !== 0 ? (
      `${formatCount(count)} ${count === 1 ? 'file' : 'files'} across ${stats.folder_count} ${
        stats.folder_count === 1 ? 'folder' : 'folders'
      } are ready to search.`
    ) : (
      'Quillo is indexing your folders. Results appear as it goes.'
    );
  // The day is the figure and the time of day its note, so the figure stays on one line in the
  // narrowest of the four cards.
  const lastIndexed = whenParts(stats.latest_indexed_at);

  return (
    <div className="stack page" style={{ ['--gap' as string]: '24px' }}>
      <div className="home-hero">
        <h2 className="page-title">{greeting(new Date().getHours())}</h2>
        <p className="muted">{summary}</p>
        <SearchForm
          className="home-search"
          landmark="Home"
          iconSize={20}
          onSubmit={submit}
          autoFocus
          placeholder="Describe it: the drainage estimate from last week"
          value={text}
          onChange={(e) => setText(e.target.value)}
        >
          <Button type="submit" size="lg">
            Search
          </Button>
        </SearchForm>
        <div className="chips">
          {homeChips.map((chip) => (
            <button key={chip.label} type="button" className="chip" onClick={() => search(chip.intent)}>
              {chip.label}
            </button>
          ))}
          {savedSearches.map((saved) => (
            <button key={saved.id} type="button" className="chip chip-saved" onClick={() => search(savedIntent(saved))}>
              <Star size={14} aria-hidden="true" /> {saved.name}
            </button>
          ))}
        </div>
        {recentQueries.length > 0 && (
          <p className="muted small recent-queries">
            Recent:{' '}
            {recentQueries.slice(0, recentQueriesShown).map((q, i) => (
              // The separator stays outside the unbreakable query, so the line wraps between queries.
              <Fragment key={q}>
                {i > 0 && ' · '}
                <button type="button" className="link-button" onClick={() => search({ query: q })}>
                  {q}
                </button>
              </Fragment>
            ))}
          </p>
        )}
      </div>

      <div className="kpi-grid">
        <KpiCard label="Folders" value={stats.folder_count} icon={<Folder size={18} />} hint="Watched by Quillo" />
        <KpiCard label="Files indexed" value={formatCount(stats.file_count)} icon={<FileText size={18} />} />
        <KpiCard label="Space covered" value={formatSize(stats.total_size_bytes)} icon={<HardDrive size={18} />} />
        <KpiCard
          label="Last indexed"
          value={lastIndexed.day}
          icon={<Clock size={18} />}
          hint={lastIndexed.time ?? undefined}
        />
      </div>

      <div className="ws-two">
        <Panel
          title="Recently changed"
          action={
            <button type="button" className="link-button" onClick={() => search({ time: 'last week' })}>
              See all
            </button>
          }
        >
          {recent.length > 0 ? (
            <FileList
              label="Recently changed"
              files={recent}
              compact
              onSelect={setSelected}
              selectedPath={selected?.path}
            />
          ) : (
            <EmptyState
              title="Nothing indexed yet"
              description="Files show up here as Quillo indexes your folders."
              action={
                <Button variant="secondary" onClick={() => search({})}>
                  Search now
                </Button>
              }
            />
          )}
        </Panel>
        <Panel title="Favorites">
          {favoriteFiles.length > 0 ? (
            <FileList
              label="Favorites"
              files={favoriteFiles}
              compact
              onSelect={setSelected}
              selectedPath={selected?.path}
            />
          ) : (
            <p className="muted small">Star a file in your results to keep it one click away.</p>
          )}
        </Panel>
      </div>

      <FileDetails file={selected} onClose={() => setSelected(null)} />
    </div>
  );
}
