// The whole chain: an MCP client, corvallo-mcp, and the running corvallo.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';

import Ajv from 'ajv';
import { McpError } from '@modelcontextprotocol/sdk/types.js';

import { startApp, connectedClient } from './harness.mjs';

let app;
let client;
let projectFolder;

before(async () => {
  app = await startApp();
  ({ client, projectFolder } = await connectedClient(app));
});

after(async () => {
  await client?.close();
  await app?.stop();
});

// The form of one catalogue entry.
const entrySchema = {
  type: 'object',
  required: ['name', 'description', 'inputSchema'],
  properties: {
    name: { type: 'string', minLength: 1 },
    description: { type: 'string', minLength: 1 },
    inputSchema: {
      type: 'object',
      required: ['type', 'properties'],
      properties: { type: { const: 'object' }, properties: { type: 'object' }, required: { type: 'array' } },
    },
  },
};

function resultJson(result) {
  assert.equal(result.content.length, 1);
  assert.equal(result.content[0].type, 'text');
  return JSON.parse(result.content[0].text);
}

test('lists the tools the app catalogues, each a valid entry', async () => {
  const { tools } = await client.listTools();
  assert.ok(Array.isArray(tools));
  const ajv = new Ajv({ strict: false });
  const validEntry = ajv.compile(entrySchema);
  for (const tool of tools) {
    assert.ok(validEntry(tool), `${tool.name}: ${ajv.errorsText(validEntry.errors)}`);
    ajv.compile(tool.inputSchema);
  }
  assert.ok(fs.existsSync(path.join(projectFolder, 'index.html')));
});

test('connections.disconnect answers that the window is not connected', async () => {
  const result = await client.callTool({ name: 'connections.disconnect', arguments: {} });
  assert.equal(result.isError, false);
  assert.deepEqual(resultJson(result), { connected: false });
});

test('project.detach answers a null project', async () => {
  const result = await client.callTool({ name: 'project.detach', arguments: { window: 'main' } });
  assert.equal(result.isError, false);
  assert.deepEqual(resultJson(result), { project: null });
});

test('connections.delete with an unknown id is not_found', async () => {
  const id = '00000000-0000-4000-8000-0000000000AB';
  const result = await client.callTool({ name: 'connections.delete', arguments: { id } });
  assert.equal(result.isError, true);
  assert.equal(result.content[0].text, `There is no saved connection with id ${id}. [not_found]`);
});

test('a name in the wrong letter case is an unknown tool', async () => {
  await assert.rejects(client.callTool({ name: 'Windows.list', arguments: {} }), (error) => {
    assert.ok(error instanceof McpError);
    assert.equal(error.code, -32602);
    assert.match(error.message, /There is no tool named "Windows\.list"\./);
    return true;
  });
});

test('a catalogued tool whose handler has not landed says so', async () => {
  const result = await client.callTool({ name: 'windows.list', arguments: {} });
  assert.equal(result.isError, true);
  assert.equal(result.content[0].text, 'The tool "windows.list" isn\'t available in this version yet. [failed]');
});
