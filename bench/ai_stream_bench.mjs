// @anthropic-ai/sdk reading the benchmark's stream: prints one JSON line with
// the milliseconds of each round, from the request to the end and from the
// first event to the end. Run by bench_ai_stream.
import path from 'node:path';
import { createRequire } from 'node:module';
import { performance } from 'node:perf_hooks';

const sdkDir = path.join(process.env.CORVALLO_SOURCE_DIR, 'tests/ai/sdk');
const Anthropic = createRequire(path.join(sdkDir, 'package.json'))('@anthropic-ai/sdk').default;
const rounds = Number(process.env.CORVALLO_BENCH_ROUNDS || 10);
const client = new Anthropic({ apiKey: 'bench-key', baseURL: process.env.CORVALLO_BENCH_BASE, maxRetries: 0 });

const totals = [];
const firstToEnd = [];
let pieces = 0;
for (let round = 0; round <= rounds; ++round) {
  const start = performance.now();
  let first;
  let count = 0;
  const stream = await client.messages.create({
    model: 'claude-opus-5', max_tokens: 16000, system: '', stream: true,
    messages: [{ role: 'user', content: 'Hi' }],
  });
  for await (const event of stream) {
    first ??= performance.now();
    if (event.type === 'content_block_delta' && event.delta.type === 'text_delta' && event.delta.text) ++count;
  }
  const end = performance.now();
  if (round === 0) continue; // warm-up
  totals.push(end - start);
  firstToEnd.push(end - first);
  pieces = count;
}
console.log(JSON.stringify({ totals, firstToEnd, pieces }));
