// A stand-in back end for working on the pages in an ordinary browser (`?demo`). It answers
// from fixed sample data shaped exactly like the back end's records, relative to the moment
// the script loaded, and keeps in memory only what the pages read back: the scan roots and
// the clean-up history.

import type {
  CleanupSuggestion,
  DashboardStats,
  DuplicateGroup,
  FileRecord,
  FolderRecord,
  IndexStatus,
  OrganizationAction,
  ScanRoot,
  SearchRequest,
  SuggestedFolder,
} from '../types';
import { baseName, parentFolder } from './format';

const DAY = 86_400;
const home = '/home/demo';
const dataFolder = `${home}/.local/share/com.brenmark.quillo`;
const stashFolderName = 'Quillo Stash';

const query = new URLSearchParams(typeof location !== 'undefined' ? location.search : '');
const now = Math.floor(Date.now() / 1000);

const demoRoots: readonly ScanRoot[] = [
  { id: 1, path: `${home}/Documents`, added_at: now - 40 * DAY },
  { id: 2, path: `${home}/Desktop`, added_at: now - 40 * DAY },
  { id: 3, path: `${home}/Downloads`, added_at: now - 40 * DAY },
];

let currentRoots: ScanRoot[] = query.get('demo') === 'new' ? [] : demoRoots.map((r) => ({ ...r }));

// `?problems`: what the back end reports when a root is gone and the system's watch limit is
// reached, word for word, so the pages can be worked on in that state.
const demoProblems = () => [
  `Folder not found: ${home}/Downloads`,
  "1204 folders are not watched live and are read again every 10 s: the system's limit of watched folders (8192) is reached; raise fs.inotify.max_user_watches to watch more",
];

function rootOf(path: string): string {
  const root = demoRoots.find((r) => path === r.path || path.startsWith(`${r.path}/`));
  return root ? root.path : '';
}

function extensionOf(name: string): string {
  const dot = name.lastIndexOf('.');
  return dot < 0 ? '' : name.slice(dot + 1).toLowerCase();
}

const sampleTable: [folder: string, name: string, ageDays: number, size: number][] = [
  ['Documents/Clients/Hillside', 'drainage-estimate-rev-c.xlsx', 0.1, 182_000],
  ['Documents/Clients/Hillside', 'drainage-estimate-rev-b.xlsx', 5, 176_000],
  ['Documents/Clients/Hillside', 'drainage-estimate-rev-a.xlsx', 21, 171_000],
  ['Downloads', 'lease-agreement-signed.pdf', 1, 1_240_000],
  ['Desktop', 'project-brief-v3.docx', 2, 88_000],
  ['Documents/Finance', 'budget-2027-final.xlsx', 0.2, 64_000],
  ['Documents/Finance', 'tax-receipts-2026.zip', 30, 48_000_000],
  ['Desktop/Screenshots', 'Screenshot 2026-12-04 at 10.12.44.png', 2, 2_400_000],
  ['Desktop/Screenshots', 'Screenshot 2026-12-03 at 16.40.02.png', 3, 2_100_000],
  ['Documents/Photos/Beach trip', 'IMG_4021.HEIC', 60, 3_800_000],
  ['Documents/Photos/Beach trip', 'IMG_4022.HEIC', 60, 3_600_000],
  ['Downloads', 'Zoom-installer.dmg', 210, 120_000_000],
  ['Downloads', 'quarterly-review.pptx', 4, 9_800_000],
  ['Documents/Clients/Hillside', 'site-plan.dwg', 12, 6_200_000],
  ['Documents', 'meeting-notes.md', 0.05, 4_000],
  ['Downloads', 'invoice-1042.pdf', 9, 220_000],
  ['Documents/Video', 'product-demo-final.mp4', 400, 890_000_000],
];

