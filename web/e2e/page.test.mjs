// The built page against the fake desktop shell and in a plain browser: what it sends at
// start, its start spinner, its theme, the index events it follows, and its script policy.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { emitEvent, listenerCount, releaseHeld, shellCalls, shot, startEnv, waitForCalls } from './harness.mjs';

const roots = [{ id: 1, path: '/home/ana/Documents', added_at: 1765000000 }];
const stats = (file_count) => ({ folder_count: 1, file_count, latest_indexed_at: 1765800000, total_size_bytes: 5 });
const status = { indexing: false, checked_files: 0, current_folder: null, last_completed_at: null, errors: [] };

let env;
before(async () => {
  env = await startEnv();
});
after(async () => {
  await env?.close();
});

describe('start in the desktop shell', () => {
  it('reads roots, totals and status with empty arguments and listens to both index events', async () => {
    const page = await env.open('/', {
      shell: {
        answers: {
          list_scan_roots: { hold: true },
          dashboard_stats: { ok: stats(3) },
          index_status: { ok: status },
        },
      },
    });
    const spinner = page.getByRole('status', { name: 'Opening Quillo' });
    await spinner.waitFor();
    await shot(page, 'page-boot-spinner');
    await waitForCalls(page, 'index_status');
    const calls = await shellCalls(page);
    for (const command of ['list_scan_roots', 'dashboard_stats', 'index_status']) {
      assert.deepEqual(
        calls.filter((c) => c.command === command).map((c) => c.args),
        [{}],
        command,
      );
    }
    await page.waitForFunction(() => window.__fakeShell.listenerCount('index-updated') === 1);
    assert.equal(await listenerCount(page, 'index-status'), 1);

    await releaseHeld(page, 'list_scan_roots', { ok: roots });
    await spinner.waitFor({ state: 'detached' });
    assert.deepEqual(page.errors, []);
  });

  it('still starts when the first load fails', async () => {
    const page = await env.open('/', {
      shell: {
        answers: {
          list_scan_roots: { err: 'unable to open database file' },
          dashboard_stats: { ok: stats(0) },
          index_status: { ok: status },
        },
      },
    });
    await page.getByRole('status', { name: 'Opening Quillo' }).waitFor({ state: 'detached' });
    const warning = () => page.consoleTexts.find((t) => t.includes('Could not load the file index'));
    for (let i = 0; i < 100 && !warning(); i++) await new Promise((r) => setTimeout(r, 50));
    assert.match(warning() ?? '', /unable to open database file/);
  });

  it('re-reads the totals once, 1 s after a burst of index changes', async () => {
    const page = await env.open('/', {
      clock: 'manual',
      shell: {
        answers: { list_scan_roots: { ok: roots }, dashboard_stats: { ok: stats(3) }, index_status: { ok: status } },
      },
    });
    await page.waitForFunction(() => window.__fakeShell.listenerCount('index-updated') === 1);
    const reads = async () => (await shellCalls(page, 'dashboard_stats')).length;
    assert.equal(await reads(), 1);
    for (let i = 0; i < 5; i++) {
      await emitEvent(page, 'index-updated');
      await page.clock.runFor(300);
    }
    await page.clock.runFor(699);
    assert.equal(await reads(), 1);
    await page.clock.runFor(2);
    assert.equal(await reads(), 2);
    await page.clock.runFor(3000);
    assert.equal(await reads(), 2);
  });
});

describe('theme at start', () => {
  const cases = [
    ['nothing stored', {}, 'cobalt', 'system'],
    ['a stored accent', { 'orv-theme': 'amber' }, 'amber', 'system'],
    ['a stored text that is no theme', { 'orv-theme': 'pink', 'orv-mode': 'dark' }, 'cobalt', 'dark'],
  ];
  for (const [name, storage, theme, mode] of cases) {
    it(name, async () => {
      const page = await env.open('/?demo', { storage });
      await page.waitForFunction(() => document.documentElement.hasAttribute('data-mode'));
      assert.equal(await page.getAttribute('html', 'data-theme'), theme);
      assert.equal(await page.getAttribute('html', 'data-mode'), mode);
    });
  }
});

describe('in a browser', () => {
  it('starts on the demo back end without a shell', async () => {
    const page = await env.open('/?demo');
    await page.getByRole('status', { name: 'Opening Quillo' }).waitFor({ state: 'detached' });
    assert.equal(await page.evaluate(() => '__QUILLO__' in window), false);
    assert.deepEqual(page.errors, []);
  });

  it('starts without the demo, on the browser fallbacks', async () => {
    const page = await env.open('/');
    await page.getByRole('status', { name: 'Opening Quillo' }).waitFor({ state: 'detached' });
    assert.deepEqual(page.errors, []);
  });

  it('serves the logo and the page title', async () => {
    const page = await env.open('/?demo');
    assert.equal(await page.title(), 'Quillo');
    assert.equal(await page.getAttribute('link[rel=icon]', 'href'), '/favicon.svg');
    await page.goto(`${env.url}/favicon.svg`);
    await shot(page, 'favicon');
  });
});

describe('what the page loads', () => {
  // The scripts a page fetched, with their text.
  async function scriptsOf(path, options) {
    const context = await env.browser.newContext();
    if (options?.shell) {
      await context.addInitScript(() => {
        window.__QUILLO__ = Object.freeze({
          label: 'main',
          invoke: (command) => Promise.resolve(command === 'list_scan_roots' ? [] : null),
          listen: () => Promise.resolve(() => {}),
        });
      });
    }
    const page = await context.newPage();
    const scripts = [];
    page.on('response', async (response) => {
      if (response.request().resourceType() === 'script') scripts.push(response.text());
    });
    await page.goto(env.url + path);
    await page.getByRole('status', { name: 'Opening Quillo' }).waitFor({ state: 'detached' });
    await page.waitForTimeout(300);
    const texts = await Promise.all(scripts);
    await context.close();
    return texts;
  }

  it('the desktop and the plain browser never load the demo back end; the demo loads it', async () => {
    for (const [path, options] of [
      ['/', { shell: true }],
      ['/', {}],
      ['/?quick', {}],
    ]) {
      const texts = await scriptsOf(path, options);
      assert.ok(texts.length > 0);
      assert.equal(
        texts.filter((t) => t.includes('/home/demo')).length,
        0,
        `${path} ${JSON.stringify(options)} loaded the demo`,
      );
    }
    const demo = await scriptsOf('/?demo');
    assert.equal(demo.filter((t) => t.includes('/home/demo')).length, 1);
  });
});

describe('script policy', () => {
  it('runs no script that the page did not ship', async () => {
    const page = await env.open('/?demo');
    const violation = page.waitForEvent('console', (m) => /Content Security Policy/i.test(m.text()));
    const ran = await page.evaluate(async () => {
      const inline = document.createElement('script');
      inline.textContent = 'window.__inlineRan = true';
      document.head.append(inline);
      const handler = document.createElement('img');
      handler.setAttribute('onerror', 'window.__handlerRan = true');
      handler.src = 'data:,';
      document.body.append(handler);
      await new Promise((r) => setTimeout(r, 100));
      return { inline: !!window.__inlineRan, handler: !!window.__handlerRan };
    });
    assert.deepEqual(ran, { inline: false, handler: false });
    await violation;
  });
});
