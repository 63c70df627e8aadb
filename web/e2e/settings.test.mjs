// The Settings page against the fake desktop shell and the demo: folders and the folder
// dialog, the assistant snippets, appearance, the About card, and the update check on
// request and once a day.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { fixedTime, releaseHeld, setAnswer, shellCalls, shot, startEnv, waitForCalls } from './harness.mjs';
import { goTo, onboarded, roots, shellWith, toastTitled, toasts } from './workspace-fixture.mjs';

let env;
before(async () => {
  env = await startEnv();
});
after(async () => {
  await env?.close();
});

const checkKey = 'quillo-last-update-check';
const stored = (page, key) => page.evaluate((k) => localStorage.getItem(k), key);

describe('folders', () => {
  it('removes folders one by one down to "No folders yet"', async () => {
    const page = await env.open('/', {
      storage: onboarded,
      shell: shellWith({
        remove_scan_root: [{ ok: [roots[1]] }, { ok: [] }],
        list_scan_roots: [{ ok: roots }, { ok: [roots[1]] }, { ok: [] }],
      }),
    });
    await goTo(page, 'Settings');
    const list = page.locator('.folder-list');
    await list.getByText('/home/ana/Projects').waitFor();
    await shot(page, 'settings-desktop');

    await page.getByRole('button', { name: 'Stop searching Projects' }).click();
    const toast = await toastTitled(page, 'Stopped searching Projects');
    assert.equal(await toast.locator('.orv-toast-description').textContent(), "Your files weren't touched.");
    await list.getByText('/home/ana/Projects').waitFor({ state: 'detached' });
    await page.getByRole('button', { name: 'Stop searching Documents' }).click();
    await page.locator('.orv-notice', { hasText: 'No folders yet' }).waitFor();
    assert.match(
      await page.locator('.orv-notice').textContent(),
      /Add Documents, Desktop or a project folder so Quillo has somewhere to look\./,
    );
    assert.deepEqual(
      (await shellCalls(page, 'remove_scan_root')).map((c) => c.args),
      [{ id: 2 }, { id: 1 }],
    );
    await shot(page, 'settings-no-folders');
  });

  it('keeps the folder when removing fails', async () => {
    const page = await env.open('/', { shell: shellWith({ remove_scan_root: { err: 'database is locked' } }) });
    await goTo(page, 'Settings');
    await page.getByRole('button', { name: 'Stop searching Projects' }).click();
    const toast = await toastTitled(page, "Couldn't remove that folder");
    assert.equal(await toast.locator('.orv-toast-description').textContent(), 'database is locked');
    assert.equal(await page.locator('.folder-list li').count(), 2);
  });

  const dialogOptions = { directory: true, multiple: false, title: 'Choose a folder for Quillo to search' };
  const added = [{ id: 3, path: '/home/ana/Music', added_at: 1765950000 }, ...roots];
  const cases = [
    { name: 'the dialog cancelled adds nothing', dialog: { ok: null }, add: undefined, adds: [], toast: null },
    {
      name: 'a chosen folder is added',
      dialog: { ok: '/home/ana/Music' },
      add: { ok: added },
      adds: [{ path: '/home/ana/Music' }],
      toast: ['Folder added', "It's included from your next search."],
    },
    {
      name: 'a chosen folder the back end refuses',
      dialog: { ok: '/home/ana/gone' },
      add: { err: 'Please choose an existing folder.' },
      adds: [{ path: '/home/ana/gone' }],
      toast: ["Couldn't add that folder", 'Please choose an existing folder.'],
    },
  ];
  for (const c of cases) {
    it(c.name, async () => {
      // The dialog's answer is held until the busy state has been seen.
      const answers = { 'plugin:dialog|open': { hold: true } };
      if (c.add) answers.add_scan_root = c.add;
      const page = await env.open('/', { shell: shellWith(answers) });
      await goTo(page, 'Settings');
      const button = page.getByRole('button', { name: 'Add folder' });
      await button.click();
      await page.locator('button[aria-busy="true"]', { hasText: 'Add folder' }).waitFor();
      assert.equal(await releaseHeld(page, 'plugin:dialog|open', c.dialog), 1);
      await page.waitForFunction(() => !document.querySelector('[aria-busy="true"]'));
      assert.deepEqual(
        (await shellCalls(page, 'plugin:dialog|open')).map((x) => x.args),
        [{ options: dialogOptions }],
      );
      assert.deepEqual(
        (await shellCalls(page, 'add_scan_root')).map((x) => x.args),
        c.adds,
      );
      if (c.toast) {
        const toast = await toastTitled(page, c.toast[0]);
        assert.equal(await toast.locator('.orv-toast-description').textContent(), c.toast[1]);
      } else {
        await page.waitForTimeout(200);
        assert.deepEqual(await toasts(page), []);
      }
      const shownPaths = await page.locator('.folder-list li .mono').allTextContents();
      assert.deepEqual(
        shownPaths,
        (c.add?.ok ?? roots).map((r) => r.path),
      );
    });
  }

  it('tells a browser user that choosing folders needs the desktop app', async () => {
    const page = await env.open('/?demo', { storage: onboarded });
    await goTo(page, 'Settings');
    await page.getByRole('button', { name: 'Add folder' }).click();
    const toast = await toastTitled(page, "Couldn't add that folder");
    assert.equal(
      await toast.locator('.orv-toast-description').textContent(),
      'Choosing folders works in the Quillo desktop app.',
    );
  });
});

