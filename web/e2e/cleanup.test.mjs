// The clean-up page against the fake desktop shell: accepting rule and AI suggestions, the
// stash confirmation, the AI's failure texts, and duplicates with the kept copy, one group
// or all of them stashed.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { fixedTime, releaseHeld, setAnswer, shellCalls, shot, startEnv, waitForCalls } from './harness.mjs';
import { fileRecord, goTo, onboarded, shellWith, toastTitled, toasts } from './workspace-fixture.mjs';

let env;
before(async () => {
  env = await startEnv();
});
after(async () => {
  await env?.close();
});

const day = 86400;
const now = Math.floor(fixedTime.getTime() / 1000);
const docs = '/home/ana/Documents';

const suggestion = (id, action, title, files, more = {}) => ({
  id,
  kind: 'Similar files',
  action,
  title,
  reason: `Reason of ${id}.`,
  suggested_name: null,
  suggested_folder: null,
  warning: null,
  files,
  ...more,
});

const stale = suggestion(
  'stale-files',
  'stash',
  'Review older files',
  [
    fileRecord(11, `${docs}/old/plan-2019.pdf`, 120_000, now - 400 * day),
    fileRecord(12, `${docs}/old/notes.txt`, 900, now - 300 * day),
  ],
  { kind: 'Stale files', reason: 'These files have not been modified in about 6 months or more.' },
);
const revisions = suggestion(
  'revision-drainage estimate',
  'move',
  'Review related files for "Drainage Estimate"',
  [
    fileRecord(13, `${docs}/drainage-estimate-rev-c.xlsx`, 182_000, now - day),
    fileRecord(14, `${docs}/drainage-estimate-rev-b.xlsx`, 176_000, now - 5 * day),
  ],
  { suggested_name: 'drainage-estimate-rev-c.xlsx', suggested_folder: `${docs}/Hillside` },
);
const large = suggestion('large-files', 'move', 'Review large files', [
  fileRecord(15, '/home/ana/Videos/a.mp4', 900_000_000, now - 90 * day),
  fileRecord(16, '/home/ana/Music/b.mp4', 400_000_000, now - 80 * day),
]);
const done = (title, files) => ({
  id: 7,
  action_type: 'stash',
  title,
  remark: null,
  created_at: now,
  reverted_at: null,
  files: files.map((f) => ({ original_path: f.path, new_path: `/data/Quillo Stash/x/${f.name}` })),
});

const card = (page, title) => page.locator('article.suggestion', { has: page.getByRole('heading', { name: title }) });

