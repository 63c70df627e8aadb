// What the clean-up, history and settings tests share: a fake shell that answers everything
// the frame and Home ask for, the way to a page through the sidebar, and the toasts on screen.

export const roots = [
  { id: 2, path: '/home/ana/Projects', added_at: 1765800000 },
  { id: 1, path: '/home/ana/Documents', added_at: 1765000000 },
];

export const fileRecord = (id, path, size_bytes, modified_at, source_root = '/home/ana/Documents') => ({
  id,
  path,
  name: path.slice(path.lastIndexOf('/') + 1),
  extension: path.includes('.') ? path.slice(path.lastIndexOf('.') + 1).toLowerCase() : '',
  size_bytes,
  created_at: modified_at - 3 * 86400,
  modified_at,
  indexed_at: 1765900000,
  source_root,
});

/** Answers for the frame, Home and the update check; `answers` adds to or replaces them. */
export function shellWith(answers = {}) {
  return {
    answers: {
      list_scan_roots: { ok: roots },
      dashboard_stats: {
        ok: { folder_count: 2, file_count: 1204, latest_indexed_at: 1765900000, total_size_bytes: 9e9 },
      },
      index_status: {
        ok: { indexing: false, checked_files: 0, current_folder: null, last_completed_at: 1765900000, errors: [] },
      },
      recent_files: { ok: [] },
      files_by_paths: { ok: [] },
      suggested_folders: { ok: [] },
      updates_enabled: { ok: false },
      'plugin:app|version': { ok: '0.2.1' },
      mcp_command: { ok: '/usr/bin/quillo' },
      cleanup_suggestions: { ok: [] },
      list_organization_actions: { ok: [] },
      ...answers,
    },
  };
}

/** Local storage of a user who finished the first start. */
export const onboarded = { 'quillo-prefs-v1': JSON.stringify({ onboarded: true }) };

/** Opens a page of the main window through its sidebar. */
export async function goTo(page, label) {
  await page.getByRole('complementary', { name: 'Main' }).getByRole('button', { name: label, exact: true }).click();
  await page.getByRole('heading', { level: 2, name: label === 'Clean up' ? 'Clean up' : label }).waitFor();
}

/** The toasts on screen, top down, as { title, description }. */
export const toasts = (page) =>
  page.locator('.orv-toast:not([data-ending-style])').evaluateAll((els) =>
    els
      .filter((el) => el.checkVisibility())
      .sort((a, b) => a.getBoundingClientRect().top - b.getBoundingClientRect().top)
      .map((el) => ({
        title: el.querySelector('.orv-toast-title')?.textContent ?? '',
        description: el.querySelector('.orv-toast-description')?.textContent ?? '',
      })),
  );

/** Waits for a toast with that title and yields its locator. */
export async function toastTitled(page, title) {
  const toast = page.locator('.orv-toast', { has: page.locator('.orv-toast-title', { hasText: title }) });
  await toast.first().waitFor();
  return toast.first();
}
