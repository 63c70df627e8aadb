// Search: the query box, the filters and the results, folders above files.

import { Folder } from 'lucide-react';
import { useRef, useState } from 'react';
import type { FormEvent, KeyboardEvent } from 'react';
import { useIndex } from '../../IndexProvider';
import { rememberQuery } from '../../lib/prefs';
import { firstResultRow, SearchForm, useNavigation } from '../../shared';
import type { SearchIntent } from '../../shared';
import type { FileRecord } from '../../types';
import { Button, EmptyState } from '../../ui';
import { SearchFilters } from './SearchFilters';
import { SearchResults } from './SearchResults';
import { useSearchRun } from './useSearchRun';

export function SearchPage({ intent }: { intent: SearchIntent | null }) {
  const { roots } = useIndex();
  const { go } = useNavigation();
  const queryBox = useRef<HTMLInputElement>(null);
  const run = useSearchRun(intent, queryBox);
  const { filters } = run;
  const [selected, setSelected] = useState<FileRecord | null>(null);

  const submit = (event: FormEvent) => {
    event.preventDefault();
    // The submitted search supersedes the one the typing would start.
    run.searchNow();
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
        onChange={(e) => run.typeQuery(e.target.value)}
        onKeyDown={queryKeys}
        onBlur={() => rememberQuery(filters.query)}
      >
        <Button type="submit" size="lg" loading={run.busy}>
          Search
        </Button>
      </SearchForm>

      <SearchFilters
        filters={filters}
        roots={roots}
        changeFilters={run.changeFilters}
        clearFilters={run.clearFilters}
        onDateKeyDown={enterSearches}
      />

      <SearchResults run={run} selected={selected} setSelected={setSelected} />
    </div>
  );
}
