// axe-core over every page and state of both windows, light and dark, narrow and wide: no
// violation of any impact, best-practice rules included.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { axeViolations, describeViolations } from './axe.mjs';
import { releaseHeld, setAnswer } from './harness.mjs';
import { fileEnv, file, files, folder, mainAnswers, prefsStorage, root, roots, stats, status } from './fixtures.mjs';
import { goTo } from './workspace-fixture.mjs';

const shared = fileEnv();

// One file of every kind and one of none, so that every badge colour is measured.
const everyKind = [
  files.estimateC,
  files.lease,
  files.brief,
  file('Clients/Hillside/site-visit.pptx', { ageDays: 2 }),
  file('Clients/Hillside/site-photo.jpeg', { ageDays: 3 }),
  file('Clients/Hillside/walkthrough.mp4', { ageDays: 4 }),
  file('Clients/Hillside/call-notes.m4a', { ageDays: 6 }),
  file('Clients/Hillside/drawings.zip', { ageDays: 9 }),
  file('Clients/Hillside/site-plan.dwg', { ageDays: 12 }),
  file('Code/tools/build.json', { ageDays: 20 }),
  files.makefile,
];

const saved = {
  id: '1765000000000',
  name: 'Hillside drawings',
  request: { keywords: 'hillside', extensions: [], folder_path: '', rough_time: '', limit: 150 },
  kinds: [],
};

const dupFile = (rel, ageDays) => file(rel, { ageDays, size: 2_400_000 });
const duplicates = [
  {
    id: 'd1',
    size_bytes: 2_400_000,
    wasted_bytes: 2_400_000,
    files: [dupFile('site-photo.jpeg', 2), dupFile('Old/site-photo.jpeg', 30)],
  },
];
const suggestion = (id, action, title, list, more = {}) => ({
  id,
  kind: 'Similar files',
  action,
  title,
  reason: `Why ${title.toLowerCase()}.`,
  suggested_name: null,
  suggested_folder: null,
  warning: null,
  files: list,
  ...more,
});
const ruleSuggestions = [
  suggestion('stale', 'stash', 'Review older files', [files.taxes, files.brief]),
  suggestion('move', 'move', 'Review large files', [files.lease], { suggested_folder: '/home/ana/Documents/Archive' }),
];
const aiSuggestions = [
  suggestion('ai-rename', 'rename', 'Rename the scan', [files.lease], { suggested_name: 'lease-2026.pdf' }),
  suggestion('ai-move', 'move', 'Gather the Hillside files', [files.estimateB], {
    suggested_folder: '/home/ana/Documents/Hillside',
  }),
];
const history = [
  {
    id: 2,
    action_type: 'stash',
    title: 'Stashed 1 copy of site-photo.jpeg',
    remark: 'Exact duplicates',
    created_at: stats().latest_indexed_at,
    reverted_at: null,
    files: [
      {
        original_path: '/home/ana/Documents/Old/site-photo.jpeg',
        new_path: '/home/ana/.local/share/quillo/Quillo Stash/2/site-photo.jpeg',
      },
    ],
  },
  {
    id: 1,
    action_type: 'move',
    title: 'Moved screenshots',
    remark: null,
    created_at: stats().latest_indexed_at - 86_400,
    reverted_at: stats().latest_indexed_at - 3600,
    files: [{ original_path: '/home/ana/Desktop/s.png', new_path: '/home/ana/Pictures/s.png' }],
  },
];

const answers = (extra = {}) =>
  mainAnswers({
    recent_files: { ok: everyKind.slice(0, 8) },
    files_by_paths: { ok: [files.lease, files.taxes] },
    search_files: { ok: everyKind },
    search_folders: { ok: [folder('Clients/Hillside', 14), folder('Clients/Hillside/Photos', 3)] },
    ai_interpret_search: { ok: { keywords: 'drainage estimate', extensions: ['xlsx'], rough_time: 'last week' } },
    suggested_folders: {
      ok: [
        { path: '/home/ana/Documents', name: 'Documents' },
        { path: '/home/ana/Pictures', name: 'Pictures' },
      ],
    },
    updates_enabled: { ok: false },
    'plugin:app|version': { ok: '0.2.1' },
    mcp_command: { ok: '/usr/bin/quillo' },
    cleanup_suggestions: { ok: ruleSuggestions },
    ai_cleanup_suggestions: { ok: aiSuggestions },
    find_duplicates: { ok: duplicates },
    list_organization_actions: { ok: history },
    ...extra,
  });

const prefs = prefsStorage({
  favorites: [files.lease.path, files.taxes.path],
  recentQueries: ['lease', 'drainage'],
  savedSearches: [saved],
});

function mainWindow(view, extra, storage = prefs) {
  return shared.env.open('/', { ...view, storage, shell: { answers: answers(extra) } });
}

async function searchFor(page, words) {
  await page.locator('.ws-nav').getByRole('button', { name: 'Search' }).click();
  await page.locator('#search-query').fill(words);
  await page.locator('#search-query').press('Enter');
}

