// File names that try to pass for another type with a hidden direction control: every page
// shows the control where it stands, and each name is set apart from the text around it.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { shot } from './harness.mjs';
import { file, fileEnv, folder, mainAnswers, prefsStorage, root, roots } from './fixtures.mjs';
import { goTo, toastTitled } from './workspace-fixture.mjs';

const shared = fileEnv();

// Reads "invoice_hs.pdf" when the override is left to do its work.
const spoof = file('Inbox/invoice_\u202efdp.sh', { ageDays: 0.1 });
const shown = 'invoice_⟨U+202E⟩fdp.sh';

async function checkRow(row) {
  await row.waitFor();
  const name = row.locator('strong bdi');
  assert.equal(await name.innerText(), shown);
  assert.equal(await name.locator('.bidi-mark').innerText(), '⟨U+202E⟩');
  // Nothing on the row still carries the control itself.
  assert.ok(!(await row.innerText()).includes('\u202e'));
}

describe('a name with a right-to-left override', () => {
  it('shows the override on Home, in Search, in the details and in the quick view', async () => {
    const page = await shared.env.open('/', {
      storage: prefsStorage(),
      shell: { answers: mainAnswers({ recent_files: { ok: [spoof] }, search_files: { ok: [spoof] } }) },
    });
    await checkRow(page.locator('.file-row', { hasText: 'invoice_' }).first());

    await page.locator('.ws-search input').fill('invoice');
    await page.keyboard.press('Enter');
    const row = page.locator('.results .file-row', { hasText: 'invoice_' });
    await checkRow(row);
    await shot(page, 'names-search');

    await row.locator('strong').click();
    const sheet = page.locator('.file-sheet');
    await sheet.waitFor();
    assert.equal(await sheet.locator('.orv-overlay-title bdi').innerText(), shown);
    assert.match(await sheet.locator('.path-text').innerText(), /Inbox\/invoice_⟨U\+202E⟩fdp\.sh$/);

    const quick = await shared.env.open('/', {
      viewport: { width: 680, height: 440 },
      shell: { label: 'quick', answers: { recent_files: { ok: [spoof] } } },
    });
    await checkRow(quick.locator('#quick-results [role="option"]').first());
  });
});

// A scan root named to pass for a program, and a failure whose text quotes a path with the
// override in it.
const spoofRoot = root(3, '/home/ana/Clients_\u202etxt.exe');
const spoofRootName = 'Clients_⟨U+202E⟩txt.exe';
const failureText = 'Could not open /home/ana/Inbox/invoice_\u202efdp.sh: permission denied';
const shownFailure = 'Could not open /home/ana/Inbox/invoice_⟨U+202E⟩fdp.sh: permission denied';

describe('a folder or a failure with a right-to-left override', () => {
  it('shows the override in the sidebar and in the Settings folder list', async () => {
    const page = await shared.env.open('/', {
      storage: prefsStorage(),
      shell: {
        answers: mainAnswers({ list_scan_roots: { ok: [spoofRoot, ...roots] }, remove_scan_root: { ok: roots } }),
      },
    });
    const side = page.locator('.ws-folders button', { hasText: 'Clients_' });
    await side.waitFor();
    assert.equal(await side.locator('bdi').innerText(), spoofRootName);
    assert.equal(await side.getAttribute('title'), `/home/ana/${spoofRootName}`);
    assert.ok(!(await page.locator('.ws-folders').innerText()).includes('\u202e'));

    await goTo(page, 'Settings');
    const item = page.locator('.folder-list li', { hasText: 'Clients_' });
    await item.waitFor();
    assert.deepEqual(await item.locator('bdi').allInnerTexts(), [spoofRootName, `/home/ana/${spoofRootName}`]);
    assert.equal(await item.locator('.mono').getAttribute('title'), `/home/ana/${spoofRootName}`);
    assert.ok(!(await item.innerText()).includes('\u202e'));
    await shot(page, 'names-settings');
    await page.getByRole('button', { name: `Stop searching ${spoofRootName}` }).click();
    await toastTitled(page, `Stopped searching ${spoofRootName}`);
  });

  it("shows the override in the first start's folder choices and its failure toast", async () => {
    const page = await shared.env.open('/', {
      shell: {
        answers: {
          ...mainAnswers({ list_scan_roots: { ok: [] } }),
          suggested_folders: { ok: [{ path: spoofRoot.path, name: 'Clients_\u202etxt.exe' }] },
          add_scan_root: { err: `Folder not found: ${spoofRoot.path}` },
        },
      },
    });
    const choice = page.locator('.orv-choice', { hasText: 'Clients_' });
    await choice.waitFor();
    assert.deepEqual(await choice.locator('bdi').allInnerTexts(), [spoofRootName, `/home/ana/${spoofRootName}`]);
    assert.ok(!(await choice.innerText()).includes('\u202e'));
    await page.locator('.setup-card button[data-size="lg"]').click();
    const toast = page.locator('.orv-toast', { hasText: "Setup didn't finish" });
    await toast.waitFor();
    assert.match(await toast.innerText(), new RegExp(`Folder not found: /home/ana/Clients_⟨U\\+202E⟩txt\\.exe`));
    assert.ok(!(await toast.innerText()).includes('\u202e'));
  });

  it('shows the override in the failure toasts of opening and showing files and folders', async () => {
    const page = await shared.env.open('/', {
      storage: prefsStorage(),
      shell: {
        answers: mainAnswers({
          recent_files: { ok: [spoof] },
          search_files: { ok: [spoof] },
          search_folders: { ok: [folder('Inbox', 3)] },
          open_file: { err: failureText },
          reveal_file: { err: failureText },
        }),
      },
    });
    await page.locator('.ws-search input').fill('inbox');
    await page.keyboard.press('Enter');
    const row = page.locator('.results .file-row', { hasText: 'invoice_' });
    await row.waitFor();
    for (const [button, title] of [
      ['Open', "Couldn't open the file"],
      ['Show in folder', "Couldn't show the file"],
    ]) {
      await row.getByRole('button', { name: button, exact: true }).click();
      const toast = await toastTitled(page, title);
      assert.equal(await toast.locator('.orv-toast-description').textContent(), shownFailure);
    }
    const folderRow = page.locator('.results .file-row', { hasText: '3 files' });
    await folderRow.getByRole('button', { name: 'Open', exact: true }).click();
    const toast = await toastTitled(page, "Couldn't open the folder");
    assert.equal(await toast.locator('.orv-toast-description').textContent(), shownFailure);
    await shot(page, 'names-failure-toast');
  });
});
