// How the pages reach the back end: the command wrappers with their browser answers, folder
// picking, the window label and the index events. Inside the desktop shell every call goes to
// the shell; in a browser with `?demo` the demo back end answers; in a plain browser a command
// answers its fallback or fails with a note that it needs the desktop app.

import { hasShell, shellInvoke, shellLabel, shellListen, type Unlisten } from './shell';
import type {
  CleanupSuggestion,
  DashboardStats,
  DuplicateGroup,
  FileRecord,
  FolderRecord,
  IndexStatus,
  OrganizationAction,
  ScanRoot,
  SearchInterpretation,
  SearchRequest,
  SuggestedFolder,
} from '../types';

export type CommandArgs = Record<string, unknown>;

const query = new URLSearchParams(typeof location !== 'undefined' ? location.search : '');

/** The page runs inside the desktop shell (decided once, at load). */
export const isDesktop: boolean = hasShell;

/** The page runs in a browser whose address asks for the demo back end (`?demo`, any value). */
export const isDemo: boolean = !isDesktop && query.has('demo');

// The demo back end and its sample data live in a chunk of their own, fetched on the first
// command of a demo page; the desktop and the plain browser never load it.
let demoModule: Promise<typeof import('./demo')> | undefined;
const loadDemo = () => (demoModule ??= import('./demo'));

export const desktopOnlyMessage = 'This works in the Quillo desktop app.';
export const pickFolderDesktopOnlyMessage = 'Choosing folders works in the Quillo desktop app.';

/**
 * Sends a command. Desktop: the shell's answer (a failure rejects with the back end's error
 * text). Demo: the demo's answer. Plain browser: `fallback` when one was passed (any value,
 * also an empty list or text), else a failure with "This works in the Quillo desktop app.".
 */
export function invokeCommand<T>(command: string, args?: CommandArgs, ...fallback: [T?]): Promise<T> {
  if (isDesktop) return shellInvoke<T>(command, args ?? {});
  if (isDemo) return loadDemo().then((demo) => demo.demoInvoke(command, args ?? {}) as Promise<T>);
  if (fallback.length > 0) return Promise.resolve(fallback[0] as T);
  return Promise.reject(new Error(desktopOnlyMessage));
}

/** The message of an error object, any other failure value as text. */
export function errorText(failure: unknown): string {
  if (failure instanceof Error) return failure.message;
  return String(failure);
}

/** A list answer as a list: anything else the back end might send reads as none. */
export const listOrEmpty = <T>(answer: T[]): T[] => (Array.isArray(answer) ? answer : []);

/** A text answer as text: anything else reads as empty. */
export const textOrEmpty = (answer: unknown): string => (typeof answer === 'string' ? answer : '');

export const emptyIndexStatus = (): IndexStatus => ({
  indexing: false,
  checked_files: 0,
  current_folder: null,
  last_completed_at: null,
  errors: [],
});

export const emptyStats = (): DashboardStats => ({
  folder_count: 0,
  file_count: 0,
  latest_indexed_at: null,
  total_size_bytes: 0,
});

export const listScanRoots = () => invokeCommand<ScanRoot[]>('list_scan_roots', {}, []);
export const addScanRoot = (path: string) => invokeCommand<ScanRoot[]>('add_scan_root', { path });
export const removeScanRoot = (id: number) => invokeCommand<ScanRoot[]>('remove_scan_root', { id });
export const indexStatus = () => invokeCommand<IndexStatus>('index_status', {}, emptyIndexStatus());
export const dashboardStats = () => invokeCommand<DashboardStats>('dashboard_stats', {}, emptyStats());
export const recentFiles = (limit = 80) => invokeCommand<FileRecord[]>('recent_files', { limit }, []);
export const searchFiles = (request: SearchRequest) => invokeCommand<FileRecord[]>('search_files', { request }, []);
export const searchFolders = (request: SearchRequest) =>
  invokeCommand<FolderRecord[]>('search_folders', { request }, []);
export const filesByPaths = (paths: string[]) => invokeCommand<FileRecord[]>('files_by_paths', { paths }, []);
export const suggestedFolders = () => invokeCommand<SuggestedFolder[]>('suggested_folders', {}, []);
export const openFile = (path: string) => invokeCommand<null>('open_file', { path });
export const revealFile = (path: string) => invokeCommand<null>('reveal_file', { path });
export const mcpCommand = () => invokeCommand<string>('mcp_command', {}, '');
export const findDuplicates = (limit = 50) => invokeCommand<DuplicateGroup[]>('find_duplicates', { limit }, []);
export const cleanupSuggestions = (limit = 8) =>
  invokeCommand<CleanupSuggestion[]>('cleanup_suggestions', { limit }, []);
