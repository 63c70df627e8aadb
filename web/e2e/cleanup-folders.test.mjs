// Rule suggestions that move files but came without a target folder: the card asks the shell's
// folder dialog where they go, and then moves them there; such cards gather after the ones
// that can act at once, so no wall of cards that cannot act stands among them.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { fixedTime, setAnswer, shellCalls, shot, waitForCalls } from './harness.mjs';
import { fileEnv } from './fixtures.mjs';
import { fileRecord, goTo, shellWith, toastTitled } from './workspace-fixture.mjs';

const shared = fileEnv();
const now = Math.floor(fixedTime.getTime() / 1000);
const docs = '/home/ana/Documents';

const related = (n, folder = null) => ({
  id: `revision-${n}`,
  kind: 'Similar files',
  action: 'move',
  title: `Review related files for "Report ${n}"`,
  reason: 'These names look like revisions, copies, or alternate versions of the same file.',
  suggested_name: null,
  suggested_folder: folder,
  warning: null,
  files: [
    fileRecord(100 + n, `${docs}/a/report-${n}.pdf`, 10_000, now - 86_400),
    fileRecord(200 + n, `${docs}/b/report-${n} (1).pdf`, 10_000, now - 86_400),
  ],
});
const stash = {
  ...related(9),
  id: 'stale-files',
  kind: 'Stale files',
  action: 'stash',
  title: 'Review older files',
  reason: 'These files have not been modified in about 6 months or more.',
};

const card = (page, title) => page.locator('article.suggestion', { has: page.getByRole('heading', { name: title }) });
const titles = (page) => page.locator('article.suggestion h4').allInnerTexts();

describe('a move without a target folder', () => {
  it('gathers after the cards that can act, and moves to the folder the user chooses', async () => {
    const page = await shared.env.open('/', {
      shell: shellWith({
        cleanup_suggestions: { ok: [related(1), related(2), stash, related(3, `${docs}/Reports`)] },
        'plugin:dialog|open': { ok: null },
        execute_cleanup_suggestion: {
          ok: {
            id: 3,
            action_type: 'move',
            title: 'Moved 2 files',
            remark: null,
            created_at: now,
            reverted_at: null,
            files: [],
          },
        },
      }),
    });
    await goTo(page, 'Clean up');
    await card(page, stash.title).waitFor();
    assert.deepEqual(await titles(page), [stash.title, related(3).title, related(1).title, related(2).title]);
    // Every card has an action that can run now.
    for (const title of await titles(page)) {
      const enabled = await card(page, title).locator('.suggestion-actions button:not([disabled])').count();
      assert.ok(enabled >= 2, `${title} offers an action besides "Not now"`);
    }
    await shot(page, 'cleanup-folder-choice', { fullPage: true });

    const first = card(page, related(1).title);
    // A cancelled dialog leaves the card as it was.
    await first.getByRole('button', { name: 'Choose folder…' }).click();
    const [call] = await waitForCalls(page, 'plugin:dialog|open', 1);
    assert.deepEqual(call.args, {
      options: { directory: true, multiple: false, title: 'Choose where to move these files' },
    });
    await first.getByRole('button', { name: 'Choose folder…' }).waitFor();
    assert.equal(await first.getByRole('button', { name: 'Move', exact: true }).count(), 0);

    await setAnswer(page, 'plugin:dialog|open', { ok: `${docs}/Reports 2026` });
    await first.getByRole('button', { name: 'Choose folder…' }).click();
    await first.getByText('To Reports 2026').waitFor();
    assert.equal(await first.getByRole('button', { name: 'Change folder' }).count(), 1);
    await first.getByRole('button', { name: 'Move', exact: true }).click();
    const [sent] = await waitForCalls(page, 'execute_cleanup_suggestion', 1);
    assert.deepEqual(sent.args, {
      suggestion: { ...related(1), suggested_folder: `${docs}/Reports 2026` },
      remark: related(1).reason,
    });
    await toastTitled(page, 'Moved 2 files');
    await first.waitFor({ state: 'detached' });
    // The other card that waits for a folder still waits for its own.
    assert.equal(await card(page, related(2).title).getByRole('button', { name: 'Choose folder…' }).count(), 1);
    await shot(page, 'cleanup-after-move', { fullPage: true });
  });

  it('says why when the folder dialog is not there', async () => {
    const page = await shared.env.open('/', {
      shell: shellWith({
        cleanup_suggestions: { ok: [related(1)] },
        'plugin:dialog|open': { err: 'The folder dialog could not open.' },
      }),
    });
    await goTo(page, 'Clean up');
    await card(page, related(1).title).getByRole('button', { name: 'Choose folder…' }).click();
    const toast = await toastTitled(page, "Couldn't choose a folder");
    assert.equal(await toast.locator('.orv-toast-description').textContent(), 'The folder dialog could not open.');
    assert.deepEqual(await shellCalls(page, 'execute_cleanup_suggestion'), []);
  });
});
