// What the result lists show while answers arrive out of step with the typing: never the answer
// to an earlier query as if it were the box's, and "No matches" only once the box's own answer
// says so. A held answer stands for a slow back end.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { releaseHeld, shellCalls, waitForCalls } from './harness.mjs';
import { fileEnv, files, mainAnswers, prefsStorage } from './fixtures.mjs';

const shared = fileEnv();

// Every row name the list ever showed while the box read a given text, recorded by the page.
const recordRows = (page, rowSelector, boxSelector) =>
  page.evaluate(
    ([rows, box]) => {
      window.__seen = [];
      const look = () => {
        const typed = document.querySelector(box)?.value ?? '';
        for (const row of document.querySelectorAll(rows)) window.__seen.push({ typed, name: row.textContent });
      };
      new MutationObserver(look).observe(document.body, { subtree: true, childList: true, characterData: true });
      look();
    },
    [rowSelector, boxSelector],
  );
const seenRows = (page) => page.evaluate(() => window.__seen);

const archives = [files.taxes, files.lease];

describe('Search', () => {
  async function searchPage(answers) {
    const page = await shared.env.open('/', {
      storage: prefsStorage(),
      shell: { answers: mainAnswers(answers) },
      clock: 'manual',
    });
    await page.clock.runFor(1);
    await page.locator('.ws-nav').getByRole('button', { name: 'Search' }).click();
    await page.locator('#search-query').waitFor();
    return page;
  }
  const box = (page) => page.locator('#search-query');
  const rows = '.results .file-row strong';

  it('an answer for "z" that comes while "zz" waits its turn is never shown under "zz"', async () => {
    const page = await searchPage({ search_files: [{ hold: true }, { ok: [] }], search_folders: { ok: [] } });
    await box(page).pressSequentially('z');
    await page.clock.runFor(180);
    await waitForCalls(page, 'search_files', 1);
    await recordRows(page, rows, '#search-query');
    await box(page).pressSequentially('z');
    // The slow answer for "z" arrives inside the typing pause of "zz".
    assert.equal(await releaseHeld(page, 'search_files', { ok: archives }), 1);
    await page.clock.runFor(180);
    await waitForCalls(page, 'search_files', 2);
    await page.locator('.orv-empty-title', { hasText: 'No matches' }).waitFor();
    assert.equal(await box(page).inputValue(), 'zz');
    assert.deepEqual(
      (await shellCalls(page, 'search_files')).map((c) => c.args.request.keywords),
      ['z', 'zz'],
    );
    assert.deepEqual(await seenRows(page), [], 'no row of the answer for "z" showed');
  });

  it('while a newer query runs the list says so, and "No matches" waits for its own answer', async () => {
    const page = await searchPage({
      search_files: [{ ok: [] }, { hold: true }, { err: 'database is locked' }],
      search_folders: { ok: [] },
    });
    await box(page).pressSequentially('zz');
    await page.clock.runFor(180);
    await page.locator('.orv-empty-title', { hasText: 'No matches' }).waitFor();

    await box(page).pressSequentially('q');
    await page.getByRole('status').filter({ hasText: 'Searching for “zzq”…' }).waitFor();
    assert.equal(await page.locator('.orv-empty-title', { hasText: 'No matches' }).count(), 0, 'no stale "No matches"');
    await page.clock.runFor(180);
    await waitForCalls(page, 'search_files', 2);
    // Still running: the page still says so.
    assert.equal(await page.locator('.orv-empty-title', { hasText: 'No matches' }).count(), 0);
    await releaseHeld(page, 'search_files', { ok: archives });
    await page.locator(rows).first().waitFor();
    assert.deepEqual(
      await page.locator(rows).allInnerTexts(),
      archives.map((f) => f.name),
    );
    assert.equal(await page.locator('.results-note').count(), 0);
    assert.equal(await page.locator('.results.stale').count(), 0);

    // Typing on dims the rows and names the query that runs; the newer search then fails, and
    // the rows left on screen are named by the query they answer.
    await box(page).pressSequentially('x');
    await page.locator('.results.stale').first().waitFor();
    assert.equal(await page.locator('.results-note').innerText(), 'Searching for “zzqx”…');
    await page.clock.runFor(180);
    await page.locator('.orv-toast', { hasText: "Search didn't finish" }).waitFor();
    await page.locator('.results-note', { hasText: 'Showing results for “zzq”.' }).waitFor();
    assert.equal(await page.locator('.results.stale').count(), 0);
  });
});