describe('suggestions', () => {
  it('asks before stashing: Cancel sends nothing, "Move to stash" sends the reason as remark', async () => {
    const page = await env.open('/', {
      shell: shellWith({
        cleanup_suggestions: { ok: [stale, revisions, large] },
        execute_cleanup_suggestion: { ok: done('Review older files', stale.files) },
      }),
    });
    await goTo(page, 'Clean up');
    assert.deepEqual(
      (await shellCalls(page, 'cleanup_suggestions')).map((c) => c.args),
      [{ limit: 12 }],
    );
    const stash = card(page, 'Review older files');
    await stash.waitFor();
    assert.match(await stash.textContent(), /Stash.*2 files · 118\u00a0KB/);
    await shot(page, 'cleanup-suggestions');

    await stash.getByRole('button', { name: 'Stash them' }).click();
    const dialog = page.getByRole('dialog', { name: 'Move these files to the stash?' });
    await dialog.waitFor();
    assert.match(
      await dialog.textContent(),
      /They go to the Quillo Stash folder, not the trash\. You can put them back from History at any time\./,
    );
    await shot(page, 'cleanup-stash-confirmation', { fullPage: false });
    await dialog.getByRole('button', { name: 'Cancel' }).click();
    await dialog.waitFor({ state: 'detached' });

    // Closing it any other way forgets the suggestion too.
    await stash.getByRole('button', { name: 'Stash them' }).click();
    await dialog.waitFor();
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
    assert.deepEqual(await shellCalls(page, 'execute_cleanup_suggestion'), []);

    const rootReads = (await shellCalls(page, 'list_scan_roots')).length;
    await stash.getByRole('button', { name: 'Stash them' }).click();
    await dialog.getByRole('button', { name: 'Move to stash' }).click();
    const [sent] = await waitForCalls(page, 'execute_cleanup_suggestion');
    assert.deepEqual(sent.args, { suggestion: stale, remark: stale.reason });
    const toast = await toastTitled(page, 'Review older files');
    assert.equal(
      await toast.locator('.orv-toast-description').textContent(),
      '2 files changed. You can undo this in History.',
    );
    await stash.waitFor({ state: 'detached' });
    await page.waitForFunction((n) => window.__fakeShell.calls('list_scan_roots').length > n, rootReads);

    await toast.getByRole('button', { name: 'View history' }).click();
    await page.getByRole('heading', { level: 2, name: 'History' }).waitFor();
  });

  it('runs one change at a time, offers a folder choice to a move without one, and keeps a failed one', async () => {
    const noFolder = { ...large, suggested_folder: null };
    const page = await env.open('/', {
      shell: shellWith({
        cleanup_suggestions: { ok: [revisions, noFolder] },
        execute_cleanup_suggestion: { hold: true },
      }),
    });
    await goTo(page, 'Clean up');
    const move = card(page, revisions.title).getByRole('button', { name: 'Move', exact: true });
    const other = card(page, noFolder.title).getByRole('button', { name: 'Choose folder…' });
    await move.waitFor();
    // A move without a target folder shows no Move that cannot run, but the folder choice.
    assert.equal(await card(page, noFolder.title).getByRole('button', { name: 'Move', exact: true }).count(), 0);
    assert.equal(await card(page, noFolder.title).getByRole('textbox').count(), 0, 'rule cards offer no fields');
    // The choice says what it is for, on the card and to assistive technology.
    const why = 'Choose a folder to move these files to.';
    await card(page, noFolder.title).getByText(why).waitFor();
    assert.equal(
      await other.evaluate((el) => document.getElementById(el.getAttribute('aria-describedby') ?? '')?.textContent),
      why,
    );
    assert.equal(await move.getAttribute('aria-describedby'), null);

    await move.click();
    await waitForCalls(page, 'execute_cleanup_suggestion');
    assert.equal(await move.getAttribute('aria-busy'), 'true');
    const [sent] = await shellCalls(page, 'execute_cleanup_suggestion');
    assert.deepEqual(sent.args, { suggestion: revisions, remark: revisions.reason });

    await releaseHeld(page, 'execute_cleanup_suggestion', { err: 'Could not find the parent folder.' });
    const toast = await toastTitled(page, "That change didn't go through");
    assert.equal(await toast.locator('.orv-toast-description').textContent(), 'Could not find the parent folder.');
    assert.equal(await move.getAttribute('aria-busy'), null);
    assert.equal(await move.isDisabled(), false);
    await card(page, revisions.title).waitFor();

    await card(page, noFolder.title).getByRole('button', { name: 'Not now' }).click();
    await card(page, noFolder.title).waitFor({ state: 'detached' });
  });

  it('shows the tidy text when there is nothing, or reading the suggestions fails', async () => {
    for (const answer of [{ ok: [] }, { err: 'database is locked' }]) {
      const page = await env.open('/', { shell: shellWith({ cleanup_suggestions: answer }) });
      await goTo(page, 'Clean up');
      await page.getByText("Your folders look tidy. Check back after you've saved more files.").waitFor();
      assert.deepEqual(await toasts(page), []);
    }
  });

  it('offers to choose folders when there are none', async () => {
    const page = await env.open('/', { storage: onboarded, shell: shellWith({ list_scan_roots: { ok: [] } }) });
    await goTo(page, 'Clean up').catch(() => {});
    await page.getByText('Nothing to clean up yet').waitFor();
    await shot(page, 'cleanup-no-folders');
    await page.getByRole('main').getByRole('button', { name: 'Choose folders' }).click();
    await page.getByRole('heading', { level: 2, name: 'Settings' }).waitFor();
  });
});