const samples: readonly FileRecord[] = sampleTable.map(([folder, name, age, size], i) => {
  const path = `${home}/${folder}/${name}`;
  const modified = Math.floor(now - age * DAY);
  return {
    id: i + 1,
    path,
    name,
    extension: extensionOf(name),
    size_bytes: size,
    created_at: modified - 3 * DAY,
    modified_at: modified,
    indexed_at: now - 600,
    source_root: rootOf(path),
  };
});

const newestFirst = (files: readonly FileRecord[]) =>
  [...files].sort((a, b) => (b.modified_at ?? 0) - (a.modified_at ?? 0));

function sample(test: (f: FileRecord) => boolean): FileRecord {
  const found = samples.find(test);
  if (!found) throw new Error('demo sample missing');
  return found;
}

// A copy lies in another folder and is older; it belongs to the root its own path lies under.
function copyOf(file: FileRecord, folder: string, daysOlder: number): FileRecord {
  const path = `${home}/${folder}/${file.name}`;
  return {
    ...file,
    id: file.id + 1000 + daysOlder,
    path,
    modified_at: (file.modified_at ?? now) - daysOlder * DAY,
    source_root: rootOf(path),
  };
}

const suggestions: readonly CleanupSuggestion[] = [
  {
    id: 'rev-1',
    kind: 'revision_group',
    action: 'stash',
    title: 'Stash 2 older versions of drainage-estimate',
    reason: "rev-c is the newest. rev-a and rev-b haven't been opened in weeks.",
    suggested_name: null,
    suggested_folder: null,
    warning: null,
    files: samples.filter((f) => f.name.includes('rev-a') || f.name.includes('rev-b')),
  },
  {
    id: 'large-1',
    kind: 'large_stale',
    action: 'stash',
    title: "Stash 2 large files you haven't touched in months",
    reason: "These two take up 1 GB and haven't changed since spring.",
    suggested_name: null,
    suggested_folder: null,
    warning: null,
    files: samples.filter((f) => f.size_bytes > 100_000_000),
  },
  {
    id: 'move-1',
    kind: 'screenshots',
    action: 'move',
    title: 'Move 2 screenshots off the Desktop',
    reason: 'Screenshots pile up on the Desktop. Keep them together in Pictures / Screenshots.',
    suggested_name: null,
    suggested_folder: `${home}/Pictures/Screenshots`,
    warning: null,
    files: samples.filter((f) => f.name.startsWith('Screenshot')),
  },
];

const video = sample((f) => f.extension === 'mp4');
const archive = sample((f) => f.extension === 'zip');
const lease = sample((f) => f.name.startsWith('lease'));

const duplicates: readonly DuplicateGroup[] = [
  {
    id: 'd1',
    size_bytes: video.size_bytes,
    wasted_bytes: video.size_bytes,
    files: [video, copyOf(video, 'Downloads', 3)],
  },
  {
    id: 'd2',
    size_bytes: archive.size_bytes,
    wasted_bytes: 2 * archive.size_bytes,
    files: [archive, copyOf(archive, 'Downloads', 1), copyOf(archive, 'Desktop', 9)],
  },
  {
    id: 'd3',
    size_bytes: lease.size_bytes,
    wasted_bytes: lease.size_bytes,
    files: [lease, copyOf(lease, 'Documents/Legal', 2)],
  },
];

let history: OrganizationAction[] = [
  {
    id: 1,
    action_type: 'move',
    title: 'Moved 14 site photos into Hillside / Photos',
    remark: 'Grouped photos that were spread across Downloads.',
    created_at: now - 2 * DAY,
    reverted_at: null,
    files: [
      {
        original_path: `${home}/Downloads/IMG_1.jpg`,
        new_path: `${home}/Documents/Clients/Hillside/Photos/IMG_1.jpg`,
      },
    ],
  },
];

function words(text: string | null | undefined): string[] {
  return (text ?? '')
    .toLowerCase()
    .split(/\s+/)
    .filter((w) => w.length > 0);
}

const timeDays: Record<string, number> = {
  today: 1,
  yesterday: 2,
  'last week': 7,
  'last month': 30,
};

