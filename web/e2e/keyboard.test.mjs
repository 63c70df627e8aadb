// The result lists by keyboard alone: one Tab stop per list, the arrows between rows and into a
// row's buttons, Enter and Space on a row, and where the focus goes after a search is handed
// to the Search page from the top bar or Home.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { shellCalls, shot, waitForCalls } from './harness.mjs';
import { fileEnv, files, folder, mainAnswers, prefsStorage } from './fixtures.mjs';

const shared = fileEnv();

const found = [files.estimateC, files.estimateB, files.brief, files.taxes];
const folders = [folder('Clients/Hillside', 14), folder('Clients/Hillside/Photos', 3)];

function mainWindow({ answers = {}, prefs = {}, viewport } = {}) {
  return shared.env.open('/', {
    viewport,
    storage: prefsStorage(prefs),
    shell: { answers: mainAnswers({ search_files: { ok: found }, ...answers }) },
  });
}

/** Searches from the Search page's own box and waits for the file rows. */
async function searched(page, words = 'drainage') {
  await page.locator('.ws-nav').getByRole('button', { name: 'Search' }).click();
  await page.locator('#search-query').fill(words);
  await page.locator('#search-query').press('Enter');
  await page.getByRole('grid', { name: 'Files' }).getByRole('row').first().waitFor();
}

/** What has the focus, in words: "row <file name>", "button <name> in <file name>", or the element. */
const focused = (page) =>
  page.evaluate(() => {
    const el = document.activeElement;
    if (!el || el === document.body) return 'body';
    const row = el.closest('[role="row"]');
    const name = row?.querySelector('strong')?.textContent;
    if (el === row) return `row ${name}`;
    if (row) return `button ${el.getAttribute('aria-label') ?? el.textContent} in ${name}`;
    return el.id ? `#${el.id}` : `${el.tagName.toLowerCase()} ${el.getAttribute('aria-label') ?? el.textContent}`;
  });

/** The elements inside a list that Tab can reach. */
const tabStops = (list) =>
  list.evaluate((el) =>
    [...el.querySelectorAll('button, [tabindex], a[href], input')]
      .filter((e) => e.tabIndex >= 0 && !e.disabled)
      .map((e) => e.querySelector('strong')?.textContent ?? e.textContent),
  );

async function press(page, ...keys) {
  for (const key of keys) await page.keyboard.press(key);
}

