// An MCP client talks to the main window's AI chat through corvallo-mcp, as a
// person does in the chat panel. The app's Anthropic engine reaches the
// scripted HTTP server instead of the vendor; the key, stored through
// prefs.setAIKey, must never come back out.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { spawn, spawnSync } from 'node:child_process';
import { createInterface } from 'node:readline';

import { startApp, connectedClient } from './harness.mjs';

const sentinelKey = 'sk-ant-sentinel-KEY-5e81c0b3d2';
const scriptedServer = process.env.CORVALLO_SCRIPTED_SERVER;

// The Anthropic streaming events of a plain answer in `pieces`, `pauseMs` apart.
function sse(type, data) {
  return `event: ${type}\ndata: ${JSON.stringify({ type, ...data })}\n\n`;
}
function anthropicAnswer(pieces, pauseMs) {
  return {
    status: 200,
    headers: { 'Content-Type': 'text/event-stream; charset=utf-8', 'Cache-Control': 'no-cache' },
    body: [
      sse('message_start', {
        message: { id: 'msg_01', type: 'message', role: 'assistant', content: [], model: 'claude-opus-5',
                   usage: { input_tokens: 25, output_tokens: 1 } },
      }) + sse('content_block_start', { index: 0, content_block: { type: 'text', text: '' } }),
      ...pieces.map((text) => sse('content_block_delta', { index: 0, delta: { type: 'text_delta', text } })),
      sse('content_block_stop', { index: 0 }) +
        sse('message_delta', { delta: { stop_reason: 'end_turn', stop_sequence: null },
                               usage: { output_tokens: 15 } }) +
        sse('message_stop', {}),
    ],
    pauseMs,
  };
}

// The first turn is answered at once; the second takes about 24 s, long past
// the steps that need it running.
const slowPieces = Array.from({ length: 120 }, (_, i) => `word${i} `);
const script = {
  paths: {
    '/v1/messages': [anthropicAnswer(['Hi ', 'there.'], 20), anthropicAnswer(slowPieces, 200)],
  },
};

// Why the scenario can't run here, or ''.
function missingSetting() {
  const missing = ['CORVALLO_TEST_KEYRING', 'CORVALLO_SCRIPTED_SERVER'].filter((name) => !process.env[name]);
  return missing.length ? `${missing.join(', ')} not set: run under scripts/test-session, through run-tests.` : '';
}

// Removes the engines' keys from the test keyring.
function clearEngineKeys() {
  for (const vendor of ['anthropic', 'gemini'])
    spawnSync('secret-tool', ['clear', 'service', 'com.qz.int.ferrowick', 'account', `apikey.${vendor}`]);
}

const skipReason = missingSetting();
let scratch;
let server;
const requests = [];
let app;
let client;
// Every text a tool answered, success or error.
const answered = [];

before(async () => {
  if (skipReason) {
    if (process.env.CORVALLO_TEST_REQUIRE_SERVICES === '1') throw new Error(skipReason);
    return;
  }
  clearEngineKeys();
  scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'corvallo-assistant-'));
  const scriptFile = path.join(scratch, 'anthropic.json');
  fs.writeFileSync(scriptFile, JSON.stringify(script));
  server = spawn(scriptedServer, [scriptFile], { stdio: ['ignore', 'pipe', 'inherit'] });
  const lines = createInterface({ input: server.stdout });
  const port = await new Promise((resolve, reject) => {
    server.once('exit', (code) => reject(new Error(`scripted-http-server exited with ${code}`)));
    lines.once('line', (line) => resolve(JSON.parse(line).port));
  });
  lines.on('line', (line) => requests.push(JSON.parse(line)));
  app = await startApp({
    captureOutput: true,
    preferences: {
      'ai.vendor': { type: 'string', value: 'anthropic' },
      'ai.model': { type: 'string', value: 'claude-sonnet-5' },
    },
    env: { CORVALLO_TEST_ENGINES_HOST: `http://127.0.0.1:${port}` },
  });
  ({ client } = await connectedClient(app));
});

