// The records the page reads (types.ts) and the demo's answers, against the back end's own
// descriptions of them: each native record declares its keys in the order it writes them, with
// a kind (text, i64, optional text, list of records…). A key added, dropped, renamed or made
// optional on one side and not the other fails here.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import ts from 'typescript';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const nativeRoot = join(import.meta.dirname, '../../native/src');
const readNative = (path: string) => readFileSync(join(nativeRoot, path), 'utf8');

// The files that declare the records the page receives or sends.
const recordSources = [
  'lib/index/records_json.cpp',
  'lib/cleanup/records.cpp',
  'duplicates/duplicate_group_json.cpp',
  'lib/ai/search_interpretation.cpp',
];

interface Field {
  key: string;
  kind: string;
  /** For a record or a list of records: the nested record's name. */
  nested?: string;
}

/**
 * Each `json::RecordType<Name>("Name").kind("key", &Name::member…)…;` chain of the sources, by
 * record name. A nested record is named by the function that returns its declaration.
 */
function nativeRecords(): Map<string, Field[]> {
  const records = new Map<string, Field[]>();
  const typeFunctions = new Map<string, string>();
  const chains: [name: string, chain: string][] = [];
  for (const source of recordSources) {
    const text = readNative(source);
    for (const [, name = '', fn = ''] of text.matchAll(/RecordType<(\w+)>&\s+(\w+)\(\)\s*\{/g))
      typeFunctions.set(fn, name);
    for (const [, name = '', chain = ''] of text.matchAll(/RecordType<(\w+)>\("\1"\)([^;]*);/g))
      chains.push([name, chain]);
  }
  for (const [name, chain] of chains) {
    const fields = [...chain.matchAll(/\.(\w+)\(\s*"(\w+)",\s*&\w+::\w+(?:,\s*(?:\w+::)*(\w+)\(\))?\s*\)/g)].map(
      ([, kind = '', key = '', nestedFunction]): Field => {
        const nested = nestedFunction === undefined ? undefined : typeFunctions.get(nestedFunction);
        return nested === undefined ? { key, kind } : { key, kind, nested };
      },
    );
    records.set(name, fields);
  }
  // The suggested folders are written member by member.
  const suggested = /suggested_folder_to_json\([^)]*\)\s*\{([^}]*)\}/.exec(readNative('lib/commands/file_actions.cpp'));
  records.set(
    'SuggestedFolder',
    [...(suggested?.[1] ?? '').matchAll(/out\["(\w+)"\]/g)].map(([, key = '']) => ({ key, kind: 'text' })),
  );
  return records;
}

interface TsField {
  key: string;
  /** The type as written, `null` and `?` aside. */
  type: string;
  nullable: boolean;
}

/** The interfaces of types.ts, each with its properties in order. */
function pageRecords(): Map<string, TsField[]> {
  const path = join(import.meta.dirname, 'types.ts');
  const file = ts.createSourceFile(path, readFileSync(path, 'utf8'), ts.ScriptTarget.Latest, true);
  const records = new Map<string, TsField[]>();
  for (const statement of file.statements) {
    if (!ts.isInterfaceDeclaration(statement)) continue;
    const fields = statement.members.filter(ts.isPropertySignature).map((member): TsField => {
      const type = member.type;
      const parts = type !== undefined && ts.isUnionTypeNode(type) ? type.types : type ? [type] : [];
      const isNull = (t: ts.TypeNode) => ts.isLiteralTypeNode(t) && t.literal.kind === ts.SyntaxKind.NullKeyword;
      return {
        key: member.name.getText(file),
        type: parts
          .filter((t) => !isNull(t))
          .map((t) => t.getText(file))
          .join(' | '),
        nullable: parts.some(isNull),
      };
    });
    records.set(statement.name.text, fields);
  }
  return records;
}

// What each native kind is on the page; a text may be narrowed to a union of its values.
const tsTypeOf = (field: Field): RegExp =>
  ({
    text: /^string$|^'[^']*'( \| '[^']*')*$/,
    i64: /^number$/,
    u64: /^number$/,
    boolean: /^boolean$/,
    text_list: /^string\[\]$/,
    record_list: new RegExp(`^${field.nested ?? '-'}\\[\\]$`),
  })[field.kind.replace(/^opt_/, '')] ?? /(?!)/;

// The interfaces of types.ts that are no back-end record: the updater's answer.
const pageOnly = ['UpdateInfo'];

const native = nativeRecords();
const page = pageRecords();

