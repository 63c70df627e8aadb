// File and folder rows, the details sheet, the file actions and favourites, on Home and Search.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { setAnswer, shellCalls, shot, waitForCalls } from './harness.mjs';
import { fileEnv, files, folder, mainAnswers, prefsStorage, storedPrefs } from './fixtures.mjs';

const shared = fileEnv();

function home(answers = {}, prefs = {}) {
  return shared.env.open('/', { storage: prefsStorage(prefs), shell: { answers: mainAnswers(answers) } });
}

async function searchResults(answers = {}) {
  const page = await home(answers);
  await page.locator('.ws-search input').fill('drainage');
  await page.locator('.ws-search input').press('Enter');
  await page.locator('.results .file-row').first().waitFor();
  return page;
}

const row = (page, name) => page.locator('.file-row').filter({ hasText: name }).first();
/** The text of the toast with that title, once it shows. */
const toastText = async (page, title) => {
  const toast = page.locator('.orv-toast').filter({ hasText: title }).first();
  await toast.waitFor();
  return toast.innerText();
};

describe('home', () => {
  it('greets, sums up the index and lists the latest files and the favourites', async () => {
    const page = await home(
      { files_by_paths: { ok: [files.lease] } },
      { favorites: [files.lease.path, '/gone/one.txt'], recentQueries: ['a', 'b', 'c', 'd', 'e', 'f', 'g'] },
    );
    await page.getByText('1,284 files across 2 folders are ready to search.').waitFor();
    assert.equal(await page.locator('.page-title').innerText(), 'Good morning.');
    await page.locator('.ws-two .file-row').nth(3).waitFor();
    assert.deepEqual(await shellCalls(page, 'recent_files'), [{ command: 'recent_files', args: { limit: 8 } }]);
    assert.deepEqual(
      (await shellCalls(page, 'files_by_paths')).map((c) => c.args),
      [{ paths: [files.lease.path, '/gone/one.txt'] }],
    );
    assert.deepEqual(await page.locator('.kpi-grid .ws-kpi strong').allInnerTexts(), [
      '2',
      '1,284',
      '4.5\u00a0GB',
      'Today',
    ]);
    // The time of day stands under the day, as the card's note.
    assert.match(await page.locator('.ws-kpi', { hasText: 'Last indexed' }).innerText(), /Today\s+10:20 AM/);
    assert.equal(await page.locator('.recent-queries .link-button').count(), 5);
    assert.equal(
      await page.evaluate(() => document.activeElement?.getAttribute('placeholder')),
      'Describe it: the drainage estimate from last week',
    );
    await shot(page, 'home');
  });

  it('with nothing indexed: the indexing line and the empty lists', async () => {
    const page = await home({
      dashboard_stats: { ok: { folder_count: 1, file_count: 0, latest_indexed_at: null, total_size_bytes: 0 } },
      recent_files: { ok: [] },
    });
    await page.getByText('Quillo is indexing your folders. Results appear as it goes.').waitFor();
    await page.getByText('Nothing indexed yet').waitFor();
    await page.getByText('Star a file in your results to keep it one click away.').waitFor();
    await shot(page, 'home-empty');
    await page.getByRole('button', { name: 'Search now' }).click();
    const [call] = await waitForCalls(page, 'search_files');
    assert.deepEqual(call.args.request, { keywords: '', extensions: [], folder_path: '', rough_time: '', limit: 150 });
  });

  const chipCases = [
    ['Changed today', { extensions: [], rough_time: 'today' }],
    ['This week', { extensions: [], rough_time: 'last week' }],
    ['PDFs', { extensions: ['pdf'], rough_time: '' }],
    ['Documents', { extensions: ['doc', 'docx', 'odt', 'rtf', 'txt', 'md', 'pages'], rough_time: '' }],
  ];
  for (const [label, expected] of chipCases) {
    it(`the chip "${label}" opens that search`, async () => {
      const page = await home();
      await page.locator('.home-hero .chips').getByRole('button', { name: label, exact: true }).click();
      const [call] = await waitForCalls(page, 'search_files');
      assert.deepEqual(
        { extensions: call.args.request.extensions, rough_time: call.args.request.rough_time },
        expected,
      );
      assert.equal(call.args.request.keywords, '');
    });
  }

  it('a recent query and "See all" open their searches', async () => {
    const page = await home({}, { recentQueries: ['lease', 'budget'] });
    await page.locator('.recent-queries').getByRole('button', { name: 'budget' }).click();
    const [call] = await waitForCalls(page, 'search_files');
    assert.equal(call.args.request.keywords, 'budget');
    await page.locator('.ws-nav').getByRole('button', { name: 'Home' }).click();
    await page.getByRole('button', { name: 'See all' }).click();
    const calls = await waitForCalls(page, 'search_files', 2);
    assert.equal(calls[1].args.request.rough_time, 'last week');
  });
});

