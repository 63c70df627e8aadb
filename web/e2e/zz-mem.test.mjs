import { after, before, it } from 'node:test';
import { emitEvent, startEnv } from './harness.mjs';
import { files, mainAnswers, prefsStorage } from './fixtures.mjs';
let env;
before(async () => { env = await startEnv(); });
after(async () => { await env.close(); });
const extra = { suggested_folders: { ok: [] }, updates_enabled: { ok: false }, 'plugin:app|version': { ok: '0.2.1' }, mcp_command: { ok: '/usr/bin/quillo' }, cleanup_suggestions: { ok: [] }, list_organization_actions: { ok: [] }, find_duplicates: { ok: [] } };
it('mem', async () => {
  const page = await env.open('/', { storage: prefsStorage(), shell: { answers: mainAnswers(extra) } });
  const cdp = await page.context().newCDPSession(page);
  await page.locator('.kpi-grid').waitFor();
  const measure = async (tag) => {
    await cdp.send('HeapProfiler.collectGarbage');
    await cdp.send('HeapProfiler.collectGarbage');
    const c = await cdp.send('Memory.getDOMCounters');
    const h = await cdp.send('Runtime.getHeapUsage');
    console.log(tag, JSON.stringify(c), Math.round(h.usedSize / 1024));
  };
  const nav = (l) => page.locator('.ws-nav').getByRole('button', { name: l, exact: true }).click();
  const round = async () => {
    for (const l of ['Search', 'Clean up', 'History', 'Settings', 'Home']) { await nav(l); await page.waitForTimeout(30); }
    await nav('Search');
    await page.locator('#search-query').fill('drain');
    await page.locator('.results .file-row').first().waitFor();
    await page.locator('.results .file-row').first().click();
    await page.locator('.file-sheet').waitFor();
    await page.keyboard.press('Escape');
    await page.locator('.file-sheet').waitFor({ state: 'detached' });
    await page.getByRole('combobox', { name: 'Changed' }).click();
    await page.getByRole('option', { name: 'Today', exact: true }).click();
    await emitEvent(page, 'index-status', { indexing: true, checked_files: 5, current_folder: null, last_completed_at: null, errors: [] });
    await nav('Home');
  };
  const suspects = {
    status: async () => { for (let i = 0; i < 200; i++) await emitEvent(page, 'index-status', { indexing: i % 2 === 0, checked_files: i, current_folder: '/x/' + i, last_completed_at: null, errors: [] }); },
    updated: async () => { for (let i = 0; i < 5; i++) { await emitEvent(page, 'index-updated'); await page.waitForTimeout(1100); } },
    nav: async () => { for (let i = 0; i < 10; i++) for (const l of ['Search', 'Clean up', 'History', 'Settings', 'Home']) await nav(l); },
    sheet: async () => { for (let i = 0; i < 10; i++) { await page.locator('.file-row').first().click(); await page.locator('.file-sheet').waitFor(); await page.keyboard.press('Escape'); await page.locator('.file-sheet').waitFor({ state: 'detached' }); } },
    toast: async () => { for (let i = 0; i < 10; i++) { await page.locator('.ws-kpi').first().click(); await page.evaluate(() => navigator.clipboard); await page.locator('.file-row').first().click(); await page.getByRole('button', { name: 'Copy path' }).click(); await page.keyboard.press('Escape'); await page.locator('.file-sheet').waitFor({ state: 'detached' }); } },
    select: async () => { await nav('Search'); for (let i = 0; i < 10; i++) { await page.getByRole('combobox', { name: 'Folder' }).click(); await page.keyboard.press('Escape'); } await nav('Home'); },
  };
  for (const name of ['nav', 'sheet', 'select', 'toast']) {
    await suspects[name](); await suspects[name](); await measure(name + ' 2');
    for (let k = 0; k < 4; k++) await suspects[name]();
    await measure(name + ' 6');
    for (let k = 0; k < 4; k++) await suspects[name]();
    await measure(name + ' 10');
  }
});