describe('the result list', () => {
  it('is one Tab stop that the arrows, Home and End move through', async () => {
    const page = await mainWindow();
    await searched(page);
    const list = page.getByRole('grid', { name: 'Files' });
    assert.deepEqual(await tabStops(list), [files.estimateC.name]);

    await page.locator('#search-query').focus();
    await press(page, 'ArrowDown');
    assert.equal(await focused(page), `row ${files.estimateC.name}`);
    const moves = [
      ['ArrowDown', files.estimateB.name],
      ['ArrowDown', files.brief.name],
      ['End', files.taxes.name],
      ['ArrowDown', files.taxes.name],
      ['ArrowUp', files.brief.name],
      ['Home', files.estimateC.name],
      ['ArrowUp', files.estimateC.name],
      ['ArrowDown', files.estimateB.name],
    ];
    for (const [key, name] of moves) {
      await press(page, key);
      assert.equal(await focused(page), `row ${name}`, `after ${key}`);
    }
    // The row last moved to is the list's Tab stop: leaving and coming back lands on it.
    assert.deepEqual(await tabStops(list), [files.estimateB.name]);
    await press(page, 'Tab');
    assert.doesNotMatch(await focused(page), /^(row|button) /, 'Tab leaves the list');
    await press(page, 'Shift+Tab');
    assert.equal(await focused(page), `row ${files.estimateB.name}`);
    await shot(page, 'result-list-keys');
    await page.emulateMedia({ colorScheme: 'dark' });
    await page.waitForFunction(() => matchMedia('(prefers-color-scheme: dark)').matches);
    await shot(page, 'result-list-keys-dark');
  });

  it("reaches a row's buttons with ArrowRight and ArrowLeft, and each key acts where the focus is", async () => {
    const page = await mainWindow();
    await searched(page);
    const row = page.getByRole('grid', { name: 'Files' }).getByRole('row').nth(1);
    await row.focus();
    const walk = [
      ['ArrowLeft', `row ${files.estimateB.name}`],
      ['ArrowRight', `button Add to favorites in ${files.estimateB.name}`],
      ['ArrowRight', `button Show in folder in ${files.estimateB.name}`],
      ['ArrowRight', `button Open in ${files.estimateB.name}`],
      ['ArrowRight', `button Open in ${files.estimateB.name}`],
      ['ArrowLeft', `button Show in folder in ${files.estimateB.name}`],
    ];
    for (const [key, where] of walk) {
      await press(page, key);
      assert.equal(await focused(page), where, `after ${key}`);
    }
    await shot(page, 'result-list-row-action');
    await press(page, 'Enter');
    const [reveal] = await waitForCalls(page, 'reveal_file');
    assert.deepEqual(reveal.args, { path: files.estimateB.path });
    assert.equal(await page.getByRole('dialog').count(), 0, 'Enter on a button opens no details');

    // From a button, the arrows up and down go on to the rows next to it.
    await press(page, 'ArrowDown');
    assert.equal(await focused(page), `row ${files.brief.name}`);
    await press(page, 'ArrowRight', 'ArrowLeft', 'ArrowUp');
    assert.equal(await focused(page), `row ${files.estimateB.name}`);

    await press(page, 'Enter');
    const [open] = await waitForCalls(page, 'open_file');
    assert.deepEqual(open.args, { path: files.estimateB.path });
    await press(page, 'ArrowRight', 'Space');
    await page.getByRole('button', { name: 'Remove from favorites' }).first().waitFor();
    assert.equal(await page.getByRole('dialog').count(), 0, 'Space on the star only stars');
    await press(page, 'ArrowLeft', 'Space');
    await page.getByRole('dialog', { name: files.estimateB.name }).waitFor();
    assert.equal((await shellCalls(page, 'open_file')).length, 1);
  });

  it('skips the buttons that a narrow window hides', async () => {
    const page = await mainWindow({ viewport: { width: 600, height: 840 } });
    await page.getByRole('button', { name: 'Open menu' }).click();
    await searched(page);
    await page.getByRole('grid', { name: 'Files' }).getByRole('row').first().focus();
    await press(page, 'ArrowRight', 'ArrowRight');
    assert.equal(await focused(page), `button Open in ${files.estimateC.name}`);
    await press(page, 'ArrowLeft');
    assert.equal(await focused(page), `button Add to favorites in ${files.estimateC.name}`);
  });

  it('folders and files are two lists, ArrowDown in the box goes to the first of them', async () => {
    const page = await mainWindow({ answers: { search_folders: { ok: folders } } });
    await searched(page);
    const folderList = page.getByRole('grid', { name: 'Folders' });
    assert.deepEqual(await tabStops(folderList), ['Hillside']);
    await page.locator('#search-query').focus();
    await press(page, 'ArrowDown', 'ArrowDown', 'ArrowDown');
    assert.equal(await focused(page), 'row Photos', 'the arrows stay in the folder list');
    await press(page, 'ArrowRight');
    assert.equal(await focused(page), 'button Search inside in Photos');
    await press(page, 'ArrowLeft', 'Enter');
    const [open] = await waitForCalls(page, 'open_file');
    assert.deepEqual(open.args, { path: folders[1].path });
  });

  it('on Home, the latest files and the favourites are one Tab stop each', async () => {
    const page = await mainWindow({
      answers: { files_by_paths: { ok: [files.lease, files.taxes] } },
      prefs: { favorites: [files.lease.path, files.taxes.path] },
    });
    const latest = page.getByRole('grid', { name: 'Recently changed' });
    const favorites = page.getByRole('grid', { name: 'Favorites' });
    await favorites.getByRole('row').nth(1).waitFor();
    await latest.getByRole('row').nth(2).waitFor();
    assert.deepEqual(await tabStops(latest), [files.estimateC.name]);
    assert.deepEqual(await tabStops(favorites), [files.lease.name]);
    await latest.getByRole('row').first().focus();
    await press(page, 'End');
    assert.equal(await focused(page), `row ${files.brief.name}`);
    await press(page, 'Tab');
    assert.equal(await focused(page), `row ${files.lease.name}`, 'the next Tab stop is the favourites list');
    await press(page, 'ArrowDown', 'ArrowRight', 'ArrowRight');
    assert.equal(await focused(page), `button Open in ${files.taxes.name}`, 'compact rows have no "Show in folder"');
  });
});

describe('a search handed to the Search page', () => {
  const starts = [
    [
      'the top bar',
      async (page) => {
        const box = page.locator('.ws-search input');
        await box.fill('drainage');
        await box.press('Enter');
      },
      'drainage',
    ],
    [
      "Home's own box",
      async (page) => {
        await page.locator('.home-search input').fill('lease');
        await page.locator('.home-search input').press('Enter');
      },
      'lease',
    ],
    [
      'a chip on Home',
      async (page) => {
        await page.locator('.home-hero .chips').getByRole('button', { name: 'PDFs', exact: true }).focus();
        await page.keyboard.press('Enter');
      },
      '',
    ],
  ];
  for (const [from, start, words] of starts) {
    it(`from ${from} leaves the focus in the Search page's box, and ArrowDown goes on to the results`, async () => {
      const page = await mainWindow();
      await page.locator('.home-search input').waitFor();
      await start(page);
      await waitForCalls(page, 'search_files');
      await page.getByRole('grid', { name: 'Files' }).getByRole('row').first().waitFor();
      assert.equal(await focused(page), '#search-query');
      assert.equal(await page.locator('#search-query').inputValue(), words);
      await press(page, 'ArrowDown');
      assert.equal(await focused(page), `row ${files.estimateC.name}`);
    });
  }

  it('from a folder in the sidebar keeps the focus on that folder', async () => {
    const page = await mainWindow();
    const documents = page.locator('.ws-folders').getByRole('button', { name: 'Documents' });
    await documents.focus();
    await page.keyboard.press('Enter');
    await waitForCalls(page, 'search_files');
    await page.getByRole('grid', { name: 'Files' }).getByRole('row').first().waitFor();
    assert.equal(await focused(page), 'button Documents');
  });
});