after(async () => {
  await client?.close();
  const output = app ? fs.readFileSync(app.output, 'utf8') : '';
  await app?.stop();
  server?.kill('SIGTERM');
  if (scratch) fs.rmSync(scratch, { recursive: true, force: true });
  if (!skipReason) clearEngineKeys();
  assert.ok(!output.includes(sentinelKey), "the app's output holds the key");
});

function guarded(name, body) {
  test(name, async (t) => {
    if (skipReason) {
      t.skip(skipReason);
      return;
    }
    await body(t);
  });
}

async function call(name, args = {}) {
  const result = await client.callTool({ name, arguments: args });
  for (const piece of result.content) answered.push(piece.text ?? '');
  return result;
}
async function tool(name, args = {}) {
  const result = await call(name, args);
  assert.notEqual(result.isError, true, `${name}: ${result.content[0].text}`);
  assert.equal(result.content.length, 1);
  return JSON.parse(result.content[0].text);
}
async function toolError(name, args = {}) {
  const result = await call(name, args);
  assert.equal(result.isError, true, `${name}: ${result.content[0].text}`);
  return result.content[0].text;
}

// Asks assistant.status until `done` holds for its answer (generous: the
// machine may be busy), and gives that answer.
async function statusWhen(done, what) {
  const deadline = Date.now() + 60000;
  for (;;) {
    const state = await tool('assistant.status');
    if (done(state)) return state;
    if (Date.now() > deadline) assert.fail(`${what}: ${JSON.stringify(state)}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

const turns = () => requests.filter((r) => r.target === '/v1/messages');
const isoDate = /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$/;

guarded('with no key stored, assistant.send fails before anything is sent', async () => {
  assert.deepEqual(await tool('prefs.hasAIKey', { vendor: 'anthropic' }), { vendor: 'anthropic', hasKey: false });
  assert.equal(
    await toolError('assistant.send', { prompt: 'Hello', waitSeconds: 10 }),
    "Claude (Anthropic) can't answer right now: No key configured. [failed]",
  );
  assert.equal((await tool('assistant.status')).messageCount, 0);
  assert.equal(turns().length, 0);
});

guarded('the idle chat: stop has nothing to stop, clear and status find no messages', async () => {
  const cases = [
    ['assistant.stop', {}, { stopped: false, reason: 'No reply is being written.' }],
    ['assistant.clear', {}, { cleared: 0 }],
    ['assistant.status', { limit: 3 },
      { isStreaming: false, queued: 0, vendor: 'anthropic', model: 'claude-sonnet-5', messageCount: 0, messages: [] }],
  ];
  for (const [name, args, expected] of cases) assert.deepEqual(await tool(name, args), expected, name);
});

guarded('with the key stored, a blank or missing prompt is invalid and sends nothing', async () => {
  assert.deepEqual(await tool('prefs.setAIKey', { vendor: 'anthropic', key: sentinelKey }),
    { vendor: 'anthropic', hasKey: true });
  const cases = [
    [{ prompt: '' }, '"prompt" can\'t be empty. [invalid_arguments]'],
    [{ prompt: '  \n\t ', waitSeconds: 10 }, '"prompt" can\'t be empty. [invalid_arguments]'],
    [{ waitSeconds: 10 }, '"prompt" is required and must be a string. [invalid_arguments]'],
    [{ prompt: 7 }, '"prompt" is required and must be a string. [invalid_arguments]'],
  ];
  for (const [args, expected] of cases)
    assert.equal(await toolError('assistant.send', args), expected, JSON.stringify(args));
  assert.equal((await tool('assistant.status')).messageCount, 0);
  assert.equal(turns().length, 0);
});

guarded('assistant.send with waitSeconds 10 waits for the reply and answers "complete"', async () => {
  assert.deepEqual(await tool('assistant.send', { prompt: '  Say hi\n', waitSeconds: 10 }),
    { status: 'complete', reply: 'Hi there.' });
  assert.equal(turns().length, 1);
  const [turn] = turns();
  const header = (name) => turn.headers.find(([n]) => n.toLowerCase() === name)?.[1];
  assert.equal(header('x-api-key'), sentinelKey, 'the turn carries the stored key');
  const body = JSON.parse(Buffer.from(turn.bodyBase64, 'base64').toString('utf8'));
  assert.equal(body.model, 'claude-sonnet-5');
  assert.match(JSON.stringify(body.messages.at(-1)), /Say hi/);

  const { messages, messageCount } = await tool('assistant.status');
  assert.equal(messageCount, 2);
  assert.deepEqual(messages.map((m) => [m.role, m.text]), [['user', 'Say hi'], ['assistant', 'Hi there.']]);
  for (const m of messages) assert.match(m.date, isoDate);
  assert.equal(typeof messages[1].responseSeconds, 'number');
  assert.equal(Math.round(messages[1].responseSeconds * 10), messages[1].responseSeconds * 10, 'one decimal');
  assert.ok(!('responseSeconds' in messages[0]));
});

guarded('a reply being written: "pending" sends, the queue, status limits, stop and clear', async () => {
  const pending = await tool('assistant.send', { prompt: 'Long one', waitSeconds: 0 });
  assert.equal(pending.status, 'pending', JSON.stringify(pending));
  assert.deepEqual(Object.keys(pending).sort(), ['isStreaming', 'queued', 'status']);
  await statusWhen((s) => s.isStreaming && s.messageCount === 4, 'the long reply streams');

  const queued = await tool('assistant.send', { prompt: 'Then this', waitSeconds: 0 });
  assert.equal(queued.status, 'pending');
  assert.equal(queued.isStreaming, true);
  assert.ok(queued.queued >= 1, JSON.stringify(queued));

  // The last `limit` messages, oldest first; the reply being written (null
  // here) has part of the answer and no response time yet.
  const limits = [
    [{ limit: 0 }, []],
    [{ limit: 3 }, [['assistant', 'Hi there.'], ['user', 'Long one'], ['assistant', null]]],
    [{}, [['user', 'Say hi'], ['assistant', 'Hi there.'], ['user', 'Long one'], ['assistant', null]]],
    [{ limit: -2 }, []],
  ];
  for (const [args, expected] of limits) {
    const state = await tool('assistant.status', args);
    assert.equal(state.isStreaming, true);
    assert.ok(state.queued >= 1);
    assert.equal(state.messageCount, 4);
    assert.deepEqual(state.messages.map((m) => m.role), expected.map(([role]) => role), JSON.stringify(args));
    state.messages.forEach((m, i) => {
      const text = expected[i][1];
      if (text !== null) return assert.equal(m.text, text);
      assert.ok(!('responseSeconds' in m), 'still being written');
      assert.ok(slowPieces.join('').startsWith(m.text), m.text);
    });
  }

  assert.deepEqual(await tool('assistant.stop'), { stopped: true });
  const stopped = await statusWhen((s) => !s.isStreaming && s.queued === 0, 'the stop ends the reply and the queue');
  assert.deepEqual(await tool('assistant.stop'), { stopped: false, reason: 'No reply is being written.' });
  assert.equal(turns().length, 2, 'the queued prompt was dropped, never sent');

  assert.deepEqual(await tool('assistant.clear'), { cleared: stopped.messageCount });
  const cleared = await tool('assistant.status');
  assert.equal(cleared.messageCount, 0);
  assert.deepEqual(cleared.messages, []);
  assert.ok(!('lastError' in cleared));
});

guarded('no answer holds the key: not the tools, not the log', async () => {
  await tool('log.read');
  assert.deepEqual(await tool('prefs.clearAIKey', { vendor: 'anthropic' }), { vendor: 'anthropic', hasKey: false });
  // Every answer of this file so far, the failed calls' texts included.
  assert.ok(answered.some((text) => text.includes('No key configured')));
  for (const text of answered) assert.ok(!text.includes(sentinelKey.slice(-12)), text);
});