describe('favourites', () => {
  it('Home asks for the eight newest favourites and shows those still indexed', async () => {
    const paths = Array.from({ length: 11 }, (_, i) => `/home/ana/Documents/fav-${i}.txt`);
    const indexed = paths
      .slice(2, 8)
      .map((path) => ({ ...files.brief, path, name: path.slice(path.lastIndexOf('/') + 1), extension: 'txt' }));
    const page = await home({ files_by_paths: { ok: indexed } }, { favorites: paths });
    const favorites = page.locator('.panel').filter({ hasText: 'Favorites' });
    await favorites.getByText('fav-7.txt').waitFor();
    assert.deepEqual(
      (await shellCalls(page, 'files_by_paths')).map((c) => c.args),
      [{ paths: paths.slice(0, 8) }],
    );
    assert.equal(await favorites.locator('.file-row').count(), 6);
  });

  it('a star set in the results shows on Home, also after a reload', async () => {
    const page = await searchResults({ files_by_paths: { ok: [files.estimateB] } });
    const star = row(page, files.estimateB.name).getByRole('button', { name: 'Add to favorites' });
    await star.click();
    await row(page, files.estimateB.name).getByRole('button', { name: 'Remove from favorites' }).waitFor();
    assert.deepEqual((await storedPrefs(page)).favorites, [files.estimateB.path]);

    await page.reload();
    await page.locator('.ws').waitFor();
    const favorites = page.locator('.panel').filter({ hasText: 'Favorites' });
    await favorites.getByText(files.estimateB.name).waitFor();
    const calls = await shellCalls(page, 'files_by_paths');
    assert.deepEqual(calls.at(-1).args, { paths: [files.estimateB.path] });
    const homeStar = favorites.getByRole('button', { name: 'Remove from favorites', exact: true });
    assert.match(await homeStar.getAttribute('class'), /is-favorite/);
    await setAnswer(page, 'files_by_paths', { ok: [] });
    await homeStar.click();
    await favorites.getByText('Star a file in your results to keep it one click away.').waitFor();
    assert.deepEqual((await storedPrefs(page)).favorites, []);
  });
});

