// What the main window keeps while it is used: after every page, search, details sheet, drop-down
// and index event has come and gone many times, the page holds no more elements or listeners
// than after the first few rounds. Counted by the browser after a full garbage collection, so
// the figures do not depend on timing or machine load.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { emitEvent } from './harness.mjs';
import { fileEnv, files, mainAnswers, prefsStorage, status } from './fixtures.mjs';
import { shellWith } from './workspace-fixture.mjs';

const shared = fileEnv();

describe('a long session', () => {
  it('keeps no elements or listeners of what it showed before', async () => {
    const page = await shared.env.open('/', {
      storage: prefsStorage({ recentQueries: ['budget'] }),
      shell: { answers: { ...shellWith().answers, ...mainAnswers({ find_duplicates: { ok: [] } }) } },
    });
    const cdp = await page.context().newCDPSession(page);
    await page.locator('.kpi-grid').waitFor();
    const nav = async (label) => {
      await page.locator('.ws-nav').getByRole('button', { name: label, exact: true }).click();
      await page.locator('.ws-title', { hasText: label }).waitFor();
    };
    const round = async (i) => {
      for (const label of ['Clean up', 'History', 'Settings', 'Home']) await nav(label);
      await page.locator('.file-row').first().click();
      await page.locator('.file-sheet').waitFor();
      await page.keyboard.press('Escape');
      await page.locator('.orv-sheet').waitFor({ state: 'detached' });
      await nav('Search');
      await page.locator('#search-query').fill(`drainage ${i}`);
      await page.locator('.results .file-row').first().waitFor();
      await page.getByRole('combobox', { name: 'Changed' }).click();
      await page.getByRole('option', { name: 'Today', exact: true }).click();
      await page.getByRole('listbox').waitFor({ state: 'hidden' });
      for (let k = 0; k < 20; k++) await emitEvent(page, 'index-status', status(k % 2 === 0, k));
      await nav('Home');
      await page.locator('.ws-two .file-row', { hasText: files.estimateC.name }).waitFor();
    };
    const counters = async () => {
      await cdp.send('HeapProfiler.collectGarbage');
      await cdp.send('HeapProfiler.collectGarbage');
      const { nodes, jsEventListeners } = await cdp.send('Memory.getDOMCounters');
      return { nodes, listeners: jsEventListeners };
    };

    for (let i = 0; i < 3; i++) await round(i);
    const early = await counters();
    for (let i = 3; i < 15; i++) await round(i);
    const late = await counters();
    // Twelve more rounds may leave a few nodes of what is on screen at the moment, never a
    // round's worth (a page, a sheet or a result list is hundreds).
    assert.ok(late.nodes <= early.nodes + 20, `elements grew from ${early.nodes} to ${late.nodes}`);
    assert.ok(late.listeners <= early.listeners + 5, `listeners grew from ${early.listeners} to ${late.listeners}`);
  });
});
