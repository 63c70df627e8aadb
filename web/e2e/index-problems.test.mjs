// What the index status reports as wrong reaches the user: the sidebar's status line names the
// problems and leads to Settings, where each one is listed in full; with none, neither shows.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { emitEvent, shot, startEnv } from './harness.mjs';
import { status as fixtureStatus } from './fixtures.mjs';
import { goTo, onboarded, shellWith } from './workspace-fixture.mjs';

let env;
before(async () => {
  env = await startEnv();
});
after(async () => {
  await env?.close();
});

// The fixtures' status with the given problems.
const status = (errors, indexing = false, checked_files = 0) => ({ ...fixtureStatus(indexing, checked_files), errors });
const missing = 'Folder not found: /home/ana/Projects';
const limit =
  "1204 folders are not watched live and are read again every 10 s: the system's limit of watched folders (8192) is reached; raise fs.inotify.max_user_watches to watch more";

const open = (indexStatus) =>
  env.open('/', { storage: onboarded, shell: shellWith({ index_status: { ok: indexStatus } }) });

const statusBox = (page) => page.locator('.ws-user');
const problemsCard = (page) => page.locator('#index-problems');
const listed = (page) => problemsCard(page).locator('.problem-list li').allInnerTexts();

describe('the sidebar status line', () => {
  const cases = [
    ['no problems', status([]), 'Up to date · on this computer', false],
    ['one missing folder', status([missing]), 'Up to date · 1 folder not found', true],
    ['several problems', status([missing, limit]), 'Up to date · 2 problems', true],
    ['indexing with problems so far', status([missing], true, 12408), 'Indexing… 12,408 checked', false],
  ];
  for (const [name, indexStatus, line, leads] of cases) {
    it(name, async () => {
      const page = await open(indexStatus);
      await statusBox(page).getByText(line, { exact: true }).waitFor();
      const button = statusBox(page).getByRole('button');
      assert.equal(await button.count(), leads ? 1 : 0, 'a button to the list exactly when there are problems');
      if (leads) assert.equal(await button.innerText(), line);
      await page.context().close();
    });
  }

  it('leads to the full list in Settings, from any page', async () => {
    const page = await open(status([missing, limit]));
    for (const from of ['History', 'Settings']) {
      await goTo(page, from);
      await statusBox(page).getByRole('button', { name: 'Up to date · 2 problems' }).click();
      await page.getByRole('heading', { level: 2, name: 'Settings' }).waitFor();
      await page.waitForFunction(() => document.activeElement?.id === 'index-problems');
    }
    assert.deepEqual(await listed(page), [
      'Folder not found\n/home/ana/Projects\nIts files stay in the index as they were until the folder is back.',
      limit,
    ]);
    await shot(page, 'settings-index-problems');
  });
});

describe('Settings', () => {
  it('shows no problems section when there are none, and follows "index-status" events', async () => {
    const page = await open(status([]));
    await goTo(page, 'Settings');
    await page.locator('.folder-list').waitFor();
    assert.equal(await problemsCard(page).count(), 0);
    assert.equal(await page.getByText(/problem/i).count(), 0);

    await page.waitForFunction(() => window.__fakeShell.listenerCount('index-status') === 1);
    await emitEvent(page, 'index-status', status([limit]));
    await problemsCard(page).getByText(limit).waitFor();
    await statusBox(page).getByText('Up to date · 1,204 folders not watched live').waitFor();

    await emitEvent(page, 'index-status', status([]));
    await problemsCard(page).waitFor({ state: 'detached' });
    await statusBox(page).getByText('Up to date · on this computer').waitFor();
  });

  it('shows names as text, with hidden direction marks written out', async () => {
    const rlo = '\u202e';
    const page = await open(
      status([`Folder not found: /home/ana/${rlo}fdp.exe`, '/home/ana/<b>x</b>.txt: permission denied']),
    );
    await goTo(page, 'Settings');
    const items = problemsCard(page).locator('.problem-list li');
    await items.first().waitFor();
    const path = items.first().locator('bdi');
    assert.equal(await path.locator('.bidi-mark').count(), 1);
    assert.equal((await path.textContent()).includes(rlo), false, 'the mark is written out, not applied');
    assert.equal(await items.nth(1).innerText(), '/home/ana/<b>x</b>.txt: permission denied');
    assert.equal(await items.nth(1).locator('b').count(), 0);
  });
});

describe('the demo', () => {
  for (const colorScheme of ['light', 'dark']) {
    it(`?problems gives the demo back end's status problems (${colorScheme})`, async () => {
      const page = await env.open('/?demo&problems', { storage: onboarded, colorScheme });
      await statusBox(page).getByRole('button', { name: 'Up to date · 2 problems' }).click();
      await problemsCard(page).locator('.problem-list li').nth(1).waitFor();
      assert.match((await listed(page))[0], /^Folder not found\n\/home\/demo\/Downloads\n/);
      await shot(page, `settings-index-problems-demo-${colorScheme}`);
      await page.context().close();
    });
  }

  it('without ?problems, shows none', async () => {
    const page = await env.open('/?demo', { storage: onboarded });
    await statusBox(page).getByText('Up to date · on this computer').waitFor();
    await goTo(page, 'Settings');
    await page.locator('.folder-list li').nth(2).waitFor();
    assert.equal(await problemsCard(page).count(), 0);
    await page.context().close();
  });
});
