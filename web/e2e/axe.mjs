// axe-core in the browser tests: runs the checker over what a page shows and yields the
// violations it finds, one entry per rule with the elements that break it.

import { readFile } from 'node:fs/promises';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const axeSource = await readFile(require.resolve('axe-core/axe.min.js'), 'utf8');

/**
 * The violations axe finds on the page as it stands, as { id, impact, help, nodes } where
 * nodes are the offending elements' selectors and, for colour contrast, the colours and
 * ratio axe measured. The page's own script policy forbids inline scripts; the checker is
 * evaluated through the browser's debugging channel, which that policy does not govern.
 */
export async function axeViolations(page) {
  const loaded = await page.evaluate(() => typeof window.axe === 'object');
  if (!loaded) await page.evaluate(axeSource);
  return page.evaluate(async () => {
    const result = await window.axe.run(document, { resultTypes: ['violations'] });
    return result.violations.map((v) => ({
      id: v.id,
      impact: v.impact,
      help: v.help,
      nodes: v.nodes.map((n) => {
        const contrast = n.any.find((c) => c.id === 'color-contrast')?.data;
        const where = n.target.join(' ');
        return contrast
          ? `${where} (${contrast.fgColor} on ${contrast.bgColor}, ${contrast.contrastRatio}:1, ${contrast.fontSize})`
          : where;
      }),
    }));
  });
}

/** Violations as readable lines, for a failure message. */
export const describeViolations = (violations) =>
  violations
    .map(
      (v) =>
        `${v.impact} ${v.id} (${v.help}): ${v.nodes.slice(0, 6).join(' | ')}${v.nodes.length > 6 ? ` | … ${v.nodes.length} in all` : ''}`,
    )
    .join('\n');
