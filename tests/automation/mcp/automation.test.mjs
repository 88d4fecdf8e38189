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

// The catalogue as an MCP client receives it, checked against the reference
// file and with a strict JSON Schema validator.
const referenceCatalog = JSON.parse(
  fs.readFileSync(new URL('../../fixtures/automation/tool-catalog.json', import.meta.url), 'utf8'),
);

test('tools/list carries the whole catalogue unchanged, in order', async () => {
  const { tools } = await client.listTools();
  assert.equal(tools.length, 88);
  const names = tools.map((tool) => tool.name);
  assert.deepEqual(names, referenceCatalog.map((tool) => tool.name));
  assert.equal(names[0], 'windows.list');
  assert.equal(names[56], 'log.read');
  assert.equal(names[57], 'editor.undo');
  assert.equal(names.at(-1), 'account.openSettings');
  tools.forEach((tool, i) => {
    const { name, description, inputSchema } = tool;
    assert.deepEqual({ name, description, inputSchema }, referenceCatalog[i], name);
  });
  const find = tools.find((tool) => tool.name === 'find.inProject');
  assert.ok(find.description.includes('Find \u25B8 Find in Files'));
  const account = tools.find((tool) => tool.name === 'account.openSettings');
  assert.ok(account.description.includes('\u00ABEmail me updates\u00BB'));
  const reindent = tools.find((tool) => tool.name === 'editor.reindent');
  assert.ok(reindent.description.includes(' \u2014 '));
});

// A value of the argument's type, or its first allowed value.
function sampleValue(property) {
  if (property.enum) return property.enum[0];
  return { string: 'a', integer: 1, boolean: true }[property.type];
}
function wrongValue(property) {
  return property.type === 'string' ? 7 : 'seven';
}

test('every input schema is valid and validates as its description says', async () => {
  const { tools } = await client.listTools();
  const ajv = new Ajv({ strict: true, allErrors: true });
  for (const tool of tools) {
    const schema = tool.inputSchema;
    assert.ok(ajv.validateSchema(schema), `${tool.name}: ${ajv.errorsText(ajv.errors)}`);
    const validate = ajv.compile(schema);
    const required = schema.required ?? [];
    assert.equal(validate({}), required.length === 0, `${tool.name}: {}`);
    const sample = Object.fromEntries(
      Object.entries(schema.properties).map(([key, property]) => [key, sampleValue(property)]),
    );
    assert.ok(validate(sample), `${tool.name}: ${ajv.errorsText(validate.errors)}`);
    for (const [key, property] of Object.entries(schema.properties)) {
      assert.equal(validate({ ...sample, [key]: wrongValue(property) }), false, `${tool.name}.${key}`);
    }
    for (const key of required) {
      const { [key]: _left, ...rest } = sample;
      assert.equal(validate(rest), false, `${tool.name} without ${key}`);
    }
  }
});