function searchFiles(request: SearchRequest | undefined): FileRecord[] {
  const req = request ?? {};
  const wanted = words(req.keywords);
  const extensions = Array.isArray(req.extensions) ? req.extensions : [];
  const folder = req.folder_path ?? '';
  const days = timeDays[req.rough_time ?? ''];
  return newestFirst(samples).filter((f) => {
    const path = f.path.toLowerCase();
    if (!wanted.every((w) => path.includes(w))) return false;
    if (extensions.length > 0 && !extensions.includes(f.extension)) return false;
    if (folder !== '' && !f.path.startsWith(folder)) return false;
    if (days !== undefined && (f.modified_at ?? 0) < now - days * DAY) return false;
    return true;
  });
}

function searchFolders(request: SearchRequest | undefined): FolderRecord[] {
  const wanted = words(request?.keywords);
  if (wanted.length === 0) return [];
  const entries = new Map<string, FolderRecord>();
  for (const file of samples) {
    let folder = parentFolder(file.path);
    while (folder.startsWith(`${home}/`)) {
      const name = baseName(folder);
      if (wanted.every((w) => name.toLowerCase().includes(w))) {
        let entry = entries.get(folder);
        if (!entry) {
          entry = {
            path: folder,
            name,
            file_count: 0,
            size_bytes: 0,
            latest_modified: 0,
            source_root: file.source_root,
          };
          entries.set(folder, entry);
        }
        entry.file_count += 1;
        entry.size_bytes += file.size_bytes;
        entry.latest_modified = Math.max(entry.latest_modified ?? 0, file.modified_at ?? 0);
      }
      folder = parentFolder(folder);
    }
  }
  return [...entries.values()];
}

function normalizeAction(word: string | null | undefined): OrganizationAction['action_type'] {
  const w = (word ?? '').trim().toLowerCase();
  if (w === 'stash' || w === 'archive' || w === 'delete') return 'stash';
  if (w === 'rename') return 'rename';
  return 'move';
}

