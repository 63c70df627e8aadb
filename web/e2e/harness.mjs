// Browser-test harness: the built page served on 127.0.0.1 by a small static server,
// Debian's Chromium driven by playwright-core with a fresh profile, a fixed clock, locale and
// time zone, a scripted fake desktop shell, and screenshots kept under e2e/artifacts/.
//
//   const env = await startEnv();                     // once per test file (before)
//   const page = await env.open('/', { shell: { answers: { list_scan_roots: { ok: [] } } } });
//   await shot(page, 'home-empty');
//   await env.close();                                // after
//
// Fake shell answers, per command: { ok: value } resolves, { err: 'text' } rejects with the
// text, { hold: true } stays pending until releaseHeld(); any of them may carry delay (ms, on
// the page's clock). A list of answers is used in order, its last one repeating. A command with
// no answer rejects with "fake shell: no answer for <command>".

import { createReadStream } from 'node:fs';
import { mkdir, stat } from 'node:fs/promises';
import { createServer } from 'node:http';
import { dirname, extname, join, normalize, sep } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = dirname(fileURLToPath(import.meta.url));
export const webRoot = join(here, '..');
export const distRoot = join(webRoot, '..', 'dist');
export const galleryRoot = join(here, '.gallery');
export const artifactsDir = join(here, 'artifacts');

/** The tests' "now": Wednesday, 16 December 2026, 10:30 in the tests' time zone. */
export const fixedTime = new Date('2026-12-16T10:30:00-06:00');
export const timezoneId = 'America/Chicago';
export const locale = 'en-US';

export const chromiumPath = '/usr/bin/chromium';
export const chromiumArgs = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--no-first-run',
  '--disable-quic',
];

const contentTypes = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.json': 'application/json',
  '.woff2': 'font/woff2',
};

async function isFile(path) {
  try {
    return (await stat(path)).isFile();
  } catch {
    return false;
  }
}

// Looks a request up the way the desktop shell does: the exact file, then with ".html", then
// the folder's index.html, then the page itself, so every unknown path yields the page.
async function resolveFile(root, urlPath) {
  const clean = normalize(decodeURIComponent(urlPath)).replace(/^([/\\])+/, '');
  const base = join(root, clean);
  if (base !== root && !base.startsWith(root + sep)) return null;
  for (const candidate of [base, `${base}.html`, join(base, 'index.html'), join(root, 'index.html')]) {
    if (await isFile(candidate)) return candidate;
  }
  return null;
}

/**
 * Serves dist/ at "/" and the component gallery at "/gallery/" on 127.0.0.1 (a free port).
 * Resolves with { url, close }.
 */
export async function startServer({ root = distRoot, gallery = galleryRoot } = {}) {
  const server = createServer(async (req, res) => {
    const path = new URL(req.url ?? '/', 'http://127.0.0.1').pathname;
    const inGallery = path === '/gallery' || path.startsWith('/gallery/');
    const file = inGallery ? await resolveFile(gallery, path.slice('/gallery'.length)) : await resolveFile(root, path);
    if (!file || (req.method !== 'GET' && req.method !== 'HEAD')) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, {
      'content-type': contentTypes[extname(file)] ?? 'application/octet-stream',
      'cache-control': 'no-store',
    });
    if (req.method === 'HEAD') res.end();
    else createReadStream(file).pipe(res);
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', resolve);
  });
  const { port } = server.address();
  return {
    url: `http://127.0.0.1:${port}`,
    close: () => new Promise((resolve) => server.close(() => resolve())),
  };
}

/** Debian's Chromium, headless, with a fresh temporary profile. Never a downloaded browser. */
export function launchBrowser() {
  return chromium.launch({ executablePath: chromiumPath, headless: true, args: chromiumArgs, timeout: 30_000 });
}

