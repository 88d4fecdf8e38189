// An MCP client saves a connection, connects the main window to the test
// session's vsftpd and sshd, works on the server and mirrors the project,
// all through corvallo-mcp. The password must never come back out.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { spawnSync } from 'node:child_process';

import { startApp, connectedClient } from './harness.mjs';

const servers = [
  { name: 'vsftpd', protocol: 'ftp', portVariable: 'CORVALLO_TEST_VSFTPD_PORT' },
  { name: 'sshd', protocol: 'sftp', portVariable: 'CORVALLO_TEST_SSHD_PORT' },
];

// The variables the scenario needs, or the reason it can't run.
function serverSetting(server) {
  const wanted = ['CORVALLO_TEST_KEYRING', 'CORVALLO_TEST_USER', 'CORVALLO_TEST_PASSWORD', 'CORVALLO_TEST_USER_HOME',
    server.portVariable];
  const missing = wanted.filter((name) => !process.env[name]);
  if (missing.length) return { missing: `${missing.join(', ')} not set: run under scripts/test-session as root.` };
  return {
    user: process.env.CORVALLO_TEST_USER,
    password: process.env.CORVALLO_TEST_PASSWORD,
    home: process.env.CORVALLO_TEST_USER_HOME,
    port: Number(process.env[server.portVariable]),
  };
}

function run(command, args) {
  const result = spawnSync(command, args, { encoding: 'utf8' });
  if (result.error) throw result.error;
  return result;
}

// The server's user owns what the test puts on its disk, as if it had uploaded it.
function ownerOf(user) {
  return { uid: Number(run('id', ['-u', user]).stdout), gid: Number(run('id', ['-g', user]).stdout) };
}

// The suite's sshd key as the app's known-hosts file records it for the port:
// an unknown key would be asked about in the window, which nobody answers here.
function sshdKnownHosts(port) {
  const key = fs.readFileSync(path.join(process.env.CORVALLO_SERVICES_DIR, 'sshd', 'host_ed25519_key.pub'), 'utf8');
  const [type, base64] = key.trim().split(/\s+/);
  return `[127.0.0.1]:${port} ${type} ${base64}\n`;
}

function secretOf(id) {
  return run('secret-tool', ['lookup', 'service', 'com.qz.int.ferrowick', 'account', `ftp.${id}`]).stdout;
}

