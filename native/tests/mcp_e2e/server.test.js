// A real assistant protocol client against the built `quillo --mcp`, over its stdio transport.
// QUILLO_BINARY names the executable. The index is prepared in a temporary home folder: the
// server itself creates the database and its schema, and the sqlite3 program adds a scan root
// and two files, as the desktop application's indexing would have left them.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { createInterface } from 'node:readline';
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
    more_matched: false,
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

function tempHome(t) {
  const home = mkdtempSync(join(tmpdir(), 'quillo-mcp-e2e-'));
  t.after(() => rmSync(home, { recursive: true, force: true }));
  return home;
}

// Answers must come, not come fast: a missing one fails after this long, not a slow one.
const ANSWER_WAIT_MS = 30000;

// The server over raw JSON lines, for what the protocol client refuses to send or to read
// (batches, ids it would never use, answers with a null id).
function rawServer(t, home) {
  const child = spawn(binary, ['--mcp'], { env: { HOME: home, PATH: process.env.PATH, TZ: 'UTC0' } });
  t.after(() => child.kill());
  const lines = [];
  let waiting = null;
  createInterface({ input: child.stdout }).on('line', (line) => {
    lines.push(JSON.parse(line));
    if (waiting && lines.length >= waiting.count) waiting.resolve();
  });
  return {
    // Sends each message on a line of its own and resolves with the next `count` answers.
    async exchange(messages, count) {
      const start = lines.length;
      const arrived = new Promise((resolve, reject) => {
        waiting = { count: start + count, resolve };
        if (lines.length >= start + count) resolve();
        setTimeout(() => reject(new Error(
          `${count} answer(s) to ${JSON.stringify(messages)} did not all come within ` +
          `${ANSWER_WAIT_MS} ms; got ${JSON.stringify(lines.slice(start))}`)), ANSWER_WAIT_MS).unref();
      });
      for (const m of messages) child.stdin.write((typeof m === 'string' ? m : JSON.stringify(m)) + '\n');
      await arrived;
      return lines.slice(start, start + count);
    },
    lines,
  };
}

const initialize = (id, protocolVersion) => ({
  jsonrpc: '2.0', id, method: 'initialize',
  params: { protocolVersion, capabilities: {}, clientInfo: { name: 'raw', version: '1' } },
});

test('the protocol client negotiates a revision the server speaks, whatever it asks for', async (t) => {
  assert.ok(binary, 'QUILLO_BINARY must name the built executable');
  const home = tempHome(t);
  const cases = [
    ['2024-11-05', '2024-11-05'],
    ['2025-03-26', '2025-03-26'],
    ['2025-06-18', '2025-06-18'],
    ['2025-11-25', '2025-11-25'],
    ['2099-01-01', '2025-11-25'],
    ['banana', '2025-11-25'],
  ];
  for (const [asked, answered] of cases) {
    const transport = new StdioClientTransport({
      command: binary, args: ['--mcp'], env: { HOME: home, PATH: process.env.PATH },
    });
    // The client always asks for its own newest revision; this one asks for `asked` instead.
    const send = transport.send.bind(transport);
    transport.send = (message, options) => send(
      message.method === 'initialize'
        ? { ...message, params: { ...message.params, protocolVersion: asked } }
        : message,
      options);
    let negotiated = null;
    const setVersion = transport.setProtocolVersion?.bind(transport);
    transport.setProtocolVersion = (version) => { negotiated = version; setVersion?.(version); };
    const client = new Client({ name: 'quillo-e2e', version: '1.0.0' });
    await client.connect(transport);
    try {
      assert.equal(negotiated, answered, `asked for ${asked}`);
      assert.deepEqual(await client.ping(), {});
      assert.equal((await client.listTools()).tools.length, 7);
    } finally {
      await client.close();
    }
  }
});