// Runs in the page before any of its scripts: the fake `window.__QUILLO__` and its controls.
function installFakeShell(config) {
  const answers = { ...(config.answers ?? {}) };
  const calls = [];
  const listeners = new Map();
  const held = [];
  const copy = (v) => (v === undefined ? undefined : JSON.parse(JSON.stringify(v)));

  function nextAnswer(command) {
    const a = answers[command];
    if (Array.isArray(a)) return a.length > 1 ? a.shift() : a[0];
    return a;
  }

  function settle(answer, resolve, reject) {
    if ('err' in answer) reject(answer.err);
    else resolve(copy(answer.ok ?? null));
  }

  window.__fakeShell = {
    calls: (command) => copy(command ? calls.filter((c) => c.command === command) : calls),
    setAnswer: (command, answer) => {
      answers[command] = answer;
    },
    emit: (event, payload) => {
      for (const handler of [...(listeners.get(event) ?? [])]) handler(copy(payload));
    },
    listenerCount: (event) => listeners.get(event)?.size ?? 0,
    heldCount: (command) => held.filter((h) => h.command === command).length,
    release: (command, answer) => {
      const waiting = held.filter((h) => h.command === command);
      for (const h of waiting) {
        held.splice(held.indexOf(h), 1);
        settle(answer, h.resolve, h.reject);
      }
      return waiting.length;
    },
  };

  window.__QUILLO__ = Object.freeze({
    label: config.label ?? 'main',
    invoke(command, args) {
      calls.push({ command, args: copy(args) });
      const answer = nextAnswer(command);
      return new Promise((resolve, reject) => {
        if (!answer) {
          reject(`fake shell: no answer for ${command}`);
          return;
        }
        const go = () => {
          if (answer.hold) held.push({ command, resolve, reject });
          else settle(answer, resolve, reject);
        };
        if (answer.delay) setTimeout(go, answer.delay);
        else go();
      });
    },
    listen(event, handler) {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event).add(handler);
      return Promise.resolve(() => listeners.get(event).delete(handler));
    },
  });
}

/**
 * Opens a page in a context of its own. Options: shell (fake shell config: { label, answers });
 * viewport ({ width, height }, default 1280 x 840); colorScheme ('light' | 'dark');
 * reducedMotion ('reduce' | 'no-preference', default 'reduce' so screenshots are not caught
 * mid-transition); clock ('fixed': Date is fixed at fixedTime and timers run; 'manual': timers
 * run only when the test moves the clock with page.clock.runFor); storage (local storage
 * entries set before the page first loads; a reload keeps what the page stored since). The
 * page collects uncaught errors in page.errors and console messages in page.consoleTexts.
 */
export async function openPage(browser, url, options = {}) {
  const context = await browser.newContext({
    locale,
    timezoneId,
    viewport: options.viewport ?? { width: 1280, height: 840 },
    colorScheme: options.colorScheme ?? 'light',
    reducedMotion: options.reducedMotion ?? 'reduce',
  });
  if (options.storage) {
    await context.addInitScript((entries) => {
      if (sessionStorage.getItem('__seeded')) return;
      sessionStorage.setItem('__seeded', '1');
      for (const [k, v] of Object.entries(entries)) localStorage.setItem(k, v);
    }, options.storage);
  }
  if (options.shell) await context.addInitScript(installFakeShell, options.shell);
  const page = await context.newPage();
  page.errors = [];
  page.on('pageerror', (error) => page.errors.push(error.message));
  // Collected from the first moment: a message logged while the page starts would be missed by
  // a listener that a test attaches after openPage returns.
  page.consoleTexts = [];
  page.on('console', (message) => page.consoleTexts.push(message.text()));
  if ((options.clock ?? 'fixed') === 'manual') {
    // Installed fake time flows on its own; pausing it leaves every step to the test.
    await page.clock.install({ time: new Date(fixedTime.getTime() - 1000) });
    await page.clock.pauseAt(fixedTime);
  } else {
    await page.clock.setFixedTime(fixedTime);
  }
  await page.goto(url);
  return page;
}