// Each state: how to reach it, given the viewport and colour scheme; widths, when it exists at
// some widths only.
const states = [
  {
    name: 'first start',
    async reach(view) {
      const page = await mainWindow(view, { list_scan_roots: { ok: [] }, dashboard_stats: { ok: stats(0, 0) } }, {});
      await page.getByRole('checkbox', { name: 'Documents' }).waitFor();
      return page;
    },
  },
  {
    name: 'Home',
    async reach(view) {
      const page = await mainWindow(view);
      await page.locator('.ws-two .file-row').nth(9).waitFor();
      return page;
    },
  },
  {
    name: 'Home with nothing indexed',
    async reach(view) {
      const page = await mainWindow(view, {
        recent_files: { ok: [] },
        files_by_paths: { ok: [] },
        dashboard_stats: { ok: stats(0, 1) },
      });
      await page.getByText('Nothing indexed yet').waitFor();
      return page;
    },
  },
  {
    name: 'Search before any search',
    async reach(view) {
      const page = await mainWindow(view);
      await page.locator('.ws-nav').getByRole('button', { name: 'Search' }).click();
      await page.getByRole('heading', { name: 'Tips' }).waitFor();
      return page;
    },
  },
  {
    name: 'Search while it looks',
    async reach(view) {
      const page = await mainWindow(view, { search_files: { hold: true }, search_folders: { hold: true } });
      await searchFor(page, 'drainage');
      await page.getByRole('status').filter({ hasText: 'Looking through your folders' }).waitFor();
      return page;
    },
  },
  {
    name: 'Search with results',
    async reach(view) {
      const page = await mainWindow(view);
      await searchFor(page, 'drainage estimate from last week');
      await page
        .locator('.results .file-row')
        .nth(everyKind.length + 1)
        .waitFor();
      await page.getByText('Words: drainage estimate').waitFor();
      return page;
    },
  },
  {
    name: 'Search with no match',
    async reach(view) {
      const page = await mainWindow(view, { search_files: { ok: [] }, search_folders: { ok: [] } });
      await page.locator('.ws-nav').getByRole('button', { name: 'Search' }).click();
      await page.locator('.filter-bar').getByRole('button', { name: 'PDFs', exact: true }).click();
      await page.getByRole('heading', { name: 'No matches' }).or(page.getByText('No matches')).first().waitFor();
      return page;
    },
  },
  {
    name: 'Search with a later search running',
    async reach(view) {
      const page = await mainWindow(view);
      await searchFor(page, 'drainage');
      await page.locator('.results .file-row').first().waitFor();
      await setAnswer(page, 'search_files', { hold: true });
      await page.locator('#search-query').fill('drainage estimate');
      await page.locator('#search-query').press('Enter');
      await page.waitForFunction(() => window.__fakeShell.heldCount('search_files') > 0);
      return page;
    },
    after: (page) => releaseHeld(page, 'search_files', { ok: [] }),
  },
  {
    name: 'file details',
    async reach(view) {
      const page = await mainWindow(view);
      await searchFor(page, 'drainage');
      await page.getByRole('grid', { name: 'Files' }).getByRole('row').first().locator('.file-row-text').click();
      await page.getByRole('dialog').waitFor();
      await page.waitForFunction(() => !document.querySelector('[data-starting-style]'));
      return page;
    },
  },
  {
    name: 'a toast over the results',
    async reach(view) {
      const page = await mainWindow(view);
      await searchFor(page, 'drainage');
      await page.getByRole('button', { name: 'Save search' }).click();
      await page.locator('.orv-toast').waitFor();
      return page;
    },
  },
  {
    // A failure's toast is announced at once, and stays in the tab order and in reach of
    // assistive technology while it shows.
    name: 'a failure toast over the results',
    async reach(view) {
      const page = await mainWindow(view);
      await searchFor(page, 'drainage');
      await page.locator('.results .file-row').first().waitFor();
      await setAnswer(page, 'search_files', { err: 'database is locked' });
      await page.locator('#search-query').press('Enter');
      await page.locator('.orv-toast[data-tone=danger]').waitFor();
      return page;
    },
  },
  {
    name: 'the menu drawer',
    widths: [600],
    async reach(view) {
      const page = await mainWindow(view);
      await page.setViewportSize({ width: 600, height: 900 });
      await page.getByRole('button', { name: 'Open menu' }).click();
      await page.locator('.ws.menu-open').waitFor();
      return page;
    },
  },
  {
    name: 'the stash confirmation',
    async reach(view) {
      const page = await mainWindow(view);
      await goTo(page, 'Clean up');
      await page.getByRole('button', { name: 'Stash them' }).click();
      await page.getByRole('dialog', { name: 'Move these files to the stash?' }).waitFor();
      await page.waitForFunction(() => !document.querySelector('[data-starting-style]'));
      return page;
    },
  },
  {
    name: 'Clean up',
    async reach(view) {
      const page = await mainWindow(view);
      await goTo(page, 'Clean up');
      await page.getByRole('heading', { name: 'Review large files' }).waitFor();
      await page.getByRole('button', { name: 'Find duplicates' }).click();
      await page.getByRole('button', { name: 'Get suggestions' }).click();
      await page.getByRole('heading', { name: 'Gather the Hillside files' }).waitFor();
      await page.locator('.dup-group').first().waitFor();
      return page;
    },
  },
  {
    name: 'History',
    async reach(view) {
      const page = await mainWindow(view);
      await goTo(page, 'History');
      await page.locator('article.history-item').nth(1).waitFor();
      return page;
    },
  },
  {
    name: 'Settings',
    async reach(view) {
      const page = await mainWindow(view);
      await goTo(page, 'Settings');
      await page.getByText('/usr/bin/quillo').first().waitFor();
      return page;
    },
  },
  {
    name: 'Settings with a direction control in a folder name, and a toast naming it',
    async reach(view) {
      const spoofed = root(3, '/home/ana/Clients_\u202etxt.exe');
      // The fake keeps the folder listed, so the sidebar and the list still show it.
      const listed = { ok: [spoofed, ...roots] };
      const page = await mainWindow(view, { list_scan_roots: listed, remove_scan_root: listed });
      await goTo(page, 'Settings');
      await page.getByRole('button', { name: 'Stop searching Clients_⟨U+202E⟩txt.exe' }).click();
      await page.locator('.orv-toast', { hasText: '⟨U+202E⟩' }).waitFor();
      await page.locator('.ws-folders bdi', { hasText: '⟨U+202E⟩' }).waitFor();
      return page;
    },
  },
  {
    name: 'Settings with index problems',
    async reach(view) {
      const errors = [
        'Folder not found: /home/ana/Projects',
        "1204 folders are not watched live and are read again every 10 s: the system's limit of watched folders (8192) is reached; raise fs.inotify.max_user_watches to watch more",
      ];
      const page = await mainWindow(view, { index_status: { ok: { ...status(), errors } } });
      await page.locator('.ws-user').getByRole('button', { name: 'Up to date · 2 problems' }).click();
      await page.locator('#index-problems .problem-list li').nth(1).waitFor();
      return page;
    },
  },
  {
    name: 'quick view',
    async reach(view) {
      const page = await quickWindow(view);
      await page.locator('#quick-results [role="option"]').nth(2).waitFor();
      return page;
    },
  },
  {
    name: 'quick view while a newer search runs',
    async reach(view) {
      const page = await quickWindow(view);
      const box = page.getByRole('combobox', { name: 'Search your files' });
      await box.fill('drain');
      await page.locator('#quick-results [role="option"]').nth(2).waitFor();
      await page.locator('.quick-label', { hasText: /best matches/i }).waitFor();
      await setAnswer(page, 'search_files', { hold: true });
      await box.pressSequentially('x');
      await page.locator('#quick-results.stale').waitFor();
      return page;
    },
    after: (page) => releaseHeld(page, 'search_files', { ok: [] }),
  },
  {
    name: 'quick view with no match',
    async reach(view) {
      const page = await quickWindow(view, { search_files: { ok: [] } });
      await page.getByRole('combobox', { name: 'Search your files' }).fill('zz');
      await page.getByText('No matches').waitFor();
      return page;
    },
  },
];