for (const server of servers) {
  test(`an MCP client works on ${server.name} through a saved connection`, async (t) => {
    const setting = serverSetting(server);
    if (setting.missing) {
      if (process.env.CORVALLO_TEST_REQUIRE_SERVICES === '1') assert.fail(setting.missing);
      t.skip(setting.missing);
      return;
    }
    const { user, password, home, port } = setting;
    const owner = ownerOf(user);
    const work = path.join(home, `sdk-${server.name}-${crypto.randomBytes(6).toString('hex')}`);
    const serverFolder = (p) => {
      fs.mkdirSync(p, { recursive: true });
      fs.chownSync(p, owner.uid, owner.gid);
    };
    const serverFile = (p, bytes) => {
      fs.writeFileSync(p, bytes);
      fs.chownSync(p, owner.uid, owner.gid);
    };
    serverFolder(work);
    serverFolder(path.join(work, 'pulled'));
    serverFile(path.join(work, 'pulled', 'p.html'), '<p>pulled</p>');
    serverFile(path.join(work, 'fresh.html'), '<p>fresh</p>');
    const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'corvallo-sdk-server-'));

    const app = await startApp({
      captureOutput: true,
      knownHosts: server.protocol === 'sftp' ? sshdKnownHosts(port) : '',
    });
    const { client, projectFolder, bridgeErrors } = await connectedClient(app);
    // Every answer, for the check that the password never comes back.
    const answers = [];
    const call = async (name, args = {}) => {
      const result = await client.callTool({ name, arguments: args });
      answers.push(JSON.stringify(result));
      return result;
    };
    const tool = async (name, args = {}) => {
      const result = await call(name, args);
      assert.notEqual(result.isError, true, `${name}: ${result.content[0].text}`);
      return JSON.parse(result.content[0].text);
    };
    const toolError = async (name, args = {}) => {
      const result = await call(name, args);
      assert.equal(result.isError, true, `${name} succeeded: ${result.content[0].text}`);
      return result.content[0].text;
    };
    const inProject = (p) => path.join(projectFolder, p);
    const onServer = (p) => path.join(work, p);
    const sameBytes = (a, b) => assert.equal(run('cmp', [a, b]).status, 0, `${a} differs from ${b}`);

    try {
      const project = (await tool('project.list')).projects.find((p) => p.path === projectFolder);
      assert.ok(project, 'the project on the command line is linked');

      const { connection } = await tool('connections.create', {
        name: server.name,
        username: user,
        protocol: server.protocol,
        host: `${server.protocol}://127.0.0.1:${port}/x`,
        remotePath: work,
      });
      assert.equal(connection.host, '127.0.0.1');
      assert.equal(connection.port, port);
      assert.equal(connection.protocol, server.protocol);
      assert.equal(connection.projectId, project.id);
      assert.equal(connection.hasPassword, false);
      const id = connection.id;

      // The password goes to the keyring and only there.
      assert.deepEqual(await tool('connections.setPassword', { id, password }), { id, hasPassword: true });
      assert.equal(secretOf(id), password);
      assert.deepEqual(await tool('connections.setPassword', { id, password: '' }), { id, hasPassword: false });
      assert.equal(secretOf(id), '');
      await tool('connections.setPassword', { id, password });
      const listed = (await tool('connections.list')).connections.find((c) => c.id === id);
      assert.equal(listed.hasPassword, true);

      const connected = await tool('connections.connect', { id });
      assert.equal(connected.connected, true, JSON.stringify(connected));
      assert.equal(connected.state, 'connected');

      assert.deepEqual(await tool('remote.mkdir', { parent: work, name: 'docs' }), { path: onServer('docs') });
      const text = '<p>h\u00e9llo</p>\n';
      const binary = crypto.randomBytes(70000);
      assert.deepEqual(await tool('remote.upload', { path: onServer('docs/a.html'), text }), {
        path: onServer('docs/a.html'),
        size: Buffer.byteLength(text),
      });
      assert.deepEqual(await tool('remote.upload', { path: onServer('docs/b.bin'), contentBase64: binary.toString('base64') }), {
        path: onServer('docs/b.bin'),
        size: binary.length,
      });
      fs.writeFileSync(path.join(scratch, 'a.html'), text);
      fs.writeFileSync(path.join(scratch, 'b.bin'), binary);
      sameBytes(onServer('docs/b.bin'), path.join(scratch, 'b.bin'));

      // Downloads: the bytes as sent, and text only for the text file.
      for (const [name, hasText] of [['a.html', true], ['b.bin', false]]) {
        const got = await tool('remote.download', { path: onServer(`docs/${name}`) });
        fs.writeFileSync(path.join(scratch, `got-${name}`), Buffer.from(got.contentBase64, 'base64'));
        sameBytes(path.join(scratch, `got-${name}`), path.join(scratch, name));
        assert.equal('text' in got, hasText, name);
        if (hasText) assert.equal(got.text, text);
      }

      // A listed name isn't created again, and the server's file stays as it was.
      const docs = await tool('remote.list', { path: onServer('docs') });
      assert.deepEqual(docs.items.map((item) => item.name).sort(), ['a.html', 'b.bin']);
      assert.equal(
        await toolError('remote.createFile', { path: onServer('docs/a.html'), text: 'replaced' }),
        `${onServer('docs/a.html')} already exists. [already_exists]`,
      );
      sameBytes(onServer('docs/a.html'), path.join(scratch, 'a.html'));

      assert.deepEqual(await tool('remote.rename', { path: onServer('docs/a.html'), newName: 'c.html' }), {
        path: onServer('docs/c.html'),
      });
      assert.deepEqual(await tool('remote.delete', { path: onServer('docs/c.html') }), { deleted: onServer('docs/c.html') });
      assert.ok(!fs.existsSync(onServer('docs/c.html')));
      assert.ok(
        (await toolError('remote.rmdir', { path: onServer('docs') })).startsWith(`Couldn't delete ${onServer('docs')}. `),
      );
      assert.ok(fs.existsSync(onServer('docs/b.bin')));
      await tool('remote.delete', { path: onServer('docs/b.bin') });
      assert.deepEqual(await tool('remote.rmdir', { path: onServer('docs') }), { deleted: onServer('docs') });
      assert.ok(!fs.existsSync(onServer('docs')));

      // Put, get and pull, then the whole project: the server mirrors it.
      fs.mkdirSync(inProject('css'));
      fs.writeFileSync(inProject('css/site.css'), 'body { color: teal; }\n');
      fs.writeFileSync(inProject('css/print.css'), '@media print {}\n');
      await tool('remote.put', { path: 'css' });
      sameBytes(onServer('css/site.css'), inProject('css/site.css'));
      sameBytes(onServer('css/print.css'), inProject('css/print.css'));
      assert.ok(!fs.existsSync(inProject('fresh.html')));
      await tool('remote.get', { path: 'fresh.html' });
      sameBytes(inProject('fresh.html'), onServer('fresh.html'));
      await tool('remote.pull', { path: onServer('pulled'), isDirectory: true });
      sameBytes(inProject('pulled/p.html'), onServer('pulled/p.html'));
      fs.mkdirSync(inProject('blog/2026'), { recursive: true });
      fs.writeFileSync(inProject('blog/2026/post.html'), '<p>post</p>\n');
      await tool('remote.uploadProject');
      const diff = run('diff', ['-r', projectFolder, work]);
      assert.equal(diff.status, 0, diff.stdout + diff.stderr);

      assert.deepEqual(await tool('connections.disconnect'), { connected: false });
      assert.equal(
        await toolError('remote.list'),
        'No active connection. Connect to a server before continuing. [not_connected]',
      );

      // The password is in no answer, the session log, the preferences, nor the programs' output.
      const log = await tool('log.read');
      assert.ok(answers.join('\n').includes(user), 'the answers recorded are the ones that name the user');
      assert.ok(fs.existsSync(app.output));
      assert.ok(log.text.includes('fresh.html'), 'the log holds the session');
      if (server.protocol === 'ftp') assert.ok(log.text.includes('PASS ****'), 'the log shows the login, masked');
      for (const [where, textOf] of [
        ['an answer', () => answers.join('\n')],
        ['the session log', () => JSON.stringify(log)],
        ['the preferences', () => fs.readFileSync(path.join(app.configHome, 'Ferrowick', 'preferences.json'), 'utf8')],
        ["the app's output", () => fs.readFileSync(app.output, 'utf8')],
        ["the bridge's output", () => Buffer.concat(bridgeErrors).toString('utf8')],
      ])
        assert.ok(!textOf().includes(password), `the password appears in ${where}`);
    } finally {
      await client.close();
      await app.stop();
      fs.rmSync(scratch, { recursive: true, force: true });
      fs.rmSync(work, { recursive: true, force: true });
    }
  });
}
