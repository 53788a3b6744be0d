// The tool server's four tools through the official MCP client SDK and the Inspector CLI:
// saving, searching, reading and listing memories, across processes and protocol revisions.
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { CallToolResultSchema, InitializeResultSchema, ListToolsResultSchema } from '@modelcontextprotocol/sdk/types.js';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, test } from 'node:test';

const binary = process.env.ORVANE_BINARY ?? path.resolve('build/orvane-helper');
const inspector = path.resolve('node_modules/.bin/mcp-inspector');
const homes = [];
const clients = [];

after(async () => {
  for (const client of clients) await client.close();
  for (const home of homes) fs.rmSync(home, { recursive: true, force: true });
});

/** A home of its own with an empty brain. */
function freshBrain() {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'orvane-mcp-tools-'));
  homes.push(home);
  const brain = path.join(home, 'brain');
  return { home, brain, env: { HOME: home, ORVANE_BRAIN_DIR: brain, PATH: process.env.PATH ?? '/usr/bin:/bin' } };
}

/** A tool server process with an SDK client connected (it offers the newest revision). */
async function connect(env) {
  const transport = new StdioClientTransport({ command: binary, args: ['--mcp'], env, stderr: 'pipe' });
  let log = '';
  // A server whose diagnostics nobody reads would block once the pipe fills.
  transport.stderr.on('data', (chunk) => { log += chunk; });
  const client = new Client({ name: 'orvane-tools-test', version: '1.0.0' });
  await client.connect(transport);
  clients.push(client);
  client.serverLog = () => log;
  return client;
}

/** One bridge request in a fresh helper process, as the extension sends it. */
function bridge(env, method, args) {
  const body = Buffer.from(JSON.stringify({ id: 1, method, args }));
  const length = Buffer.alloc(4);
  length.writeUInt32LE(body.length);
  const run = spawnSync(binary, ['chrome-extension://abcdefghijklmnopabcdefghijklmnop/'], { input: Buffer.concat([length, body]), env });
  assert.equal(run.status, 0, run.stderr.toString());
  const reply = JSON.parse(run.stdout.subarray(4, 4 + run.stdout.readUInt32LE(0)).toString());
  assert.equal(reply.ok, true, reply.error);
  return reply.result;
}

/** Raw lines to a fresh server process and the replies, byte for byte. */
function rawExchange(env, requests) {
  const input = requests.map((request) => JSON.stringify(request)).join('\n') + '\n';
  const run = spawnSync(binary, ['--mcp'], { input, env });
  assert.equal(run.status, 0, run.stderr.toString());
  return run.stdout.toString().split('\n').filter((line) => line !== '');
}

async function save(client, args) {
  const result = await client.callTool({ name: 'save_chat_to_brain', arguments: args });
  assert.ok(!result.isError, JSON.stringify(result));
  return result.content[0].text;
}

/** A tool's structured value, checked against its text: the text is the value, serialised. */
async function call(client, name, args) {
  const result = await client.callTool({ name, arguments: args });
  assert.ok(!result.isError, JSON.stringify(result));
  assert.equal(result.content.length, 1);
  assert.equal(result.content[0].type, 'text');
  assert.deepEqual(JSON.parse(result.content[0].text), result.structuredContent);
  const characters = [...result.content[0].text].length + [...JSON.stringify(result.structuredContent)].length;
  assert.ok(characters <= 100_000, `${name} answered ${characters} characters`);
  return result.structuredContent;
}

/** Every hit of a search, following its cursors; the pages are checked on the way. */
async function searchAll(client, query, limit) {
  const hits = [];
  let cursor;
  for (let page = 0; page < 100; ++page) {
    const value = await call(client, 'search_brain', cursor === undefined ? { query, limit } : { query, limit, cursor });
    assert.ok(value.hits.length >= 1 && value.hits.length <= limit);
    hits.push(...value.hits);
    if (value.nextCursor === undefined) return hits;
    cursor = value.nextCursor;
  }
  throw new Error('the cursor never ran out');
}

const oldSaveDescriptor = '{"description":"Save this conversation (or a portion of it) into the user\'s Orvane Kestrine brain as a'
  + ' searchable Memory. Use when the user asks to remember, save, or archive the chat. Pass the content to keep as Markdown.",'
  + '"inputSchema":{"properties":{"abstract":{"description":"Optional one-line summary shown in search results. Auto-derived from'
  + ' content if omitted.","type":"string"},"content":{"description":"The chat content to save, as Markdown.","type":"string"},'
  + '"source":{"description":"Origin label. Defaults to \\"claude\\".","type":"string"},"tags":{"description":"Optional tags to'
  + ' file it under.","items":{"type":"string"},"type":"array"},"title":{"description":"Short, descriptive title for this'
  + ' memory.","type":"string"}},"required":["title","content"],"type":"object"},"name":"save_chat_to_brain"}';

