// corvallo-mcp driven by a real MCP client: the official TypeScript SDK's
// stdio client transport, against a fixture speaking the automation wire.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import http from 'node:http';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { McpError } from '@modelcontextprotocol/sdk/types.js';

const bridgePath = process.env.CORVALLO_MCP;
assert.ok(bridgePath, 'CORVALLO_MCP must name the corvallo-mcp binary');

const catalog = {
  tools: [
    {
      name: 'files.read',
      description: 'Reads a text file of the project.',
      inputSchema: { type: 'object', properties: { path: { type: 'string' } }, required: ['path'] },
    },
    { name: 'slow', description: 'Answers after a while.', inputSchema: { type: 'object' } },
    { name: 'fast', description: 'Answers at once.', inputSchema: { type: 'object' } },
  ],
};

// What the fixture saw, for the header checks.
const seen = [];
// The access token the fixture leaves where the application keeps its own,
// in a runtime folder of this run.
const token = crypto.randomBytes(32).toString('hex');
let runtimeDir;

function reply(res, status, body) {
  const text = JSON.stringify(body);
  res.writeHead(status, {
    'Content-Type': 'application/json; charset=utf-8',
    'Content-Length': Buffer.byteLength(text),
    Connection: 'close',
    'Cache-Control': 'no-store',
  });
  res.end(text);
}

function failure(res, status, code, message) {
  reply(res, status, { ok: false, error: { code, message } });
}

function handle(req, res, body) {
  seen.push({ method: req.method, url: req.url, headers: req.headers, body });
  for (const name of ['origin', 'sec-fetch-site', 'sec-fetch-mode']) {
    if (name in req.headers) {
      return failure(res, 403, 'forbidden', `Requests coming from a web page aren't accepted (${name} header present).`);
    }
  }
  if (req.headers['x-trv-mcp'] !== 'c') return failure(res, 403, 'forbidden', 'The X-TRV-MCP header is missing or wrong.');
  if (req.headers['x-trv-mcp-token'] !== token) {
    return failure(res, 403, 'forbidden', 'The x-trv-mcp-token header is missing or wrong.');
  }
  if (req.method === 'POST' && !(req.headers['content-type'] ?? '').toLowerCase().startsWith('application/json')) {
    return failure(res, 403, 'forbidden', 'The body must be sent as Content-Type: application/json.');
  }
  if (req.method === 'GET' && req.url === '/mcp/tools') return reply(res, 200, catalog);
  if (req.method !== 'POST' || req.url !== '/mcp/call') return failure(res, 404, 'not_found', 'Unknown route.');

  let call;
  try {
    call = JSON.parse(body);
  } catch {
    call = null;
  }
  if (!call || typeof call.tool !== 'string' || call.tool === '') {
    return failure(res, 200, 'bad_request', 'The body must be a JSON object with a "tool" field.');
  }
  const args = call.arguments && typeof call.arguments === 'object' ? call.arguments : {};
  switch (call.tool) {
    case 'files.read':
      if (args.path === 'missing.html') return failure(res, 200, 'not_found', 'There is no file at missing.html.');
      return reply(res, 200, { ok: true, result: { path: args.path, text: '<h1>Hi</h1>' } });
    case 'slow':
      return setTimeout(() => reply(res, 200, { ok: true, result: 'slow' }), 600);
    case 'fast':
      return reply(res, 200, { ok: true, result: 'fast' });
    default:
      return failure(res, 200, 'unknown_tool', `There is no tool named "${call.tool}".`);
  }
}

let server;
let port;
let configHome;

function listen() {
  return new Promise((resolve, reject) => {
    const s = http.createServer((req, res) => {
      const chunks = [];
      req.on('data', (c) => chunks.push(c));
      req.on('end', () => handle(req, res, Buffer.concat(chunks).toString('utf8')));
    });
    s.on('error', reject);
    s.listen(0, '127.0.0.1', () => resolve(s));
  });
}

async function connect(env) {
  const transport = new StdioClientTransport({
    command: bridgePath,
    args: [],
    // The SDK starts the child with a minimal environment: pass what it needs.
    env: { XDG_CONFIG_HOME: configHome, XDG_RUNTIME_DIR: runtimeDir, ...env },
    stderr: 'pipe',
  });
  const client = new Client({ name: 'corvallo-sdk-test', version: '1.0.0' });
  await client.connect(transport);
  return client;
}

before(async () => {
  configHome = fs.mkdtempSync(path.join(os.tmpdir(), 'corvallo-mcp-sdk-'));
  server = await listen();
  port = server.address().port;
  runtimeDir = fs.mkdtempSync(path.join(os.tmpdir(), 'corvallo-mcp-runtime-'));
  fs.mkdirSync(path.join(runtimeDir, 'Ferrowick'), { mode: 0o700 });
  fs.writeFileSync(path.join(runtimeDir, 'Ferrowick', `automation-${port}.token`), token, { mode: 0o600 });
});