test('every request is answered: batches, bad ids and other protocols', async (t) => {
  assert.ok(binary, 'QUILLO_BINARY must name the built executable');
  const home = tempHome(t);
  const invalid = (id, reason) => ({
    error: { code: -32600, message: `Invalid Request: ${reason}` }, id, jsonrpc: '2.0',
  });
  const noBatches = invalid(null,
    'batches belong to protocol revision 2025-03-26 only; send one message a line.');

  const later = rawServer(t, home);
  const [init] = await later.exchange([initialize(1, '2025-06-18')], 1);
  assert.equal(init.result.protocolVersion, '2025-06-18');
  assert.deepEqual(await later.exchange([
    [{ jsonrpc: '2.0', id: 2, method: 'ping' }],
    '[]',
    { jsonrpc: '2.0', id: { a: 1 }, method: 'ping' },
    { jsonrpc: '2.0', id: [3], method: 'ping' },
    { jsonrpc: '2.0', id: true, method: 'ping' },
    { jsonrpc: '1.0', id: 4, method: 'ping' },
    { jsonrpc: '2.0', method: 'notifications/initialized' },
    '42',
    { jsonrpc: '2.0', id: 5, method: 'ping' },
  ], 8), [
    noBatches,
    invalid(null, 'an empty batch holds no request.'),
    invalid(null, 'the id must be a string, a number or null.'),
    invalid(null, 'the id must be a string, a number or null.'),
    invalid(null, 'the id must be a string, a number or null.'),
    invalid(4, 'jsonrpc must be "2.0".'),
    invalid(null, 'a request must be a JSON object.'),
    { id: 5, jsonrpc: '2.0', result: {} },
  ]);

  // The revision with batches answers one with one array, in order, notifications left out.
  const batching = rawServer(t, home);
  await batching.exchange([initialize(1, '2025-03-26')], 1);
  const [answers] = await batching.exchange([[
    { jsonrpc: '2.0', id: 2, method: 'ping' },
    { jsonrpc: '2.0', method: 'notifications/initialized' },
    { jsonrpc: '2.0', id: 'tools', method: 'tools/list' },
    { jsonrpc: '2.0', id: true, method: 'ping' },
  ]], 1);
  assert.ok(Array.isArray(answers), JSON.stringify(answers));
  assert.equal(answers.length, 3);
  assert.deepEqual(answers[0], { id: 2, jsonrpc: '2.0', result: {} });
  assert.equal(answers[1].id, 'tools');
  assert.equal(answers[1].result.tools.length, 7);
  assert.deepEqual(answers[2], invalid(null, 'the id must be a string, a number or null.'));
  assert.deepEqual(await batching.exchange(['[]', { jsonrpc: '2.0', id: 6, method: 'ping' }], 2), [
    invalid(null, 'an empty batch holds no request.'),
    { id: 6, jsonrpc: '2.0', result: {} },
  ]);
  // Each member of a batch that is no request gets its own refusal; a batch of notifications
  // alone is owed nothing, so the ping after it gets the next answer.
  const [mixed] = await batching.exchange([[
    42, [], { jsonrpc: '2.0', id: 7, method: 'initialize', params: {} },
    { jsonrpc: '2.0', id: 8, method: 'no/such' },
  ]], 1);
  assert.deepEqual(mixed, [
    invalid(null, 'a request must be a JSON object.'),
    invalid(null, 'a request must be a JSON object.'),
    invalid(7, 'initialize cannot be part of a batch.'),
    { error: { code: -32601, message: 'Unknown method no/such' }, id: 8, jsonrpc: '2.0' },
  ]);
  assert.deepEqual(await batching.exchange([
    [{ jsonrpc: '2.0', method: 'notifications/initialized' }],
    { jsonrpc: '2.0', id: 9, method: 'ping' },
  ], 1), [{ id: 9, jsonrpc: '2.0', result: {} }]);
});