describe('suggestions from the AI', () => {
  const failures = [
    [
      'a refusal for too many requests',
      'AI request failed with 429 Too Many Requests: slow down',
      "It's busy or you've reached today's limit. Try again later.",
    ],
    ['any other failure', 'OPENAI_API_KEY is not set.', 'OPENAI_API_KEY is not set.'],
  ];
  for (const [name, error, description] of failures) {
    it(`explains ${name}`, async () => {
      const page = await env.open('/', {
        // Held until the note has been seen: a busy machine could let a timed answer come first.
        shell: shellWith({ ai_cleanup_suggestions: { hold: true } }),
      });
      await goTo(page, 'Clean up');
      await page.getByText("Ask for suggestions when you're ready.").waitFor();
      const ask = page.getByRole('button', { name: 'Get suggestions' });
      await ask.click();
      await page
        .getByRole('status', { name: /Quillo AI is reviewing your files/ })
        .or(page.getByText('Quillo AI is reviewing your files'))
        .first()
        .waitFor();
      assert.equal(await releaseHeld(page, 'ai_cleanup_suggestions', { err: error }), 1);
      const toast = await toastTitled(page, "Quillo AI couldn't make suggestions right now");
      assert.equal(await toast.locator('.orv-toast-description').textContent(), description);
      assert.equal(await toast.getAttribute('data-tone'), 'warning');
      assert.deepEqual(
        (await shellCalls(page, 'ai_cleanup_suggestions')).map((c) => c.args),
        [{ limit: 8 }],
      );
      await page.getByText("Ask for suggestions when you're ready.").waitFor();
    });
  }

  it('lets the user correct a new name, and sends what was typed', async () => {
    const rename = suggestion(
      'ai-1',
      'rename',
      'Give the scan a clear name',
      [fileRecord(21, `${docs}/scan0001.pdf`, 80_000, now - 2 * day)],
      {
        suggested_name: 'lease-2026.pdf',
      },
    );
    const page = await env.open('/', {
      shell: shellWith({
        ai_cleanup_suggestions: [{ ok: [] }, { ok: [rename] }],
        execute_cleanup_suggestion: { ok: { ...done(rename.title, rename.files), action_type: 'rename' } },
      }),
    });
    await goTo(page, 'Clean up');
    await page.getByRole('button', { name: 'Get suggestions' }).click();
    await page.getByText('No suggestions this time.').waitFor();
    await page.getByRole('button', { name: 'Suggest more' }).click();
    const box = card(page, rename.title).getByRole('textbox', { name: 'New name' });
    await box.waitFor();
    assert.equal(await box.inputValue(), 'lease-2026.pdf');
    const apply = card(page, rename.title).getByRole('button', { name: 'Rename' });
    await shot(page, 'cleanup-ai-suggestions');
    await box.fill('   ');
    assert.equal(await apply.isDisabled(), true);
    await card(page, rename.title).getByText('Type a new name to rename the file.').waitFor();
    await box.fill('lease signed 2026.pdf');
    assert.equal(await apply.isDisabled(), false);
    assert.equal(await card(page, rename.title).getByText('Type a new name to rename the file.').count(), 0);
    await apply.click();
    const [sent] = await waitForCalls(page, 'execute_cleanup_suggestion');
    assert.deepEqual(sent.args, {
      suggestion: { ...rename, suggested_name: 'lease signed 2026.pdf' },
      remark: rename.reason,
    });
    assert.equal(await page.locator('.orv-dialog').count(), 0, 'a rename asks nothing');
    await toastTitled(page, rename.title);
  });
});