function quickWindow(view, extra = {}) {
  return shared.env.open('/', {
    ...view,
    viewport: { width: Math.min(view.viewport.width, 680), height: 440 },
    shell: {
      label: 'quick',
      answers: { recent_files: { ok: everyKind.slice(0, 8) }, search_files: { ok: everyKind.slice(0, 8) }, ...extra },
    },
  });
}

// Reached in a wide light window; each state is then looked at in both modes and both widths.
const views = [];
for (const width of [1440, 600]) {
  for (const colorScheme of ['light', 'dark']) views.push({ colorScheme, width });
}

async function showAs(page, { colorScheme, width }) {
  await page.emulateMedia({ colorScheme });
  await page.setViewportSize({ width, height: 900 });
  // Colours and layout may still be moving through a transition.
  await page.waitForFunction(
    (scheme) =>
      matchMedia(`(prefers-color-scheme: ${scheme})`).matches &&
      document.getAnimations().every((a) => a.playState !== 'running'),
    colorScheme,
  );
}

describe('axe finds no fault', () => {
  for (const state of states) {
    it(state.name, async () => {
      const page = await state.reach({ colorScheme: 'light', viewport: { width: 1440, height: 900 } });
      const report = [];
      for (const view of views.filter((v) => !state.widths || state.widths.includes(v.width))) {
        await showAs(page, view);
        const found = await axeViolations(page);
        if (found.length > 0) report.push(`${view.colorScheme}, ${view.width} px:\n${describeViolations(found)}`);
      }
      await state.after?.(page);
      await page.context().close();
      assert.equal(report.join('\n'), '', `violations in ${state.name}`);
    });
  }
});