test('every request is answered whatever its id or its text', async (t) => {
  assert.ok(binary, 'QUILLO_BINARY must name the built executable');
  const home = tempHome(t);
  const server = rawServer(t, home);
  const ping = (id) => `{"jsonrpc":"2.0","id":${id},"method":"ping"}`;
  const cases = [
    // [the line sent, what the answer must be]
    [ping('1.5'), { id: 1.5, jsonrpc: '2.0', result: {} }],
    [ping('-7'), { id: -7, jsonrpc: '2.0', result: {} }],
    [ping('0'), { id: 0, jsonrpc: '2.0', result: {} }],
    [ping('""'), { id: '', jsonrpc: '2.0', result: {} }],
    [ping('"Grüße ✓"'), { id: 'Grüße ✓', jsonrpc: '2.0', result: {} }],
    [ping('null'), { id: null, jsonrpc: '2.0', result: {} }],
    ['{"jsonrpc":"2.0","id":10,"method":5}', { error: { code: -32601, message: 'Unknown method ' }, id: 10, jsonrpc: '2.0' }],
    ['{"jsonrpc":"2.0","id":11,"method":"tools/call","params":[1]}', null],
    ['{', null],
    ['{"jsonrpc":"2.0","id":12,"method":"ping"} trailing', null],
  ];
  const answers = await server.exchange(cases.map(([line]) => line), cases.length);
  for (const [i, [line, expected]] of cases.entries()) {
    if (expected) assert.deepEqual(answers[i], expected, line);
  }
  // A tool call whose parameters are no object is a failed call, not a missing answer.
  assert.equal(answers[7].id, 11);
  assert.equal(answers[7].result.isError, true);
  for (const i of [8, 9]) {
    assert.equal(answers[i].id, null, cases[i][0]);
    assert.equal(answers[i].error.code, -32700, cases[i][0]);
    assert.match(answers[i].error.message, /^Parse error: /);
  }
});

test('the tool definitions tell a model what each tool does and where its bounds are', async (t) => {
  assert.ok(binary, 'QUILLO_BINARY must name the built executable');
  const home = tempHome(t);
  prepareIndex(home);
  const transport = new StdioClientTransport({
    command: binary, args: ['--mcp'], env: { HOME: home, PATH: process.env.PATH, TZ: 'UTC0' },
  });
  const client = new Client({ name: 'quillo-e2e', version: '1.0.0' });
  await client.connect(transport);
  t.after(() => client.close());

  const { tools } = await client.listTools();
  const byName = Object.fromEntries(tools.map((tool) => [tool.name, tool]));
  for (const tool of tools) {
    assert.doesNotMatch(tool.description, /Finder|Explorer/, tool.name);
    for (const [name, property] of Object.entries(tool.inputSchema.properties ?? {})) {
      assert.ok((property.description ?? '').length > 20, `${tool.name}.${name} has no description`);
    }
  }
  assert.match(byName.search_files.description, /at least one of query, extensions, folder or changed/);
  assert.match(byName.find_duplicates.description, /32 KiB/);
  const limits = Object.fromEntries(tools.filter((tool) => tool.inputSchema.properties?.limit)
    .map((tool) => {
      const { default: fallback, minimum, maximum } = tool.inputSchema.properties.limit;
      return [tool.name, [fallback, minimum, maximum]];
    }));
  assert.deepEqual(limits, {
    search_files: [25, 1, 200],
    search_folders: [20, 1, 100],
    recent_files: [20, 1, 200],
    find_duplicates: [20, 1, 100],
  });

  // The bounds are the ones applied, and a cut list says so.
  const one = await client.callTool({ name: 'recent_files', arguments: { limit: 1 } });
  assert.equal(one.structuredContent.count, 1);
  assert.equal(one.structuredContent.more_matched, true);
  assert.match(one.structuredContent.note, /More files matched than the 1 shown/);
  assert.match(one.content[0].text, /"more_matched": true/);
  const all = await client.callTool({ name: 'recent_files', arguments: { limit: 5000 } });
  assert.equal(all.structuredContent.count, 2);
  assert.equal(all.structuredContent.more_matched, false);

  const refused = await client.callTool({ name: 'search_files', arguments: { changed: 'last year' } });
  assert.equal(refused.isError, true);
  assert.deepEqual(refused.content, [{
    type: 'text',
    text: 'Unknown changed window "last year". Use one of: today, yesterday, last week, last month.',
  }]);
});