describe('quick view', () => {
  async function quick(answers) {
    const page = await shared.env.open('/', {
      viewport: { width: 680, height: 440 },
      clock: 'manual',
      shell: {
        label: 'quick',
        answers: {
          recent_files: { ok: [files.estimateC, files.brief] },
          open_file: { ok: null },
          reveal_file: { ok: null },
          hide_quick_window: { ok: null },
          ...answers,
        },
      },
    });
    await page.locator('.quick').waitFor();
    await page.clock.runFor(1);
    await page.getByText(files.estimateC.name).waitFor();
    return page;
  }
  const box = (page) => page.getByRole('combobox', { name: 'Search your files' });
  const label = (page) => page.locator('.quick-label').innerText();
  const rows = '#quick-results [role="option"] strong';

  it('an answer for "z" that comes after "zz" was typed never shows; the list says it is searching', async () => {
    const page = await quick({ search_files: [{ hold: true }, { ok: [] }] });
    await box(page).pressSequentially('z');
    await page.clock.runFor(120);
    await waitForCalls(page, 'search_files', 1);
    await box(page).pressSequentially('z');
    // The recent files still stand, dimmed, under a label that says a search runs.
    assert.equal(await label(page), 'SEARCHING…');
    assert.equal(await page.locator('#quick-results').getAttribute('aria-busy'), 'true');
    assert.equal(await page.locator('#quick-results.stale').count(), 1);
    await recordRows(page, rows, '.quick-input input');
    await releaseHeld(page, 'search_files', { ok: archives });
    await page.clock.runFor(120);
    await waitForCalls(page, 'search_files', 2);
    await page.locator('.quick-empty').waitFor();
    assert.equal(await label(page), 'BEST MATCHES');
    assert.ok(
      (await seenRows(page)).every((row) => !archives.some((f) => row.name.includes(f.name))),
      'no row of the answer for "z" showed',
    );
  });

  it('"No matches" goes as soon as the query changes, until the new answer is in', async () => {
    const page = await quick({ search_files: [{ ok: [] }, { hold: true }] });
    await box(page).pressSequentially('zz');
    await page.clock.runFor(120);
    await page.locator('.quick-empty').waitFor();
    await box(page).pressSequentially('q');
    await page.locator('.quick-label', { hasText: 'Searching…' }).waitFor();
    assert.equal(await page.locator('.quick-empty').count(), 0);
    await page.clock.runFor(120);
    await waitForCalls(page, 'search_files', 2);
    assert.equal(await page.locator('.quick-empty').count(), 0);
    await releaseHeld(page, 'search_files', { ok: [files.taxes] });
    await page.locator(rows, { hasText: files.taxes.name }).waitFor();
    assert.equal(await label(page), 'BEST MATCHES');
  });

  it('Enter before the answer opens the best match of the typed words, not a row of the old list', async () => {
    const page = await quick({ search_files: [{ hold: true }] });
    await box(page).pressSequentially('tax');
    await box(page).press('Enter');
    await page.clock.runFor(120);
    await waitForCalls(page, 'search_files', 1);
    assert.deepEqual(await shellCalls(page, 'open_file'), [], 'nothing opened before the answer');
    await releaseHeld(page, 'search_files', { ok: [files.taxes, files.brief] });
    const [call] = await waitForCalls(page, 'open_file', 1);
    assert.deepEqual(call.args, { path: files.taxes.path });
    await waitForCalls(page, 'hide_quick_window', 1);

    // An Enter still waiting when the window hides opens nothing once it shows again.
    await box(page).pressSequentially('lea');
    await box(page).press('Enter');
    await page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await page.clock.runFor(1);
    await waitForCalls(page, 'recent_files', 2);
    await page.locator('.quick-label', { hasText: 'Recently changed' }).waitFor();
    assert.equal((await shellCalls(page, 'open_file')).length, 1);
  });

  it('rows left by a failed search are named by their own query', async () => {
    const page = await quick({ search_files: [{ ok: [files.taxes] }, { err: 'database is locked' }] });
    await box(page).pressSequentially('tax');
    await page.clock.runFor(120);
    await page.locator(rows, { hasText: files.taxes.name }).waitFor();
    await box(page).pressSequentially('es');
    await page.clock.runFor(120);
    await page.locator('.quick-label', { hasText: 'Matches for “tax”' }).waitFor();
    assert.equal(await page.locator('#quick-results.stale').count(), 1);
    assert.equal(await page.locator('.orv-toast').count(), 0);
  });
});
