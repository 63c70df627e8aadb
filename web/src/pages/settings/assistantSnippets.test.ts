import { execFileSync } from 'node:child_process';
import { describe, expect, it } from 'vitest';
import { assistantSnippets, commandPath } from './assistantSnippets';

// What a POSIX shell makes of one word: the words it splits the text into.
function shellWords(text: string): string[] {
  const out = execFileSync('/bin/sh', ['-c', `for w in ${text}; do printf '%s\\0' "$w"; done`], {
    encoding: 'utf8',
  });
  return out.split('\0').slice(0, -1);
}

describe('commandPath', () => {
  it.each([
    ['plain', '/usr/bin/quillo', '/usr/bin/quillo'],
    ['dots, dashes and underscores', '/opt/quillo-0.2.1/bin_x/quillo', '/opt/quillo-0.2.1/bin_x/quillo'],
    ['a blank', '/opt/My Apps/quillo', '"/opt/My Apps/quillo"'],
    ['an ampersand', '/opt/R&D/quillo', '"/opt/R&D/quillo"'],
    ['a semicolon', '/opt/a;b/quillo', '"/opt/a;b/quillo"'],
    ['parentheses', '/opt/quillo (beta)/quillo', '"/opt/quillo (beta)/quillo"'],
    ['a non-ASCII letter', '/home/zoë/quillo', '"/home/zoë/quillo"'],
  ])('%s', (_name, path, expected) => {
    expect(commandPath(path)).toBe(expected);
  });

  // Whatever the path holds, the shell must read it back as one word, unchanged, and run
  // nothing on the way.
  it.each([
    '/opt/My Apps/quillo',
    '/opt/R&D/quillo',
    '/opt/a;b|c/quillo',
    '/opt/$(echo pwned)/quillo',
    '/opt/`id`/quillo',
    '/opt/$HOME/quillo',
    '/opt/say "hi"/quillo',
    "/opt/it's/quillo",
    '/opt/back\\slash and blank/quillo',
    '/opt/*/quillo',
  ])('the shell reads %s back as one word', (path) => {
    expect(shellWords(commandPath(path))).toEqual([path]);
  });
});

describe('assistantSnippets', () => {
  it('puts the quoted path into both command lines and the bare path into the JSON', () => {
    const path = '/opt/R&D tools/"q"/quillo';
    const [claude, codex, json] = assistantSnippets(path);
    expect(claude).toEqual({ label: 'Claude Code', text: `claude mcp add quillo -- ${commandPath(path)} --mcp` });
    expect(codex).toEqual({ label: 'Codex', text: `codex mcp add quillo -- ${commandPath(path)} --mcp` });
    expect(json.label).toBe('Claude Desktop and other apps (JSON)');
    expect(JSON.parse(json.text)).toEqual({ mcpServers: { quillo: { command: path, args: ['--mcp'] } } });
  });

  it('lays the JSON out with two-space indents and the argument on a line of its own', () => {
    const [, , json] = assistantSnippets('C:\\Program Files\\Quillo\\quillo.exe');
    expect(json.text).toBe(
      [
        '{',
        '  "mcpServers": {',
        '    "quillo": {',
        '      "command": "C:\\\\Program Files\\\\Quillo\\\\quillo.exe",',
        '      "args": [',
        '        "--mcp"',
        '      ]',
        '    }',
        '  }',
        '}',
      ].join('\n'),
    );
  });
});
