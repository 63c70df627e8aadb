// The Search page against the fake shell: what it sends and when, the AI reading and its
// merge, folder results, saved searches, and which answers it shows.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { emitEvent, releaseHeld, setAnswer, shellCalls, shot, waitForCalls } from './harness.mjs';
import { fileEnv, files, folder, mainAnswers, prefsStorage, stats, storedPrefs } from './fixtures.mjs';

const shared = fileEnv();

const spreadsheetExts = ['xls', 'xlsx', 'xlsm', 'csv', 'ods', 'numbers', 'tsv'];
const imageExts = ['jpg', 'jpeg', 'png', 'gif', 'heic', 'webp', 'svg', 'bmp', 'tif', 'tiff', 'raw', 'psd', 'ai'];

async function searchPage(answers = {}, options = {}) {
  const page = await shared.env.open('/', {
    storage: prefsStorage(options.prefs),
    shell: { answers: mainAnswers(answers) },
    ...options,
  });
  await page.locator('.ws-nav').getByRole('button', { name: 'Search' }).click();
  await page.locator('#search-query, .ws-content .orv-empty').first().waitFor();
  return page;
}

const requests = async (page, command = 'search_files') => (await shellCalls(page, command)).map((c) => c.args.request);
const box = (page) => page.locator('#search-query');
const chip = (page, name) => page.locator('.filter-bar').getByRole('button', { name, exact: true });
const resultNames = (page) => page.locator('.results .file-row strong').allInnerTexts();

async function choose(page, label, option, { heldClock = false } = {}) {
  await page.getByRole('combobox', { name: label }).click();
  // The list opens on the page's timers; a held clock is moved on for it.
  if (heldClock) await page.clock.runFor(500);
  await page.getByRole('option', { name: option, exact: true }).click();
  if (heldClock) await page.clock.runFor(500);
}

describe('typing', () => {
  it('fast typing gives one quiet search 180 ms after the last key', async () => {
    const page = await searchPage({}, { clock: 'manual' });
    await box(page).pressSequentially('tax');
    await page.clock.runFor(100);
    await box(page).pressSequentially('es');
    await page.clock.runFor(179);
    assert.deepEqual(await requests(page), []);
    await page.clock.runFor(1);
    await waitForCalls(page, 'search_files');
    assert.deepEqual(
      (await requests(page)).map((r) => r.keywords),
      ['taxes'],
    );
    await page.clock.runFor(1000);
    assert.equal((await requests(page)).length, 1);
    // Typing never asks the AI, whatever the number of words.
    await box(page).pressSequentially(' from last spring');
    await page.clock.runFor(500);
    await waitForCalls(page, 'search_files', 2);
    assert.deepEqual(await shellCalls(page, 'ai_interpret_search'), []);
    // Quiet runs are not remembered; leaving the box is.
    assert.deepEqual((await storedPrefs(page)).recentQueries, []);
    await page.locator('.ws-title').click();
    assert.deepEqual((await storedPrefs(page)).recentQueries, ['taxes from last spring']);
  });

  it('a filter chosen while the typing wait runs is part of the search that follows', async () => {
    // The page's clock moves only when told, so the wait cannot run out between the two steps
    // however slow the machine is.
    const page = await searchPage({}, { clock: 'manual' });
    await box(page).fill('tax');
    await page.clock.runFor(100);
    await chip(page, 'PDFs').click();
    await page.clock.runFor(1000);
    await waitForCalls(page, 'search_files');
    assert.deepEqual(
      (await requests(page)).map((r) => [r.keywords, r.extensions]),
      [['tax', ['pdf']]],
    );
  });

  it('emptying the box brings the tips back without sending anything', async () => {
    const page = await searchPage();
    await box(page).fill('lease');
    await waitForCalls(page, 'search_files');
    await page.locator('.results').first().waitFor();
    await box(page).fill('');
    await page.locator('.tips').waitFor();
    await page.waitForTimeout(400);
    assert.equal((await requests(page)).length, 1);
    assert.match(await page.locator('.tips').innerText(), /Press Ctrl\+Shift\+Space anywhere/);
    await shot(page, 'search-tips');
  });

  it('submitting right after typing sends one search, the submitted one', async () => {
    // A held clock: on a busy machine the typing wait could run out between filling the box and
    // Enter, and send a search the user never submitted.
    const page = await searchPage(
      { ai_interpret_search: { ok: { keywords: 'lease', extensions: ['pdf'], rough_time: null } } },
      { clock: 'manual' },
    );
    await box(page).fill('the signed lease');
    await box(page).press('Enter');
    await page.getByText('Quillo AI looked for').waitFor();
    await page.clock.runFor(400);
    assert.deepEqual(
      (await requests(page)).map((r) => r.keywords),
      ['lease'],
    );
  });
});