export const aiCleanupSuggestions = (limit = 8) =>
  invokeCommand<CleanupSuggestion[]>('ai_cleanup_suggestions', { limit }, []);
export const executeCleanupSuggestion = (suggestion: CleanupSuggestion, remark?: string | null) =>
  invokeCommand<OrganizationAction>('execute_cleanup_suggestion', {
    suggestion,
    remark: remark ? remark : null,
  });
export const listOrganizationActions = () => invokeCommand<OrganizationAction[]>('list_organization_actions', {}, []);
export const revertOrganizationAction = (id: number) =>
  invokeCommand<OrganizationAction[]>('revert_organization_action', { id }, []);
export const aiInterpretSearch = (description: string) =>
  invokeCommand<SearchInterpretation>(
    'ai_interpret_search',
    { description },
    { keywords: null, extensions: [], rough_time: null },
  );
export const showMainWindow = () => invokeCommand<null>('show_main_window', {});
export const hideQuickWindow = () => invokeCommand<null>('hide_quick_window', {});

/**
 * Tells the desktop shell that this window's page can take keys: without a showing, that the
 * page has just started; with one, that it has emptied its box for that showing of its window.
 * The keys typed meanwhile, which the shell held, follow. Outside the desktop nothing holds keys.
 */
export const windowReady = (showing?: number) =>
  isDesktop
    ? shellInvoke<null>('plugin:window|ready', showing === undefined ? {} : { showing })
    : Promise.resolve(null);

/**
 * Calls `handler` with the number of each new showing of this window, once the window has the
 * focus in it, as the desktop shell tells it; the listener is in place when this returns.
 * Outside the desktop it is never called.
 */
export function onWindowShown(handler: (showing: number) => void): Unlisten {
  if (!isDesktop) return () => {};
  const stop = shellListen('window-shown', (payload) => {
    const showing = (payload as { showing?: unknown } | null)?.showing;
    if (typeof showing === 'number') handler(showing);
  });
  return () => void stop.then((unlisten) => unlisten()).catch(() => {});
}

/**
 * Whether this build offers updates. Outside the desktop always false (the demo has no say);
 * in the desktop the back end's answer, a failure counting as false.
 */
export async function updatesEnabled(): Promise<boolean> {
  if (!isDesktop) return false;
  try {
    return (await shellInvoke<unknown>('updates_enabled', {})) === true;
  } catch {
    return false;
  }
}

/** The application's version text. Only meaningful in the desktop. */
export function appVersion(): Promise<string> {
  return shellInvoke<string>('plugin:app|version', {});
}

/**
 * Lets the user choose a folder and adds it as a scan root. Yields the new list of roots, or
 * null when the dialog was cancelled (then nothing is added). Fails outside the desktop with
 * "Choosing folders works in the Quillo desktop app.", and with the back end's text when the
 * folder cannot be added.
 */
export async function pickFolder(): Promise<ScanRoot[] | null> {
  const chosen = await chooseFolder('Choose a folder for Quillo to search');
  return chosen === null ? null : addScanRoot(chosen);
}

/**
 * The shell's folder dialog with the given title: the chosen folder's path, or null when the
 * dialog was cancelled. Fails outside the desktop with "Choosing folders works in the Quillo
 * desktop app.".
 */
export async function chooseFolder(title: string): Promise<string | null> {
  if (!isDesktop) throw new Error(pickFolderDesktopOnlyMessage);
  const options = Object.freeze({ directory: true, multiple: false, title });
  const chosen = await shellInvoke<unknown>('plugin:dialog|open', { options });
  return typeof chosen === 'string' ? chosen : null;
}

/** True when this page is the quick-search window's (`?quick` in a browser). */
export function isQuickWindow(): boolean {
  return isDesktop ? shellLabel() === 'quick' : query.has('quick');
}

export interface IndexEventHandlers {
  status: (status: IndexStatus) => void;
  updated: () => void;
}

/**
 * Listens to "index-status" and "index-updated". Yields the function that removes both
 * listeners; outside the desktop no event ever comes and the function does nothing.
 */
export async function subscribeIndexEvents(handlers: IndexEventHandlers): Promise<Unlisten> {
  if (!isDesktop) return () => {};
  const offStatus = await shellListen('index-status', (payload) => handlers.status(payload as IndexStatus));
  let offUpdated: Unlisten;
  try {
    offUpdated = await shellListen('index-updated', () => handlers.updated());
  } catch (failure) {
    offStatus();
    throw failure;
  }
  return () => {
    offStatus();
    offUpdated();
  };
}