describe('use with your own AI', () => {
  const cases = [
    {
      name: 'a path with a blank',
      path: '/opt/My Apps/quillo',
      line: '"/opt/My Apps/quillo"',
    },
    {
      name: 'a path with an ampersand',
      path: '/opt/R&D/quillo',
      line: '"/opt/R&D/quillo"',
    },
    { name: 'a plain path', path: '/usr/lib/quillo/quillo', line: '/usr/lib/quillo/quillo' },
  ];
  for (const c of cases) {
    it(`quotes ${c.name} on the command lines only`, async () => {
      const page = await env.open('/', { shell: shellWith({ mcp_command: { ok: c.path } }) });
      await goTo(page, 'Settings');
      const card = page.locator('section', { has: page.getByRole('heading', { name: 'Use with your own AI' }) });
      await card.waitFor();
      assert.equal(
        await card.getByLabel('Claude Code', { exact: true }).textContent(),
        `claude mcp add quillo -- ${c.line} --mcp`,
      );
      assert.equal(
        await card.getByLabel('Codex', { exact: true }).textContent(),
        `codex mcp add quillo -- ${c.line} --mcp`,
      );
      const json = await card.getByLabel('Claude Desktop and other apps (JSON)', { exact: true }).textContent();
      assert.deepEqual(JSON.parse(json), { mcpServers: { quillo: { command: c.path, args: ['--mcp'] } } });
      assert.match(json, /\n {8}"--mcp"\n/);
      if (c.name === 'a path with a blank') await shot(page, 'settings-snippets-blank');
    });
  }

  it('copies a snippet to the clipboard', async () => {
    const page = await env.open('/', { shell: shellWith({ mcp_command: { ok: '/opt/R&D/quillo' } }) });
    await page.context().grantPermissions(['clipboard-read', 'clipboard-write'], { origin: env.url });
    await goTo(page, 'Settings');
    await page.getByRole('button', { name: 'Copy Codex' }).click();
    await toastTitled(page, 'Copied');
    assert.equal(
      await page.evaluate(() => navigator.clipboard.readText()),
      'codex mcp add quillo -- "/opt/R&D/quillo" --mcp',
    );
  });

  it('shows nothing when the path is unknown', async () => {
    const page = await env.open('/', { shell: shellWith({ mcp_command: { err: 'no executable path' } }) });
    await goTo(page, 'Settings');
    await page.getByRole('heading', { name: 'About' }).waitFor();
    assert.equal(await page.getByRole('heading', { name: 'Use with your own AI' }).count(), 0);
  });
});

describe('appearance', () => {
  it('keeps the chosen mode and accent across a reload', async () => {
    const page = await env.open('/?demo', { storage: onboarded });
    await goTo(page, 'Settings');
    await page.getByRole('radio', { name: 'Dark' }).click();
    await page.getByRole('combobox', { name: 'Accent colour' }).click();
    await page.getByRole('option', { name: 'Iris' }).click();
    // The choices reach the page's root in an effect after the click; a busy machine can let the
    // read come first.
    await page.waitForFunction(
      () => document.documentElement.dataset.mode === 'dark' && document.documentElement.dataset.theme === 'iris',
      null,
      { timeout: 30_000 },
    );
    assert.equal(await page.getAttribute('html', 'data-mode'), 'dark');
    assert.equal(await page.getAttribute('html', 'data-theme'), 'iris');
    assert.equal(await stored(page, 'orv-mode'), 'dark');
    assert.equal(await stored(page, 'orv-theme'), 'iris');
    await page.keyboard.press('Escape');
    await page.evaluate(() => window.scrollTo(0, 0));
    await shot(page, 'settings-dark-iris');

    await page.reload();
    await goTo(page, 'Settings');
    assert.equal(await page.getAttribute('html', 'data-mode'), 'dark');
    assert.equal(await page.getAttribute('html', 'data-theme'), 'iris');
    assert.equal(await page.getByRole('radio', { name: 'Dark' }).getAttribute('aria-checked'), 'true');
    assert.equal(await page.getByRole('combobox', { name: 'Accent colour' }).textContent(), 'Iris');

    await page.getByRole('radio', { name: 'Automatic' }).click();
    assert.equal(await stored(page, 'orv-mode'), 'system');
  });
});

