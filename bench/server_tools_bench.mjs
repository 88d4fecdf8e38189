// remote.download and remote.upload through the MCP SDK client, corvallo-mcp
// and corvallo to vsftpd on loopback, beside curl moving the same file in the
// same run: times, their ratio, and the app's peak resident memory added
// during the call (VmHWM after resetting it). Each client is also timed alone,
// against a stand-in that answers the same bytes at once
// (bench/server_tools_standin.mjs). Run by bench/run-server-tools-bench.
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { spawn } from 'node:child_process';

import { startApp, connectedClient, callApp, appToken, stdioClient } from '../tests/automation/mcp/harness.mjs';
import { run, statusKiB } from './bench_process.mjs';

const user = process.env.CORVALLO_TEST_USER;
const password = process.env.CORVALLO_TEST_PASSWORD;
const home = process.env.CORVALLO_TEST_USER_HOME;
const port = Number(process.env.CORVALLO_TEST_VSFTPD_PORT);
if (!user || !password || !home || !port) throw new Error('The FTP test servers did not start: run as root.');
const sizesMiB = (process.env.CORVALLO_BENCH_SIZES_MIB || '4,32').split(',').map(Number);
const rounds = Number(process.env.CORVALLO_BENCH_ROUNDS || 3);
// Any of sdk, bridge and app, comma-separated; all three by default.

const owner = { uid: Number(run('id', ['-u', user])), gid: Number(run('id', ['-g', user])) };


// Runs the call with the app's peak reset first; its time and the peak it added, in MiB.
async function measured(pid, call) {
  fs.writeFileSync(`/proc/${pid}/clear_refs`, '5');
  const before = statusKiB(pid, 'VmRSS:');
  const start = process.hrtime.bigint();
  await call();
  const seconds = Number(process.hrtime.bigint() - start) / 1e9;
  return { seconds, addedMiB: (statusKiB(pid, 'VmHWM:') - before) / 1024 };
}

function timed(call) {
  const start = process.hrtime.bigint();
  call();
  return Number(process.hrtime.bigint() - start) / 1e9;
}

async function timedAsync(call) {
  const start = process.hrtime.bigint();
  await call();
  return Number(process.hrtime.bigint() - start) / 1e9;
}

// A program speaking MCP on stdio (corvallo-mcp, or the stand-in) driven by a
// JSON-RPC client of our own, which keeps the chunks of a line and joins them
// once (the SDK's stdio client copies its whole buffer for every chunk).
function rawBridge(command, args, env) {
  const child = spawn(command, args, { env, stdio: ['pipe', 'pipe', 'ignore'] });
  let pending = [];
  const waiting = new Map();
  child.stdout.on('data', (chunk) => {
    let start = 0;
    for (let nl = chunk.indexOf(10); nl !== -1; nl = chunk.indexOf(10, start)) {
      pending.push(chunk.subarray(start, nl));
      const message = JSON.parse(Buffer.concat(pending).toString('utf8'));
      pending = [];
      start = nl + 1;
      waiting.get(message.id)?.(message);
      waiting.delete(message.id);
    }
    if (start < chunk.length) pending.push(chunk.subarray(start));
  });
  let nextId = 1;
  const send = (method, params) => {
    const id = nextId++;
    const answered = new Promise((resolve) => waiting.set(id, resolve));
    child.stdin.write(JSON.stringify({ jsonrpc: '2.0', id, method, params }) + '\n');
    return answered;
  };
  return {
    async start() {
      await send('initialize', { protocolVersion: '2025-06-18', capabilities: {}, clientInfo: { name: 'bench', version: '1' } });
      child.stdin.write(JSON.stringify({ jsonrpc: '2.0', method: 'notifications/initialized' }) + '\n');
    },
    async tool(name, args) {
      const { result, error } = await send('tools/call', { name, arguments: args });
      if (error || result.isError) throw new Error(`${name}: ${JSON.stringify(error ?? result.content)}`);
      return JSON.parse(result.content[0].text);
    },
    stop() {
      child.kill();
    },
  };
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

const work = path.join(home, `bench-${crypto.randomBytes(4).toString('hex')}`);
fs.mkdirSync(work);
fs.chownSync(work, owner.uid, owner.gid);
const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'corvallo-server-tools-bench-'));
const ftpURL = (name) => `ftp://127.0.0.1:${port}/${path.basename(work)}/${name}`;
const curlArgs = ['-sS', '--fail', '-u', `${user}:${password}`];

const app = await startApp();
const bridge = rawBridge(process.env.CORVALLO_MCP, [], {
  TRV_MCP_PORT: String(app.port), XDG_CONFIG_HOME: app.configHome, XDG_RUNTIME_DIR: app.runtimeDir,
});
await bridge.start();
// A 32 MiB download is a 43 MiB message.
const { client, bridgeErrors } = await connectedClient(app, { maxBufferSize: 64 * 1024 * 1024 });
const sdkTool = (sdk) => async (name, args = {}) => {
  const result = await sdk.callTool({ name, arguments: args }, undefined, { timeout: 600000 });
  if (result.isError) throw new Error(`${name}: ${result.content[0].text}`);
  return JSON.parse(result.content[0].text);
};
const tool = sdkTool(client);

