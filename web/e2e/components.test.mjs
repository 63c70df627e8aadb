// Every design-system component on the gallery page, in the four accent themes and the
// three colour modes, with the behaviour the pages rely on.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { computed, rgb, settled, settledStyle, shot, startEnv } from './harness.mjs';

// Light-mode accent (step 600), dark-mode accent (step 400), page background in dark (950).
const themes = {
  cobalt: { light: '#2d64d1', dark: '#6c9ffe', darkBg: '#181b20' },
  lagoon: { light: '#007e6c', dark: '#45b7a1', darkBg: '#151c1c' },
  iris: { light: '#7150c8', dark: '#a58cfb', darkBg: '#1a1a20' },
  amber: { light: '#975d04', dark: '#d8901c', darkBg: '#1e1a15' },
};

let env;
let page;
before(async () => {
  env = await startEnv();
  page = await env.open('/gallery/');
  await page.getByTestId('state').waitFor();
});
after(async () => {
  await env?.close();
});

const setLook = (theme, mode) =>
  page.evaluate(
    ([t, m]) => {
      window.__gallery.setTheme(t);
      window.__gallery.setMode(m);
    },
    [theme, mode],
  );

describe('themes and modes', () => {
  for (const [theme, colors] of Object.entries(themes)) {
    for (const mode of ['light', 'dark']) {
      it(`${theme} ${mode}`, async () => {
        await setLook(theme, mode);
        await page.getByTestId('state').getByText(`${theme} ${mode}`).waitFor();
        const accent = rgb(colors[mode]);
        assert.equal(await settledStyle(page, '#primary', 'background-color', accent), accent);
        const bg = mode === 'light' ? rgb('#ffffff') : rgb(colors.darkBg);
        assert.equal(await settledStyle(page, 'body', 'background-color', bg), bg);
        await shot(page, `components-${theme}-${mode}`);
      });
    }
  }

  it('system mode follows the system preference', async () => {
    await setLook('cobalt', 'system');
    await page.emulateMedia({ colorScheme: 'dark' });
    assert.equal(await settledStyle(page, '#primary', 'background-color', rgb('#6c9ffe')), rgb('#6c9ffe'));
    await page.emulateMedia({ colorScheme: 'light' });
    assert.equal(await settledStyle(page, '#primary', 'background-color', rgb('#2d64d1')), rgb('#2d64d1'));
  });

  it('a forced mode wins over the system preference', async () => {
    await setLook('cobalt', 'light');
    await page.emulateMedia({ colorScheme: 'dark' });
    // Give a wrong switch the time to show before reading.
    await page.waitForTimeout(100);
    assert.equal(await computed(page, '#primary', 'background-color'), rgb('#2d64d1'));
    await page.emulateMedia({ colorScheme: 'light' });
  });
});

describe('buttons and spinners', () => {
  before(() => setLook('cobalt', 'light'));

  it('a busy button is not clickable, keeps the focus and shows a spinner for its icon', async () => {
    const busy = page.locator('#busy');
    assert.equal(await busy.getAttribute('aria-busy'), 'true');
    assert.equal(await busy.locator('.orv-spinner').count(), 1);
    assert.equal(await busy.locator('svg').count(), 0);
    assert.equal(await busy.evaluate((el) => (el.focus(), document.activeElement === el)), true);
    await busy.click({ force: true });
    await page.keyboard.press('Enter');
    assert.equal(await page.evaluate(() => window.__gallery.clicks), 0);
    await page.locator('#primary').click();
    assert.equal(await page.evaluate(() => window.__gallery.clicks), 1);
  });

  it('a disabled button cannot take the focus', async () => {
    const disabled = page.getByRole('button', { name: 'Disabled' });
    assert.equal(await disabled.evaluate((el) => (el.focus(), document.activeElement === el)), false);
  });

  it('an icon button is named by its label, which is also its tooltip', async () => {
    const icon = page.getByRole('button', { name: 'Dark mode' });
    assert.equal(await icon.getAttribute('title'), 'Dark mode');
    assert.equal(await icon.getAttribute('data-icon-only'), '');
    assert.equal(await icon.getAttribute('data-variant'), 'ghost');
  });

  it('buttons keep a clickable area of at least 44 pixels', async () => {
    const small = page.getByRole('button', { name: 'Small' });
    const box = await small.boundingBox();
    assert.equal(Math.round(box.height), 32);
    const hit = await small.evaluate((el) => parseFloat(getComputedStyle(el, '::before').height));
    assert.ok(hit >= 44, `hit area ${hit}`);
  });

  it('a labelled spinner is a named status, an unlabelled one is hidden', async () => {
    await page.getByRole('status', { name: 'Opening Quillo' }).waitFor();
    assert.equal(await page.getByTestId('quiet-spinner').getAttribute('aria-hidden'), 'true');
  });
});