describe('duplicates', () => {
  const copy = (id, path, size, age, root = docs) => fileRecord(id, path, size, now - age * day, root);
  const groupOf = (id, size, files) => ({ id, size_bytes: size, wasted_bytes: size * (files.length - 1), files });
  const video = groupOf('d1', 890_000_000, [
    copy(1, `${docs}/Video/product-demo.mp4`, 890_000_000, 400),
    copy(2, '/home/ana/Downloads/product-demo.mp4', 890_000_000, 403, '/home/ana/Downloads'),
  ]);
  const zip = groupOf('d2', 48_000_000, [
    copy(3, `${docs}/Finance/tax-receipts.zip`, 48_000_000, 30),
    copy(4, `${docs}/Finance/Archive/2026/Q4/tax-receipts.zip`, 48_000_000, 31),
    copy(5, `${docs}/tax-receipts.zip`, 48_000_000, 39),
  ]);
  const lease = groupOf('d3', 1_240_000, [
    copy(6, '/home/ana/Downloads/lease.pdf', 1_240_000, 1, '/home/ana/Downloads'),
    copy(7, `${docs}/Legal/lease.pdf`, 1_240_000, 3),
  ]);

  it('finds groups, keeps the chosen copy and stashes the others', async () => {
    const page = await env.open('/', {
      shell: shellWith({
        find_duplicates: { ok: [video, zip, lease], delay: 200 },
        execute_cleanup_suggestion: { ok: done('Stashed 2 copies of tax-receipts.zip', [zip.files[0], zip.files[2]]) },
      }),
    });
    await goTo(page, 'Clean up');
    await page.getByRole('button', { name: 'Find duplicates' }).click();
    await page.getByText('Comparing files').waitFor();
    await page.getByText('942 MB in duplicates').waitFor();
    assert.deepEqual(
      (await shellCalls(page, 'find_duplicates')).map((c) => c.args),
      [{ limit: 60 }],
    );
    assert.match(
      await page.locator('.card', { hasText: 'in duplicates' }).first().textContent(),
      /3 files have exact copies\./,
    );

    const group = page.locator('.dup-group', { hasText: '3 copies' });
    // Stashing moves the copies; the card names their size without promising freed space.
    assert.match(await group.textContent(), /3 copies · 46\u00a0MB each · extra copies take 92\u00a0MB/);
    assert.doesNotMatch(await page.locator('main').textContent(), /free/i);
    const radios = group.getByRole('radiogroup', { name: 'Which copy of tax-receipts.zip to keep' }).getByRole('radio');
    assert.equal(await radios.nth(0).isChecked(), true, 'the newest copy is kept at first');
    await radios.nth(1).check();
    assert.deepEqual(await group.locator('.dup-tag').allTextContents(), ['Stash', 'Keep', 'Stash']);
    await shot(page, 'cleanup-duplicates');

    await group.getByRole('button', { name: 'Keep one, stash 2' }).click();
    const [sent] = await waitForCalls(page, 'execute_cleanup_suggestion');
    assert.deepEqual(sent.args, {
      suggestion: {
        id: 'd2',
        kind: 'duplicates',
        action: 'stash',
        title: 'Stashed 2 copies of tax-receipts.zip',
        reason: 'Kept Documents / … / 2026 / Q4',
        suggested_name: null,
        suggested_folder: null,
        warning: null,
        files: [zip.files[0], zip.files[2]],
      },
      remark: 'Exact duplicates',
    });
    assert.equal(await page.locator('.orv-dialog').count(), 0, 'one group is stashed without asking');
    // The stash is a folder on the user's disk: the toast says what moved where, not that
    // space came free.
    const toast = await toastTitled(page, 'Moved 2 copies (92\u00a0MB) to the Quillo Stash');
    assert.equal(
      await toast.locator('.orv-toast-description').textContent(),
      'Nothing was deleted, so they still take up disk space. Undo any time in History.',
    );
    assert.equal(await toast.getAttribute('data-tone'), 'success');
    await group.waitFor({ state: 'detached' });
    await toast.getByRole('button', { name: 'History' }).waitFor();
    await page.getByText('850 MB in duplicates').waitFor();
  });

  it('names each copy where the names in a group differ, so copies in one folder can be told apart', async () => {
    const pictures = '/home/ana/Pictures';
    const photo = groupOf('d4', 3_400_000, [
      copy(8, `${pictures}/Italy/IMG_2041.jpg`, 3_400_000, 10, pictures),
      copy(9, `${pictures}/Italy/IMG_2041 (1).jpg`, 3_400_000, 9, pictures),
      copy(10, '/home/ana/Downloads/lake-como.jpg', 3_400_000, 8, '/home/ana/Downloads'),
    ]);
    const page = await env.open('/', { shell: shellWith({ find_duplicates: { ok: [photo, lease] } }) });
    await goTo(page, 'Clean up');
    await page.getByRole('button', { name: 'Find duplicates' }).click();
    const rows = (group) =>
      page
        .locator('.dup-group', { hasText: group })
        .locator('.dup-file-text')
        .evaluateAll((els) => els.map((el) => [...el.children].map((line) => line.textContent)));
    assert.deepEqual(await rows('IMG_2041.jpg'), [
      ['IMG_2041.jpg', 'Pictures / Italy · Dec 6'],
      ['IMG_2041 (1).jpg', 'Pictures / Italy · Dec 7'],
      ['lake-como.jpg', 'Downloads · Dec 8'],
    ]);
    // Where every copy has the same name, the folder is what tells them apart.
    assert.deepEqual(await rows('lease.pdf'), [
      ['Downloads', 'Yesterday, 10:30 AM'],
      ['Documents / Legal', 'Sunday'],
    ]);
    const photoRows = page.locator('.dup-group', { hasText: 'IMG_2041.jpg' }).locator('.dup-file-text > :first-child');
    assert.deepEqual(
      await photoRows.evaluateAll((els) => els.map((el) => el.getAttribute('title'))),
      photo.files.map((f) => f.path),
    );
    await shot(page, 'cleanup-duplicates-names');
  });

  const keptOnScreen = (page) =>
    page.locator('.dup-file.kept input').evaluateAll((els) => els.map((el) => el.getAttribute('aria-label')));

  it('stashes every group as one change, after naming each file it will move', async () => {
    const others = [video.files[1], zip.files[0], zip.files[2], lease.files[1]];
    const page = await env.open('/', {
      shell: shellWith({
        find_duplicates: { ok: [video, zip, lease] },
        execute_cleanup_suggestion: { ok: done('Stashed 4 copies of 3 files', others) },
      }),
    });
    await goTo(page, 'Clean up');
    await page.getByRole('button', { name: 'Find duplicates' }).click();
    await page.locator('.dup-group', { hasText: '3 copies' }).getByRole('radio').nth(1).check();
    await page.getByRole('button', { name: 'Stash all copies' }).click();
    const dialog = page.getByRole('dialog', { name: 'Stash 942 MB of copies?' });
    await dialog.waitFor();
    assert.match(
      await dialog.textContent(),
      /One copy of each file stays where it is\. The others move to the Quillo Stash, and you can put them back from History\./,
    );
    assert.deepEqual(await dialog.getByRole('listitem').allTextContents(), [
      'product-demo.mp4Downloads',
      'tax-receipts.zipDocuments / Finance',
      'tax-receipts.zipDocuments',
      'lease.pdfDocuments / Legal',
    ]);
    assert.deepEqual(
      await dialog
        .getByRole('listitem')
        .locator('[title]')
        .evaluateAll((els) => els.map((el) => el.getAttribute('title'))),
      others.map((f) => f.path),
    );
    await shot(page, 'cleanup-stash-all-confirmation', { fullPage: false });
    await dialog.getByRole('button', { name: 'Cancel' }).click();
    await dialog.waitFor({ state: 'detached' });
    assert.deepEqual(await shellCalls(page, 'execute_cleanup_suggestion'), []);

    await page.getByRole('button', { name: 'Stash all copies' }).click();
    await dialog.getByRole('button', { name: 'Stash copies' }).click();
    await page.getByText('No duplicates').waitFor();
    await toastTitled(page, 'Moved 4 copies (942\u00a0MB) to the Quillo Stash');
    const sent = await shellCalls(page, 'execute_cleanup_suggestion');
    assert.deepEqual(
      sent.map((c) => c.args),
      [
        {
          suggestion: {
            id: 'dup-all',
            kind: 'duplicates',
            action: 'stash',
            title: 'Stashed 4 copies of 3 files',
            reason: 'Kept one copy of each of 3 files',
            suggested_name: null,
            suggested_folder: null,
            warning: null,
            files: others,
          },
          remark: 'Exact duplicates',
        },
      ],
    );
    assert.deepEqual(
      (await toasts(page)).filter((t) => t.title.startsWith("Couldn't")),
      [],
    );
  });

  it('never stashes the copy the screen keeps, even when the choice is changed during the run', async () => {
    const page = await env.open('/', {
      shell: shellWith({
        find_duplicates: { ok: [video, zip, lease] },
        execute_cleanup_suggestion: { hold: true },
      }),
    });
    await goTo(page, 'Clean up');
    await page.getByRole('button', { name: 'Find duplicates' }).click();
    await page.getByRole('button', { name: 'Stash all copies' }).click();
    await page.getByRole('dialog').getByRole('button', { name: 'Stash copies' }).click();
    await waitForCalls(page, 'execute_cleanup_suggestion');

    // While the copies go, the user picks the other copy of the last group to keep.
    const last = page.locator('.dup-group', { hasText: 'lease.pdf' });
    await last.getByRole('radio').nth(1).click({ force: true });
    const kept = await keptOnScreen(page);
    assert.equal(kept.length, 3);
    await shot(page, 'cleanup-duplicates-stashing');

    const answer = { ok: done('Stashed', []) };
    await setAnswer(page, 'execute_cleanup_suggestion', answer);
    await releaseHeld(page, 'execute_cleanup_suggestion', answer);
    await page.locator('.dup-group').first().waitFor({ state: 'detached' });
    const stashed = (await shellCalls(page, 'execute_cleanup_suggestion')).flatMap((c) =>
      c.args.suggestion.files.map((f) => f.path),
    );
    for (const path of kept) assert.ok(!stashed.includes(path), `${path} was marked Keep and stashed`);
    assert.equal(stashed.length, 4, 'every other copy is stashed');
  });

  it('reads the groups again when stashing them all fails, as some copies may have moved', async () => {
    const page = await env.open('/', {
      shell: shellWith({
        find_duplicates: [{ ok: [video, zip, lease] }, { ok: [zip] }],
        execute_cleanup_suggestion: {
          err: 'Cannot move /home/ana/Documents/tax-receipts.zip: permission denied',
          delay: 100,
        },
      }),
    });
    await goTo(page, 'Clean up');
    await page.getByRole('button', { name: 'Find duplicates' }).click();
    await page.locator('.dup-group', { hasText: '3 copies' }).getByRole('radio').nth(1).check();
    await page.getByRole('button', { name: 'Stash all copies' }).click();
    await page.getByRole('dialog').getByRole('button', { name: 'Stash copies' }).click();
    const toast = await toastTitled(page, "Couldn't stash the copies");
    assert.equal(
      await toast.locator('.orv-toast-description').textContent(),
      'Cannot move /home/ana/Documents/tax-receipts.zip: permission denied',
    );
    assert.equal(await toast.getAttribute('data-tone'), 'danger');
    await waitForCalls(page, 'find_duplicates', 2);
    await page.getByText('92 MB in duplicates').waitFor();
    assert.deepEqual(await page.locator('.dup-group strong').allTextContents(), ['tax-receipts.zip']);
    assert.deepEqual(await keptOnScreen(page), [zip.files[1].path], 'the choice made before the run stays');
    assert.equal((await shellCalls(page, 'execute_cleanup_suggestion')).length, 1);
  });

  const outcomes = [
    ['no groups', { ok: [] }, 'No duplicates'],
    ['a failing check', { err: 'unable to open database file' }, "Couldn't check for duplicates"],
  ];
  for (const [name, answer, text] of outcomes) {
    it(`shows ${name}`, async () => {
      const page = await env.open('/', { shell: shellWith({ find_duplicates: answer }) });
      await goTo(page, 'Clean up');
      await page.getByRole('button', { name: 'Find duplicates' }).click();
      if (answer.ok) {
        await page.getByText(text).waitFor();
        assert.match(
          await page.locator('.orv-empty').first().textContent(),
          /Every file in your folders is one of a kind\./,
        );
        await setAnswer(page, 'find_duplicates', { ok: [lease] });
        await page.getByRole('button', { name: 'Check again' }).click();
        await page.getByText('1.2 MB in duplicates').waitFor();
      } else {
        const toast = await toastTitled(page, text);
        assert.equal(await toast.locator('.orv-toast-description').textContent(), 'unable to open database file');
        await page.getByRole('button', { name: 'Find duplicates' }).waitFor();
      }
    });
  }
});
