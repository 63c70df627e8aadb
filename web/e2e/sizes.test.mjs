// The main window at the window sizes people use it at: nothing wider than the window, no
// toast over the details sheet's controls, figures and filters in line, colour dots that can
// be told from their chips, and a screenshot of every page at each size, light and dark.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { settled, shot } from './harness.mjs';
import { fileEnv, files, mainAnswers, prefsStorage } from './fixtures.mjs';
import { shellWith } from './workspace-fixture.mjs';

const shared = fileEnv();

const sizes = [
  [1400, 900],
  [1080, 800],
  [900, 620],
  [800, 700],
];

// Everything the frame and its five pages ask for, with the index of the shared fixtures.
const everyAnswer = (extra = {}) => ({ ...shellWith().answers, ...mainAnswers(extra) });

function open([width, height], { answers = {}, prefs = {}, colorScheme = 'light' } = {}) {
  return shared.env.open('/', {
    viewport: { width, height },
    colorScheme,
    storage: prefsStorage(prefs),
    shell: { answers: everyAnswer(answers) },
  });
}

const pageWidth = (page) => page.evaluate(() => document.documentElement.scrollWidth);
const box = (locator) => locator.boundingBox();
const overlaps = (a, b) => a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;

/** Opens a page of the frame whatever the window's width: through the drawer when narrow. */
async function visit(page, label) {
  const menu = page.getByRole('button', { name: 'Open menu' });
  if (await menu.isVisible()) {
    await menu.click();
    await settled(page.locator('.ws-side'));
  }
  await page.getByRole('complementary', { name: 'Main' }).getByRole('button', { name: label, exact: true }).click();
  await page.locator('.ws-title', { hasText: label }).waitFor();
  if (await menu.isVisible()) await page.locator('.ws.menu-open').waitFor({ state: 'detached' });
}

describe('home', () => {
  const queries = [
    'drainage estimate spreadsheet',
    'lease agreement signed',
    'quarterly review slides',
    'tax receipts from spring',
    'site plan hillside',
  ];
  for (const size of [
    [900, 620],
    [800, 700],
  ]) {
    it(`five recent searches wrap at ${size[0]} instead of widening the page`, async () => {
      const page = await open(size, { prefs: { recentQueries: queries } });
      const line = page.locator('.recent-queries');
      await line.waitFor();
      assert.equal(await line.locator('button').count(), 5);
      assert.ok((await pageWidth(page)) <= size[0], `page ${await pageWidth(page)} wide`);
      // The line breaks between searches, never inside one.
      for (const button of await line.locator('button').all()) {
        const rects = await button.evaluate((el) => el.getClientRects().length);
        assert.equal(rects, 1, `${await button.innerText()} is split over lines`);
      }
    });
  }

  it('without folders says so and offers the way to add one', async () => {
    const page = await open([1400, 900], {
      answers: {
        list_scan_roots: { ok: [] },
        dashboard_stats: { ok: { folder_count: 0, file_count: 0, latest_indexed_at: null, total_size_bytes: 0 } },
      },
    });
    const hero = page.locator('.home-hero');
    await hero.waitFor();
    const text = await hero.locator('p').first().innerText();
    assert.doesNotMatch(text, /indexing/);
    assert.match(text, /No folders yet/);
    await hero.getByRole('button', { name: 'Add a folder' }).click();
    await page.getByRole('heading', { level: 2, name: 'Settings' }).waitFor();
  });

  for (const width of [1100, 1150, 1200, 1400]) {
    it(`the figures stand in one line at ${width}`, async () => {
      const page = await open([width, 900]);
      await page.locator('.kpi-grid').waitFor();
      await page.locator('.ws-kpi strong', { hasText: '1,284' }).waitFor();
      const values = await page.locator('.ws-kpi strong').evaluateAll((els) =>
        els.map((el) => {
          const r = el.getBoundingClientRect();
          return {
            text: el.textContent,
            top: Math.round(r.top),
            lines: Math.round(r.height / parseFloat(getComputedStyle(el).lineHeight)),
          };
        }),
      );
      const rows = new Map();
      for (const v of values) {
        assert.equal(v.lines, 1, `"${v.text}" takes ${v.lines} lines`);
        const row = [...rows.keys()].find((top) => Math.abs(top - v.top) < 40) ?? v.top;
        rows.set(row, [...(rows.get(row) ?? []), v]);
      }
      for (const row of rows.values()) {
        const tops = row.map((v) => v.top);
        assert.ok(Math.max(...tops) - Math.min(...tops) <= 1, `values at ${tops.join(', ')}`);
      }
    });
  }

  it('a collapsed sidebar at 1400 leaves no empty band on the right', async () => {
    const page = await open([1400, 900]);
    await page.locator('.kpi-grid').waitFor();
    await page.getByRole('button', { name: 'Collapse sidebar' }).click();
    await page.waitForFunction(() =>
      getComputedStyle(document.querySelector('.ws')).gridTemplateColumns.startsWith('76px'),
    );
    const content = await box(page.locator('.ws-content'));
    const main = await box(page.locator('.ws-main'));
    assert.ok(
      main.x + main.width - (content.x + content.width) <= 1,
      `band of ${main.x + main.width - content.x - content.width}`,
    );
  });
});