describe('about and the update check', () => {
  const about = (page) => page.locator('section', { has: page.getByRole('heading', { name: 'About' }) });

  it('shows the version the shell reports', async () => {
    const page = await env.open('/', { shell: shellWith({ 'plugin:app|version': { ok: '0.9.4' } }) });
    await goTo(page, 'Settings');
    await about(page).getByText('version 0.9.4').waitFor();
    assert.match(await about(page).locator('.about-line').textContent(), /^Quillo version 0\.9\.4$/);
  });

  it('shows neither version nor update button outside the desktop', async () => {
    const page = await env.open('/?demo', { storage: onboarded });
    await goTo(page, 'Settings');
    await page.locator('section', { has: page.getByRole('heading', { name: 'Use with your own AI' }) }).waitFor();
    assert.equal(await about(page).locator('.about-line').textContent(), 'Quillo');
    assert.equal(await page.getByRole('button', { name: 'Check for updates' }).count(), 0);
    await shot(page, 'settings-demo');
  });

  it('offers no check when the build has no updater', async () => {
    const page = await env.open('/', { shell: shellWith({ updates_enabled: { ok: false } }) });
    await goTo(page, 'Settings');
    await waitForCalls(page, 'updates_enabled');
    await about(page).getByText('version 0.2.1').waitFor();
    assert.equal(await page.getByRole('button', { name: 'Check for updates' }).count(), 0);
  });

  const checks = [
    {
      name: 'a new version',
      answer: {
        ok: { version: '0.3.0', body: 'Faster search.\nFixes for the quick window.', date: '2026-12-15T09:00:00Z' },
      },
      toast: { title: 'Quillo 0.3.0 is available', description: 'Faster search.' },
      stores: true,
    },
    {
      name: 'a new version whose notes begin with a line feed',
      answer: { ok: { version: '0.3.0', body: '\nFaster search.', date: null } },
      toast: { title: 'Quillo 0.3.0 is available', description: 'Install it now; Quillo restarts in a few seconds.' },
      stores: true,
    },
    {
      name: 'up to date',
      answer: { ok: null },
      toast: { title: 'Quillo is up to date', description: '' },
      stores: true,
    },
    {
      name: 'a failing check',
      answer: { err: 'Could not fetch the update manifest: timed out' },
      toast: { title: "Couldn't check for updates", description: 'Could not fetch the update manifest: timed out' },
      stores: false,
    },
  ];
  for (const c of checks) {
    it(`on request: ${c.name}`, async () => {
      const page = await env.open('/', {
        shell: shellWith({ updates_enabled: { ok: true }, 'plugin:updater|check': { ...c.answer, delay: 150 } }),
      });
      await goTo(page, 'Settings');
      const button = page.getByRole('button', { name: 'Check for updates' });
      await button.click();
      assert.equal(await button.getAttribute('aria-busy'), 'true');
      await toastTitled(page, c.toast.title);
      assert.equal(await button.getAttribute('aria-busy'), null);
      assert.deepEqual(await toasts(page), [c.toast]);
      assert.deepEqual(
        (await shellCalls(page, 'plugin:updater|check')).map((x) => x.args),
        [{}],
      );
      assert.equal(await stored(page, checkKey), c.stores ? String(fixedTime.getTime()) : null);
      if (c.name === 'a new version') await shot(page, 'settings-update-available', { fullPage: false });
    });
  }

  it('installs and restarts from the update toast', async () => {
    const page = await env.open('/', {
      shell: shellWith({
        updates_enabled: { ok: true },
        'plugin:updater|check': { ok: { version: '0.3.0', body: 'Faster search.', date: null } },
        'plugin:updater|download_and_install': { ok: null, delay: 150 },
        'plugin:process|restart': { ok: null },
      }),
    });
    await goTo(page, 'Settings');
    await page.getByRole('button', { name: 'Check for updates' }).click();
    const toast = await toastTitled(page, 'Quillo 0.3.0 is available');
    await toast.getByRole('button', { name: 'Update and restart' }).click();
    await toastTitled(page, 'Downloading the update…');
    await waitForCalls(page, 'plugin:process|restart');
    const order = (await shellCalls(page))
      .map((c) => c.command)
      .filter((c) => c.startsWith('plugin:updater|') || c.startsWith('plugin:process|'));
    assert.deepEqual(order, ['plugin:updater|check', 'plugin:updater|download_and_install', 'plugin:process|restart']);
    assert.ok(!(await toasts(page)).some((t) => t.title === "The update didn't install"));
  });

  const installFailures = [
    [
      'the download',
      { 'plugin:updater|download_and_install': { err: 'The update signature does not match.' } },
      'The update signature does not match.',
    ],
    [
      'the restart',
      { 'plugin:updater|download_and_install': { ok: null }, 'plugin:process|restart': { err: 'restart refused' } },
      'restart refused',
    ],
  ];
  for (const [name, answers, text] of installFailures) {
    it(`reports a failure of ${name}`, async () => {
      const page = await env.open('/', {
        shell: shellWith({
          updates_enabled: { ok: true },
          'plugin:updater|check': { ok: { version: '0.3.0', body: null, date: null } },
          ...answers,
        }),
      });
      await goTo(page, 'Settings');
      await page.getByRole('button', { name: 'Check for updates' }).click();
      const toast = await toastTitled(page, 'Quillo 0.3.0 is available');
      await toast.getByRole('button', { name: 'Update and restart' }).click();
      const failure = await toastTitled(page, "The update didn't install");
      assert.equal(await failure.locator('.orv-toast-description').textContent(), text);
    });
  }
});

