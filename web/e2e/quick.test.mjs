// The quick-search window's view: what it fetches and when, its keys, and when it hides.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { releaseHeld, setAnswer, shellCalls, shot, waitForCalls } from './harness.mjs';
import { fileEnv, file, files } from './fixtures.mjs';

const shared = fileEnv();

const recent = [files.estimateC, files.lease, files.brief];

function quick(answers = {}, options = {}) {
  return shared.env.open('/', {
    viewport: { width: 680, height: 440 },
    shell: {
      label: 'quick',
      answers: {
        recent_files: { ok: recent },
        search_files: { ok: [files.taxes, files.brief] },
        open_file: { ok: null },
        reveal_file: { ok: null },
        hide_quick_window: { ok: null },
        show_main_window: { ok: null },
        ...answers,
      },
    },
    ...options,
  });
}

const box = (page) => page.getByRole('combobox', { name: 'Search your files' });
const label = (page) => page.locator('.quick-label').innerText();
const names = (page) => page.locator('#quick-results [role="option"] strong').allInnerTexts();
const activeName = (page) => page.locator('#quick-results .active strong').innerText();
const count = async (page, command) => (await shellCalls(page, command)).length;
const windowEvent = (page, type) => page.evaluate((t) => window.dispatchEvent(new Event(t)), type);

describe('fetching', () => {
  it('shows the recently changed files at once, with the box focused', async () => {
    const page = await quick();
    const [call] = await waitForCalls(page, 'recent_files');
    assert.deepEqual(call.args, { limit: 8 });
    await page.getByText(files.estimateC.name).waitFor();
    assert.equal(await label(page), 'RECENTLY CHANGED');
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('aria-label')), 'Search your files');
    // With the box focused, the view tells the shell once that the keys typed while the page
    // loaded may come.
    assert.deepEqual(await shellCalls(page, 'plugin:window|ready'), [{ command: 'plugin:window|ready', args: {} }]);
    assert.equal(await page.locator('.main, .ws, .welcome').count(), 0);
    assert.deepEqual(await shellCalls(page, 'list_scan_roots'), []);
    assert.match(await page.locator('.quick-foot').innerText(), /↵ open\s+Ctrl ↵ show in folder\s+esc close/);
    await shot(page, 'quick-recent');
  });

  it('typing sends one search 120 ms after the last key, with only the words and 8', async () => {
    const page = await quick({}, { clock: 'manual' });
    await page.locator('.quick').waitFor();
    await page.clock.runFor(1);
    await waitForCalls(page, 'recent_files');
    await box(page).pressSequentially('re');
    await page.clock.runFor(60);
    await box(page).pressSequentially('p');
    await page.clock.runFor(119);
    assert.equal(await count(page, 'search_files'), 0);
    await page.clock.runFor(1);
    const [call] = await waitForCalls(page, 'search_files');
    assert.equal(JSON.stringify(call.args), JSON.stringify({ request: { keywords: 'rep', limit: 8 } }));
    await page.getByText(files.taxes.name).waitFor();
    assert.equal(await label(page), 'BEST MATCHES');
    await page.clock.runFor(1000);
    assert.equal(await count(page, 'search_files'), 1);
    await shot(page, 'quick-matches');
  });

  it('blanks wait 120 ms and then ask for the recent files; "No matches" never shows', async () => {
    const page = await quick({}, { clock: 'manual' });
    await page.locator('.quick').waitFor();
    await page.clock.runFor(1);
    await waitForCalls(page, 'recent_files');
    await box(page).pressSequentially('   ');
    await page.clock.runFor(119);
    assert.equal(await count(page, 'recent_files'), 1);
    await page.clock.runFor(1);
    const calls = await waitForCalls(page, 'recent_files', 2);
    assert.deepEqual(calls[1].args, { limit: 8 });
    assert.equal(await count(page, 'search_files'), 0);
    assert.equal(await label(page), 'RECENTLY CHANGED');
    assert.equal(await page.locator('.quick-empty').count(), 0);
  });

  it('"No matches" for words that find nothing', async () => {
    const page = await quick({ search_files: { ok: [] } });
    await box(page).fill('zzz');
    await page.locator('.quick-empty').waitFor();
    assert.equal(await page.locator('.quick-empty').innerText(), 'No matches');
    assert.deepEqual(await names(page), []);
  });

  it('drops the answer of an earlier query that arrives late', async () => {
    const page = await quick({ search_files: [{ hold: true }, { ok: [files.brief] }] });
    await box(page).fill('a');
    await waitForCalls(page, 'search_files', 1);
    await box(page).fill('ab');
    await waitForCalls(page, 'search_files', 2);
    await page.getByText(files.brief.name).waitFor();
    await releaseHeld(page, 'search_files', { ok: [files.taxes] });
    await page.waitForTimeout(200);
    assert.deepEqual(await names(page), [files.brief.name]);
  });

  it('a failed search keeps the list and says nothing', async () => {
    const page = await quick({ search_files: { err: 'database is locked' } });
    await page.getByText(files.estimateC.name).waitFor();
    await box(page).fill('lease');
    await waitForCalls(page, 'search_files');
    await page.waitForTimeout(200);
    assert.deepEqual(
      await names(page),
      recent.map((f) => f.name),
    );
    assert.equal(await page.locator('.orv-toast').count(), 0);
  });
});

