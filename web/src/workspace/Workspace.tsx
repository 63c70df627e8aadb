// The main window's frame: sidebar, top bar and the current page.

import { ChevronLeft, ChevronRight, FolderPlus, Menu, Moon, Sun } from 'lucide-react';
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, useSyncExternalStore } from 'react';
import type { FormEvent } from 'react';
import { useIndex } from '../IndexProvider';
import { baseName, formatCount, plainName } from '../lib/format';
import { HomePage } from '../pages/home/HomePage';
import { HistoryPage } from '../pages/history/HistoryPage';
import { CleanUpPage } from '../pages/organize/OrganizePage';
import { SearchPage } from '../pages/search/SearchPage';
import { indexProblemsId } from '../pages/settings/IndexProblems';
import { SettingsPage } from '../pages/settings/SettingsPage';
import { dailyUpdateCheck } from '../pages/settings/updateCheck';
import { brand, Logo, NavigationContext, pageInfo, pages, SearchForm, ShownName, useDarkMode } from '../shared';
import type { Navigation, PageId, SearchIntent, SearchIntentFields } from '../shared';
import { IconButton, Spinner } from '../ui';
import { cx } from '../ui/cx';
import { statusLine } from './statusLine';

/** How long after the frame first shows the daily update check starts. */
export const updateCheckDelayMs = 5000;
const sidebarRoots = 6;
/** The window width at and below which the sidebar is a drawer (the style sheet's breakpoint). */
export const drawerQuery = '(max-width: 860px)';

function subscribeNarrow(onChange: () => void) {
  const query = window.matchMedia(drawerQuery);
  query.addEventListener('change', onChange);
  return () => query.removeEventListener('change', onChange);
}
const isNarrow = () => window.matchMedia(drawerQuery).matches;

/** An element the user can see and reach (a box hidden by the narrow layout is not). */
const reachable = (el: HTMLElement | null): el is HTMLElement =>
  el !== null && el.getClientRects().length > 0 && getComputedStyle(el).visibility !== 'hidden';

