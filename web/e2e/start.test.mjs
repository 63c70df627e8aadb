// The main window's start: the first-start page, the choice between it and the workspace, and
// the workspace's sidebar, top bar and keyboard shortcut.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { emitEvent, releaseHeld, setAnswer, settled, shellCalls, shot, waitForCalls } from './harness.mjs';
import { fileEnv, mainAnswers, prefsStorage, root, roots, stats, status, storedPrefs } from './fixtures.mjs';

const shared = fileEnv();

const suggested = [
  { path: '/home/ana/Documents', name: 'Documents' },
  { path: '/home/ana/Desktop', name: 'Desktop' },
  { path: '/home/ana/Pictures', name: 'Pictures' },
  { path: '/home/ana/Downloads', name: 'Downloads' },
];

function firstStart(answers = {}) {
  return shared.env.open('/', {
    shell: {
      answers: {
        ...mainAnswers({ list_scan_roots: { ok: [] }, dashboard_stats: { ok: stats(0, 0) } }),
        suggested_folders: { ok: suggested },
        ...answers,
      },
    },
  });
}

const startButton = (page) => page.locator('.setup-card button[data-size="lg"]');

describe('first start', () => {
  it('checks every suggested folder but Pictures and counts them on the start button', async () => {
    const page = await firstStart();
    await page.getByRole('heading', { name: 'Set up Quillo' }).waitFor();
    await page.getByRole('checkbox', { name: 'Downloads' }).waitFor();
    const checked = async (name) =>
      (await page.getByRole('checkbox', { name }).getAttribute('aria-checked')) === 'true';
    assert.deepEqual(await Promise.all(suggested.map((f) => checked(f.name))), [true, true, false, true]);
    assert.equal(await startButton(page).innerText(), 'Start with 3 folders');
    await shot(page, 'welcome');

    for (const name of ['Documents', 'Desktop']) await page.getByRole('checkbox', { name }).click();
    assert.equal(await startButton(page).innerText(), 'Start with 1 folder');
    await page.getByRole('checkbox', { name: 'Downloads' }).click();
    assert.equal(await startButton(page).innerText(), 'Choose at least one folder');
    assert.equal(await startButton(page).isDisabled(), true);
    assert.deepEqual(await shellCalls(page, 'suggested_folders'), [{ command: 'suggested_folders', args: {} }]);
  });

  it('adds the checked folders one after the other in the order checked, then stores onboarded', async () => {
    const docs = root(1, '/home/ana/Documents');
    const pics = root(2, '/home/ana/Pictures');
    const page = await firstStart({
      add_scan_root: [{ hold: true }, { ok: [pics, docs] }],
    });
    await page.getByRole('checkbox', { name: 'Desktop' }).click();
    await page.getByRole('checkbox', { name: 'Downloads' }).click();
    await page.getByRole('checkbox', { name: 'Pictures' }).click();
    assert.equal(await startButton(page).innerText(), 'Start with 2 folders');
    await startButton(page).click();
    await waitForCalls(page, 'add_scan_root', 1);
    assert.equal(await startButton(page).getAttribute('aria-busy'), 'true');
    // The second folder waits for the first answer.
    assert.equal((await shellCalls(page, 'add_scan_root')).length, 1);
    await releaseHeld(page, 'add_scan_root', { ok: [docs] });
    const calls = await waitForCalls(page, 'add_scan_root', 2);
    assert.deepEqual(
      calls.map((c) => c.args),
      [{ path: '/home/ana/Documents' }, { path: '/home/ana/Pictures' }],
    );
    await page.locator('.ws').waitFor();
    await page.waitForFunction(() => JSON.parse(localStorage.getItem('quillo-prefs-v1') ?? '{}').onboarded === true);
    // refresh: roots and totals read again after the last folder.
    assert.equal((await shellCalls(page, 'list_scan_roots')).length, 2);
    assert.equal((await shellCalls(page, 'dashboard_stats')).length, 2);
  });

  it('a failed folder stops the start with a toast and leaves onboarded unset', async () => {
    const page = await firstStart({ add_scan_root: { err: 'Please choose an existing folder.' } });
    await page.getByRole('checkbox', { name: 'Downloads' }).waitFor();
    await startButton(page).click();
    const toast = page.locator('.orv-toast');
    await toast.waitFor();
    assert.match(await toast.innerText(), /Setup didn't finish[\s\S]*Please choose an existing folder\./);
    assert.equal((await shellCalls(page, 'add_scan_root')).length, 1);
    assert.equal(await startButton(page).getAttribute('aria-busy'), null);
    assert.equal(await startButton(page).isDisabled(), false);
    assert.equal((await storedPrefs(page))?.onboarded ?? false, false);
  });

  it('"Add another folder" adds the chosen folder, and a cancelled dialog adds nothing', async () => {
    const projects = root(5, '/home/ana/Projects');
    const page = await firstStart({
      'plugin:dialog|open': [{ ok: null }, { ok: '/home/ana/Projects' }],
      add_scan_root: { ok: [projects] },
    });
    const add = page.getByRole('button', { name: 'Add another folder' });
    await add.click();
    await waitForCalls(page, 'plugin:dialog|open', 1);
    await page.waitForTimeout(200);
    assert.deepEqual(await shellCalls(page, 'add_scan_root'), []);
    await add.click();
    const [dialog] = (await waitForCalls(page, 'plugin:dialog|open', 2)).slice(1);
    assert.deepEqual(dialog.args, {
      options: { directory: true, multiple: false, title: 'Choose a folder for Quillo to search' },
    });
    const [call] = await waitForCalls(page, 'add_scan_root');
    assert.deepEqual(call.args, { path: '/home/ana/Projects' });
    // The page stays, with the added folder checked for good.
    const added = page.getByRole('checkbox', { name: 'Projects' });
    await added.waitFor();
    assert.equal(await added.getAttribute('aria-checked'), 'true');
    assert.equal(await added.getAttribute('aria-disabled'), 'true');
    assert.equal(await page.locator('.ws').count(), 0);
  });

  it('a folder added through the dialog keeps the checked folders: Start adds them in order and finishes', async () => {
    const docs = root(1, '/home/ana/Documents');
    const desk = root(2, '/home/ana/Desktop');
    const projects = root(5, '/home/ana/Projects');
    const page = await firstStart({
      'plugin:dialog|open': { ok: '/home/ana/Projects' },
      add_scan_root: [{ ok: [projects] }, { ok: [docs, projects] }, { ok: [desk, docs, projects] }],
    });
    await page.getByRole('checkbox', { name: 'Downloads' }).click();
    assert.equal(await startButton(page).innerText(), 'Start with 2 folders');
    await page.getByRole('button', { name: 'Add another folder' }).click();
    await page.getByRole('checkbox', { name: 'Projects' }).waitFor();
    assert.equal(await startButton(page).innerText(), 'Start with 3 folders');
    await shot(page, 'welcome-added-folder');
    assert.equal((await storedPrefs(page))?.onboarded ?? false, false);

    await startButton(page).click();
    await page.locator('.ws').waitFor();
    assert.deepEqual(
      (await shellCalls(page, 'add_scan_root')).map((c) => c.args.path),
      ['/home/ana/Projects', '/home/ana/Documents', '/home/ana/Desktop'],
    );
    await page.waitForFunction(() => JSON.parse(localStorage.getItem('quillo-prefs-v1') ?? '{}').onboarded === true);
  });

  it('outside the desktop "Add another folder" says where folders can be chosen', async () => {
    const page = await shared.env.open('/?demo=new');
    await page.getByRole('button', { name: 'Add another folder' }).click();
    const toast = page.locator('.orv-toast');
    await toast.waitFor();
    assert.match(
      await toast.innerText(),
      /Couldn't add that folder[\s\S]*Choosing folders works in the Quillo desktop app\./,
    );
  });
});

describe('start page choice', () => {
  const cases = [
    ['not onboarded, no folders: first start', false, [], '.welcome'],
    ['not onboarded, a folder in the index: workspace', false, roots, '.ws'],
    ['onboarded, no folders: workspace', true, [], '.ws'],
  ];
  for (const [name, onboarded, rootList, selector] of cases) {
    it(name, async () => {
      const page = await shared.env.open('/', {
        storage: prefsStorage({ onboarded }),
        shell: { answers: mainAnswers({ list_scan_roots: { ok: rootList }, suggested_folders: { ok: [] } }) },
      });
      await page.locator(selector).waitFor();
      assert.equal(await page.locator(selector === '.ws' ? '.welcome' : '.ws').count(), 0);
    });
  }
});

function workspace(answers = {}, options = {}) {
  return shared.env.open('/', { storage: prefsStorage(), shell: { answers: mainAnswers(answers) }, ...options });
}

describe('sidebar', () => {
  it('lists the first six folders by their last component and searches one', async () => {
    const many = Array.from({ length: 8 }, (_, i) => root(8 - i, `/home/ana/work/project-${8 - i}`));
    many[0] = root(8, '/home/ana/Clients/');
    const page = await workspace({ list_scan_roots: { ok: many } });
    const folders = page.locator('.ws-folders button');
    await folders.first().waitFor();
    assert.deepEqual(await folders.allInnerTexts(), [
      'Clients',
      'project-7',
      'project-6',
      'project-5',
      'project-4',
      'project-3',
      'Add a folder',
    ]);
    assert.equal(await folders.first().getAttribute('title'), '/home/ana/Clients/');
    await folders.nth(1).click();
    const [call] = await waitForCalls(page, 'search_files');
    assert.equal(call.args.request.folder_path, '/home/ana/work/project-7');
    assert.equal(await page.locator('h1.ws-title').innerText(), 'Search');
    await folders.last().click();
    assert.equal(await page.locator('h1.ws-title').innerText(), 'Settings');
  });

  const statusCases = [
    ['indexing', status(true, 12408), stats(1284), '1,284 files', 'Indexing… 12,408 checked', true],
    ['up to date, one file', status(false), stats(1, 1), '1 file', 'Up to date · on this computer', false],
  ];
  for (const [name, indexStatus, totals, count, line, spinner] of statusCases) {
    it(`status line: ${name}`, async () => {
      const page = await workspace({ index_status: { ok: indexStatus }, dashboard_stats: { ok: totals } });
      const box = page.locator('.ws-user');
      await page.getByText(line).waitFor();
      assert.equal(await box.locator('strong').innerText(), count);
      assert.equal(await box.getByRole('status', { name: 'Indexing' }).count(), spinner ? 1 : 0);
      if (spinner) await shot(page, 'sidebar-indexing');
    });
  }

  it('follows "index-status" events', async () => {
    const page = await workspace({ index_status: { ok: status(false) } });
    await page.getByText('Up to date · on this computer').waitFor();
    await page.waitForFunction(() => window.__fakeShell.listenerCount('index-status') === 1);
    await emitEvent(page, 'index-status', status(true, 40));
    await page.getByText('Indexing… 40 checked').waitFor();
    await emitEvent(page, 'index-status', status(false, 900));
    await page.getByText('Up to date · on this computer').waitFor();
  });

  it('collapses to icons with tooltips and expands again', async () => {
    const page = await workspace();
    await page.getByRole('button', { name: 'Collapse sidebar' }).click();
    await page.locator('.ws.collapsed').waitFor();
    assert.equal(await page.locator('.ws-nav button').nth(2).getAttribute('title'), 'Clean up');
    await shot(page, 'workspace-collapsed');
    await page.getByRole('button', { name: 'Expand sidebar' }).click();
    assert.equal(await page.locator('.ws.collapsed').count(), 0);
    assert.equal(await page.locator('.ws-nav button').nth(2).getAttribute('title'), null);
  });

  it('marks the current page and shows each page under its label', async () => {
    const page = await workspace();
    for (const label of ['Search', 'Clean up', 'History', 'Settings', 'Home']) {
      await page.locator('.ws-nav').getByRole('button', { name: label }).click();
      assert.equal(await page.locator('h1.ws-title').innerText(), label);
      assert.equal(await page.locator('.ws-nav [aria-current="page"]').innerText(), label);
    }
  });
  it('a page chosen after scrolling another opens at its top', async () => {
    const page = await workspace({ mcp_command: { ok: '/usr/bin/quillo' } }, { viewport: { width: 900, height: 620 } });
    const nav = page.locator('.ws-nav');
    await nav.getByRole('button', { name: 'Settings' }).click();
    await page
      .getByText('Check for updates')
      .or(page.getByRole('heading', { name: 'About' }))
      .first()
      .waitFor();
    const scrollY = () => page.evaluate(() => window.scrollY);
    await page.evaluate(() => window.scrollTo(0, document.documentElement.scrollHeight));
    assert.ok((await scrollY()) > 200, 'Settings scrolls in a 620 pixel window');
    await nav.getByRole('button', { name: 'Home' }).click();
    await page.getByRole('button', { name: 'See all' }).waitFor();
    assert.equal(await scrollY(), 0, 'Home opens at its top');
    await page.getByRole('button', { name: 'See all' }).scrollIntoViewIfNeeded();
    assert.ok((await scrollY()) > 0, 'Home scrolled to its panels');
    await page.getByRole('button', { name: 'See all' }).click();
    await page.locator('#search-query').waitFor();
    assert.equal(await scrollY(), 0, 'Search opens at its top');
  });
});

describe('top bar', () => {
  it('Ctrl+K focuses the top-bar box on Home and the query box on Search', async () => {
    const page = await workspace();
    await page.locator('.ws-kpi').first().click();
    await page.keyboard.press('Control+k');
    assert.equal(await page.evaluate(() => document.activeElement?.closest('.ws-search') !== null), true);
    assert.equal(await page.locator('.ws-kbd').innerText(), 'Ctrl K');
    await page.locator('.ws-nav').getByRole('button', { name: 'Search' }).click();
    // Opened without an intent, the page puts the focus in its box itself.
    assert.equal(await page.evaluate(() => document.activeElement?.id), 'search-query');
    assert.deepEqual(await shellCalls(page, 'search_files'), []);
    await page.locator('.ws-title').click();
    await page.keyboard.press('Control+K');
    assert.equal(await page.evaluate(() => document.activeElement?.id), 'search-query');
    assert.equal(await page.locator('.ws-search').count(), 0);
  });

  it('an empty top-bar search opens Search and still asks for files, without filters', async () => {
    const page = await workspace();
    await page.locator('.ws-search input').fill('  ');
    await page.locator('.ws-search input').fill('');
    await page.locator('.ws-search input').press('Enter');
    const [call] = await waitForCalls(page, 'search_files');
    assert.equal(
      JSON.stringify(call.args),
      JSON.stringify({ request: { keywords: '', extensions: [], folder_path: '', rough_time: '', limit: 150 } }),
    );
    assert.equal(await page.locator('#search-query').inputValue(), '');
  });

  it('a top-bar search carries its text and empties the box', async () => {
    const page = await workspace();
    const box = page.locator('.ws-search input');
    await box.fill('lease');
    await box.press('Enter');
    const [call] = await waitForCalls(page, 'search_files');
    assert.equal(call.args.request.keywords, 'lease');
    assert.equal(await page.locator('#search-query').inputValue(), 'lease');
    await page.locator('.ws-nav').getByRole('button', { name: 'Home' }).click();
    assert.equal(await page.locator('.ws-search input').inputValue(), '');
    // Search chosen again in the sidebar starts empty and sends nothing.
    await page.locator('.ws-nav').getByRole('button', { name: 'Search' }).click();
    await page.locator('.tips').waitFor();
    assert.equal(await page.locator('#search-query').inputValue(), '');
    assert.equal((await shellCalls(page, 'search_files')).length, 1);
  });

  it('flips between light and dark and stores the choice', async () => {
    const page = await workspace({}, { colorScheme: 'dark' });
    await page.getByRole('button', { name: 'Light mode' }).click();
    assert.equal(await page.getAttribute('html', 'data-mode'), 'light');
    await page.getByRole('button', { name: 'Dark mode' }).click();
    assert.equal(await page.getAttribute('html', 'data-mode'), 'dark');
    assert.equal(await page.evaluate(() => localStorage.getItem('orv-mode')), 'dark');
    await page.locator('.ws-kpi').first().waitFor();
    await shot(page, 'home-dark');
  });
});

describe('narrow window', () => {
  it('the menu opens the drawer; choosing a page or the scrim closes it', async () => {
    const page = await workspace({}, { viewport: { width: 800, height: 760 } });
    const drawerOpen = () => page.locator('.ws.menu-open').count();
    assert.equal(await page.locator('.ws-search').isVisible(), false);
    await page.getByRole('button', { name: 'Open menu' }).click();
    assert.equal(await drawerOpen(), 1);
    await page.waitForTimeout(400);
    await shot(page, 'workspace-drawer', { fullPage: false });
    await page.locator('.ws-nav').getByRole('button', { name: 'History' }).click();
    assert.equal(await drawerOpen(), 0);
    assert.equal(await page.locator('h1.ws-title').innerText(), 'History');
    await page.getByRole('button', { name: 'Open menu' }).click();
    await page.locator('.ws-scrim').click({ position: { x: 700, y: 400 } });
    assert.equal(await drawerOpen(), 0);
  });
});

describe('narrow window by keyboard', () => {
  const narrowPage = () => workspace({}, { viewport: { width: 800, height: 700 } });
  const focusedIn = (page, selector) => page.evaluate((s) => document.activeElement?.closest(s) !== null, selector);

  it('the hidden drawer takes no Tab stop; opened it takes the focus; Escape closes it and gives the focus back', async () => {
    const page = await narrowPage();
    await page.locator('.kpi-grid').waitFor();
    // Walk the whole page by Tab: the focus never lands in the hidden sidebar.
    await page.locator('.ws-title').click();
    for (let i = 0; i < 40; i++) {
      await page.keyboard.press('Tab');
      assert.equal(await focusedIn(page, '.ws-side'), false, `Tab ${i + 1} went into the hidden sidebar`);
      const x = await page.evaluate(() => document.activeElement?.getBoundingClientRect().right ?? 1);
      assert.ok(x > 0, `Tab ${i + 1} landed off screen`);
    }
    const menu = page.getByRole('button', { name: 'Open menu' });
    await menu.focus();
    await page.keyboard.press('Enter');
    await page.locator('.ws.menu-open').waitFor();
    assert.equal(await focusedIn(page, '.ws-side'), true);
    assert.equal(await page.evaluate(() => document.activeElement?.textContent), 'Home');
    // The page behind the open drawer is out of reach.
    for (let i = 0; i < 12; i++) {
      await page.keyboard.press('Tab');
      assert.equal(await focusedIn(page, '.ws-main'), false, `Tab ${i + 1} left the drawer`);
    }
    await shot(page, 'narrow-drawer-focus', { fullPage: false });
    await page.keyboard.press('Escape');
    await page.locator('.ws.menu-open').waitFor({ state: 'detached' });
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('aria-label')), 'Open menu');
  });

  it('a click on the scrim also gives the focus back to the menu button', async () => {
    const page = await narrowPage();
    await page.getByRole('button', { name: 'Open menu' }).click();
    await settled(page.locator('.ws-side'));
    await page.locator('.ws-scrim').click({ position: { x: 700, y: 400 } });
    await page.locator('.ws.menu-open').waitFor({ state: 'detached' });
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('aria-label')), 'Open menu');
  });

  for (const label of ['Home', 'Clean up', 'History', 'Settings']) {
    it(`Ctrl+K on ${label} opens Search with its box focused`, async () => {
      const page = await narrowPage();
      if (label !== 'Home') {
        await page.getByRole('button', { name: 'Open menu' }).click();
        await settled(page.locator('.ws-side'));
        await page.locator('.ws-nav').getByRole('button', { name: label, exact: true }).click();
        await page.locator('.ws-title', { hasText: label }).waitFor();
      }
      await page.locator('.ws-title').click();
      await page.keyboard.press('Control+k');
      await page.locator('.ws-title', { hasText: 'Search' }).waitFor();
      await page.waitForFunction(() => document.activeElement?.id === 'search-query');
      await page.keyboard.type('lease');
      assert.equal(await page.locator('#search-query').inputValue(), 'lease');
    });
  }
});

describe('index changes', () => {
  it('five "index-updated" events give one totals read 1 s after the last, and Home re-reads its files', async () => {
    const page = await workspace({}, { clock: 'manual' });
    await page.waitForFunction(() => window.__fakeShell.listenerCount('index-updated') === 1);
    await waitForCalls(page, 'recent_files', 1);
    await setAnswer(page, 'dashboard_stats', { ok: stats(1290) });
    for (let i = 0; i < 5; i++) {
      await emitEvent(page, 'index-updated');
      await page.clock.runFor(300);
    }
    await page.clock.runFor(699);
    assert.equal((await shellCalls(page, 'dashboard_stats')).length, 1);
    await page.clock.runFor(2);
    await waitForCalls(page, 'dashboard_stats', 2);
    await page.getByText('1,290 files across 2 folders are ready to search.').waitFor();
    const recent = await waitForCalls(page, 'recent_files', 2);
    assert.deepEqual(recent[1].args, { limit: 8 });
    await page.clock.runFor(5000);
    assert.equal((await shellCalls(page, 'dashboard_stats')).length, 2);
  });
});