describe('the page records and the back end records', () => {
  it('reads a declaration of every record it checks', () => {
    // A change of the declarations' form would otherwise leave nothing to compare.
    for (const name of [...page.keys()].filter((n) => !pageOnly.includes(n))) {
      expect(native.get(name)?.length ?? 0, name).toBeGreaterThan(0);
    }
  });

  it.each([...page.keys()].filter((n) => !pageOnly.includes(n)))('%s has the same keys, kinds and nulls', (name) => {
    const fields = native.get(name) ?? [];
    const tsFields = page.get(name) ?? [];
    expect(tsFields.map((f) => f.key)).toEqual(fields.map((f) => f.key));
    for (const [i, field] of fields.entries()) {
      const tsField = tsFields[i];
      expect(tsField?.type, `${name}.${field.key}`).toMatch(tsTypeOf(field));
      expect(tsField?.nullable, `${name}.${field.key} takes null`).toBe(field.kind.startsWith('opt_'));
    }
  });
});

// The demo's answers, checked against the same declarations: keys in the back end's order,
// and each value of the field's kind.
function checkRecord(name: string, value: unknown, where: string): void {
  const fields = native.get(name) ?? [];
  expect(fields.length, `${name} is declared`).toBeGreaterThan(0);
  expect(value, where).toBeTypeOf('object');
  const record = value as Record<string, unknown>;
  expect(Object.keys(record), where).toEqual(fields.map((f) => f.key));
  for (const field of fields) {
    const at = `${where}.${field.key}`;
    const v = record[field.key];
    if (v === null) {
      expect(field.kind.startsWith('opt_'), `${at} is null`).toBe(true);
      continue;
    }
    const kind = field.kind.replace(/^opt_/, '');
    if (kind === 'text') expect(v, at).toBeTypeOf('string');
    else if (kind === 'i64' || kind === 'u64') expect(Number.isInteger(v), `${at} is an integer`).toBe(true);
    else if (kind === 'boolean') expect(v, at).toBeTypeOf('boolean');
    else if (kind === 'text_list') expect(Array.isArray(v) && v.every((t) => typeof t === 'string'), at).toBe(true);
    else if (kind === 'record_list') {
      expect(Array.isArray(v), at).toBe(true);
      (v as unknown[]).forEach((item, i) => checkRecord(field.nested ?? '', item, `${at}[${i}]`));
    } else throw new Error(`${at}: kind ${field.kind} is not checked here`);
  }
}

describe('the demo answers', () => {
  let demo: typeof import('./lib/demo');
  beforeEach(async () => {
    vi.useFakeTimers();
    window.history.replaceState(null, '', '/?demo&problems');
    vi.resetModules();
    demo = await import('./lib/demo');
  });
  afterEach(() => vi.useRealTimers());

  async function ask(command: string, args: Record<string, unknown> = {}): Promise<unknown> {
    const answer = demo.demoInvoke(command, args);
    answer.catch(() => {});
    await vi.advanceTimersByTimeAsync(60);
    return answer;
  }

  it('knows the commands of the back end, in its order', () => {
    const table = readNative('lib/commands/command_table.cpp');
    const names = [...table.matchAll(/CommandEntry\{"(\w+)"/g)].map(([, name]) => name);
    expect(names.length).toBeGreaterThan(0);
    expect(demo.backEndCommands).toEqual(names);
  });

  const lists: [command: string, record: string, args?: Record<string, unknown>][] = [
    ['list_scan_roots', 'ScanRoot'],
    ['recent_files', 'FileRecord'],
    ['search_files', 'FileRecord'],
    ['search_folders', 'FolderRecord', { request: { keywords: 'hillside' } }],
    ['suggested_folders', 'SuggestedFolder'],
    ['cleanup_suggestions', 'CleanupSuggestion'],
    ['find_duplicates', 'DuplicateGroup'],
    ['list_organization_actions', 'OrganizationAction'],
  ];
  it.each(lists)('%s answers %s records', async (command, record, args = {}) => {
    const list = await ask(command, args);
    expect(Array.isArray(list) && list.length > 0, `${command} answers a list with records`).toBe(true);
    (list as unknown[]).forEach((item, i) => checkRecord(record, item, `${command}[${i}]`));
  });

  it.each([
    ['dashboard_stats', 'DashboardStats'],
    ['index_status', 'IndexStatus'],
  ])('%s answers a %s', async (command, record) => {
    checkRecord(record, await ask(command), command);
  });

  it('execute_cleanup_suggestion answers an OrganizationAction', async () => {
    const [suggestion] = (await ask('cleanup_suggestions')) as unknown[];
    checkRecord(
      'OrganizationAction',
      await ask('execute_cleanup_suggestion', { suggestion, remark: null }),
      'execute_cleanup_suggestion',
    );
  });
});