describe('file rows', () => {
  it('click opens the details, Enter opens the file, Space shows the details without scrolling', async () => {
    const page = await searchResults();
    const target = row(page, files.estimateB.name);
    await target.focus();
    await target.press('Enter');
    const [open] = await waitForCalls(page, 'open_file');
    assert.deepEqual(open.args, { path: files.estimateB.path });
    const scrolled = await page.evaluate(() => window.scrollY);
    await target.press(' ');
    await page.getByRole('dialog').waitFor();
    assert.equal(await page.evaluate(() => window.scrollY), scrolled);
    assert.equal((await shellCalls(page, 'open_file')).length, 1);
  });

  const buttonKeys = [
    ['Enter', 'Add to favorites'],
    [' ', 'Add to favorites'],
    ['Enter', 'Show in folder'],
    [' ', 'Open'],
  ];
  for (const [key, button] of buttonKeys) {
    it(`${key === ' ' ? 'Space' : key} on "${button}" inside a row acts on the button only`, async () => {
      const page = await searchResults();
      const target = row(page, files.estimateC.name);
      await target.getByRole('button', { name: button }).focus();
      await page.keyboard.press(key === ' ' ? 'Space' : key);
      await page.waitForTimeout(200);
      const opened = (await shellCalls(page, 'open_file')).length;
      const revealed = (await shellCalls(page, 'reveal_file')).length;
      const favorites = (await storedPrefs(page)).favorites;
      assert.equal(await page.getByRole('dialog').count(), 0, 'no details sheet');
      assert.deepEqual(
        { opened, revealed, starred: favorites.length },
        {
          opened: button === 'Open' ? 1 : 0,
          revealed: button === 'Show in folder' ? 1 : 0,
          starred: button === 'Add to favorites' ? 1 : 0,
        },
      );
    });
  }

  it('double click opens; a failed open and a failed show report their errors', async () => {
    const page = await searchResults({
      open_file: { err: 'The file no longer exists.' },
      reveal_file: { err: 'No file manager was found.' },
    });
    await row(page, files.estimateC.name).locator('.file-row-text').dblclick();
    assert.match(
      await toastText(page, "Couldn't open the file"),
      /Couldn't open the file[\s\S]*The file no longer exists\./,
    );
    assert.deepEqual(
      (await shellCalls(page, 'open_file')).map((c) => c.args.path),
      [files.estimateC.path],
    );
    await page.waitForTimeout(500);
    assert.equal(await page.getByRole('dialog').count(), 0, 'a double click opens no details');
    await row(page, files.estimateC.name).getByRole('button', { name: 'Show in folder' }).click();
    assert.match(
      await toastText(page, "Couldn't show the file"),
      /Couldn't show the file[\s\S]*No file manager was found\./,
    );
    assert.equal(await page.getByRole('dialog').count(), 0);
  });

  it('a file without a change time shows its creation time; compact rows on Home have no "Show in folder"', async () => {
    const page = await searchResults({
      search_files: { ok: [files.makefile] },
      recent_files: { ok: [files.makefile] },
    });
    assert.match(await row(page, 'Makefile').innerText(), /Documents \/ Code \/ tools · Nov 26/);
    assert.equal(await row(page, 'Makefile').locator('.file-badge').innerText(), 'FILE');
    await page.locator('.ws-nav').getByRole('button', { name: 'Home' }).click();
    const compact = page.locator('.file-row.compact').first();
    await compact.waitFor();
    assert.equal(await compact.getByRole('button', { name: 'Show in folder' }).count(), 0);
    assert.equal(await compact.getByRole('button', { name: 'Open' }).getAttribute('data-variant'), 'ghost');
  });
});

describe('folder rows', () => {
  it('Enter and "Open" open the folder; a failure says so', async () => {
    const hillside = folder('Clients/Hillside', 1);
    const page = await home({ search_folders: { ok: [hillside] }, search_files: { ok: [] } });
    await page.locator('.ws-search input').fill('hill');
    await page.locator('.ws-search input').press('Enter');
    const target = row(page, 'Hillside');
    await target.waitFor();
    assert.match(await target.innerText(), / 1 file · /);
    await target.focus();
    await target.press('Enter');
    const [call] = await waitForCalls(page, 'open_file');
    assert.deepEqual(call.args, { path: hillside.path });
    await setAnswer(page, 'open_file', { err: 'Access is denied.' });
    await target.getByRole('button', { name: 'Open' }).click();
    assert.match(
      await toastText(page, "Couldn't open the folder"),
      /Couldn't open the folder[\s\S]*Access is denied\./,
    );
    assert.equal((await shellCalls(page, 'search_files')).length, 1);
  });
});

