// The search page's runs: the filters as typed and chosen, the answers on screen, and which
// search they belong to. A newer search always wins: an older one's answer, failure or end is
// dropped when it arrives.

import { useCallback, useEffect, useRef, useState } from 'react';
import type { RefObject } from 'react';
import { aiInterpretSearch, errorText, searchFiles, searchFolders } from '../../lib/data';
import { useIndex } from '../../IndexProvider';
import { rememberQuery } from '../../lib/prefs';
import type { SearchIntent } from '../../shared';
import type { FileRecord, FolderRecord, SearchRequest } from '../../types';
import { toast } from '../../ui';
import {
  aiWordThreshold,
  asksSomething,
  buildRequest,
  displayedReading,
  emptyFilters,
  folderRequest,
  mergeReading,
  wordCount,
} from './request';
import type { Filters, Reading } from './request';

/** Quiet time after the last keystroke before the results follow the typing. */
export const typingDelayMs = 180;

interface RunOptions {
  quiet?: boolean;
  keepAi?: boolean;
  /** The index changed under results on screen: search again even with nothing asked. */
  again?: boolean;
}

export interface SearchRun {
  filters: Filters;
  /** Null until a search answers (and again after the box was emptied by typing). */
  files: FileRecord[] | null;
  folders: FolderRecord[];
  allFolders: boolean;
  setAllFolders: (update: (all: boolean) => boolean) => void;
  reading: Reading | null;
  busy: boolean;
  /** The request of the results on screen, and the query as typed that they answer. */
  shown: SearchRequest | null;
  answered: string;
  /** A search newer than the results on screen is waiting for its typing pause or running. */
  searching: boolean;
  /** The query as typed: the results follow after the typing pause. */
  typeQuery: (query: string) => void;
  /** Searches the filters as they stand now, replacing the search the typing would start. */
  searchNow: () => void;
  /** Changes filters; searches at once when asked and when there is something to show. */
  changeFilters: (patch: Partial<Filters>, searchNow?: boolean) => void;
  /** Drops every filter but the query, searching again when results show. */
  clearFilters: () => void;
  /** Searches these filters at once. */
  searchFor: (next: Filters) => void;
}

/**
 * The runs of a search page that was handed `intent` (a search to start from the defaults,
 * keeping what to show) and whose query box is `queryBox`.
 */
export function useSearchRun(intent: SearchIntent | null, queryBox: RefObject<HTMLInputElement | null>): SearchRun {
  const { roots, indexVersion } = useIndex();
  const [filters, setFilters] = useState<Filters>(() => emptyFilters());
  const [files, setFiles] = useState<FileRecord[] | null>(null);
  const [folders, setFolders] = useState<FolderRecord[]>([]);
  const [allFolders, setAllFolders] = useState(false);
  const [reading, setReading] = useState<Reading | null>(null);
  const [busy, setBusy] = useState(false);
  const [shown, setShown] = useState<SearchRequest | null>(null);
  const [answered, setAnswered] = useState('');
  const [searching, setSearching] = useState(false);
  const sequence = useRef(0);
  const typingTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);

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

  const cancelTyping = useCallback(() => {
    if (typingTimer.current !== undefined) clearTimeout(typingTimer.current);
    typingTimer.current = undefined;
  }, []);
  useEffect(() => cancelTyping, [cancelTyping]);

  const searchFor = useCallback(
    (next: Filters) => {
      cancelTyping();
      setFilters(next);
      void run(next);
    },
    [cancelTyping, run],
  );

  // A new intent starts from the defaults (keeping what to show) and searches at once.
  useEffect(() => {
    // A search handed over by a control that went away with its page (the top bar's box, a
    // chip on Home) would leave the focus on the page's body: it goes to this page's box.
    const focusLost = document.activeElement === null || document.activeElement === document.body;
    if (!intent || focusLost) queryBox.current?.focus();
    if (!intent) return;
    searchFor({
      ...emptyFilters(live.current.filters.show),
      query: intent.query ?? '',
      kinds: [...(intent.kinds ?? [])],
      time: intent.time ?? '',
      folder: intent.folder ?? '',
      from: intent.from ?? '',
      to: intent.to ?? '',
    });
  }, [intent, queryBox, searchFor]);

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

  const searchNow = () => {
    cancelTyping();
    void run(live.current.filters);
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

  return {
    filters,
    files,
    folders,
    allFolders,
    setAllFolders,
    reading,
    busy,
    shown,
    answered,
    searching,
    typeQuery,
    searchNow,
    changeFilters,
    clearFilters,
    searchFor,
  };
}
