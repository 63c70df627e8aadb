// The quick-search window beside the main one: it follows the colour mode the main window
// stores, and its edge keeps it apart from the windows behind it in either mode.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { computed, shot } from './harness.mjs';
import { fileEnv, files } from './fixtures.mjs';

const shared = fileEnv();

const quickShell = {
  label: 'quick',
  answers: { recent_files: { ok: [files.estimateC, files.lease, files.brief] }, hide_quick_window: { ok: null } },
};

const mode = (page) => page.evaluate(() => document.documentElement.getAttribute('data-mode'));
const waitMode = (page, value) =>
  page.waitForFunction((v) => document.documentElement.getAttribute('data-mode') === v, value, { timeout: 5000 });

describe('colour mode', () => {
  it('follows a switch stored by another page of the program, and re-reads it on focus', async () => {
    const page = await shared.env.open('/', {
      viewport: { width: 680, height: 440 },
      storage: { 'orv-mode': 'light' },
      shell: quickShell,
    });
    await page.getByText(files.estimateC.name).waitFor();
    assert.equal(await mode(page), 'light');

    // Another page of the same origin (the main window) stores a new mode: this one hears it.
    const main = await page.context().newPage();
    await main.goto(page.url());
    await main.evaluate(() => localStorage.setItem('orv-mode', 'dark'));
    await waitMode(page, 'dark');
    await main.evaluate(() => localStorage.setItem('orv-theme', 'amber'));
    await page.waitForFunction(() => document.documentElement.getAttribute('data-theme') === 'amber', null, {
      timeout: 5000,
    });
    await main.close();

    // A web view that missed the write (hidden when it happened) reads it when it is shown.
    await page.evaluate(() => localStorage.setItem('orv-mode', 'light'));
    assert.equal(await mode(page), 'dark', 'a page hears no storage event of its own');
    await page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await waitMode(page, 'light');
  });
});

describe('edge', () => {
  for (const colour of ['light', 'dark']) {
    it(`has a visible border in ${colour} mode, unlike its surface`, async () => {
      const page = await shared.env.open('/', {
        viewport: { width: 680, height: 440 },
        storage: { 'orv-mode': colour },
        shell: quickShell,
      });
      await page.getByText(files.estimateC.name).waitFor();
      assert.equal(await computed(page, '.quick', 'border-top-width'), '1px');
      assert.equal(await computed(page, '.quick', 'border-top-style'), 'solid');
      const edge = await computed(page, '.quick', 'border-top-color');
      const surface = await computed(page, '.quick', 'background-color');
      assert.notEqual(edge, surface);
      // The edge is lighter than the surface in dark mode and darker in light mode.
      const light = (c) =>
        c
          .match(/\d+/g)
          .slice(0, 3)
          .reduce((sum, n) => sum + Number(n), 0);
      if (colour === 'dark') assert.ok(light(edge) > light(surface) + 60, `${edge} on ${surface}`);
      else assert.ok(light(edge) < light(surface) - 60, `${edge} on ${surface}`);
      // The whole border lies inside the window.
      const box = await page.locator('.quick').boundingBox();
      assert.deepEqual([box.x, box.y, box.width, box.height], [0, 0, 680, 440]);
      await shot(page, `quick-window-${colour}`);
    });
  }
});