describe('search filters', () => {
  it('"Clear filters" stands in line with the drop-downs', async () => {
    const page = await open([1400, 900]);
    await visit(page, 'Search');
    await page.locator('.filter-bar').getByRole('button', { name: 'PDFs', exact: true }).click();
    const clear = page.locator('.filter-row').getByRole('button', { name: 'Clear filters' });
    await clear.waitFor();
    const button = await box(clear);
    const select = await box(page.getByRole('combobox', { name: 'Changed' }));
    const centre = (b) => b.y + b.height / 2;
    assert.ok(
      Math.abs(centre(button) - centre(select)) <= 4,
      `button centre ${centre(button)}, select ${centre(select)}`,
    );
  });

  // Relative luminance and contrast as the accessibility guidelines define them.
  const contrast = (a, b) => {
    const lum = ([r, g, b2]) =>
      [r, g, b2]
        .map((c) => c / 255)
        .map((c) => (c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4))
        .reduce((sum, c, i) => sum + c * [0.2126, 0.7152, 0.0722][i], 0);
    const [hi, lo] = [lum(a), lum(b)].sort((x, y) => y - x);
    return (hi + 0.05) / (lo + 0.05);
  };
  for (const colorScheme of ['light', 'dark']) {
    it(`every type dot stands out from its chip, pressed or not (${colorScheme})`, async () => {
      const page = await open([1400, 900], { colorScheme });
      await visit(page, 'Search');
      const chips = page.locator('.filter-bar [aria-label="File type"] .chip');
      await chips.first().waitFor();
      // Colours as the browser paints them: each read off a 1 x 1 canvas, whatever their notation.
      const read = () =>
        chips.evaluateAll((els) => {
          const ctx = document.createElement('canvas').getContext('2d', { willReadFrequently: true });
          const paint = (color) => {
            ctx.clearRect(0, 0, 1, 1);
            ctx.fillStyle = '#000';
            ctx.fillStyle = color;
            ctx.fillRect(0, 0, 1, 1);
            return [...ctx.getImageData(0, 0, 1, 1).data.slice(0, 3)];
          };
          return els.map((el) => ({
            label: el.textContent,
            chip: paint(getComputedStyle(el).backgroundColor),
            dot: paint(getComputedStyle(el.querySelector('.chip-swatch')).backgroundColor),
          }));
        });
      const low = [];
      for (const c of await read())
        if (contrast(c.chip, c.dot) < 3) low.push(`${c.label} ${contrast(c.chip, c.dot).toFixed(1)}`);
      for (const chip of await chips.all()) await chip.click();
      await page
        .locator('.filter-bar [aria-label="File type"] .chip[aria-pressed=false]')
        .first()
        .waitFor({ state: 'detached' });
      for (const c of await read())
        if (contrast(c.chip, c.dot) < 3) low.push(`pressed ${c.label} ${contrast(c.chip, c.dot).toFixed(1)}`);
      assert.deepEqual(low, []);
    });
  }
});

describe('toasts and the details sheet', () => {
  for (const size of [
    [800, 700],
    [900, 620],
    [1080, 800],
  ]) {
    it(`the update toast leaves the sheet's controls free at ${size.join('x')}`, async () => {
      const page = await open(size, {
        answers: {
          updates_enabled: { ok: true },
          'plugin:updater|check': { ok: { version: '0.3.0', body: 'Faster search.', date: null } },
        },
      });
      await visit(page, 'Settings');
      await page.getByRole('button', { name: 'Check for updates' }).click();
      await page.locator('.orv-toast', { hasText: 'is available' }).waitFor();
      await visit(page, 'Home');
      await page.locator('.file-row', { hasText: files.estimateC.name }).first().click();
      const sheet = page.locator('.file-sheet');
      await settled(sheet);
      const toast = await box(page.locator('.orv-toast', { hasText: 'is available' }));
      const controls = sheet.locator('button, dt, dd, a');
      const covered = [];
      for (const control of await controls.all()) {
        const b = await box(control);
        if (b && overlaps(b, toast))
          covered.push((await control.innerText()) || (await control.getAttribute('aria-label')));
      }
      await shot(page, `sheet-toast-${size.join('x')}`, { fullPage: false });
      assert.deepEqual(covered, []);
    });
  }
});

describe('screenshots', () => {
  const labels = ['Home', 'Search', 'Clean up', 'History', 'Settings'];
  for (const colorScheme of ['light', 'dark']) {
    for (const size of sizes) {
      it(`every page at ${size.join('x')}, ${colorScheme}`, async () => {
        const page = await open(size, { colorScheme, prefs: { recentQueries: ['budget', 'lease agreement'] } });
        await page.locator('.kpi-grid').waitFor();
        for (const label of labels) {
          await visit(page, label);
          if (label === 'Search') {
            await page.locator('#search-query').fill('drainage');
            await page.locator('.results .file-row').first().waitFor();
          }
          await page.waitForTimeout(100);
          assert.ok((await pageWidth(page)) <= size[0], `${label} is ${await pageWidth(page)} wide`);
          await shot(page, `page-${label.replace(' ', '-').toLowerCase()}-${size.join('x')}-${colorScheme}`, {
            fullPage: false,
          });
        }
      });
    }
  }
});
