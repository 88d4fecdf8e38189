// The whole chain: an MCP client, corvallo-mcp, and the running corvallo.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import os from 'node:os';
import { spawnSync } from 'node:child_process';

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

test('the account state reaches the client as flags, without a token', async () => {
  const result = await client.callTool({ name: 'account.status', arguments: {} });
  assert.notEqual(result.isError, true);
  const state = resultJson(result);
  assert.equal(state.channel, 'direct');
  assert.equal(state.app, 'corvallo');
  assert.equal(typeof state.signedIn, 'boolean');
  assert.ok(!JSON.stringify(state).includes('Token'));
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

// A tool's result, failing the test with the tool's error text.
async function tool(name, args = {}) {
  const result = await client.callTool({ name, arguments: args });
  assert.notEqual(result.isError, true, `${name}: ${result.content[0].text}`);
  return resultJson(result);
}
async function toolError(name, args = {}) {
  const result = await client.callTool({ name, arguments: args });
  assert.equal(result.isError, true, name);
  return result.content[0].text;
}

test('the window and project tools find the main window and reopen its project', async () => {
  const { windows } = await tool('windows.list');
  assert.equal(windows[0].key, 'main');
  assert.equal(windows[0].kind, 'main');
  const { projects } = await tool('project.list');
  const linked = projects.find((p) => p.path === projectFolder);
  assert.ok(linked, JSON.stringify(projects));
  assert.match(linked.addedAt, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$/);
  assert.equal(linked.key, `p:${linked.id}`);
  assert.equal(linked.reachable, true);
  assert.deepEqual(await tool('project.open', { id: linked.id.toLowerCase() }), {
    project: { path: projectFolder, name: 'project', id: linked.id, key: linked.key },
  });
  assert.deepEqual(await tool('project.current'), await tool('project.current', { window: 'main' }));
  const home = await toolError('project.attach', { path: os.homedir() });
  assert.match(home, /^The app can't read .*\[failed\]$/);
  assert.equal((await tool('project.current')).project.path, projectFolder);
});

test('the file tools build a project on disk as the user would', async () => {
  await tool('project.open', { id: (await tool('project.list')).projects.find((p) => p.path === projectFolder).id });
  for (const name of ['file10.html', 'file2.html', '.hidden']) fs.writeFileSync(path.join(projectFolder, name), name);

  assert.deepEqual(await tool('files.write', { path: 'a/b/c.html', text: '<p>caf\u00e9</p>' }), {
    path: path.join(projectFolder, 'a/b/c.html'),
    bytes: Buffer.byteLength('<p>caf\u00e9</p>', 'utf8'),
  });
  assert.equal((await tool('files.read', { path: 'a/b/c.html' })).text, '<p>caf\u00e9</p>');

  const listing = await tool('files.listLocal');
  assert.deepEqual(
    listing.items.map((item) => item.name),
    ['a', 'file2.html', 'file10.html', 'index.html'],
  );
  for (const item of listing.items) assert.match(item.modified, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$/);

  await tool('files.duplicate', { path: 'file2.html' });
  await tool('files.duplicate', { path: 'file2.html' });
  assert.deepEqual(await tool('files.rename', { path: 'file10.html', newName: ' ten.html ' }), {
    path: path.join(projectFolder, 'ten.html'),
  });
  assert.deepEqual(await tool('files.delete', { path: 'file2 copy 2.html' }), { deleted: 'file2 copy 2.html' });
  assert.ok(fs.existsSync(path.join(app.dataHome, 'Trash', 'files', 'file2 copy 2.html')));
  assert.equal(
    await toolError('files.read', { path: '../config/Ferrowick/preferences.json' }),
    '../config/Ferrowick/preferences.json is outside the project folder. [outside_project]',
  );

  const expected = fs.mkdtempSync(path.join(os.tmpdir(), 'corvallo-expected-'));
  const put = (name, text) => {
    fs.mkdirSync(path.dirname(path.join(expected, name)), { recursive: true });
    fs.writeFileSync(path.join(expected, name), text);
  };
  put('index.html', '<!doctype html><title>Site</title>\n');
  put('a/b/c.html', '<p>caf\u00e9</p>');
  put('file2.html', 'file2.html');
  put('file2 copy.html', 'file2.html');
  put('ten.html', 'file10.html');
  put('.hidden', '.hidden');
  const diff = spawnSync('diff', ['-r', projectFolder, expected], { encoding: 'utf8' });
  fs.rmSync(expected, { recursive: true, force: true });
  assert.equal(diff.status, 0, diff.stdout + diff.stderr);
});

test('a project opened in a window of its own is a window for the other tools', async () => {
  const main = (await tool('project.list')).projects.find((p) => p.path === projectFolder);
  await tool('project.open', { id: main.id });
  fs.mkdirSync(path.join(projectFolder, 'blog'), { recursive: true });
  fs.writeFileSync(path.join(projectFolder, 'blog', 'post.html'), '<p>post</p>');
  const attached = await tool('project.attach', { path: path.join(projectFolder, 'blog') });
  assert.equal(attached.project.path, path.join(projectFolder, 'blog'));
  // The main window goes back to its project; the blog opens beside it.
  await tool('project.open', { id: main.id });
  const opened = await tool('windows.openProject', { key: attached.project.key });
  assert.deepEqual(
    opened.windows.map((w) => [w.key, w.kind]),
    [['main', 'main'], [attached.project.key, 'project']],
  );
  const read = await tool('files.read', { path: 'post.html', window: attached.project.key });
  assert.equal(read.text, '<p>post</p>');
  // A second open brings the same window forward.
  assert.equal((await tool('windows.openProject', { key: attached.project.key })).windows.length, 2);
  assert.deepEqual(await tool('project.forget', { id: attached.project.id }), { forgotten: attached.project.id });
  assert.ok(!(await tool('project.list')).projects.some((p) => p.id === attached.project.id));
  assert.ok(fs.existsSync(path.join(projectFolder, 'blog', 'post.html')));
});

test('an agent edits a document in the editor: find, format, undo, replace, save, check and close', async () => {
  await tool('project.open', { id: (await tool('project.list')).projects.find((p) => p.path === projectFolder).id });
  const page = '<p>Hello world</p>\n<p>Hello world</p>\n';
  await tool('files.write', { path: 'index.html', text: page });
  const opened = await tool('tabs.open', { path: 'index.html' });
  const tab = opened.tabs.find((t) => t.selected);
  assert.equal(tab.name, 'index.html');

  const found = await tool('editor.find', { query: 'Hello' });
  assert.equal(found.currentMatch, 1);
  assert.deepEqual(found.selections, [{ location: 3, length: 5, text: 'Hello', line: 1 }]);
  const bold = await tool('editor.format', { kind: 'bold' });
  assert.equal(bold.canUndo, true);
  assert.equal(bold.length, page.length + '<strong></strong>'.length);
  const undone = await tool('editor.undo');
  assert.equal(undone.undone, true);
  assert.equal(undone.length, page.length);

  const replaced = await tool('editor.replace', { query: 'world', replacement: 'there', all: true });
  assert.equal(replaced.replaced, 2);
  const listed = await tool('tabs.list');
  assert.equal(listed.tabs.find((t) => t.id === tab.id).isDirty, true);
  assert.deepEqual(await tool('tabs.save'), { saved: 'index.html', path: path.join(projectFolder, 'index.html') });
  assert.equal((await tool('files.read', { path: 'index.html' })).text, '<p>Hello there</p>\n<p>Hello there</p>\n');

  await tool('files.write', { path: 'check.html', text: '<p><br></p>' });
  const check = await tool('editor.validate', { path: 'check.html' });
  assert.equal(check.wellFormed, false);
  assert.ok(check.line >= 1 && check.column >= 1, JSON.stringify(check));

  await tool('editor.replace', { query: 'there', replacement: 'again', all: true });
  assert.deepEqual(await tool('tabs.close', { id: tab.id.toLowerCase() }), { closed: tab.id });
  assert.equal((await tool('tabs.list')).tabs.some((t) => t.id === tab.id), false);
  assert.equal(fs.readFileSync(path.join(projectFolder, 'index.html'), 'utf8'), '<p>Hello there</p>\n<p>Hello there</p>\n');
});

test('find.replaceInProject leaves an open tab unsaved with one undo step, and names the read-only file', async () => {
  await tool('project.open', { id: (await tool('project.list')).projects.find((p) => p.path === projectFolder).id });
  await tool('files.write', { path: 'tea/open.html', text: '<p>oolong on disk</p>' });
  await tool('files.write', { path: 'tea/locked.html', text: '<p>oolong</p>' });
  await tool('files.write', { path: 'tea/plain.html', text: '<p>oolong</p>' });
  const locked = path.join(projectFolder, 'tea', 'locked.html');
  fs.chmodSync(locked, 0o444);
  const opened = await tool('tabs.open', { path: 'tea/open.html' });
  const tab = opened.tabs.find((t) => t.selected);
  // An unsaved edit in the tab.
  await tool('editor.replace', { query: 'on disk', replacement: 'oolong unsaved', all: true });
  const unsaved = '<p>oolong oolong unsaved</p>';

  const answer = await tool('find.replaceInProject', { query: 'oolong', replacement: 'sencha', caseSensitive: true });
  // Only what was written counts: not the read-only file's match.
  assert.deepEqual(answer, {
    replacedMatches: 3,
    changedFiles: 2,
    unsavedTabs: [path.join(projectFolder, 'tea', 'open.html')],
    writeErrors: ['tea/locked.html'],
  });
  assert.equal(fs.readFileSync(path.join(projectFolder, 'tea', 'open.html'), 'utf8'), '<p>oolong on disk</p>');
  assert.equal(fs.readFileSync(locked, 'utf8'), '<p>oolong</p>');
  assert.equal(fs.readFileSync(path.join(projectFolder, 'tea', 'plain.html'), 'utf8'), '<p>sencha</p>');
  assert.equal((await tool('tabs.list')).tabs.find((t) => t.id === tab.id).isDirty, true);

  // One undo gives the tab back exactly what it held, unsaved edit included.
  const undone = await tool('editor.undo');
  assert.equal(undone.undone, true);
  assert.equal(undone.length, unsaved.length);
  await tool('tabs.save');
  assert.equal(fs.readFileSync(path.join(projectFolder, 'tea', 'open.html'), 'utf8'), unsaved);
  fs.chmodSync(locked, 0o644);
  await tool('tabs.close', { id: tab.id });
});

test('an agent lists snippets, saves one and inserts it with a heading at the cursor', async () => {
  await tool('project.open', { id: (await tool('project.list')).projects.find((p) => p.path === projectFolder).id });
  const listed = await tool('snippets.list');
  assert.deepEqual(
    listed.categories.map((c) => c.category),
    ['HTML', 'Form', 'CSS', 'jQuery Mobile', 'PHP', 'Markdown', 'Heading', 'Snippets'],
  );
  assert.equal(listed.triggerPrefix, '//');

  const added = await tool('snippets.add', { name: ' Card ', trigger: ' crd ', body: '<div class="card"></div>' });
  assert.match(added.id, /^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$/);
  assert.deepEqual(added, { id: added.id, name: 'Card', trigger: 'crd', folder: 'My Snippets' });
  const mine = (await tool('snippets.list', { category: 'Snippets' })).categories;
  assert.equal(mine.length, 1);
  const items = mine[0].groups[0].items;
  const card = items.find((item) => item.id === added.id);
  assert.deepEqual(card, { id: added.id, name: 'Card', trigger: 'crd', snippet: '<div class="card"></div>', folder: 'My Snippets' });
  for (const item of items) assert.equal(typeof item.folder, 'string', item.name);

  await tool('files.write', { path: 'snippets.html', text: '<body></body>\n' });
  const opened = await tool('tabs.open', { path: 'snippets.html' });
  const tab = opened.tabs.find((t) => t.selected);
  await tool('editor.find', { query: '</body>' });
  const heading = await tool('editor.insertSnippet', { category: 'heading', name: ' h2 ' });
  assert.equal(heading.inserted, 'H2');
  assert.equal(heading.length, '<body><h2></h2>\n'.length);
  assert.deepEqual(heading.selections, [{ location: '<body><h2></h2>'.length, length: 0, line: 1 }]);
  const byTrigger = await tool('editor.insertSnippet', { category: 'Snippets', name: 'CRD' });
  assert.equal(byTrigger.inserted, 'Card');
  assert.equal(byTrigger.length, heading.length + '<div class="card"></div>'.length);
  assert.equal(byTrigger.canUndo, true);
  assert.equal((await tool('editor.undo')).undone, true);
  assert.equal(
    await toolError('editor.insertSnippet', { category: 'Widgets', name: 'x' }),
    '"Widgets" isn\'t a snippet category: see snippets.list. [invalid_arguments]',
  );
  await tool('tabs.close', { id: tab.id });
});
