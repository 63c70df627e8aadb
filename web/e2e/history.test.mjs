// The History page against the fake desktop shell and in a browser: each entry's lines, undo
// and its failure, and the empty state.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { fixedTime, releaseHeld, shellCalls, shot, startEnv, waitForCalls } from './harness.mjs';
import { goTo, onboarded, shellWith, toastTitled } from './workspace-fixture.mjs';

let env;
before(async () => {
  env = await startEnv();
});
after(async () => {
  await env?.close();
});

const now = Math.floor(fixedTime.getTime() / 1000);
const entry = (id, title, files, more = {}) => ({
  id,
  action_type: 'move',
  title,
  remark: null,
  created_at: now - id * 3600,
  reverted_at: null,
  files,
  ...more,
});
const moved = (from, to) => ({ original_path: from, new_path: to });

const three = entry(
  1,
  'Review older files',
  [
    moved(
      '/home/ana/Documents/a.pdf',
      '/home/ana/.local/share/com.brenmark.quillo/Quillo Stash/1-Review older files/a.pdf',
    ),
    moved(
      '/home/ana/Documents/b.pdf',
      '/home/ana/.local/share/com.brenmark.quillo/Quillo Stash/1-Review older files/b.pdf',
    ),
    moved(
      '/home/ana/Documents/c.pdf',
      '/home/ana/.local/share/com.brenmark.quillo/Quillo Stash/1-Review older files/c.pdf',
    ),
  ],
  { action_type: 'stash', remark: 'These files have not been modified in about 6 months or more.' },
);
const one = entry(2, 'Rename the scan', [moved('/home/ana/Documents/scan.pdf', '/home/ana/Old files/lease.pdf')], {
  remark: '',
});
const none = entry(3, 'Nothing left to move', []);
const bare = entry(4, 'A path without folders', [moved('x.txt', 'x-renamed.txt')]);
const undone = entry(5, 'Moved screenshots', [moved('/home/ana/Desktop/s.png', '/home/ana/Pictures/s.png')], {
  reverted_at: now - 60,
});
const aiStash = entry(
  6,
  'Stash 2 older versions: drainage-estimate',
  [
    moved(
      '/home/ana/Documents/d-rev-a.xlsx',
      '/home/ana/.local/share/com.brenmark.quillo/Quillo Stash/1797431794-Stash 2 older versions- drainage-estimate/d-rev-a.xlsx',
    ),
  ],
  { action_type: 'stash' },
);
const list = [three, one, none, bare, undone, aiStash];

const item = (page, title) => page.locator('article.history-item', { hasText: title });
const line = (page, title) => item(page, title).locator('.muted.small').first().textContent();

