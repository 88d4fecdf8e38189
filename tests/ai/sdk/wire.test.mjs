// The vendors' official SDKs read the scripted vendor streams: proof that the
// scripts the engine tests use speak the real wire format.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { createInterface } from 'node:readline';
import Anthropic from '@anthropic-ai/sdk';
import { GoogleGenAI } from '@google/genai';

const server = process.env.CORVALLO_SCRIPTED_SERVER;
const scriptPath = process.env.CORVALLO_VENDOR_STREAMS;
const expected = JSON.parse(readFileSync(scriptPath, 'utf8')).expect;
const key = 'sk-sentinel-KEY-9f2c41d7';

let child;
let base;
const requests = [];

before(async () => {
    child = spawn(server, [scriptPath], { stdio: ['ignore', 'pipe', 'inherit'] });
    const lines = createInterface({ input: child.stdout });
    base = await new Promise((resolve, reject) => {
        child.once('exit', (code) => reject(new Error(`scripted-http-server exited with ${code}`)));
        lines.once('line', (line) => resolve(`http://127.0.0.1:${JSON.parse(line).port}`));
    });
    lines.on('line', (line) => requests.push(JSON.parse(line)));
});

after(() => {
    child?.kill('SIGTERM');
    for (const request of requests) assert.ok(!request.target.includes(key), 'a URL holds the key');
});

const anthropic = () => new Anthropic({ apiKey: key, baseURL: base, maxRetries: 0 });
const gemini = () => new GoogleGenAI({ apiKey: key, httpOptions: { baseUrl: base } });

test('Anthropic: the SDK reads the text deltas up to message_stop', async () => {
    const events = [];
    const stream = await anthropic().messages.create({
        model: 'claude-opus-5', max_tokens: 16000, system: '', stream: true,
        messages: [{ role: 'user', content: 'Hi' }],
    });
    for await (const event of stream) events.push(event);
    const pieces = events.filter((e) => e.type === 'content_block_delta' && e.delta.type === 'text_delta')
        .map((e) => e.delta.text);
    assert.deepEqual(pieces, expected.anthropic);
    assert.deepEqual(events.map((e) => e.type), ['message_start', 'content_block_start', 'content_block_delta',
        'content_block_delta', 'content_block_delta', 'content_block_stop', 'message_delta', 'message_stop']);
});

test('Anthropic: the SDK fails on the error event with its message', async () => {
    const pieces = [];
    const stream = await anthropic().messages.create({
        model: 'claude-opus-5', max_tokens: 16000, system: '', stream: true,
        messages: [{ role: 'user', content: 'Hi' }],
    });
    await assert.rejects(async () => {
        for await (const event of stream)
            if (event.type === 'content_block_delta') pieces.push(event.delta.text);
    }, (error) => String(error.message).includes(expected.anthropicError.message));
    assert.deepEqual(pieces, expected.anthropicError.pieces);
});

test('Gemini: the SDK reads the parts of the CR LF framed chunks', async () => {
    const pieces = [];
    let finishReason;
    const stream = await gemini().models.generateContentStream({
        model: 'gemini-2.5-pro',
        contents: [{ role: 'user', parts: [{ text: 'Hi' }] }],
        config: { systemInstruction: { parts: [{ text: '' }] }, maxOutputTokens: 32000 },
    });
    for await (const chunk of stream) {
        const candidate = chunk.candidates?.[0];
        for (const part of candidate?.content?.parts ?? [])
            if (part.text && !part.thought) pieces.push(part.text);
        finishReason = candidate?.finishReason ?? finishReason;
    }
    assert.deepEqual(pieces, expected.gemini);
    assert.equal(finishReason, 'STOP');
    const sent = requests.find((r) => r.target.startsWith('/v1beta/models/gemini-2.5-pro:'));
    assert.equal(sent.target, '/v1beta/models/gemini-2.5-pro:streamGenerateContent?alt=sse');
});

test('Gemini: the SDK reads the block reason of a blocked prompt', async () => {
    const chunks = [];
    const stream = await gemini().models.generateContentStream({
        model: 'gemini-2.5-flash', contents: [{ role: 'user', parts: [{ text: 'Hi' }] }],
    });
    for await (const chunk of stream) chunks.push(chunk);
    assert.equal(chunks.length, 1);
    assert.equal(chunks[0].promptFeedback?.blockReason, expected.geminiBlockReason);
});