after(async () => {
  await new Promise((resolve) => server.close(resolve));
  fs.rmSync(configHome, { recursive: true, force: true });
  fs.rmSync(runtimeDir, { recursive: true, force: true });
});

test('connects and describes itself', async () => {
  const client = await connect({ TRV_MCP_PORT: String(port) });
  try {
    assert.deepEqual(client.getServerVersion(), { name: 'corvallo', version: '0.2.0' });
    assert.deepEqual(client.getServerCapabilities(), { tools: { listChanged: false } });
    assert.match(client.getInstructions(), /^Tools are provided by the Corvallo app running on this computer\./);
    await client.ping();
  } finally {
    await client.close();
  }
});

test('lists the application tools unchanged', async () => {
  const client = await connect({ TRV_MCP_PORT: String(port) });
  try {
    const { tools } = await client.listTools();
    assert.deepEqual(tools, catalog.tools);
    const request = seen.findLast((r) => r.url === '/mcp/tools');
    assert.equal(request.headers['x-trv-mcp'], 'c');
    assert.equal(request.headers['x-trv-mcp-token'], token);
    assert.equal(request.headers['x-trv-mcp-client'], 'corvallo-sdk-test 1.0.0');
  } finally {
    await client.close();
  }
});

test('calls a tool and shows its result', async () => {
  const client = await connect({ TRV_MCP_PORT: String(port) });
  try {
    const result = await client.callTool({ name: 'files.read', arguments: { path: 'site/index.html' } });
    assert.equal(result.isError, false);
    assert.equal(result.content.length, 1);
    assert.equal(result.content[0].type, 'text');
    assert.deepEqual(JSON.parse(result.content[0].text), { path: 'site/index.html', text: '<h1>Hi</h1>' });
    assert.match(result.content[0].text, /\n {4}"path": "site\/index.html",\n/);
    const request = seen.findLast((r) => r.url === '/mcp/call');
    assert.deepEqual(JSON.parse(request.body), { tool: 'files.read', arguments: { path: 'site/index.html' } });
  } finally {
    await client.close();
  }
});

test('an application error is a tool result with isError', async () => {
  const client = await connect({ TRV_MCP_PORT: String(port) });
  try {
    const result = await client.callTool({ name: 'files.read', arguments: { path: 'missing.html' } });
    assert.equal(result.isError, true);
    assert.equal(result.content[0].text, 'There is no file at missing.html. [not_found]');
  } finally {
    await client.close();
  }
});

test('an unknown tool is a -32602 error', async () => {
  const client = await connect({ TRV_MCP_PORT: String(port) });
  try {
    await assert.rejects(client.callTool({ name: 'no.such', arguments: {} }), (error) => {
      assert.ok(error instanceof McpError);
      assert.equal(error.code, -32602);
      assert.match(error.message, /Unknown tool "no\.such": There is no tool named "no\.such"\./);
      return true;
    });
  } finally {
    await client.close();
  }
});

test('calls run concurrently: a fast call overtakes a slow one', async () => {
  const client = await connect({ TRV_MCP_PORT: String(port) });
  try {
    const order = [];
    await Promise.all([
      client.callTool({ name: 'slow', arguments: {} }).then((r) => order.push(r.content[0].text)),
      client.callTool({ name: 'fast', arguments: {} }).then((r) => order.push(r.content[0].text)),
    ]);
    assert.deepEqual(order, ['fast', 'slow']);
  } finally {
    await client.close();
  }
});

test('with the application down, calls report it and listing fails', async () => {
  const closed = await listen();
  const closedPort = closed.address().port;
  await new Promise((resolve) => closed.close(resolve));

  const client = await connect({ TRV_MCP_PORT: String(closedPort) });
  try {
    const expected =
      `Corvallo did not answer on 127.0.0.1 (port ${closedPort}, from TRV_MCP_PORT).\n` +
      'Either the app is not running, or its automation server is turned off.\n' +
      'Open Corvallo, go to Settings \u25B8 Automation, turn the server on, and try again.';
    const result = await client.callTool({ name: 'files.read', arguments: { path: 'a.html' } });
    assert.equal(result.isError, true);
    assert.equal(result.content[0].text, expected);
    await assert.rejects(client.listTools(), (error) => {
      assert.ok(error instanceof McpError);
      assert.equal(error.code, -32603);
      assert.ok(error.message.includes(expected));
      return true;
    });
  } finally {
    await client.close();
  }
});
