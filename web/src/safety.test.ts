// Text from outside (file names, AI replies, error texts, release notes) must reach the page
// as text. These checks keep every way of inserting markup out of the front end's sources,
// and keep the page's script policy strict.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, relative } from 'node:path';
import { describe, expect, it } from 'vitest';

const webRoot = join(__dirname, '..');

// Spelled in pieces so that this file does not trip its own check.
const markupSinks = [
  ['dangerously', 'SetInnerHTML'],
  ['inner', 'HTML'],
  ['outer', 'HTML'],
  ['insertAdjacent', 'HTML'],
  ['document.', 'write'],
  ['createContextual', 'Fragment'],
  ['parseFrom', 'String'],
  ['src', 'doc'],
].map((parts) => parts.join(''));

function sourceFiles(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    // Build output and screenshots are not sources.
    if (name.startsWith('.') || name === 'artifacts' || name === 'node_modules') return [];
    if (statSync(path).isDirectory()) return sourceFiles(path);
    return /\.(ts|tsx|js|mjs|html)$/.test(name) ? [path] : [];
  });
}

function markupSinksIn(text: string): string[] {
  return markupSinks.filter((sink) => text.includes(sink));
}

describe('no markup from text', () => {
  it.each([
    ['a React escape hatch', `<div ${markupSinks[0]}={{ __html: name }} />`, [markupSinks[0]]],
    ['a DOM property', `el.${markupSinks[1]} = reply;`, [markupSinks[1]]],
    ['an adjacent insert', `el.${markupSinks[3]}('beforeend', notes)`, [markupSinks[3]]],
    ['plain text rendering', '<span>{file.name}</span>; el.textContent = reply;', []],
  ])('the check finds %s', (_case, sample, found) => {
    expect(markupSinksIn(sample)).toEqual(found);
  });

  it('no source file under src, e2e or the page inserts markup', () => {
    const files = [
      ...sourceFiles(join(webRoot, 'src')),
      ...sourceFiles(join(webRoot, 'e2e')),
      join(webRoot, 'index.html'),
    ].filter((f) => f !== __filename);
    expect(files.length).toBeGreaterThan(10);
    const offenders = files
      .map((f) => [relative(webRoot, f), markupSinksIn(readFileSync(f, 'utf8'))] as const)
      .filter(([, sinks]) => sinks.length > 0);
    expect(offenders).toEqual([]);
  });
});

describe('content security policy of the page', () => {
  const html = readFileSync(join(webRoot, 'index.html'), 'utf8');
  const policy = /http-equiv="Content-Security-Policy"\s+content="([^"]+)"/.exec(html)?.[1] ?? '';
  const directive = (name: string) =>
    policy
      .split(';')
      .map((d) => d.trim().split(/\s+/))
      .find(([n]) => n === name)
      ?.slice(1);

  it.each([
    ['script-src', ["'self'"]],
    ['default-src', ["'self'"]],
    ['object-src', ["'none'"]],
    ['base-uri', ["'none'"]],
  ])('%s allows only %s', (name, sources) => {
    expect(directive(name)).toEqual(sources);
  });

  it('allows no inline or evaluated script anywhere', () => {
    expect(policy).not.toMatch(/unsafe-eval|wasm-unsafe-eval/);
    expect(directive('script-src')).not.toContain("'unsafe-inline'");
  });
});