test('the newest revision lists four tools with titles, hints and output schemas', async () => {
  const client = await connect(freshBrain().env);
  const { tools } = await client.listTools();
  assert.deepEqual(tools.map((tool) => tool.name), ['save_chat_to_brain', 'search_brain', 'read_memory', 'recent_memories']);
  const byName = Object.fromEntries(tools.map((tool) => [tool.name, tool]));
  assert.equal(byName.save_chat_to_brain.title, 'Save chat to brain');
  assert.deepEqual(byName.save_chat_to_brain.annotations,
    { title: 'Save chat to brain', readOnlyHint: false, destructiveHint: false, idempotentHint: true, openWorldHint: false });
  assert.equal(byName.save_chat_to_brain.outputSchema, undefined);
  for (const name of ['search_brain', 'read_memory', 'recent_memories']) {
    assert.equal(typeof byName[name].title, 'string');
    assert.equal(byName[name].annotations.readOnlyHint, true);
    assert.equal(byName[name].annotations.openWorldHint, false);
    assert.equal(byName[name].outputSchema.type, 'object');
  }
  assert.deepEqual(byName.search_brain.inputSchema.required, ['query']);
  assert.deepEqual(byName.read_memory.inputSchema.required, ['id']);
});

test('protocol revisions: a known one is agreed, an unknown one gets the newest, and each sees only its members', async () => {
  const { env } = freshBrain();
  const initialize = (id, protocolVersion) => ({
    jsonrpc: '2.0', id, method: 'initialize', params: { protocolVersion, capabilities: {}, clientInfo: { name: 't', version: '1' } },
  });
  const list = (id) => ({ jsonrpc: '2.0', id, method: 'tools/list' });
  const cases = [
    { asked: '2024-11-05', agreed: '2024-11-05', annotations: false, structured: false },
    { asked: '2025-03-26', agreed: '2025-03-26', annotations: true, structured: false },
    { asked: '2025-06-18', agreed: '2025-06-18', annotations: true, structured: true },
    { asked: '2025-11-25', agreed: '2025-11-25', annotations: true, structured: true },
    { asked: '2099-01-01', agreed: '2025-11-25', annotations: true, structured: true },
  ];
  for (const { asked, agreed, annotations, structured } of cases) {
    const [init, listed] = rawExchange(env, [initialize(1, asked), list(2)]);
    assert.equal(JSON.parse(init).result.protocolVersion, agreed, asked);
    const tools = JSON.parse(listed).result.tools;
    assert.equal(tools.length, 4);
    for (const tool of tools) {
      assert.equal('annotations' in tool, annotations, `${asked} ${tool.name}`);
      assert.equal('title' in tool, structured, `${asked} ${tool.name}`);
      assert.equal('outputSchema' in tool, structured && tool.name !== 'save_chat_to_brain', `${asked} ${tool.name}`);
    }
    if (asked === '2024-11-05') assert.equal(JSON.stringify(tools[0]), oldSaveDescriptor, 'an old client sees the tool as before');
  }
  // Without any initialize the server speaks the first revision.
  const [listed] = rawExchange(env, [list(1)]);
  assert.equal(JSON.stringify(JSON.parse(listed).result.tools[0]), oldSaveDescriptor);
});

test('an old client, through the SDK, gets text alone; a current one the value as well', async () => {
  const { env } = freshBrain();
  const current = await connect(env);
  await save(current, { title: 'Revision check', content: 'structured or not' });
  const fresh = await current.callTool({ name: 'recent_memories', arguments: {} });
  assert.equal(fresh.structuredContent.memories[0].title, 'Revision check');

  const old = await connect(env);
  const agreed = await old.request({
    method: 'initialize', params: { protocolVersion: '2024-11-05', capabilities: {}, clientInfo: { name: 'old', version: '1' } },
  }, InitializeResultSchema);
  assert.equal(agreed.protocolVersion, '2024-11-05');
  const { tools } = await old.request({ method: 'tools/list' }, ListToolsResultSchema);
  assert.ok(tools.every((tool) => tool.outputSchema === undefined && tool.title === undefined));
  const result = await old.request({ method: 'tools/call', params: { name: 'recent_memories', arguments: {} } }, CallToolResultSchema);
  assert.equal(result.structuredContent, undefined);
  assert.deepEqual(JSON.parse(result.content[0].text), fresh.structuredContent, 'the text holds the whole result');
});