describe('keys', () => {
  it('arrows move the active result within the list and leave the caret', async () => {
    const page = await quick();
    await page.getByText(files.brief.name).waitFor();
    await box(page).fill('');
    const steps = [
      ['ArrowUp', files.estimateC.name, 'quick-0'],
      ['ArrowDown', files.lease.name, 'quick-1'],
      ['ArrowDown', files.brief.name, 'quick-2'],
      ['ArrowDown', files.brief.name, 'quick-2'],
      ['ArrowUp', files.lease.name, 'quick-1'],
      ['ArrowUp', files.estimateC.name, 'quick-0'],
      ['ArrowUp', files.estimateC.name, 'quick-0'],
    ];
    for (const [key, name, id] of steps) {
      await page.keyboard.press(key);
      assert.equal(await activeName(page), name, `${key} -> ${name}`);
      assert.equal(await box(page).getAttribute('aria-activedescendant'), id);
    }
    await setAnswer(page, 'search_files', { ok: recent });
    await box(page).fill('rep');
    await page.waitForTimeout(300);
    await page.keyboard.press('ArrowUp');
    assert.equal(await box(page).evaluate((el) => el.selectionStart), 3);
  });

  it('the active result stays in view while the arrows walk past the rows that fit', async () => {
    const eight = Array.from({ length: 8 }, (_, i) => file(`Notes/meeting-${i + 1}.txt`, { ageDays: i }));
    const page = await quick({ recent_files: { ok: eight } });
    await page.getByText(eight[0].name).waitFor();
    const inView = () =>
      page.evaluate(() => {
        const list = document.getElementById('quick-results').getBoundingClientRect();
        const row = document.querySelector('#quick-results .active').getBoundingClientRect();
        return row.top >= list.top - 0.5 && row.bottom <= list.bottom + 0.5;
      });
    for (let i = 1; i < eight.length; i++) {
      await page.keyboard.press('ArrowDown');
      assert.equal(await activeName(page), eight[i].name);
      assert.ok(await inView(), `${eight[i].name} is in view`);
    }
    await shot(page, 'quick-last-active');
    for (let i = eight.length - 2; i >= 0; i--) {
      await page.keyboard.press('ArrowUp');
      assert.ok(await inView(), `${eight[i].name} is in view`);
    }
  });

  const openCases = [
    ['Enter opens the active file', 'Enter', 'open_file'],
    ['Ctrl+Enter shows it in its folder', 'Control+Enter', 'reveal_file'],
    ['Cmd+Enter shows it in its folder', 'Meta+Enter', 'reveal_file'],
  ];
  for (const [name, key, command] of openCases) {
    it(`${name}, then the window hides`, async () => {
      const page = await quick();
      await page.getByText(files.brief.name).waitFor();
      await page.keyboard.press('ArrowDown');
      await page.keyboard.press(key);
      const [call] = await waitForCalls(page, command);
      assert.deepEqual(call.args, { path: files.lease.path });
      await waitForCalls(page, 'hide_quick_window');
      const order = (await shellCalls(page))
        .map((c) => c.command)
        .filter((c) => c !== 'recent_files' && c !== 'plugin:window|ready');
      assert.deepEqual(order, [command, 'hide_quick_window']);
    });
  }

  it('a file that fails to open keeps the window open with its message', async () => {
    const page = await quick({ open_file: { err: 'The file no longer exists.' } });
    await page.getByText(files.estimateC.name).waitFor();
    await page.keyboard.press('Enter');
    const toast = page.locator('.orv-toast');
    await toast.waitFor();
    assert.match(await toast.innerText(), /Couldn't open the file[\s\S]*The file no longer exists\./);
    await page.waitForTimeout(200);
    assert.equal(await count(page, 'hide_quick_window'), 0);
    await shot(page, 'quick-open-failed');
  });

  it('a file that fails to show in its folder hides the window without a message', async () => {
    const page = await quick({ reveal_file: { err: 'The file no longer exists.' } });
    await page.getByText(files.estimateC.name).waitFor();
    await page.keyboard.press('Control+Enter');
    await waitForCalls(page, 'hide_quick_window');
    assert.equal(await page.locator('.orv-toast').count(), 0);
  });

  it('Enter with no results does nothing and keeps the window', async () => {
    const page = await quick({ recent_files: { ok: [] }, search_files: { ok: [] } });
    await waitForCalls(page, 'recent_files');
    await box(page).fill('nothing');
    await page.locator('.quick-empty').waitFor();
    await page.keyboard.press('Enter');
    await page.keyboard.press('Control+Enter');
    await page.waitForTimeout(200);
    for (const command of ['open_file', 'reveal_file', 'hide_quick_window']) {
      assert.equal(await count(page, command), 0, command);
    }
  });

  it('Escape hides the window', async () => {
    const page = await quick();
    await page.getByText(files.estimateC.name).waitFor();
    await page.keyboard.press('Escape');
    const [call] = await waitForCalls(page, 'hide_quick_window');
    assert.deepEqual(call.args, {});
  });

  // Hidden with the key still down, the window would never see it come up, and the next
  // showing would lose its first key.
  const heldCases = [
    ['Escape', 'Escape', null],
    ['Enter', 'Enter', 'open_file'],
    ['Ctrl+Enter', 'Enter', 'reveal_file', 'Control'],
  ];
  for (const [name, key, command, modifier] of heldCases) {
    it(`${name} hides the window once the key is released`, async () => {
      const page = await quick({}, { clock: 'manual' });
      await page.clock.runFor(10);
      await page.getByText(files.estimateC.name).waitFor();
      if (modifier) await page.keyboard.down(modifier);
      await page.keyboard.down(key);
      if (command) await waitForCalls(page, command);
      // Held, the key repeats its press: it neither opens again nor hides.
      await page.keyboard.down(key);
      await page.clock.runFor(500);
      assert.equal(await count(page, 'hide_quick_window'), 0);
      if (command) assert.equal(await count(page, command), 1);
      await page.keyboard.up(key);
      if (modifier) await page.keyboard.up(modifier);
      await waitForCalls(page, 'hide_quick_window');
    });
  }

  it('a key whose release never comes still hides the window after a second', async () => {
    const page = await quick({}, { clock: 'manual' });
    await page.clock.runFor(10);
    await page.getByText(files.estimateC.name).waitFor();
    await page.keyboard.down('Escape');
    await page.clock.runFor(999);
    assert.equal(await count(page, 'hide_quick_window'), 0);
    await page.clock.runFor(1);
    await waitForCalls(page, 'hide_quick_window');
  });
});

describe('mouse and window', () => {
  it('hovering makes a result active and a click opens it', async () => {
    const page = await quick();
    const option = page.locator('#quick-results [role="option"]').nth(2);
    await option.hover();
    assert.equal(await activeName(page), files.brief.name);
    await option.click();
    const [call] = await waitForCalls(page, 'open_file');
    assert.deepEqual(call.args, { path: files.brief.path });
    await waitForCalls(page, 'hide_quick_window');
  });

  it('the logo opens the main window, by click or by Enter, and opens no file', async () => {
    const page = await quick();
    await page.getByText(files.estimateC.name).waitFor();
    const logo = page.getByRole('button', { name: 'Open Quillo' });
    await logo.click();
    const [call] = await waitForCalls(page, 'show_main_window');
    assert.deepEqual(call.args, {});
    await logo.focus();
    await page.keyboard.press('Enter');
    await waitForCalls(page, 'show_main_window', 2);
    await page.waitForTimeout(200);
    assert.equal(await count(page, 'open_file'), 0);
  });

  it('losing focus hides; gaining it empties the box and fetches the recent files only after a search', async () => {
    const page = await quick();
    await waitForCalls(page, 'recent_files');
    await windowEvent(page, 'blur');
    await waitForCalls(page, 'hide_quick_window');

    await windowEvent(page, 'focus');
    await page.waitForTimeout(200);
    assert.equal(await count(page, 'recent_files'), 1, 'an empty box fetches nothing new');

    await box(page).fill('tax');
    await waitForCalls(page, 'search_files');
    await page.getByText(files.taxes.name).waitFor();
    await windowEvent(page, 'focus');
    await waitForCalls(page, 'recent_files', 2);
    assert.equal(await box(page).inputValue(), '');
    await page.getByText(files.estimateC.name).waitFor();
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('aria-label')), 'Search your files');
  });
});

