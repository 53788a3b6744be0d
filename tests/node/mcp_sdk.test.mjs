// The official MCP client SDK drives `orvane-helper --mcp` over stdio; what it saved is then
// read back through the browser bridge, as the extension does at its next sync.
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';

const binary = process.env.ORVANE_BINARY ?? path.resolve('build/orvane-helper');
const home = fs.mkdtempSync(path.join(os.tmpdir(), 'orvane-mcp-sdk-'));
const brain = path.join(home, 'brain');
const env = { HOME: home, ORVANE_BRAIN_DIR: brain, PATH: process.env.PATH ?? '/usr/bin:/bin' };

/** One bridge request in a fresh helper process, as the browser sends it. */
function bridge(method, args) {
  const body = Buffer.from(JSON.stringify({ id: 1, method, args }));
  const length = Buffer.alloc(4);
  length.writeUInt32LE(body.length);
  const run = spawnSync(binary, ['chrome-extension://abcdefghijklmnopabcdefghijklmnop/'], {
    input: Buffer.concat([length, body]),
    env,
  });
  assert.equal(run.status, 0, run.stderr.toString());
  const reply = JSON.parse(run.stdout.subarray(4, 4 + run.stdout.readUInt32LE(0)).toString());
  assert.equal(reply.ok, true, reply.error);
  return reply.result;
}

let client;
let transport;
let serverLog = '';

before(async () => {
  transport = new StdioClientTransport({ command: binary, args: ['--mcp'], env, stderr: 'pipe' });
  // A server whose diagnostics nobody reads would block once the pipe fills.
  transport.stderr.on('data', (chunk) => { serverLog += chunk; });
  client = new Client({ name: 'orvane-sdk-test', version: '1.0.0' });
  await client.connect(transport);
});

after(async () => {
  await client?.close();
  fs.rmSync(home, { recursive: true, force: true });
});

test('the handshake names the server, the version the build gives it and its tool capability', async () => {
  // `--version` prints "orvane-helper <version>", the one the build defines.
  const version = spawnSync(binary, ['--version']).stdout.toString().trim().split(' ')[1];
  assert.deepEqual(client.getServerVersion(), { name: 'orvane-brain', version });
  assert.deepEqual(client.getServerCapabilities(), { tools: {} });
  await client.ping();
});

test('the tool list begins with save_chat_to_brain, the read tools after it', async () => {
  const { tools } = await client.listTools();
  assert.deepEqual(tools.map((tool) => tool.name), ['save_chat_to_brain', 'search_brain', 'read_memory', 'recent_memories']);
  assert.deepEqual(tools[0].inputSchema.required, ['title', 'content']);
  assert.deepEqual(Object.keys(tools[0].inputSchema.properties).sort(), ['abstract', 'content', 'source', 'tags', 'title']);
});

test('a saved chat reaches the extension through brainKeys and brainPull', async () => {
  const before = bridge('brainKeys', { store: 'archive' }).keys;
  const result = await client.callTool({
    name: 'save_chat_to_brain',
    arguments: { title: '  Notes from the SDK  ', content: '# Heading\n\nSaved  through\tthe SDK.', tags: ['sdk', 'test'] },
  });
  assert.ok(!result.isError, JSON.stringify(result));
  assert.deepEqual(result.content, [{
    type: 'text',
    text: 'Saved \u201cNotes from the SDK\u201d to your Orvane brain (Memories). It will appear in the extension after the next sync'
      + ' \u2014 keyword-searchable right away, semantically searchable once the embeddings build runs.',
  }]);

  const keys = bridge('brainKeys', { store: 'archive' }).keys;
  const added = keys.filter((key) => !before.includes(key));
  assert.equal(added.length, 1);
  const [id] = added;
  const [item] = bridge('brainPull', { store: 'archive', keys: [id] }).rows;
  assert.equal(item.id, id);
  assert.equal(item.title, 'Notes from the SDK');
  assert.equal(item.abstract, '# Heading Saved through the SDK.');
  assert.deepEqual(item.tags, ['sdk', 'test']);
  assert.equal(item.kind, 'ai');
  assert.equal(item.indexed, false);
  const [content] = bridge('brainPull', { store: 'archive_content', keys: [id] }).rows;
  assert.deepEqual(content, {
    archive_id: id, content: '# Heading\n\nSaved  through\tthe SDK.', created_at: item.created_at, format: 'markdown',
  });
});

test('a failing save is a tool result with isError, and an unknown tool a protocol error', async () => {
  const result = await client.callTool({ name: 'save_chat_to_brain', arguments: { title: 'no content' } });
  assert.equal(result.isError, true);
  assert.deepEqual(result.content, [{ type: 'text', text: "Save failed: missing 'content'" }]);
  await assert.rejects(client.callTool({ name: 'other_tool', arguments: {} }), (error) => {
    assert.equal(error.code, -32602);
    assert.match(error.message, /unknown tool: other_tool/);
    return true;
  });
  assert.equal(serverLog, '', 'well-formed traffic produces no diagnostics');
});