describe('the request', () => {
  const midnight = (y, m, d) => new Date(`${y}-${m}-${d}T00:00:00-06:00`).getTime() / 1000;
  const cases = [
    {
      name: 'kinds in table order, a time word and a folder',
      steps: async (page) => {
        await chip(page, 'Images').click();
        await chip(page, 'Spreadsheets').click();
        await choose(page, 'Changed', 'Past 7 days');
        await choose(page, 'Folder', 'Desktop');
      },
      request: {
        keywords: ' budget ',
        extensions: [...spreadsheetExts, ...imageExts],
        folder_path: '/home/ana/Desktop',
        rough_time: 'last week',
        limit: 150,
      },
    },
    {
      name: 'a picked start date only',
      steps: async (page) => {
        await choose(page, 'Changed', 'Pick dates');
        await page.getByLabel('From').fill('2026-03-01');
      },
      request: {
        keywords: ' budget ',
        extensions: [],
        folder_path: '',
        rough_time: 'custom range',
        date_from: midnight('2026', '03', '01'),
        limit: 150,
      },
    },
    {
      name: 'both picked dates, the end at 23:59:59',
      steps: async (page) => {
        await choose(page, 'Changed', 'Pick dates');
        await page.getByLabel('From').fill('2026-03-01');
        await page.getByLabel('To').fill('2026-03-05');
      },
      request: {
        keywords: ' budget ',
        extensions: [],
        folder_path: '',
        rough_time: 'custom range',
        date_from: midnight('2026', '03', '01'),
        date_to: midnight('2026', '03', '06') - 1,
        limit: 150,
      },
    },
  ];
  for (const { name, steps, request } of cases) {
    it(name, async () => {
      const page = await searchPage();
      await steps(page);
      // A type, a time or a folder browses at once; the dates wait for a search.
      await page.waitForTimeout(250);
      const before = (await requests(page)).length;
      await box(page).fill(' budget ');
      await page.getByRole('search').getByRole('button', { name: 'Search' }).click();
      await waitForCalls(page, 'search_files', before + 1);
      const sent = (await shellCalls(page, 'search_files')).at(-1);
      assert.equal(JSON.stringify(sent.args), JSON.stringify({ request }));
    });
  }

  it('searches folders at the same time, with the typed words and no extensions', async () => {
    const page = await searchPage({
      search_files: { hold: true },
      search_folders: { hold: true },
    });
    await choose(page, 'Changed', 'Today');
    await box(page).fill('hillside');
    await box(page).press('Enter');
    await waitForCalls(page, 'search_files');
    await waitForCalls(page, 'search_folders');
    const [fileRequest] = await requests(page);
    const [folderRequest] = await requests(page, 'search_folders');
    assert.deepEqual(folderRequest, { ...fileRequest, keywords: 'hillside', extensions: [] });
    assert.equal(folderRequest.rough_time, 'today');
    await page.getByRole('status').filter({ hasText: 'Looking through your folders' }).waitFor();
    await shot(page, 'search-busy');
    await releaseHeld(page, 'search_folders', { ok: [folder('Clients/Hillside', 4)] });
    await releaseHeld(page, 'search_files', { ok: [files.estimateC] });
    await page.getByText('1 folder', { exact: true }).waitFor();
    await page.getByText('1 file', { exact: true }).waitFor();
  });

  const folderCases = [
    // The kind browses at once and the submit searches again: files twice, folders never.
    ['a chosen kind', async (page) => chip(page, 'PDFs').click(), 2, 0],
    ['"Files" pressed', async (page) => chip(page, 'Files').click(), 1, 0],
    ['"Folders" pressed', async (page) => chip(page, 'Folders').click(), 0, 1],
  ];
  for (const [name, step, fileCalls, folderCalls] of folderCases) {
    it(`with ${name}: ${fileCalls} file and ${folderCalls} folder searches`, async () => {
      // The typing wait cannot run out between filling the box and Enter on a held clock; moved
      // on after the answer, it shows that the submit left no typing search behind.
      const page = await searchPage({}, { clock: 'manual' });
      await step(page);
      await box(page).fill('hillside');
      await box(page).press('Enter');
      await page.locator('.orv-empty, .results').first().waitFor();
      await page.clock.runFor(1000);
      assert.equal((await requests(page)).length, fileCalls);
      assert.equal((await requests(page, 'search_folders')).length, folderCalls);
    });
  }

  it('"Folders" empties the kinds and hides their chips; once results show, filters re-run at once', async () => {
    const page = await searchPage({ search_folders: { ok: [folder('Clients/Hillside', 4)] } });
    await box(page).fill('hill');
    await box(page).press('Enter');
    await page.locator('.results').first().waitFor();
    await chip(page, 'PDFs').click();
    await waitForCalls(page, 'search_files', 2);
    assert.deepEqual((await requests(page)).at(-1).extensions, ['pdf']);
    await chip(page, 'Folders').click();
    await waitForCalls(page, 'search_folders', 2);
    assert.equal(await chip(page, 'PDFs').count(), 0);
    assert.equal(await chip(page, 'Folders').getAttribute('aria-pressed'), 'true');
    assert.equal(await chip(page, 'Folders').getAttribute('title'), 'Show files and folders');
    assert.equal((await requests(page)).length, 2);
    assert.deepEqual((await requests(page, 'search_folders')).at(-1).extensions, []);
  });
});