describe('the daily check', () => {
  const day = 86_400_000;
  const now = fixedTime.getTime();
  const cases = [
    { name: 'never checked', storage: {}, checks: true },
    { name: 'checked an hour ago', storage: { [checkKey]: String(now - 3_600_000) }, checks: false },
    { name: 'checked a day and a minute ago', storage: { [checkKey]: String(now - day - 60_000) }, checks: true },
    { name: 'a stored time that is no number', storage: { [checkKey]: 'soon' }, checks: true },
    { name: 'a stored time in the future', storage: { [checkKey]: String(now + 30 * day) }, checks: true },
  ];
  for (const c of cases) {
    it(`${c.name}: ${c.checks ? 'checks' : 'stays quiet'} 5 s after the frame shows`, async () => {
      const page = await env.open('/', {
        clock: 'manual',
        storage: c.storage,
        shell: shellWith({ updates_enabled: { ok: true }, 'plugin:updater|check': { ok: null } }),
      });
      await page.getByRole('complementary', { name: 'Main' }).waitFor();
      await page.clock.runFor(4900);
      assert.equal((await shellCalls(page, 'plugin:updater|check')).length, 0);
      await page.clock.runFor(200);
      if (c.checks) await waitForCalls(page, 'plugin:updater|check');
      else await page.waitForTimeout(200);
      assert.equal((await shellCalls(page, 'plugin:updater|check')).length, c.checks ? 1 : 0);
      if (c.checks) {
        await page.waitForFunction(
          (k) => localStorage.getItem(k) !== null && !isNaN(Number(localStorage.getItem(k))),
          checkKey,
        );
      }
      assert.deepEqual(await toasts(page), []);
    });
  }

  const quiet = [
    { name: 'finds nothing', answer: { ok: null }, toast: null, stores: true },
    { name: 'fails', answer: { err: 'offline' }, toast: null, stores: false },
    {
      name: 'finds an update',
      answer: { ok: { version: '0.3.0', body: 'Faster search.', date: null } },
      toast: { title: 'Quillo 0.3.0 is available', description: 'Faster search.' },
      stores: true,
    },
  ];
  for (const c of quiet) {
    it(`a quiet check that ${c.name} shows ${c.toast ? 'only the update' : 'nothing'}`, async () => {
      const page = await env.open('/', {
        clock: 'manual',
        shell: shellWith({ updates_enabled: { ok: true }, 'plugin:updater|check': c.answer }),
      });
      await page.getByRole('complementary', { name: 'Main' }).waitFor();
      await page.clock.runFor(5100);
      await waitForCalls(page, 'plugin:updater|check');
      await page.clock.runFor(300);
      if (c.toast) await toastTitled(page, c.toast.title);
      assert.deepEqual(await toasts(page), c.toast ? [c.toast] : []);
      const at = await stored(page, checkKey);
      if (c.stores) assert.ok(at !== null && Math.abs(Number(at) - fixedTime.getTime()) < 60_000, String(at));
      else assert.equal(at, null);
    });
  }

  it('never checks in a build without an updater', async () => {
    const page = await env.open('/', { clock: 'manual', shell: shellWith({ updates_enabled: { ok: false } }) });
    await page.getByRole('complementary', { name: 'Main' }).waitFor();
    await page.clock.runFor(5100);
    await waitForCalls(page, 'updates_enabled');
    await page.clock.runFor(300);
    assert.equal((await shellCalls(page, 'plugin:updater|check')).length, 0);
  });
});