test('search finds every word in any case, read_memory gives the whole memory, recent_memories the newest first', async () => {
  const { env } = freshBrain();
  const client = await connect(env);
  const tokyo = 'Hotel near Shinjuku.\n\nBudget: 200,000 yen for the ÉTÉ week.';
  await save(client, { title: 'Tokyo trip', content: tokyo, tags: ['travel'] });
  await save(client, { title: 'Groceries', content: 'eggs, milk, été fruit' });
  await save(client, { title: 'Kyoto', content: 'Temples; TOKYO budget is elsewhere.', tags: ['Travel'] });

  const { hits } = await call(client, 'search_brain', { query: 'tokyo BUDGET' });
  assert.deepEqual(hits.map((hit) => hit.title), ['Tokyo trip', 'Kyoto'], 'the title hit first');
  assert.deepEqual(hits[0].tags, ['travel']);
  assert.match(hits[0].created_at, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
  assert.match(hits[0].snippet, /Budget: 200,000 yen/);
  assert.equal(hits[0].snippet.includes('\n'), false);
  assert.deepEqual((await call(client, 'search_brain', { query: 'été' })).hits.map((hit) => hit.title), ['Groceries', 'Tokyo trip']);
  assert.deepEqual((await call(client, 'search_brain', { query: 'zyzzyva' })).hits, []);

  const memory = await call(client, 'read_memory', { id: hits[0].id });
  assert.deepEqual(memory, {
    id: hits[0].id, title: 'Tokyo trip', created_at: hits[0].created_at, tags: ['travel'],
    content: tokyo, offset: 0, content_chars: 59,
  });

  const recent = await call(client, 'recent_memories', { limit: 2 });
  assert.deepEqual(recent.memories.map((m) => m.title), ['Kyoto', 'Groceries']);
  assert.equal(recent.memories[0].abstract, 'Temples; TOKYO budget is elsewhere.');

  const failures = [
    ['read_memory', { id: 'no-such-memory' }, 'Read failed: no memory has the id "no-such-memory"'],
    ['read_memory', {}, "Read failed: missing 'id'"],
    ['read_memory', { id: hits[0].id, offset: 60 }, "Read failed: 'offset' 60 is past the end of the content (59 characters)"],
    ['search_brain', { query: '   ' }, 'Search failed: the query has no words'],
    ['search_brain', { query: 'x', limit: 0 }, "Search failed: 'limit' must be a whole number from 1 to 50"],
    ['search_brain', { query: 'x', cursor: 'not a cursor' }, 'Search failed: the cursor is not one this search gave; start again without it'],
    ['recent_memories', { limit: 'ten' }, "Listing failed: 'limit' must be a whole number from 1 to 50"],
  ];
  for (const [name, args, text] of failures) {
    const result = await client.callTool({ name, arguments: args });
    assert.deepEqual(result, { content: [{ type: 'text', text }], isError: true }, `${name} ${JSON.stringify(args)}`);
  }
  assert.equal(client.serverLog(), '', 'well-formed traffic produces no diagnostics');
});

test('the cursor pages through every hit once, within the reply limit, and belongs to its query', async () => {
  const { env } = freshBrain();
  const client = await connect(env);
  const longTags = Array.from({ length: 30 }, (_, i) => `tag ${i} ` + 'x'.repeat(300));
  for (let i = 0; i < 60; ++i) {
    await save(client, { title: `Pagination note ${i} ` + 'long title '.repeat(300), content: `pageword number ${i}`, tags: longTags });
  }
  const first = await call(client, 'search_brain', { query: 'PAGEWORD', limit: 50 });
  assert.ok(first.hits.length < 50, 'fifty such hits do not fit in one reply');
  assert.equal(typeof first.nextCursor, 'string');
  const all = await searchAll(client, 'pageword', 50);
  assert.equal(all.length, 60);
  assert.equal(new Set(all.map((hit) => hit.id)).size, 60, 'no hit comes twice');
  const small = await searchAll(client, 'pageword note', 7);
  assert.deepEqual(small.map((hit) => hit.id), all.map((hit) => hit.id), 'the same order whatever the page size');

  const other = await client.callTool({ name: 'search_brain', arguments: { query: 'something else', cursor: first.nextCursor } });
  assert.equal(other.isError, true);
  assert.match(other.content[0].text, /another query/);
});

test('a long content is read in parts that join into the whole', async () => {
  const { env } = freshBrain();
  const client = await connect(env);
  const content = Array.from({ length: 6000 }, (_, i) => `line ${i}: "quoted" \\ 東京 🙂\n`).join('');
  await save(client, { title: 'Long memory', content });
  const [hit] = (await call(client, 'search_brain', { query: 'long memory' })).hits;
  let joined = '';
  let offset = 0;
  let parts = 0;
  for (;;) {
    const part = await call(client, 'read_memory', offset === 0 ? { id: hit.id } : { id: hit.id, offset });
    assert.equal(part.offset, offset);
    assert.equal(part.content_chars, [...content].length);
    joined += part.content;
    ++parts;
    if (part.nextOffset === undefined) break;
    assert.equal(part.nextOffset, offset + [...part.content].length);
    offset = part.nextOffset;
  }
  assert.ok(parts >= 3, `${parts} parts`);
  assert.equal(joined, content);
});

test('saving the same memory again, from another process or after the extension synced it, files nothing new', async () => {
  const { env } = freshBrain();
  const first = await connect(env);
  const saved = await save(first, { title: 'Idempotent', content: 'the same content\n' });
  assert.match(saved, /^Saved “Idempotent” to your Orvane brain/);
  const [id] = bridge(env, 'brainKeys', { store: 'archive' }).keys;

  const second = await connect(env);
  const again = await save(second, { title: '  Idempotent ', content: 'the same content\n' });
  assert.equal(again, `Already saved: “Idempotent” is in your Orvane brain (Memories) as memory ${id}. Nothing new was filed.`);
  assert.deepEqual(bridge(env, 'brainKeys', { store: 'archive' }).keys, [id]);

  // Same title, other content (even by white space alone): a new memory.
  assert.match(await save(second, { title: 'Idempotent', content: 'the same content' }), /^Saved /);
  assert.equal(bridge(env, 'brainKeys', { store: 'archive' }).keys.length, 2);

  // A memory the extension filed (with members of its own) counts as well.
  bridge(env, 'brainPush', {
    stores: {
      archive: [{ id: 'ext-1', title: 'From the extension', kind: 'page', indexed: true, created_at: '2026-01-01T00:00:00.000Z' }],
      archive_content: [{ archive_id: 'ext-1', content: 'synced text', format: 'markdown' }],
    },
  });
  assert.match(await save(first, { title: 'From the extension', content: 'synced text' }), /as memory ext-1\. Nothing new/);
  assert.equal(bridge(env, 'brainKeys', { store: 'archive' }).keys.length, 3);
  const [item] = bridge(env, 'brainPull', { store: 'archive', keys: [id] }).rows;
  assert.deepEqual(Object.keys(item).sort(), ['abstract', 'content_chars', 'created_at', 'embedded', 'event_time', 'has_content', 'id',
    'indexed', 'kind', 'month', 'schema_version', 'source', 'tags', 'title', 'url'], 'the rows carry no member of ours');
});

test('a memory saved by one process is found by another started later', async () => {
  const { env } = freshBrain();
  const writer = await connect(env);
  await save(writer, { title: 'Handoff', content: 'Written by the first server process.' });
  await writer.close();
  const reader = await connect(env);
  const { hits } = await call(reader, 'search_brain', { query: 'first SERVER' });
  assert.deepEqual(hits.map((hit) => hit.title), ['Handoff']);
  assert.equal((await call(reader, 'read_memory', { id: hits[0].id })).content, 'Written by the first server process.');
});

test('the Inspector CLI lists the four tools, their schemas portable', () => {
  const { home, brain } = freshBrain();
  const run = spawnSync(inspector, ['--cli', '-e', `HOME=${home}`, '-e', `ORVANE_BRAIN_DIR=${brain}`, '--method', 'tools/list', '--strict',
    binary, '--mcp'], { env: { ...process.env, HOME: home }, timeout: 60_000 });
  assert.equal(run.status, 0, run.stderr.toString());
  const { tools } = JSON.parse(run.stdout.toString());
  assert.deepEqual(tools.map((tool) => tool.name), ['save_chat_to_brain', 'search_brain', 'read_memory', 'recent_memories']);
});