describe('fields', () => {
  it('labels and describes a text input', async () => {
    const input = page.getByLabel('New name');
    assert.equal(await input.getAttribute('placeholder'), 'report-final.pdf');
    const described = await input.evaluate((el) =>
      (el.getAttribute('aria-describedby') ?? '').split(' ').map((id) => document.getElementById(id)?.textContent),
    );
    assert.ok(described.includes('Letters, digits and dashes.'));
  });

  it('always shows an error and marks the field invalid', async () => {
    const input = page.getByLabel('Move to folder');
    assert.equal(await input.getAttribute('aria-invalid'), 'true');
    await page.getByText('That folder does not exist.').waitFor();
    assert.equal(
      await page.locator('.orv-field-error').evaluate((el) => getComputedStyle(el).color),
      await page.evaluate(() => {
        const probe = document.createElement('span');
        probe.style.color = 'var(--orv-danger-fg)';
        document.body.append(probe);
        const color = getComputedStyle(probe).color;
        probe.remove();
        return color;
      }),
    );
  });

  it('a select without a value shows "Choose…" in the muted colour', async () => {
    const value = page.locator('.orv-select-value');
    assert.equal(await value.textContent(), 'Choose…');
    assert.equal(
      await value.evaluate((el) => getComputedStyle(el).color),
      await computed(page, '.orv-field-description', 'color'),
    );
  });

  it('opens its list 6 pixels below the trigger and marks the chosen option', async () => {
    const trigger = page.getByRole('combobox', { name: 'Accent colour' });
    await trigger.click();
    const list = page.getByRole('listbox');
    await settled(page.locator('.orv-select-popup'));
    try {
      const triggerBox = await trigger.boundingBox();
      const popupBox = await page.locator('.orv-select-popup').boundingBox();
      assert.ok(
        Math.abs(popupBox.y - (triggerBox.y + triggerBox.height) - 6) <= 1,
        `gap ${popupBox.y - triggerBox.y - triggerBox.height}`,
      );
      assert.ok(popupBox.width >= Math.max(180, triggerBox.width) - 1);
      assert.equal(await page.getByRole('option', { name: 'Iris' }).getAttribute('aria-disabled'), 'true');
      await shot(page, 'components-select-open', { fullPage: false });
      await page.getByRole('option', { name: 'Lagoon' }).click();
      await list.waitFor({ state: 'hidden' });
      assert.equal(await page.locator('.orv-select-value').textContent(), 'Lagoon');
      await trigger.click();
      await page.getByRole('option', { name: 'Lagoon' }).locator('.orv-option-check').waitFor();
      assert.equal(await page.getByRole('option', { name: 'Cobalt' }).locator('.orv-option-check').count(), 0);
    } finally {
      await page.keyboard.press('Escape');
      await list.waitFor({ state: 'hidden' });
    }
  });

  it('a choice is a checkbox labelled and described by its texts', async () => {
    const box = page.getByRole('checkbox', { name: 'Documents' });
    assert.equal(await box.getAttribute('aria-checked'), 'true');
    const description = await box.evaluate(
      (el) => document.getElementById(el.getAttribute('aria-describedby'))?.textContent,
    );
    assert.equal(description, '/home/ana/Documents');
    await page.getByText('Documents', { exact: true }).click();
    assert.equal(await box.getAttribute('aria-checked'), 'false');
    assert.equal(await page.getByRole('checkbox', { name: 'Some folders' }).getAttribute('aria-checked'), 'mixed');
    assert.equal(await page.locator('.orv-choice').nth(2).getAttribute('data-disabled'), '');
  });
});

describe('segmented control', () => {
  it('lays three options out in three equal columns and chooses nothing for null', async () => {
    const group = page.getByTestId('segmented-none');
    const radios = group.getByRole('radio');
    assert.equal(await radios.count(), 3);
    const widths = await radios.evaluateAll((els) => els.map((el) => Math.round(el.getBoundingClientRect().width)));
    assert.equal(new Set(widths).size, 1, `widths ${widths}`);
    const checked = await radios.evaluateAll(
      (els) => els.filter((el) => el.getAttribute('aria-checked') === 'true').length,
    );
    assert.equal(checked, 0);
    assert.equal(await page.getByRole('radiogroup', { name: 'Mode' }).count(), 1);
  });

  it('colours the chosen segment with its data colour', async () => {
    const chosen = page.getByTestId('segmented-tones').getByRole('radio', { name: 'Data 2' });
    assert.equal(await chosen.getAttribute('aria-checked'), 'true');
    assert.equal(await chosen.evaluate((el) => getComputedStyle(el).borderTopColor), rgb('#B8462B'));
    assert.equal(await chosen.evaluate((el) => getComputedStyle(el).borderTopWidth), '2px');
  });
});

