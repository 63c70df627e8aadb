// A real assistant protocol client against the built `quillo --mcp`, over its stdio transport.
// QUILLO_BINARY names the executable. The index is prepared in a temporary home folder: the
// server itself creates the database and its schema, and the sqlite3 program adds a scan root
// and two files, as the desktop application's indexing would have left them.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, rmSync, writeFileSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { EmptyResultSchema, McpError } from '@modelcontextprotocol/sdk/types.js';

const binary = process.env.QUILLO_BINARY;

function sqlText(text) {
  return `'${text.replaceAll("'", "''")}'`;
}

function prepareIndex(home) {
  const dbPath = join(home, '.local/share/com.brenmark.quillo/quillo.sqlite');
  // An empty input makes the server create the folder, the database and the schema, and exit.
  execFileSync(binary, ['--mcp'], { env: { HOME: home, PATH: process.env.PATH }, input: '' });
  assert.ok(existsSync(dbPath));

  const root = join(home, 'Documents');
  mkdirSync(join(root, 'Reports'), { recursive: true });
  const files = [
    { path: join(root, 'Reports', 'drainage estimate.pdf'), name: 'drainage estimate.pdf', ext: 'pdf', size: 2048, mtime: 1700000000 },
    { path: join(root, 'notes.txt'), name: 'notes.txt', ext: 'txt', size: 12, mtime: 1600000000 },
  ];
  const statements = [`INSERT INTO scan_roots (path, added_at) VALUES (${sqlText(root)}, 1700000000);`];
  for (const f of files) {
    writeFileSync(f.path, 'x'.repeat(f.size));
    const tokens = `${f.name.toLowerCase()} ${f.path.toLowerCase()}`;
    statements.push(
      'INSERT INTO files (path, name, extension, size_bytes, created_at, modified_at, indexed_at, ' +
        `source_root, search_tokens) VALUES (${sqlText(f.path)}, ${sqlText(f.name)}, ` +
        `${sqlText(f.ext)}, ${f.size}, ${f.mtime}, ${f.mtime}, 1700000100, ${sqlText(root)}, ` +
        `${sqlText(tokens)});`,
    );
  }
  execFileSync('sqlite3', [dbPath], { input: statements.join('\n') });
  return { root, files };
}

test('an assistant client talks to quillo --mcp from start to close', async (t) => {
  assert.ok(binary, 'QUILLO_BINARY must name the built executable');
  const home = mkdtempSync(join(tmpdir(), 'quillo-mcp-e2e-'));
  t.after(() => rmSync(home, { recursive: true, force: true }));
  const { root, files } = prepareIndex(home);

  const transport = new StdioClientTransport({
    command: binary,
    args: ['--mcp'],
    env: { HOME: home, PATH: process.env.PATH, TZ: 'UTC0' },
    stderr: 'pipe',
  });
  let stderr = '';
  transport.stderr.on('data', (chunk) => { stderr += chunk; });
  const client = new Client({ name: 'quillo-e2e', version: '1.0.0' });
  await client.connect(transport);
  // A failed assertion must not leave the server running, or the test runner waits for it.
  t.after(() => client.close());
  // The transport keeps its child process to itself; its exit status is what this test is about.
  const child = transport._process;
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));

  assert.equal(client.getServerVersion().name, 'quillo');
  assert.equal(client.getServerVersion().version, '0.2.0');
  assert.match(client.getInstructions(), /^Quillo is an index of the files/);
  assert.deepEqual(client.getServerCapabilities(), { tools: {} });

  assert.deepEqual(await client.ping(), {});

  const { tools } = await client.listTools();
  assert.deepEqual(tools.map((tool) => tool.name), [
    'search_files', 'search_folders', 'recent_files', 'index_overview', 'find_duplicates',
    'open_file', 'show_in_folder',
  ]);

  const found = await client.callTool({ name: 'search_files', arguments: { query: 'drainage' } });
  assert.notEqual(found.isError, true, JSON.stringify(found));
  assert.equal(found.content.length, 1);
  assert.equal(found.content[0].type, 'text');
  assert.deepEqual(JSON.parse(found.content[0].text), found.structuredContent);
  assert.deepEqual(found.structuredContent, {
    count: 1,
    files: [{
      folder: join(root, 'Reports'),
      modified: '2023-11-14T22:13',
      name: 'drainage estimate.pdf',
      path: files[0].path,
      size: '2.0 KB',
      type: 'pdf',
    }],
  });

  const overview = await client.callTool({ name: 'index_overview', arguments: {} });
  assert.equal(overview.structuredContent.file_count, 2);
  assert.deepEqual(overview.structuredContent.watched_folders, [root]);

  const outside = await client.callTool({ name: 'open_file', arguments: { path: join(home, 'elsewhere.txt') } });
  assert.equal(outside.isError, true);
  assert.deepEqual(outside.content, [{
    type: 'text', text: "That file isn't in Quillo's index. Use a path from search_files.",
  }]);

  await assert.rejects(
    client.request({ method: 'resources/list', params: {} }, EmptyResultSchema),
    (error) => error instanceof McpError && error.code === -32601 &&
      /Unknown method resources\/list/.test(error.message),
  );

  await client.close();
  assert.deepEqual(await exited, { code: 0, signal: null });
  assert.equal(stderr, '');
});