export function Workspace() {
  const { roots, stats, indexing } = useIndex();
  const [page, setPage] = useState<PageId>('home');
  const [intent, setIntent] = useState<SearchIntent | null>(null);
  const [collapsed, setCollapsed] = useState(false);
  const [drawer, setDrawer] = useState(false);
  const [topQuery, setTopQuery] = useState('');
  const topSearch = useRef<HTMLInputElement>(null);
  const side = useRef<HTMLElement>(null);
  const menuButton = useRef<HTMLButtonElement>(null);
  const { dark, toggle } = useDarkMode();
  const narrow = useSyncExternalStore(subscribeNarrow, isNarrow, () => false);
  // The hidden drawer is out of reach (no Tab stop off screen); the open one is the only
  // thing in reach until it closes.
  const drawerOpen = narrow && drawer;

  // Search chosen as a page starts empty, its box ready for new words; only a search handed
  // over (`search`) fills it.
  const go = useCallback((next: PageId) => {
    const id = pageInfo(next).id;
    if (id === 'search') setIntent(null);
    setPage(id);
    setDrawer(false);
  }, []);
  const search = useCallback((fields: SearchIntentFields) => {
    setIntent({ ...fields, nonce: Date.now() });
    setPage('search');
    setDrawer(false);
  }, []);
  const navigation = useMemo<Navigation>(() => ({ page, go, search }), [page, go, search]);

  // The window itself scrolls, so without this a page would open as far down as the one before
  // it was scrolled.
  useLayoutEffect(() => {
    const scroller = document.scrollingElement ?? document.documentElement;
    scroller.scrollTop = 0;
  }, [page, intent]);

  useEffect(() => {
    const timer = setTimeout(() => void dailyUpdateCheck(), updateCheckDelayMs);
    return () => clearTimeout(timer);
  }, []);

  const pageRef = useRef(page);
  pageRef.current = page;
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (!(event.ctrlKey || event.metaKey) || event.key.toLowerCase() !== 'k') return;
      event.preventDefault();
      const target = pageRef.current === 'search' ? document.getElementById('search-query') : topSearch.current;
      if (reachable(target)) target.focus();
      // The narrow window hides the top bar's box: Search opens with its own box focused.
      else if (pageRef.current !== 'search') go('search');
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [go]);

  // Opening the drawer moves the focus into it; Escape or the scrim closes it and gives the
  // focus back to the menu button, once the page behind is in reach again.
  const refocusMenu = useRef(false);
  useEffect(() => {
    if (!drawerOpen) {
      if (refocusMenu.current) menuButton.current?.focus();
      refocusMenu.current = false;
      return;
    }
    const first = side.current?.querySelector<HTMLElement>('.ws-nav button.active, .ws-nav button');
    first?.focus();
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Escape') return;
      event.preventDefault();
      closeDrawer();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [drawerOpen]);

  function closeDrawer() {
    refocusMenu.current = true;
    setDrawer(false);
  }

  // The status line's problems lead to their list in Settings, also when Settings is open.
  const [problemsAsked, setProblemsAsked] = useState(0);
  useEffect(() => {
    if (problemsAsked > 0) document.getElementById(indexProblemsId)?.focus();
  }, [problemsAsked]);
  const showProblems = () => {
    go('settings');
    setProblemsAsked((n) => n + 1);
  };

  const submitTop = (event: FormEvent) => {
    event.preventDefault();
    search({ query: topQuery });
    setTopQuery('');
  };

  const current = pageInfo(page);
  const busy = indexing?.indexing === true;
  const line = statusLine(indexing);
  const fileWord = stats.file_count === 1 ? 'file' : 'files';

  return (
    <NavigationContext.Provider value={navigation}>
      <div className={cx('ws', collapsed && 'collapsed', drawer && 'menu-open')}>
        <aside ref={side} className="ws-side" aria-label="Main" inert={narrow && !drawer}>
          <div className="ws-side-top">
            <button type="button" className="brand" onClick={() => go('home')} aria-label={brand.name}>
              <Logo size={28} collapsible />
            </button>
            <IconButton
              className="ws-collapse"
              label={collapsed ? 'Expand sidebar' : 'Collapse sidebar'}
              icon={collapsed ? <ChevronRight aria-hidden="true" /> : <ChevronLeft aria-hidden="true" />}
              onClick={() => setCollapsed((c) => !c)}
            />
          </div>
          <nav className="ws-nav">
            {pages.map(({ id, label, icon: Icon }) => (
              <button
                key={id}
                type="button"
                className={id === page ? 'active' : undefined}
                aria-current={id === page ? 'page' : undefined}
                title={collapsed ? label : undefined}
                onClick={() => go(id)}
              >
                <Icon size={18} aria-hidden="true" />
                <span className="ws-label">{label}</span>
              </button>
            ))}
          </nav>
          {roots.length > 0 && (
            <div className="ws-folders ws-label">
              <div className="ws-section">Folders</div>
              {roots.slice(0, sidebarRoots).map((root) => (
                <button
                  key={root.id}
                  type="button"
                  title={plainName(root.path)}
                  onClick={() => search({ folder: root.path })}
                >
                  <span className="ws-folder-dot" aria-hidden="true" />
                  <ShownName className="ellipsis" text={baseName(root.path)} />
                </button>
              ))}
              <button type="button" className="muted" onClick={() => go('settings')}>
                <FolderPlus size={16} aria-hidden="true" /> Add a folder
              </button>
            </div>
          )}
          <div className="ws-user" role="status" title={collapsed ? line.text : undefined}>
            {busy ? (
              <Spinner size="sm" label="Indexing" />
            ) : (
              <span className={cx('ws-status-dot', line.problems > 0 && 'warning')} aria-hidden="true" />
            )}
            <span className="ws-label ws-user-text">
              <strong>
                {formatCount(stats.file_count)} {fileWord}
              </strong>
              {line.problems > 0 ? (
                <button type="button" className="link-button small ws-status-problems" onClick={showProblems}>
                  {line.text}
                </button>
              ) : (
                <span className="muted small">{line.text}</span>
              )}
            </span>
          </div>
        </aside>
        <div className="ws-scrim" onClick={closeDrawer} aria-hidden="true" />
        <div className="ws-main" inert={drawerOpen}>
          <header className="ws-top bar">
            <IconButton
              ref={menuButton}
              className="ws-menu"
              label="Open menu"
              aria-expanded={drawerOpen}
              icon={<Menu aria-hidden="true" />}
              onClick={() => setDrawer(true)}
            />
            <h1 className="ws-title">{current.label}</h1>
            {current.id !== 'search' && (
              <SearchForm
                className="ws-search"
                landmark="Top bar"
                iconSize={16}
                onSubmit={submitTop}
                ref={topSearch}
                placeholder="Search your files"
                value={topQuery}
                onChange={(e) => setTopQuery(e.target.value)}
              >
                <span className="ws-kbd" aria-hidden="true">
                  Ctrl K
                </span>
              </SearchForm>
            )}
            <IconButton
              label={dark ? 'Light mode' : 'Dark mode'}
              icon={dark ? <Sun aria-hidden="true" /> : <Moon aria-hidden="true" />}
              onClick={toggle}
            />
          </header>
          <main className="ws-content">
            {current.id === 'home' && <HomePage />}
            {current.id === 'search' && <SearchPage intent={intent} />}
            {current.id === 'organize' && <CleanUpPage />}
            {current.id === 'history' && <HistoryPage />}
            {current.id === 'settings' && <SettingsPage />}
          </main>
        </div>
      </div>
    </NavigationContext.Provider>
  );
}
