// The main window's frame classes at the widths around the two breakpoints (1080 and 860).
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { settled, shot, startEnv } from './harness.mjs';

let env;
before(async () => {
  env = await startEnv();
});
after(async () => {
  await env?.close();
});

const columns = (page, selector) =>
  page.$eval(selector, (el) =>
    getComputedStyle(el)
      .gridTemplateColumns.split(' ')
      .map((w) => Math.round(parseFloat(w))),
  );

async function frame(width, options = {}) {
  const page = await env.open('/gallery/?view=layout', { viewport: { width, height: 800 }, ...options });
  await page.locator('.ws').waitFor();
  return page;
}

describe('window layout', () => {
  it('wide (1200): sidebar of 248, four figures per row, two columns', async () => {
    const page = await frame(1200);
    assert.equal((await columns(page, '.ws'))[0], 248);
    assert.equal((await columns(page, '.kpi-grid')).length, 4);
    assert.equal((await columns(page, '.ws-two')).length, 2);
    assert.equal(await page.locator('.ws-menu').isVisible(), false);
    assert.equal(await page.locator('.ws-search').isVisible(), true);
    await shot(page, 'layout-1200');
  });

  it('wide and collapsed: a 76 pixel column of icons', async () => {
    const page = await frame(1200);
    await page.getByRole('button', { name: 'Collapse sidebar' }).click();
    await page.waitForFunction(() =>
      getComputedStyle(document.querySelector('.ws')).gridTemplateColumns.startsWith('76px'),
    );
    assert.equal(await page.locator('.ws-nav .ws-label').first().isVisible(), false);
    await shot(page, 'layout-1200-collapsed');
  });

  it('at most 1080 (1000): two figures per row, the two-column areas stacked', async () => {
    const page = await frame(1000);
    assert.equal((await columns(page, '.kpi-grid')).length, 2);
    assert.equal((await columns(page, '.ws-two')).length, 1);
    assert.equal((await columns(page, '.ws')).length, 2);
    await shot(page, 'layout-1000');
  });

  it('at 1081 the wide layout still holds', async () => {
    const page = await frame(1081);
    assert.equal((await columns(page, '.kpi-grid')).length, 4);
  });

  it('at most 860 (800): the sidebar is a drawer the menu opens and the scrim closes', async () => {
    const page = await frame(800);
    assert.equal((await columns(page, '.ws')).length, 1);
    const side = page.locator('.ws-side');
    const closed = await side.boundingBox();
    assert.ok(closed.x + closed.width <= 0, `sidebar at ${closed.x}`);
    assert.equal(await page.locator('.ws-search').isVisible(), false);
    assert.equal(await page.locator('.ws-collapse').isVisible(), false);
    await shot(page, 'layout-800-closed');

    await page.getByRole('button', { name: 'Open menu' }).click();
    await settled(side);
    const open = await side.boundingBox();
    assert.deepEqual([Math.round(open.x), Math.round(open.width)], [0, 260]);
    assert.equal(await page.locator('.ws-nav .ws-label').first().isVisible(), true);
    const scrim = page.locator('.ws-scrim');
    assert.equal(await scrim.evaluate((el) => getComputedStyle(el).backgroundColor), 'rgba(0, 0, 0, 0.35)');
    await shot(page, 'layout-800-open');

    await scrim.click({ position: { x: 700, y: 400 } });
    await page.waitForFunction(() => !document.querySelector('.ws').classList.contains('menu-open'));
  });

  it('a sidebar collapsed wide shows the drawer with labels when narrowed', async () => {
    const page = await frame(1200);
    await page.getByRole('button', { name: 'Collapse sidebar' }).click();
    await page.setViewportSize({ width: 800, height: 800 });
    assert.equal((await columns(page, '.ws')).length, 1);
    await page.getByRole('button', { name: 'Open menu' }).click();
    await settled(page.locator('.ws-side'));
    assert.equal(await page.locator('.ws-nav .ws-label').first().isVisible(), true);
    assert.equal(Math.round((await page.locator('.ws-side').boundingBox()).width), 260);
  });

  it('the scanning lens stands still when reduced motion is preferred', async () => {
    const still = await frame(1200, { reducedMotion: 'reduce' });
    assert.equal(await still.$eval('.scanning-lens', (el) => getComputedStyle(el).animationName), 'none');
    const moving = await frame(1200, { reducedMotion: 'no-preference' });
    assert.equal(await moving.$eval('.scanning-lens', (el) => getComputedStyle(el).animationName), 'scanning-swing');
  });
});