/** Starts the server and the browser together; `open(path, options)` opens a page on it. */
export async function startEnv() {
  const server = await startServer();
  const browser = await launchBrowser();
  const pages = [];
  return {
    url: server.url,
    browser,
    async open(path, options) {
      const page = await openPage(browser, server.url + path, options);
      pages.push(page);
      return page;
    },
    async close() {
      for (const page of pages)
        await page
          .context()
          .close()
          .catch(() => {});
      await browser.close();
      await server.close();
    },
  };
}

/**
 * Keeps a screenshot of the state a test is in, as e2e/artifacts/<name>.png: the whole page,
 * or only the window with { fullPage: false } (for overlays, which cover the window only).
 */
export async function shot(page, name, { fullPage = true } = {}) {
  await mkdir(artifactsDir, { recursive: true });
  const path = join(artifactsDir, `${name.replace(/[^\w.-]+/g, '-')}.png`);
  await page.screenshot({ path, fullPage, animations: 'disabled' });
  return path;
}

/** The commands the page sent to the fake shell, in order, as { command, args }. */
export const shellCalls = (page, command) => page.evaluate((c) => window.__fakeShell.calls(c), command);
/** Emits a back-end event to every listener of the page. */
export const emitEvent = (page, event, payload) =>
  page.evaluate(([e, p]) => window.__fakeShell.emit(e, p), [event, payload]);
/** Replaces the scripted answer of one command. */
export const setAnswer = (page, command, answer) =>
  page.evaluate(([c, a]) => window.__fakeShell.setAnswer(c, a), [command, answer]);
/** Settles every held call of a command with the given answer; resolves with their number. */
export const releaseHeld = (page, command, answer) =>
  page.evaluate(([c, a]) => window.__fakeShell.release(c, a), [command, answer]);
/** How many listeners the page has on a back-end event. */
export const listenerCount = (page, event) => page.evaluate((e) => window.__fakeShell.listenerCount(e), event);

/** Waits until the fake shell has seen `count` calls of a command. */
export async function waitForCalls(page, command, count = 1) {
  await page.waitForFunction(([c, n]) => window.__fakeShell.calls(c).length >= n, [command, count], {
    timeout: 30_000,
  });
  return shellCalls(page, command);
}

/** The computed value of a CSS property on the first element matching a selector. */
export const computed = (page, selector, property) =>
  page.$eval(selector, (el, p) => getComputedStyle(el).getPropertyValue(p), property);

/** "#2d64d1" as the browser computes it: "rgb(45, 100, 209)". */
export function rgb(hex) {
  const n = parseInt(hex.slice(1), 16);
  return `rgb(${(n >> 16) & 255}, ${(n >> 8) & 255}, ${n & 255})`;
}

/**
 * Waits until a CSS property of the first element matching a selector reads `value` (styles
 * may still be moving through a transition), then resolves with what it reads; after
 * `timeout` ms it resolves with the last value read, for the test to report.
 */
export async function settledStyle(page, selector, property, value, timeout = 20_000) {
  try {
    await page.waitForFunction(
      ([s, p, v]) => {
        const el = document.querySelector(s);
        return el !== null && getComputedStyle(el).getPropertyValue(p) === v;
      },
      [selector, property, value],
      { timeout },
    );
  } catch {
    // Fall through: the caller's assertion names what was read.
  }
  return computed(page, selector, property);
}

/** Waits until an element has finished entering: no starting style, no running transition. */
export async function settled(locator, timeout = 20_000) {
  await locator.waitFor({ timeout });
  await locator.evaluate(
    (el, ms) =>
      new Promise((resolve, reject) => {
        const limit = performance.now() + ms;
        const check = () => {
          const moving =
            el.hasAttribute('data-starting-style') || el.getAnimations().some((a) => a.playState === 'running');
          if (!moving) resolve();
          else if (performance.now() > limit) reject(new Error('element did not settle'));
          else requestAnimationFrame(check);
        };
        check();
      }),
    timeout,
  );
}