describe('results', () => {
  it('"Search inside" empties the query and picks the folder, also one that is no root', async () => {
    const hillside = folder('Clients/Hillside', 4);
    const page = await searchPage({ search_folders: { ok: [hillside] } }, { clock: 'manual' });
    await box(page).fill('hillside');
    await box(page).press('Enter');
    const row = page.locator('.results .file-row').filter({ hasText: 'Hillside' }).first();
    await row.waitFor();
    assert.match(await row.innerText(), /Documents \/ Clients · 4 files · 6\.1\u00a0MB · changed today, 9:30 am/);
    await shot(page, 'search-results');
    await row.getByRole('button', { name: 'Search inside' }).click();
    await waitForCalls(page, 'search_files', 2);
    const last = (await requests(page)).at(-1);
    assert.equal(last.folder_path, hillside.path);
    assert.equal(last.keywords, '');
    assert.equal(await box(page).inputValue(), '');
    assert.equal(await page.getByRole('combobox', { name: 'Folder' }).innerText(), 'Hillside');
    assert.equal((await requests(page, 'search_folders')).length, 1);
  });

  it('shows four folders until "Show all"', async () => {
    const many = Array.from({ length: 6 }, (_, i) => folder(`Clients/Site ${i + 1}`, i + 1));
    const page = await searchPage({ search_folders: { ok: many } });
    await box(page).fill('site');
    await box(page).press('Enter');
    const rows = page.locator('.results').first().locator('.file-row');
    await page.getByRole('button', { name: 'Show all 6' }).click();
    assert.equal(await rows.count(), 6);
    await page.getByRole('button', { name: 'Show fewer' }).click();
    assert.equal(await rows.count(), 4);
  });

  const emptyCases = [
    [
      'while indexing',
      {
        index_status: {
          ok: { indexing: true, checked_files: 5, current_folder: null, last_completed_at: null, errors: [] },
        },
      },
      'Quillo is still indexing your folders. Try again in a moment, or use fewer words.',
    ],
    ['when up to date', {}, 'Try fewer words, a different file type or a wider time range.'],
  ];
  for (const [name, answers, text] of emptyCases) {
    it(`"No matches" ${name}, with a way to clear filters`, async () => {
      const page = await searchPage({ ...answers, search_files: { ok: [] } });
      await chip(page, 'Video').click();
      await box(page).fill('zzz');
      await box(page).press('Enter');
      await page.getByText('No matches').waitFor();
      await page.getByText(text).waitFor();
      if (!answers.index_status) await shot(page, 'search-no-matches');
      await page.locator('.orv-empty').getByRole('button', { name: 'Clear filters' }).click();
      await waitForCalls(page, 'search_files', 2);
      assert.deepEqual((await requests(page)).at(-1).extensions, []);
    });
  }

  it('a failed search shows a toast and keeps the results', async () => {
    const page = await searchPage();
    await box(page).fill('drainage');
    await box(page).press('Enter');
    await page.locator('.results').waitFor();
    await setAnswer(page, 'search_files', { err: 'database is locked' });
    await chip(page, 'PDFs').click();
    const toast = page.locator('.orv-toast');
    await toast.waitFor();
    assert.match(await toast.innerText(), /Search didn't finish[\s\S]*database is locked/);
    assert.deepEqual(await resultNames(page), [files.estimateC.name, files.estimateB.name]);
  });

  it('drops a late answer of a superseded search', async () => {
    const page = await searchPage({ search_files: [{ hold: true }, { ok: [files.brief] }] });
    await box(page).fill('lease');
    await waitForCalls(page, 'search_files', 1);
    await box(page).fill('brief');
    await waitForCalls(page, 'search_files', 2);
    await page.getByText(files.brief.name).waitFor();
    await releaseHeld(page, 'search_files', { ok: [files.lease] });
    await page.waitForTimeout(300);
    assert.deepEqual(await resultNames(page), [files.brief.name]);
  });

  it('a quiet run that ends early also drops the search still under way', async () => {
    const page = await searchPage({ search_files: { hold: true } });
    await box(page).fill('lease');
    await waitForCalls(page, 'search_files', 1);
    await box(page).fill(' ');
    await page.waitForTimeout(300);
    await releaseHeld(page, 'search_files', { ok: [files.lease] });
    await page.waitForTimeout(300);
    assert.equal(await page.locator('.tips').count(), 1);
    assert.equal(await page.locator('.results').count(), 0);
  });

  it('an empty search on screen is asked again after "index-updated", not replaced by the tips', async () => {
    const page = await searchPage({}, { clock: 'manual' });
    await page.getByRole('search').getByRole('button', { name: 'Search' }).click();
    await waitForCalls(page, 'search_files');
    await page.locator('.results').waitFor();
    await setAnswer(page, 'search_files', { ok: [files.taxes, files.estimateC, files.estimateB] });
    await emitEvent(page, 'index-updated');
    await page.clock.runFor(1000);
    const [first, again] = await waitForCalls(page, 'search_files', 2);
    assert.deepEqual(again.args, first.args);
    await page.getByText(files.taxes.name).waitFor();
    assert.equal(await page.locator('.tips').count(), 0);
  });

  it('without folders it offers to choose some', async () => {
    const page = await searchPage({ list_scan_roots: { ok: [] }, dashboard_stats: { ok: stats(0, 0) } });
    await page.getByText('Pick a folder to search').waitFor();
    await shot(page, 'search-no-folders');
    assert.deepEqual(await requests(page), []);
    await page.getByRole('button', { name: 'Choose folders' }).click();
    assert.equal(await page.locator('h1.ws-title').innerText(), 'Settings');
  });
});

describe('AI reading', () => {
  const reading = { keywords: 'drainage estimate', extensions: ['xlsx', 'csv'], rough_time: 'last week' };
  const sentence = 'the drainage estimate from last week';

  it('reads three or more submitted words first and merges the reading', async () => {
    // The page's clock is held, so the typing wait cannot send the words before Enter does.
    const page = await searchPage({ ai_interpret_search: { ok: reading } }, { clock: 'manual' });
    await box(page).fill(sentence);
    await box(page).press('Enter');
    await waitForCalls(page, 'search_files');
    assert.deepEqual(await shellCalls(page, 'ai_interpret_search'), [
      { command: 'ai_interpret_search', args: { description: sentence } },
    ]);
    const [fileRequest] = await requests(page);
    assert.equal(
      JSON.stringify(fileRequest),
      JSON.stringify({
        keywords: 'drainage estimate',
        extensions: ['xlsx', 'csv'],
        folder_path: '',
        rough_time: 'last week',
        limit: 150,
      }),
    );
    const [folderRequest] = await requests(page, 'search_folders');
    assert.deepEqual(folderRequest, { ...fileRequest, keywords: sentence, extensions: [] });
    const understood = page.locator('.understood');
    await understood.waitFor();
    assert.deepEqual(await understood.locator('.orv-chip').allInnerTexts(), [
      'Words: drainage estimate',
      'Type: .xlsx, .csv',
      'Changed: last week',
    ]);
    assert.match(await understood.innerText(), /Quillo AI looked for/);
    await shot(page, 'search-ai');
    assert.deepEqual((await storedPrefs(page)).recentQueries, [sentence]);
  });

  it('keeps the chosen kinds and time, and still shows what the AI read', async () => {
    const page = await searchPage({ ai_interpret_search: { ok: reading } });
    await chip(page, 'Spreadsheets').click();
    await choose(page, 'Changed', 'Today');
    await waitForCalls(page, 'search_files', 2);
    await box(page).fill(sentence);
    await box(page).press('Enter');
    await waitForCalls(page, 'search_files', 3);
    const sent = (await requests(page)).at(-1);
    assert.deepEqual(sent.extensions, spreadsheetExts);
    assert.equal(sent.rough_time, 'today');
    assert.equal(sent.keywords, 'drainage estimate');
    assert.deepEqual(await page.locator('.understood .orv-chip').allInnerTexts(), [
      'Words: drainage estimate',
      'Type: .xlsx, .csv',
      'Changed: last week',
    ]);
  });

  it('searches without the reading when the AI fails', async () => {
    const page = await searchPage({ ai_interpret_search: { err: 'AI is not configured' } });
    const warning = page.waitForEvent('console', (m) => m.text().includes('AI search was not available'));
    await box(page).fill(sentence);
    await box(page).press('Enter');
    assert.match((await warning).text(), /AI is not configured/);
    await waitForCalls(page, 'search_files');
    const [sent] = await requests(page);
    assert.equal(sent.keywords, sentence);
    assert.deepEqual(sent.extensions, []);
    assert.equal(await page.locator('.understood').count(), 0);
    assert.equal(await page.locator('.orv-toast').count(), 0);
  });

  it('an empty reading shows no "looked for" row and leaves the words as typed', async () => {
    const page = await searchPage({
      ai_interpret_search: { ok: { keywords: '  ', extensions: [], rough_time: null } },
    });
    await box(page).fill(sentence);
    await box(page).press('Enter');
    await page.locator('.results').first().waitFor();
    assert.equal((await requests(page))[0].keywords, sentence);
    assert.equal((await requests(page))[0].rough_time, '');
    assert.equal(await page.locator('.understood').count(), 0);
  });

  it('after "index-updated" the request is built again from the page, without asking the AI', async () => {
    const page = await searchPage({ ai_interpret_search: { ok: reading } }, { clock: 'manual' });
    await chip(page, 'Spreadsheets').click();
    await waitForCalls(page, 'search_files', 1);
    await box(page).fill(sentence);
    await box(page).press('Enter');
    await page.locator('.understood').waitFor();
    await page.locator('.results').first().waitFor();
    await page.clock.runFor(500);
    await emitEvent(page, 'index-updated');
    await page.clock.runFor(1000);
    await waitForCalls(page, 'search_files', 3);
    const [first, again] = (await requests(page)).slice(1);
    assert.equal(first.keywords, 'drainage estimate');
    // The page state, not the request the reading made: the typed words, the chosen kind and
    // no time, since the user chose none.
    assert.equal(
      JSON.stringify(again),
      JSON.stringify({ keywords: sentence, extensions: spreadsheetExts, folder_path: '', rough_time: '', limit: 150 }),
    );
    assert.equal((await shellCalls(page, 'ai_interpret_search')).length, 1);
    assert.equal(await page.locator('.understood').count(), 1);
    await page.clock.runFor(3000);
    assert.equal((await requests(page)).length, 3);
  });

  it('the reading of a superseded search is not shown over later results', async () => {
    const page = await searchPage({ ai_interpret_search: { hold: true } }, { clock: 'manual' });
    await box(page).fill(sentence);
    await box(page).press('Enter');
    await waitForCalls(page, 'ai_interpret_search');
    await box(page).fill('lease');
    await page.clock.runFor(180);
    await waitForCalls(page, 'search_files');
    await page.locator('.results').first().waitFor();
    await releaseHeld(page, 'ai_interpret_search', { ok: reading });
    await waitForCalls(page, 'search_files', 2);
    await page.clock.runFor(200);
    assert.equal(await page.locator('.understood').count(), 0);
    assert.deepEqual(
      (await requests(page)).map((r) => r.keywords),
      ['lease', 'drainage estimate'],
    );
  });

  it('two words never ask the AI', async () => {
    const page = await searchPage({ ai_interpret_search: { ok: reading } });
    await box(page).fill('drainage   estimate ');
    await box(page).press('Enter');
    await waitForCalls(page, 'search_files');
    assert.deepEqual(await shellCalls(page, 'ai_interpret_search'), []);
  });
});

describe('saved searches', () => {
  it('an empty query with Images then PDFs saves as "Images, PDFs" and its Home chip opens it again', async () => {
    const page = await searchPage();
    await chip(page, 'Images').click();
    await chip(page, 'PDFs').click();
    await page.getByRole('search').getByRole('button', { name: 'Search' }).click();
    await page.getByRole('button', { name: 'Save search' }).click();
    const toast = page.locator('.orv-toast');
    await toast.waitFor();
    assert.match(await toast.innerText(), /Saved “Images, PDFs”[\s\S]*It's on Home for next time\./);
    const [saved] = (await storedPrefs(page)).savedSearches;
    assert.equal(saved.name, 'Images, PDFs');
    assert.deepEqual(saved.kinds, ['images', 'pdfs']);
    assert.equal(saved.request.limit, 150);

    await page.locator('.ws-nav').getByRole('button', { name: 'Home' }).click();
    const savedChip = page.locator('.chip-saved');
    assert.equal((await savedChip.innerText()).trim(), 'Images, PDFs');
    await savedChip.click();
    await waitForCalls(page, 'search_files', 2);
    assert.deepEqual((await requests(page)).at(-1).extensions, ['pdf', ...imageExts]);
    assert.equal(await chip(page, 'Images').getAttribute('aria-pressed'), 'true');
    assert.equal(await chip(page, 'PDFs').getAttribute('aria-pressed'), 'true');
  });

  it('picked dates come back as the same picked dates and the same window', async () => {
    const page = await searchPage();
    await choose(page, 'Changed', 'Pick dates');
    await page.getByLabel('From').fill('2026-03-01');
    await page.getByLabel('To').fill('2026-03-05');
    await box(page).fill('budget');
    await page.getByRole('search').getByRole('button', { name: 'Search' }).click();
    await page.locator('.results').first().waitFor();
    await page.getByRole('button', { name: 'Save search' }).click();

    await page.locator('.ws-nav').getByRole('button', { name: 'Home' }).click();
    await page.locator('.chip-saved').click();
    await waitForCalls(page, 'search_files', 2);
    const [first, again] = await requests(page);
    assert.equal(again.rough_time, 'custom range');
    assert.equal(again.date_from, first.date_from);
    assert.equal(again.date_to, first.date_to);
    assert.equal(await page.getByLabel('From', { exact: true }).inputValue(), '2026-03-01');
    assert.equal(await page.getByLabel('To', { exact: true }).inputValue(), '2026-03-05');
  });

  it('a query with the Images kind comes back with both, and keeps the typed words over the AI words', async () => {
    const page = await searchPage({
      ai_interpret_search: { ok: { keywords: 'beach', extensions: [], rough_time: null } },
    });
    await chip(page, 'Images').click();
    await box(page).fill('photos from the beach');
    await box(page).press('Enter');
    await page.locator('.results').first().waitFor();
    await page.getByRole('button', { name: 'Save search' }).click();
    const [saved] = (await storedPrefs(page)).savedSearches;
    assert.equal(saved.name, 'photos from the beach');
    assert.equal(saved.request.keywords, 'photos from the beach');

    await page.locator('.ws-nav').getByRole('button', { name: 'Home' }).click();
    await page.locator('.chip-saved').click();
    await waitForCalls(page, 'search_files', 2);
    assert.equal(await box(page).inputValue(), 'photos from the beach');
    assert.equal(await chip(page, 'Images').getAttribute('aria-pressed'), 'true');
  });
});

describe('the newest search', () => {
  const busy = (page) => page.getByRole('search').getByRole('button', { name: 'Search' }).getAttribute('aria-busy');
  // Submits "lease", then "brief" while the first still runs, and lets the first one end. The
  // page's clock stands still until then, so that the first answer (150 ms late on that clock)
  // cannot come before the second search, however slow the machine.
  async function replacedSearch(page) {
    await box(page).fill('lease');
    await box(page).press('Enter');
    await box(page).fill('brief');
    await box(page).press('Enter');
    await waitForCalls(page, 'search_files', 2);
    await page.clock.runFor(400);
  }

  it('keeps the spinner until the newest search is answered, not the one it replaced', async () => {
    const page = await searchPage(
      { search_files: [{ ok: [files.lease], delay: 150 }, { hold: true }] },
      { clock: 'manual' },
    );
    await replacedSearch(page);
    assert.equal(await busy(page), 'true');
    assert.equal(await page.locator('.results').count(), 0);
    await releaseHeld(page, 'search_files', { ok: [files.brief] });
    await page.getByText(files.brief.name).waitFor();
    assert.equal(await busy(page), null);
  });

  it('a replaced search that fails says nothing; the newest one that fails does', async () => {
    const page = await searchPage(
      { search_files: [{ err: 'database is locked', delay: 150 }, { hold: true }, { err: 'disk I/O error' }] },
      { clock: 'manual' },
    );
    await replacedSearch(page);
    assert.equal(await page.locator('.orv-toast').count(), 0);
    await releaseHeld(page, 'search_files', { ok: [files.brief] });
    await page.getByText(files.brief.name).waitFor();
    await box(page).press('Enter');
    const toast = page.locator('.orv-toast');
    await toast.waitFor();
    assert.match(await toast.innerText(), /Search didn't finish[\s\S]*disk I\/O error/);
    assert.equal(await toast.count(), 1);
    assert.equal(await busy(page), null);
  });

  it('the Search button keeps its width while busy, so the box keeps its own', async () => {
    const page = await searchPage({ search_files: { hold: true } });
    const button = page.getByRole('search').getByRole('button', { name: 'Search' });
    const before = [(await button.boundingBox()).width, (await box(page).boundingBox()).width];
    await box(page).fill('lease');
    await box(page).press('Enter');
    await page.waitForFunction(
      () => document.querySelector('.big-search button')?.getAttribute('aria-busy') === 'true',
    );
    const during = [(await button.boundingBox()).width, (await box(page).boundingBox()).width];
    assert.deepEqual(during, before);
    await shot(page, 'search-busy');
  });
});

describe('what the results say', () => {
  it('a full page of results says it is the first 150', async () => {
    const many = Array.from({ length: 150 }, (_, i) => ({
      ...files.taxes,
      id: 5000 + i,
      path: `/home/ana/Documents/r/${i}.pdf`,
      name: `${i}.pdf`,
    }));
    // Held clock: each answer goes to the search its Enter sent, not to one the typing wait sent.
    const page = await searchPage({ search_files: [{ ok: many }, { ok: [files.taxes] }] }, { clock: 'manual' });
    await box(page).fill('pdf');
    await box(page).press('Enter');
    const head = page.locator('.results .panel-head h2');
    await head.waitFor();
    assert.match(await head.innerText(), /^First 150 files/);
    assert.match(await page.locator('.results').innerText(), /More files match/);
    await box(page).fill('taxes');
    await box(page).press('Enter');
    await page.locator('.results .panel-head h2', { hasText: /^1 file/ }).waitFor();
    assert.doesNotMatch(await page.locator('.results').innerText(), /More files match|First/);
  });

  it('Enter in a date field searches, and the results name the window they show until the next search', async () => {
    // The page's clock moves only when told: past the typing wait at once, and never between a
    // fill and its Enter, however busy the machine.
    const page = await searchPage({}, { clock: 'manual' });
    await box(page).fill('budget');
    await box(page).press('Enter');
    await page.locator('.results').first().waitFor();
    await choose(page, 'Changed', 'Pick dates', { heldClock: true });
    await page.getByLabel('From', { exact: true }).fill('2026-03-01');
    await page.getByLabel('To', { exact: true }).fill('2026-03-05');
    await page.clock.runFor(300);
    assert.equal((await requests(page)).length, 1);
    await page.getByLabel('To', { exact: true }).press('Enter');
    await waitForCalls(page, 'search_files', 2);
    const window = page.locator('.results .results-window');
    await window.waitFor();
    assert.equal(await window.innerText(), 'Changed Mar 1, 2026 – Mar 5, 2026');
    // A changed date that has not run yet leaves the note on the window shown.
    await page.getByLabel('From', { exact: true }).fill('2026-02-01');
    await page.clock.runFor(300);
    assert.equal((await requests(page)).length, 2);
    assert.equal(await window.innerText(), 'Changed Mar 1, 2026 – Mar 5, 2026');
    await page.getByLabel('From', { exact: true }).press('Enter');
    await waitForCalls(page, 'search_files', 3);
    await page.locator('.results .results-window', { hasText: 'Feb 1, 2026' }).waitFor();
    await page.getByLabel('To', { exact: true }).fill('');
    await page.getByLabel('To', { exact: true }).press('Enter');
    await page.locator('.results .results-window', { hasText: 'Changed since Feb 1, 2026' }).waitFor();
  });
});

describe('the tips and the way back', () => {
  it('a type or a time picked with an empty box browses at once, as the tips say', async () => {
    const page = await searchPage();
    assert.match(await page.locator('.tips').innerText(), /Pick a type and a time with an empty box to browse/);
    await chip(page, 'PDFs').click();
    await waitForCalls(page, 'search_files');
    await page.locator('.results').first().waitFor();
    await choose(page, 'Changed', 'Past 7 days');
    const [, second] = (await waitForCalls(page, 'search_files', 2)).map((c) => c.args.request);
    assert.deepEqual([second.keywords, second.extensions, second.rough_time], ['', ['pdf'], 'last week']);
  });

  it('"Pick dates" alone on an empty page still waits for the dates', async () => {
    const page = await searchPage();
    await choose(page, 'Changed', 'Pick dates');
    await page.waitForTimeout(300);
    assert.deepEqual(await requests(page), []);
    assert.equal(await page.locator('.tips').count(), 1);
  });

  it('Search chosen again in the sidebar starts empty, with the box ready for new words', async () => {
    const page = await searchPage();
    await page.locator('.ws-nav').getByRole('button', { name: 'Home' }).click();
    await page.locator('.ws-search input').fill('report');
    await page.locator('.ws-search input').press('Enter');
    await page.locator('.results').first().waitFor();
    assert.equal(await box(page).inputValue(), 'report');
    await page.locator('.ws-nav').getByRole('button', { name: 'Home' }).click();
    await page.locator('.ws-nav').getByRole('button', { name: 'Search' }).click();
    await box(page).waitFor();
    assert.equal(await box(page).inputValue(), '');
    await page.keyboard.type('report');
    assert.equal(await box(page).inputValue(), 'report');
  });

  it('Ctrl+K on a scrolled page brings the box into view below the top bar', async () => {
    const many = Array.from({ length: 40 }, (_, i) => ({
      ...files.taxes,
      id: 6000 + i,
      path: `/home/ana/Documents/r/${i}.pdf`,
      name: `${i}.pdf`,
    }));
    const page = await searchPage({ search_files: { ok: many } }, { viewport: { width: 1080, height: 800 } });
    await box(page).fill('pdf');
    await page.locator('.results .file-row').nth(39).waitFor();
    await page.locator('.ws-title').click();
    await page.mouse.wheel(0, 3000);
    await page.waitForFunction(() => window.scrollY > 1000);
    await page.keyboard.press('Control+k');
    assert.equal(await page.evaluate(() => document.activeElement?.id), 'search-query');
    const header = await page.locator('.ws-top').boundingBox();
    const field = await box(page).boundingBox();
    assert.ok(field.y >= header.y + header.height, `box at ${field.y}, top bar ends at ${header.y + header.height}`);
  });
});