describe('showings told by the shell', () => {
  it('a new showing empties the box before the next key and is answered with its number; a later focus keeps the keys', async () => {
    const page = await quick();
    await waitForCalls(page, 'recent_files');
    await box(page).fill('budget3');
    // The shell tells of the showing, then hands on the keys it held: they replace the old text
    // even though React has not rendered in between.
    await page.evaluate(() => {
      window.__fakeShell.emit('window-shown', { showing: 4 });
      // A typed key as the browser applies it: the value changes under React, then the event.
      const input = document.querySelector('[aria-label="Search your files"]');
      const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
      setValue.call(input, `${input.value}b`);
      input.dispatchEvent(new Event('input', { bubbles: true }));
    });
    await waitForCalls(page, 'plugin:window|ready', 2);
    assert.deepEqual(
      (await shellCalls(page, 'plugin:window|ready')).map((c) => c.args),
      [{}, { showing: 4 }],
    );
    await box(page).pressSequentially('udget4');
    // The window's focus event, come after the keys, empties nothing.
    await windowEvent(page, 'focus');
    assert.equal(await box(page).inputValue(), 'budget4');
  });
});

describe('in a browser', () => {
  it('?quick without the demo shows empty lists', async () => {
    const page = await shared.env.open('/?quick', { viewport: { width: 680, height: 440 } });
    await page.locator('.quick').waitFor();
    await page.getByRole('combobox').fill('rep');
    await page.locator('.quick-empty').waitFor();
    assert.deepEqual(page.errors, []);
  });

  it('?quick&demo answers from the demo', async () => {
    const page = await shared.env.open('/?quick&demo', { viewport: { width: 680, height: 440 }, colorScheme: 'dark' });
    await page.locator('#quick-results [role="option"]').first().waitFor();
    await shot(page, 'quick-demo-dark');
  });
});