describe('history', () => {
  it('lists each entry with its time, file count, destination and remark', async () => {
    const page = await env.open('/', { shell: shellWith({ list_organization_actions: { ok: list } }) });
    await goTo(page, 'History');
    await item(page, three.title).waitFor();
    assert.deepEqual(
      (await shellCalls(page, 'list_organization_actions')).map((c) => c.args),
      [{}],
    );
    assert.deepEqual(
      await page.locator('article.history-item strong').allTextContents(),
      list.map((e) => e.title),
    );

    const cases = [
      // A stash by the stash folder's name: a place, not the change's title, nor its
      // folder's timestamped name.
      [three.title, /^Dec 16, 2026, 9:30 AM · 3 files · to Quillo Stash$/],
      [aiStash.title, /^Dec 16, 2026, 4:30 AM · 1 file · to Quillo Stash$/],
      [one.title, /^Dec 16, 2026, 8:30 AM · 1 file · to Old files$/],
      [none.title, /^Dec 16, 2026, 7:30 AM · 0 files$/],
      [bare.title, /^Dec 16, 2026, 6:30 AM · 1 file · to x-renamed\.txt$/],
    ];
    for (const [title, expected] of cases) assert.match(await line(page, title), expected, title);

    assert.equal(await item(page, three.title).locator('p').textContent(), three.remark);
    assert.equal(await item(page, one.title).locator('p').count(), 0, 'an empty remark shows no line');
    assert.equal(await item(page, undone.title).getByText('Undone', { exact: true }).count(), 1);
    assert.equal(await item(page, undone.title).getByRole('button').count(), 0);
    assert.equal(await item(page, three.title).getByText('Undone', { exact: true }).count(), 0);
    await shot(page, 'history');
  });

  const undos = [
    [three, '3 files are back where they were.'],
    [one, '1 file is back where they were.'],
    [none, '0 files are back where they were.'],
  ];
  for (const [target, text] of undos) {
    it(`undoes "${target.title}"`, async () => {
      const after = list.map((e) => (e.id === target.id ? { ...e, reverted_at: now } : e));
      const page = await env.open('/', {
        shell: shellWith({ list_organization_actions: { ok: list }, revert_organization_action: { hold: true } }),
      });
      await goTo(page, 'History');
      const button = item(page, target.title).getByRole('button', { name: 'Undo' });
      await button.click();
      await waitForCalls(page, 'revert_organization_action');
      assert.equal(await button.getAttribute('aria-busy'), 'true');
      assert.deepEqual(
        (await shellCalls(page, 'revert_organization_action')).map((c) => c.args),
        [{ id: target.id }],
      );
      const rootReads = (await shellCalls(page, 'list_scan_roots')).length;

      await releaseHeld(page, 'revert_organization_action', { ok: after });
      const toast = await toastTitled(page, 'Undone');
      assert.equal(await toast.locator('.orv-toast-description').textContent(), text);
      assert.equal(await toast.getAttribute('data-tone'), 'success');
      await item(page, target.title).getByRole('button').waitFor({ state: 'detached' });
      await item(page, target.title).getByText('Undone', { exact: true }).waitFor();
      await page.waitForFunction((n) => window.__fakeShell.calls('list_scan_roots').length > n, rootReads);
    });
  }

  it('keeps the list as it was when undo fails', async () => {
    const page = await env.open('/', {
      shell: shellWith({
        list_organization_actions: { ok: list },
        revert_organization_action: { err: 'This action has already been reverted.' },
      }),
    });
    await goTo(page, 'History');
    await item(page, one.title).getByRole('button', { name: 'Undo' }).click();
    const toast = await toastTitled(page, "Couldn't undo that");
    assert.equal(await toast.locator('.orv-toast-description').textContent(), 'This action has already been reverted.');
    assert.equal(await toast.getAttribute('data-tone'), 'danger');
    const button = item(page, one.title).getByRole('button', { name: 'Undo' });
    assert.equal(await button.isDisabled(), false);
    assert.equal(await button.getAttribute('aria-busy'), null);
    assert.equal(await item(page, one.title).getByText('Undone', { exact: true }).count(), 0);
    assert.equal((await shellCalls(page, 'list_organization_actions')).length, 1, 'the list is not read again');
  });

  const empties = [
    ['no entries', '/', { shell: shellWith({ list_organization_actions: { ok: [] } }) }],
    [
      'a failed read',
      '/',
      { shell: shellWith({ list_organization_actions: { err: 'no such table: organization_actions' } }) },
    ],
    ['a browser without the desktop app', '/', { storage: onboarded }],
  ];
  for (const [name, path, options] of empties) {
    it(`shows the empty state for ${name}`, async () => {
      const page = await env.open(path, options);
      await goTo(page, 'History');
      await page.getByText('No changes yet').waitFor();
      assert.match(
        await page.locator('.orv-empty').textContent(),
        /When you accept a clean-up suggestion it shows up here\./,
      );
      assert.equal(await page.locator('.orv-toast').count(), 0);
      if (name === 'no entries') await shot(page, 'history-empty');
    });
  }

  it('undoes a change made on the clean-up page in the demo', async () => {
    const page = await env.open('/?demo', { storage: onboarded });
    await goTo(page, 'Clean up');
    const move = page.locator('article.suggestion', { hasText: 'Move 2 screenshots off the Desktop' });
    await move.getByRole('button', { name: 'Move', exact: true }).click();
    const toast = await toastTitled(page, 'Move 2 screenshots off the Desktop');
    await toast.getByRole('button', { name: 'View history' }).click();
    await item(page, 'Move 2 screenshots off the Desktop').getByRole('button', { name: 'Undo' }).click();
    await toastTitled(page, 'Undone');
    assert.match(await line(page, 'Move 2 screenshots off the Desktop'), /· 2 files · to Screenshots$/);
    await item(page, 'Move 2 screenshots off the Desktop').getByText('Undone', { exact: true }).waitFor();
    await shot(page, 'history-demo-undone');
  });

  it('undoes a whole "Stash all copies" run as one entry in the demo', async () => {
    const page = await env.open('/?demo', { storage: onboarded });
    await goTo(page, 'Clean up');
    await page.getByRole('button', { name: 'Find duplicates' }).click();
    await page.getByRole('button', { name: 'Stash all copies' }).click();
    await page.getByRole('dialog').getByRole('button', { name: 'Stash copies' }).click();
    await page.getByText('No duplicates').waitFor();
    await goTo(page, 'History');
    const run = item(page, 'Stashed 4 copies of 3 files');
    await run.waitFor();
    assert.equal(await page.locator('article.history-item').count(), 2, 'the run and the seeded entry');
    assert.match(await line(page, 'Stashed 4 copies of 3 files'), /· 4 files · to Quillo Stash$/);
    await run.getByRole('button', { name: 'Undo' }).click();
    const toast = await toastTitled(page, 'Undone');
    assert.equal(await toast.locator('.orv-toast-description').textContent(), '4 files are back where they were.');
    await run.getByText('Undone', { exact: true }).waitFor();
  });
});