describe('file details', () => {
  it('shows the facts of a file and acts on it', async () => {
    const page = await searchResults();
    await page.context().grantPermissions(['clipboard-read', 'clipboard-write'], { origin: shared.env.url });
    await row(page, files.estimateC.name).locator('.file-row-text').click();
    const sheet = page.getByRole('dialog');
    await sheet.waitFor();
    assert.equal(await sheet.locator('.orv-overlay-title').innerText(), files.estimateC.name);
    assert.equal(await sheet.locator('.orv-overlay-description').innerText(), 'Spreadsheet');
    const terms = await sheet.locator('.ws-dl dt').allInnerTexts();
    const values = await sheet.locator('.ws-dl dd').allInnerTexts();
    assert.deepEqual(terms, ['Folder', 'Modified', 'Created', 'Size', 'Type', 'Path']);
    assert.deepEqual(values, [
      'Hillside',
      'Dec 16, 2026, 9:18 AM',
      'Dec 13, 2026, 9:18 AM',
      '178\u00a0KB',
      '.xlsx',
      files.estimateC.path,
    ]);
    assert.equal(
      await sheet.locator('.ws-dl dd').first().getAttribute('title'),
      '/home/ana/Documents/Clients/Hillside',
    );
    assert.match(await row(page, files.estimateC.name).getAttribute('class'), /selected/);
    await page.waitForTimeout(300);
    await shot(page, 'file-details', { fullPage: false });

    await sheet.getByRole('button', { name: 'Open' }).click();
    await sheet.getByRole('button', { name: 'Show in folder' }).click();
    assert.deepEqual(
      (await shellCalls(page, 'open_file')).map((c) => c.args.path),
      [files.estimateC.path],
    );
    assert.deepEqual(
      (await shellCalls(page, 'reveal_file')).map((c) => c.args.path),
      [files.estimateC.path],
    );
    await sheet.getByRole('button', { name: 'Copy path' }).click();
    assert.match(await toastText(page, 'Path copied'), /Path copied/);
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), files.estimateC.path);
    await sheet.getByRole('button', { name: 'Add to favorites' }).click();
    await sheet.getByRole('button', { name: 'Remove from favorites' }).waitFor();
    assert.deepEqual((await storedPrefs(page)).favorites, [files.estimateC.path]);

    await sheet.getByRole('button', { name: 'Close' }).click();
    await sheet.waitFor({ state: 'detached' });
    assert.doesNotMatch(await row(page, files.estimateC.name).getAttribute('class'), /selected/);
  });

  const kindCases = [
    [files.lease, 'PDF', '.pdf'],
    [files.makefile, 'File', '.none'],
    [
      { ...files.brief, name: 'site.dwg', extension: 'dwg', path: '/home/ana/Documents/site.dwg' },
      'CAD & design',
      '.dwg',
    ],
  ];
  for (const [record, description, type] of kindCases) {
    it(`a ${record.extension || 'no-extension'} file reads "${description}" and type "${type}"`, async () => {
      const page = await searchResults({ search_files: { ok: [record] } });
      await row(page, record.name).locator('.file-row-text').click();
      const sheet = page.getByRole('dialog');
      await sheet.waitFor();
      assert.equal(await sheet.locator('.orv-overlay-description').innerText(), description);
      assert.equal(await sheet.locator('.ws-dl dd').nth(4).innerText(), type);
    });
  }

  it('a clipboard that refuses reports it without details', async () => {
    const page = await searchResults();
    await page.evaluate(() => {
      navigator.clipboard.writeText = () => Promise.reject(new Error('denied'));
    });
    await row(page, files.estimateC.name).locator('.file-row-text').click();
    await page.getByRole('dialog').getByRole('button', { name: 'Copy path' }).click();
    assert.equal((await toastText(page, "Couldn't copy the path")).trim(), "Couldn't copy the path");
  });
});