function cleanName(text: string): string {
  return text.replace(/["*/:<>?\\|]/g, '-').trim();
}

// The same checks and the same answer as the real executor, without touching anything:
// the history the pages read back afterwards holds the new entry.
function executeSuggestion(args: Record<string, unknown>): OrganizationAction {
  const suggestion = args.suggestion as CleanupSuggestion | undefined;
  const files = suggestion?.files ?? [];
  if (!suggestion || files.length === 0) throw 'This suggestion does not include any files.';
  const action = normalizeAction(suggestion.action);
  const at = Math.floor(Date.now() / 1000);
  const moved = files.map((file) => {
    const name = baseName(file.path);
    let target: string;
    if (action === 'stash') {
      target = `${dataFolder}/${stashFolderName}/${at}-${cleanName(suggestion.title)}/${name}`;
    } else if (action === 'rename') {
      const newName = cleanName(suggestion.suggested_name ?? '');
      if (newName === '') throw 'This rename suggestion does not include a new name.';
      target = `${parentFolder(file.path)}/${newName}`;
    } else {
      const folder = (suggestion.suggested_folder ?? '').trim();
      if (folder === '') throw 'This move suggestion does not include a target folder.';
      const base = folder.startsWith('/') ? folder : `${parentFolder(file.path)}/${folder}`;
      target = `${base}/${name}`;
    }
    return { original_path: file.path, new_path: target };
  });
  const remark = typeof args.remark === 'string' ? args.remark : null;
  const entry: OrganizationAction = {
    id: Math.max(0, ...history.map((h) => h.id)) + 1,
    action_type: action,
    title: suggestion.title,
    remark,
    created_at: at,
    reverted_at: null,
    files: moved,
  };
  history = [entry, ...history];
  return entry;
}

// As the back end lists it: the 30 newest entries, and every older one that can still be undone.
function listedHistory(): OrganizationAction[] {
  const newest = [...history].sort((a, b) => b.created_at - a.created_at || b.id - a.id);
  return newest.filter((h, i) => i < 30 || h.reverted_at === null);
}

function revertAction(args: Record<string, unknown>): OrganizationAction[] {
  const entry = history.find((h) => h.id === args.id);
  if (entry) {
    if (entry.reverted_at !== null) throw 'This action has already been reverted.';
    entry.reverted_at = Math.floor(Date.now() / 1000);
  }
  return listedHistory();
}

/** The commands the back end answers, in the order of its table; the demo has no others. */
export const backEndCommands: readonly string[] = [
  'search_files',
  'search_folders',
  'recent_files',
  'files_by_paths',
  'list_file_extensions',
  'list_folder_children',
  'dashboard_stats',
  'index_status',
  'reindex_now',
  'list_scan_roots',
  'add_scan_root',
  'remove_scan_root',
  'cleanup_suggestions',
  'execute_cleanup_suggestion',
  'list_organization_actions',
  'revert_organization_action',
  'find_duplicates',
  'ai_interpret_search',
  'ai_cleanup_suggestions',
  'suggested_folders',
  'open_file',
  'reveal_file',
  'mcp_command',
  'updates_enabled',
  'show_main_window',
  'hide_quick_window',
];

function answer(command: string, args: Record<string, unknown>): unknown {
  switch (command) {
    case 'list_scan_roots':
      return currentRoots;
    case 'add_scan_root': {
      const root = demoRoots.find((r) => r.path === args.path);
      if (root && !currentRoots.some((r) => r.id === root.id)) {
        currentRoots = [...currentRoots, { ...root }];
      }
      return currentRoots;
    }
    case 'remove_scan_root':
      currentRoots = currentRoots.filter((r) => r.id !== args.id);
      return currentRoots;
    case 'suggested_folders':
      return [...demoRoots.map((r) => r.path), `${home}/Pictures`].map((path): SuggestedFolder => ({
        path,
        name: baseName(path),
      }));
    case 'dashboard_stats':
      return {
        folder_count: currentRoots.length,
        file_count: currentRoots.length > 0 ? 18_432 : 0,
        latest_indexed_at: now - 600,
        total_size_bytes: 61_200_000_000,
      } satisfies DashboardStats;
    case 'mcp_command':
      return '/usr/bin/quillo';
    case 'recent_files': {
      const limit = typeof args.limit === 'number' ? args.limit : 8;
      return newestFirst(samples).slice(0, Math.max(0, limit));
    }
    case 'files_by_paths': {
      const paths = Array.isArray(args.paths) ? args.paths : [];
      return samples.filter((f) => paths.includes(f.path));
    }
    case 'index_status':
      return {
        indexing: currentRoots.length > 0 && query.has('indexing'),
        checked_files: 12_408,
        current_folder: currentRoots[0]?.path ?? null,
        last_completed_at: now - 600,
        errors: query.has('problems') ? demoProblems() : [],
      } satisfies IndexStatus;
    case 'search_files':
      return searchFiles(args.request as SearchRequest | undefined);
    case 'search_folders':
      return searchFolders(args.request as SearchRequest | undefined);
    case 'cleanup_suggestions':
      return suggestions;
    case 'find_duplicates':
      return duplicates;
    case 'list_organization_actions':
      return listedHistory();
    case 'execute_cleanup_suggestion':
      return executeSuggestion(args);
    case 'revert_organization_action':
      return revertAction(args);
    default:
      // The rest have nothing to show in a browser: AI, opening files, windows and updates.
      if (backEndCommands.includes(command)) return null;
      throw `Unknown command: ${command}`;
  }
}

/**
 * Answers one command the way the back end would, after 60 ms. Every answer is a fresh copy,
 * so a page that changes what it got cannot change the demo's data. Failures reject with the
 * back end's error text, as the shell does.
 */
export function demoInvoke(command: string, args: Record<string, unknown> = {}): Promise<unknown> {
  return new Promise((resolve, reject) => {
    setTimeout(() => {
      try {
        resolve(structuredClone(answer(command, args ?? {})));
      } catch (failure) {
        reject(failure);
      }
    }, 60);
  });
}
