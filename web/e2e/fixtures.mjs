// Sample records and fake-shell answers shared by the main window's and quick view's tests.
import assert from 'node:assert/strict';
import { after, before } from 'node:test';
import { fixedTime, startEnv } from './harness.mjs';

export const now = Math.floor(fixedTime.getTime() / 1000);
const DAY = 86_400;
const home = '/home/ana';

export const root = (id, path) => ({ id, path, added_at: now - 30 * DAY });
export const roots = [root(2, `${home}/Documents`), root(1, `${home}/Desktop`)];

export const status = (indexing = false, checked_files = 0) => ({
  indexing,
  checked_files,
  current_folder: indexing ? `${home}/Documents` : null,
  last_completed_at: now - 600,
  errors: [],
});

export const stats = (file_count = 1284, folder_count = 2) => ({
  folder_count,
  file_count,
  latest_indexed_at: now - 600,
  total_size_bytes: 4_812_000_000,
});

let nextId = 1;
/** A file record under a root, changed `ageDays` before the tests' "now". */
export function file(rel, { ageDays = 1, size = 120_000, rootPath = `${home}/Documents`, created = null } = {}) {
  const path = `${rootPath}/${rel}`;
  const name = rel.slice(rel.lastIndexOf('/') + 1);
  const dot = name.lastIndexOf('.');
  return {
    id: nextId++,
    path,
    name,
    extension: dot < 0 ? '' : name.slice(dot + 1).toLowerCase(),
    size_bytes: size,
    created_at: created ?? now - Math.round((ageDays + 3) * DAY),
    modified_at: ageDays === null ? null : now - Math.round(ageDays * DAY),
    indexed_at: now - 600,
    source_root: rootPath,
  };
}

export const files = {
  estimateC: file('Clients/Hillside/drainage-estimate-rev-c.xlsx', { ageDays: 0.05, size: 182_000 }),
  estimateB: file('Clients/Hillside/drainage-estimate-rev-b.xlsx', { ageDays: 5, size: 176_000 }),
  lease: file('lease-agreement-signed.pdf', { ageDays: 1, size: 1_240_000, rootPath: `${home}/Desktop` }),
  brief: file('Clients/project-brief-v3.docx', { ageDays: 2, size: 88_000 }),
  makefile: file('Code/tools/Makefile', { ageDays: null, size: 2_000, created: now - 20 * DAY }),
  taxes: file('Finance/taxes-2026.pdf', { ageDays: 3, size: 410_000 }),
};

export const folder = (rel, file_count, rootPath = `${home}/Documents`) => ({
  path: `${rootPath}/${rel}`,
  name: rel.slice(rel.lastIndexOf('/') + 1),
  file_count,
  size_bytes: 6_400_000,
  latest_modified: now - 3600,
  source_root: rootPath,
});

/** The answers of a main window with folders and an index; `extra` overrides any of them. */
export function mainAnswers(extra = {}) {
  return {
    list_scan_roots: { ok: roots },
    dashboard_stats: { ok: stats() },
    index_status: { ok: status() },
    recent_files: { ok: [files.estimateC, files.lease, files.brief] },
    files_by_paths: { ok: [] },
    search_files: { ok: [files.estimateC, files.estimateB] },
    search_folders: { ok: [] },
    open_file: { ok: null },
    reveal_file: { ok: null },
    ...extra,
  };
}

/** Local storage holding preferences (the user is past the first start unless told). */
export const prefsStorage = (prefs = {}) => ({
  'quillo-prefs-v1': JSON.stringify({ onboarded: true, favorites: [], recentQueries: [], savedSearches: [], ...prefs }),
});

/** The stored preferences of a page. */
export const storedPrefs = (page) => page.evaluate(() => JSON.parse(localStorage.getItem('quillo-prefs-v1') ?? 'null'));

/**
 * Keeps every page the environment opens; the returned check fails when any of them threw an
 * uncaught error.
 */
export function watchPageErrors(env) {
  const pages = [];
  const open = env.open.bind(env);
  env.open = async (...args) => {
    const page = await open(...args);
    pages.push(page);
    return page;
  };
  return () => pages.flatMap((page) => page.errors);
}

/**
 * The browser environment of one test file: started before its tests, closed after them, and
 * failing the file when any page it opened threw. Read `.env` inside the tests.
 */
export function fileEnv() {
  const shared = { env: undefined };
  let pageErrors;
  before(async () => {
    shared.env = await startEnv();
    pageErrors = watchPageErrors(shared.env);
  });
  after(async () => {
    const errors = pageErrors?.() ?? [];
    await shared.env?.close();
    assert.deepEqual(errors, [], 'no page threw');
  });
  return shared;
}
