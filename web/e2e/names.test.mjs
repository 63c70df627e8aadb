// File names that try to pass for another type with a hidden direction control: every page
// shows the control where it stands, and each name is set apart from the text around it.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { shot } from './harness.mjs';
import { file, fileEnv, mainAnswers, prefsStorage } from './fixtures.mjs';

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
