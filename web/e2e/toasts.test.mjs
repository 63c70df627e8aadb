// Toasts on the gallery page, on a paused clock: the limit of three, the default timeout,
// sticky toasts, pausing under the pointer, actions, tones and priority.
import assert from 'node:assert/strict';
import { after, before, beforeEach, describe, it } from 'node:test';
import { shot, startEnv } from './harness.mjs';

let env;
let page;
before(async () => {
  env = await startEnv();
  page = await env.open('/gallery/', { clock: 'manual' });
  await page.getByTestId('state').waitFor();
});
after(async () => {
  await env?.close();
});

const add = (options) => page.evaluate((o) => window.__gallery.toast.add(o), options);
// The titles of the toasts on screen, from the top of the window down; a toast that has begun
// to leave no longer counts (its fade runs on the real clock).
const shownTitles = () =>
  page.locator('.orv-toast:not([data-ending-style]) .orv-toast-title').evaluateAll((els) =>
    els
      .filter((el) => el.checkVisibility())
      .sort((a, b) => a.getBoundingClientRect().top - b.getBoundingClientRect().top)
      .map((el) => el.textContent),
  );
// Closing fades out; the toast leaves the page once that has run.
const pass = (ms) => page.clock.runFor(ms);

beforeEach(async () => {
  await page.mouse.move(5, 5);
  await page.evaluate(() => {
    for (const button of document.querySelectorAll('.orv-toast .orv-overlay-close')) button.click();
  });
  await pass(1000);
  await page
    .locator('.orv-toast')
    .first()
    .waitFor({ state: 'detached' })
    .catch(() => {});
});

describe('toasts', () => {
  it('shows at most three, newest at the bottom, and brings back the hidden one', async () => {
    for (const title of ['First', 'Second', 'Third', 'Fourth']) await add({ title, timeout: 0 });
    await pass(50);
    assert.deepEqual(await shownTitles(), ['Second', 'Third', 'Fourth']);
    const boxes = await page
      .locator('.orv-toast:not([data-limited])')
      .evaluateAll((els) =>
        els.map((el) => [el.querySelector('.orv-toast-title').textContent, el.getBoundingClientRect().top]),
      );
    const top = Object.fromEntries(boxes);
    assert.ok(top.Second < top.Third && top.Third < top.Fourth, JSON.stringify(top));
    await shot(page, 'toasts-limit', { fullPage: false });

    await page.locator('.orv-toast', { hasText: 'Fourth' }).getByRole('button', { name: 'Dismiss' }).click();
    await pass(500);
    assert.deepEqual(await shownTitles(), ['First', 'Second', 'Third']);
  });

  it('closes itself after 5000 ms unless it has timeout 0', async () => {
    await add({ title: 'Path copied', tone: 'success' });
    await add({ title: 'Quillo 0.3.0 is available', tone: 'info', timeout: 0 });
    await pass(4900);
    assert.deepEqual(await shownTitles(), ['Path copied', 'Quillo 0.3.0 is available']);
    await pass(200);
    await pass(500);
    assert.deepEqual(await shownTitles(), ['Quillo 0.3.0 is available']);
    await pass(60_000);
    assert.deepEqual(await shownTitles(), ['Quillo 0.3.0 is available']);
  });

  it('honours its own timeout', async () => {
    await add({ title: 'Short', timeout: 1000 });
    await pass(900);
    assert.deepEqual(await shownTitles(), ['Short']);
    await pass(700);
    assert.deepEqual(await shownTitles(), []);
  });

  it('waits while the pointer is over the toasts', async () => {
    await add({ title: 'Folder added', description: "It's included from your next search.", tone: 'success' });
    await pass(50);
    await page.locator('.orv-toast').hover();
    await pass(8000);
    assert.deepEqual(await shownTitles(), ['Folder added']);
    await page.mouse.move(5, 5);
    await pass(5500);
    assert.deepEqual(await shownTitles(), []);
  });

  it('waits while the window is not focused', async () => {
    await add({ title: 'Undone', tone: 'success' });
    await pass(50);
    await page.evaluate(() => window.dispatchEvent(new FocusEvent('blur')));
    await pass(8000);
    assert.deepEqual(await shownTitles(), ['Undone']);
    await page.evaluate(() => window.dispatchEvent(new FocusEvent('focus')));
    await pass(5500);
    assert.deepEqual(await shownTitles(), []);
  });

  it('can be closed by its id', async () => {
    const id = await add({ title: 'Downloading the update…', timeout: 0 });
    await pass(50);
    await page.evaluate((i) => window.__gallery.toast.close(i), id);
    await pass(500);
    assert.deepEqual(await shownTitles(), []);
  });

  it('shows its description, tone and action; a failure is announced at once', async () => {
    await page.evaluate(() => {
      window.__acted = 0;
      window.__gallery.toast.add({
        title: 'Stashed 2 copies of IMG_4021.HEIC',
        description: '2 files changed. You can undo this in History.',
        tone: 'success',
        timeout: 0,
        action: { label: 'View history', onClick: () => (window.__acted += 1) },
      });
      window.__gallery.toast.add({
        title: "Couldn't open the file",
        description: '<b>not markup</b>: The file no longer exists.',
        tone: 'danger',
        timeout: 0,
      });
    });
    await pass(50);
    const tones = await page
      .locator('.orv-toast')
      .evaluateAll((els) => els.map((el) => [el.dataset.tone, el.getAttribute('role')]));
    assert.deepEqual(tones.sort(), [
      ['danger', 'alertdialog'],
      ['success', 'dialog'],
    ]);
    assert.equal(
      await page.locator('.orv-toast[data-tone=danger] .orv-toast-description').textContent(),
      '<b>not markup</b>: The file no longer exists.',
    );
    assert.equal(await page.locator('.orv-toast b').count(), 0);
    // Read out once, by the alert beside the list; the toast itself stays in reach of assistive
    // technology but out of the list's polite reading.
    assert.deepEqual(await page.getByRole('alert').allTextContents(), [
      "Couldn't open the file<b>not markup</b>: The file no longer exists.",
    ]);
    assert.deepEqual(
      await page
        .locator('.orv-toast[data-tone=danger]')
        .evaluate((el) => [el.getAttribute('aria-hidden'), el.getAttribute('aria-live')]),
      ['false', 'off'],
    );
    const border = await page
      .locator('.orv-toast[data-tone=success]')
      .evaluate((el) => getComputedStyle(el).borderLeftWidth);
    assert.equal(border, '4px');
    await shot(page, 'toasts-tones', { fullPage: false });
    await page.getByRole('button', { name: 'View history' }).click();
    assert.equal(await page.evaluate(() => window.__acted), 1);
  });

  it('throws no page error', () => {
    assert.deepEqual(page.errors, []);
  });
});