describe('overlays', () => {
  it('a dialog has its header, description, body and footer, and closes with its button', async () => {
    await page.getByRole('button', { name: 'Open dialog' }).click();
    const dialog = page.getByRole('dialog', { name: 'Move these files to the stash?' });
    await settled(dialog);
    assert.equal(await dialog.locator('.orv-overlay-body').count(), 1);
    assert.equal(await dialog.locator('.orv-overlay-footer').count(), 1);
    await page.locator('.orv-scrim').waitFor();
    await shot(page, 'components-dialog', { fullPage: false });
    await dialog.getByRole('button', { name: 'Close' }).click();
    await dialog.waitFor({ state: 'detached' });
  });

  it('a dialog without children or footer renders neither', async () => {
    await page.getByRole('button', { name: 'Open bare dialog' }).click();
    const dialog = page.getByRole('dialog', { name: 'Nothing else' });
    await dialog.waitFor();
    assert.equal(await dialog.locator('.orv-overlay-body').count(), 0);
    assert.equal(await dialog.locator('.orv-overlay-footer').count(), 0);
    assert.equal(await dialog.getAttribute('data-size'), 'sm');
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
  });

  for (const side of ['bottom', 'right']) {
    it(`a ${side} sheet`, async () => {
      await page.getByRole('button', { name: `Open ${side} sheet` }).click();
      const sheet = page.getByRole('dialog', { name: 'drainage-estimate-rev-c.xlsx' });
      await settled(sheet);
      try {
        assert.equal(await sheet.getAttribute('data-side'), side);
        assert.equal(await sheet.locator('.orv-sheet-handle').count(), side === 'bottom' ? 1 : 0);
        const box = await sheet.boundingBox();
        const viewport = page.viewportSize();
        if (side === 'right') {
          assert.equal(Math.round(box.width), 420);
          assert.equal(Math.round(box.x + box.width), viewport.width);
        } else {
          assert.equal(Math.round(box.width), viewport.width);
          assert.equal(Math.round(box.y + box.height), viewport.height);
        }
        await shot(page, `components-sheet-${side}`, { fullPage: false });
      } finally {
        await sheet.getByRole('button', { name: 'Close' }).click();
        await sheet.waitFor({ state: 'detached' });
      }
    });
  }
});

describe('chips, notices and empty states', () => {
  it('marks each chip with its tone and variant', async () => {
    const tones = await page
      .getByTestId('chips')
      .locator('.orv-chip')
      .evaluateAll((els) =>
        els.map((el) => `${el.dataset.tone}/${el.dataset.variant}/${el.querySelectorAll('.orv-chip-dot').length}`),
      );
    assert.deepEqual(tones, [
      'neutral/soft/1',
      'accent/soft/1',
      'success/soft/1',
      'warning/soft/1',
      'danger/soft/1',
      'info/soft/1',
      'accent/outline/0',
    ]);
  });

  it('gives each notice its tone', async () => {
    const tones = await page
      .getByTestId('notices')
      .locator('.orv-notice')
      .evaluateAll((els) => els.map((el) => el.dataset.tone));
    assert.deepEqual(tones, ['neutral', 'accent', 'success', 'warning', 'danger', 'info']);
  });

  it('hides the empty state icon from assistive technology', async () => {
    assert.equal(await page.locator('.orv-empty-icon').getAttribute('aria-hidden'), 'true');
    assert.equal(await page.locator('.orv-empty-title').textContent(), 'No matches');
  });

  it('draws file badges in their kind colours', async () => {
    const badges = await page
      .getByTestId('badges')
      .locator('.file-badge')
      .evaluateAll((els) => els.map((el) => [el.textContent, getComputedStyle(el).backgroundColor]));
    assert.deepEqual(badges[0], ['PDF', rgb('#c2362f')]);
    assert.deepEqual(badges.at(-1), ['FILE', rgb('#6b6f76')]);
  });

  it('throws no page error along the way', () => {
    assert.deepEqual(page.errors, []);
  });
});
