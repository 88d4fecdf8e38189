// Starts the real corvallo offscreen with local automation on, and connects
// an MCP client to it through the real corvallo-mcp.
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import http from 'node:http';
import { spawn } from 'node:child_process';

import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

const appPath = process.env.CORVALLO_APP;
const bridgePath = process.env.CORVALLO_MCP;
if (!appPath || !bridgePath) throw new Error('CORVALLO_APP and CORVALLO_MCP must name the two programs.');

function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.on('error', reject);
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

// The access token the app writes for its server on `port` in its private
// runtime folder; empty until it serves.
function runToken(runtimeDir, port) {
  try {
    return fs.readFileSync(path.join(runtimeDir, 'Ferrowick', `automation-${port}.token`), 'utf8').trim();
  } catch {
    return '';
  }
}

// The access token of a started app.
export function appToken(app) {
  return runToken(app.runtimeDir, app.port);
}

// The headers that pass the server's checks.
function passHeaders(runtimeDir, port) {
  return { 'X-TRV-MCP': 'c', 'X-TRV-MCP-Token': runToken(runtimeDir, port) };
}

function catalogueAnswers(runtimeDir, port) {
  return new Promise((resolve) => {
    const req = http.get({ host: '127.0.0.1', port, path: '/mcp/tools', headers: passHeaders(runtimeDir, port) }, (res) => {
      res.resume();
      resolve(res.statusCode === 200);
    });
    req.on('error', () => resolve(false));
  });
}

// Starts corvallo in a folder of its own (home and every XDG folder), with a
// project folder on the command line. Resolves once it serves automation.
// With captureOutput, the app's standard output and error go to the file
// app.output names instead of the test's error stream. knownHosts is the text
// of the app's known-hosts file: SSH host keys the user has trusted before.
// `preferences`: more stored preferences ({key: {type, value}}); `env`: more
// environment variables for the app.
export async function startApp({ captureOutput = false, knownHosts = '', preferences = {}, env = {} } = {}) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'corvallo-automation-'));
  const dirs = {};
  for (const name of ['home', 'config', 'data', 'cache', 'runtime', 'tmp', 'project']) {
    dirs[name] = path.join(root, name);
    fs.mkdirSync(dirs[name], { recursive: true, mode: 0o700 });
  }
  fs.writeFileSync(path.join(dirs.project, 'index.html'), '<!doctype html><title>Site</title>\n');
  if (knownHosts) {
    fs.mkdirSync(path.join(dirs.data, 'Ferrowick'), { recursive: true });
    fs.writeFileSync(path.join(dirs.data, 'Ferrowick', 'known_hosts'), knownHosts, { mode: 0o600 });
  }
  const port = await freePort();
  fs.mkdirSync(path.join(dirs.config, 'Ferrowick'));
  fs.writeFileSync(
    path.join(dirs.config, 'Ferrowick', 'preferences.json'),
    JSON.stringify({
      values: {
        'trv.mcpServerEnabled': { type: 'bool', value: true },
        'trv.mcpServerPort': { type: 'integer', value: port },
        ...preferences,
      },
    }),
  );
  const output = path.join(root, 'output.log');
  const outputFd = captureOutput ? fs.openSync(output, 'w') : null;
  const child = spawn(appPath, [dirs.project], {
    env: {
      ...process.env,
      HOME: dirs.home,
      XDG_CONFIG_HOME: dirs.config,
      XDG_DATA_HOME: dirs.data,
      XDG_CACHE_HOME: dirs.cache,
      XDG_RUNTIME_DIR: dirs.runtime,
      TMPDIR: dirs.tmp,
      QT_QPA_PLATFORM: 'offscreen',
      QTWEBENGINE_CHROMIUM_FLAGS: '--no-sandbox --disable-gpu',
      ...env,
    },
    stdio: captureOutput ? ['ignore', outputFd, outputFd] : ['ignore', 'ignore', 'inherit'],
  });
  if (outputFd !== null) fs.closeSync(outputFd);
  let exited = false;
  child.on('exit', () => {
    exited = true;
  });
  const deadline = Date.now() + 60000;
  while (!(await catalogueAnswers(dirs.runtime, port))) {
    if (exited) throw new Error('corvallo exited before it served automation.');
    if (Date.now() > deadline) {
      child.kill('SIGKILL');
      throw new Error(`corvallo did not serve automation on port ${port}.`);
    }
    await new Promise((r) => setTimeout(r, 200));
  }
  return {
    port,
    projectFolder: dirs.project,
    configHome: dirs.config,
    runtimeDir: dirs.runtime,
    dataHome: dirs.data,
    output,
    pid: child.pid,
    async stop() {
      if (!exited) {
        const gone = new Promise((r) => child.on('exit', r));
        child.kill('SIGTERM');
        await gone;
      }
      fs.rmSync(root, { recursive: true, force: true });
    },
  };
}

// An MCP client talking to the app through corvallo-mcp, and the project folder.
// The SDK refuses a message over 10 MiB unless maxBufferSize says more.
export async function connectedClient(app, { maxBufferSize } = {}) {
  // The SDK starts the child with a minimal environment: pass what it needs.
  const env = { TRV_MCP_PORT: String(app.port), XDG_CONFIG_HOME: app.configHome, XDG_RUNTIME_DIR: app.runtimeDir };
  const { client, bridgeErrors } = await stdioClient(bridgePath, [], env, { maxBufferSize });
  return { client, projectFolder: app.projectFolder, bridgeErrors };
}

// An MCP client of the SDK talking to the program over its stdin and stdout.
export async function stdioClient(command, args, env, { maxBufferSize } = {}) {
  const transport = new StdioClientTransport({ command, args, env, stderr: 'pipe', maxBufferSize });
  const client = new Client({ name: 'corvallo-automation-test', version: '1.0.0' });
  const bridgeErrors = [];
  transport.stderr?.on('data', (chunk) => bridgeErrors.push(chunk));
  await client.connect(transport);
  return { client, bridgeErrors };
}

// The app alone: the request corvallo-mcp sends it, over loopback HTTP.
// `token`: the app's access token (appToken); a stand-in needs none.
export function callApp(port, name, args, token = '') {
  return new Promise((resolve, reject) => {
    const body = Buffer.from(JSON.stringify({ tool: name, arguments: args }));
    const request = http.request(
      { host: '127.0.0.1', port, path: '/mcp/call', method: 'POST',
        headers: { 'X-TRV-MCP': 'c', 'X-TRV-MCP-Token': token, 'Content-Type': 'application/json',
                   'Content-Length': body.length } },
      (response) => {
        const chunks = [];
        response.on('data', (c) => chunks.push(c));
        response.on('end', () => {
          const answer = JSON.parse(Buffer.concat(chunks).toString('utf8'));
          if (answer.error) reject(new Error(`${name}: ${JSON.stringify(answer.error)}`));
          else resolve(answer.result);
        });
      },
    );
    request.on('error', reject);
    request.end(body);
  });
}