// The three clients against the stand-in, which answers a download with `result`.
async function standinPaths(result) {
  const resultFile = path.join(scratch, 'standin-result.json');
  fs.writeFileSync(resultFile, result);
  const script = path.join(path.dirname(new URL(import.meta.url).pathname), 'server_tools_standin.mjs');
  const env = { PATH: process.env.PATH, CORVALLO_STANDIN_RESULT: resultFile };
  const server = spawn(process.execPath, [script, 'http'], { env, stdio: ['ignore', 'pipe', 'inherit'] });
  const port = Number(await new Promise((resolve) => server.stdout.once('data', resolve)));
  const raw = rawBridge(process.execPath, [script, 'stdio'], env);
  await raw.start();
  const sdk = (await stdioClient(process.execPath, [script, 'stdio'], env, { maxBufferSize: 64 * 1024 * 1024 })).client;
  return {
    paths: {
      sdk: sdkTool(sdk),
      bridge: (name, args) => raw.tool(name, args),
      app: (name, args) => callApp(port, name, args),
    },
    async stop() {
      raw.stop();
      await sdk.close();
      server.kill();
    },
  };
}

try {
  const { connection } = await tool('connections.create', {
    name: 'bench', username: user, protocol: 'ftp', host: `127.0.0.1:${port}`, remotePath: work,
  });
  await tool('connections.setPassword', { id: connection.id, password });
  if (!(await tool('connections.connect', { id: connection.id })).connected) throw new Error('No connection.');

  console.log(`${rounds} rounds each, medians. Paths: the SDK's client through corvallo-mcp; our own JSON-RPC client`);
  console.log('through corvallo-mcp; the app alone over HTTP. Added peak: the app\'s VmHWM during the call minus its');
  console.log('VmRSS before, the largest of the rounds. Client alone: the same client against a stand-in that answers');
  console.log('the same bytes at once, so the time left to Corvallo is the difference.');
  console.log('size    what      path        corvallo     curl   ratio  client alone  added peak (x size)');
  const allPaths = {
    sdk: (name, args) => tool(name, args),
    bridge: (name, args) => bridge.tool(name, args),
    app: (name, args) => callApp(app.port, name, args, appToken(app)),
  };
  const chosen = (process.env.CORVALLO_BENCH_PATHS || 'sdk,bridge,app').split(',');
  const paths = Object.fromEntries(Object.entries(allPaths).filter(([via]) => chosen.includes(via)));
  for (const mib of sizesMiB) {
    const bytes = crypto.randomBytes(mib * 1024 * 1024);
    const source = path.join(scratch, `source-${mib}.bin`);
    fs.writeFileSync(source, bytes);
    const onServer = path.join(work, `down-${mib}.bin`);
    fs.copyFileSync(source, onServer);
    fs.chownSync(onServer, owner.uid, owner.gid);
    const base64 = bytes.toString('base64');

    const curl = { download: [], upload: [] };
    const figures = {};
    const alone = {};
    for (let round = 0; round < rounds; ++round) {
      curl.download.push(timed(() => run('curl', [...curlArgs, '-o', path.join(scratch, 'curl.bin'), ftpURL(`down-${mib}.bin`)])));
      curl.upload.push(timed(() => run('curl', [...curlArgs, '-T', source, ftpURL(`curl-up-${mib}.bin`)])));
      for (const [via, call] of Object.entries(paths)) {
        for (const what of ['download', 'upload']) figures[`${what} ${via}`] ??= { times: [], added: [] };
        let answer;
        const down = await measured(app.pid, async () => {
          answer = await call('remote.download', { path: onServer });
        });
        if (answer.size !== bytes.length || answer.contentBase64 !== base64) throw new Error('The download differs.');
        answer = undefined;
        figures[`download ${via}`].times.push(down.seconds);
        figures[`download ${via}`].added.push(down.addedMiB);

        const target = path.join(work, `up-${mib}.bin`);
        const up = await measured(app.pid, () => call('remote.upload', { path: target, contentBase64: base64 }));
        if (!fs.readFileSync(target).equals(bytes)) throw new Error('The upload differs.');
        fs.rmSync(target);
        figures[`upload ${via}`].times.push(up.seconds);
        figures[`upload ${via}`].added.push(up.addedMiB);
      }
    }
    const standin = await standinPaths(JSON.stringify({ contentBase64: base64, path: onServer, size: bytes.length }));
    try {
      for (let round = 0; round < rounds; ++round) {
        for (const via of Object.keys(paths)) {
          const call = standin.paths[via];
          const down = await timedAsync(async () => {
            if ((await call('remote.download', { path: onServer })).size !== bytes.length) throw new Error('The stand-in answered wrong.');
          });
          const up = await timedAsync(() => call('remote.upload', { path: onServer, contentBase64: base64 }));
          (alone[`download ${via}`] ??= []).push(down);
          (alone[`upload ${via}`] ??= []).push(up);
        }
      }
    } finally {
      await standin.stop();
    }
    for (const what of ['download', 'upload']) {
      const theirs = median(curl[what]);
      for (const via of Object.keys(paths)) {
        const f = figures[`${what} ${via}`];
        const ours = median(f.times);
        const added = Math.max(...f.added);
        console.log(
          `${String(mib).padStart(2)} MiB  ${what.padEnd(8)}  ${via.padEnd(6)}  ${ours.toFixed(3).padStart(9)} s  ` +
            `${theirs.toFixed(3).padStart(6)} s  ${(ours / theirs).toFixed(1).padStart(5)}x  ` +
          `${median(alone[`${what} ${via}`]).toFixed(3).padStart(10)} s  ` +
            `${added.toFixed(1).padStart(6)} MiB (${(added / mib).toFixed(1)}x)`,
        );
      }
    }
  }
  console.log('Targets: within 3x curl at 32 MiB; added peak under 6x the file size.');
} catch (error) {
  console.error(`corvallo-mcp said: ${Buffer.concat(bridgeErrors).toString('utf8')}`);
  throw error;
} finally {
  bridge.stop();
  await client.close();
  await app.stop();
  fs.rmSync(scratch, { recursive: true, force: true });
  fs.rmSync(work, { recursive: true, force: true });
}
