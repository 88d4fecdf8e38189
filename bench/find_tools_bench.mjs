// editor.replace (all), editor.find (selectAll) and one editor.undo on a 4 MiB
// HTML tab with 100,000 matches, through the MCP SDK client, corvallo-mcp and
// the running corvallo, beside sed and grep doing the same work on the same
// file in the same run. For each call: its time as the client sees it, the
// app's main-thread CPU time during the call and until the main thread is
// idle again (deferred work included), and the app's added peak memory
// (VmHWM after resetting it, minus VmRSS before). Run by bench/run-find-tools-bench.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { startApp, connectedClient, callApp, appToken } from '../tests/automation/mcp/harness.mjs';
import { run, statusKiB } from './bench_process.mjs';

const rounds = Number(process.env.CORVALLO_BENCH_ROUNDS || 5);
const fileBytes = 4 * 1024 * 1024;
const matchCount = 100000;
const query = 'widget';
const replacement = 'gadget-x';

// A page of list items, each naming the query once, padded to exactly 4 MiB
// with a comment that never contains it.
function pageText() {
  const head = '<!doctype html>\n<html><head><title>Items</title></head><body>\n<ul>\n';
  const tail = '</ul>\n</body></html>\n';
  const items = [];
  for (let i = 0; i < matchCount; ++i) items.push(`<li id="i${i}">${query}</li>\n`);
  const body = items.join('');
  const pad = fileBytes - head.length - body.length - tail.length;
  if (pad < 9) throw new Error('The items do not fit in 4 MiB.');
  return head + body + `<!--${'.'.repeat(pad - 8)}-->\n` + tail;
}


// Runs a shell command that times itself, so starting the shell from this
// (large) process is not counted; its standard output and its time.
function shellTimed(command, ...args) {
  const script = `start=$(date +%s%N); { ${command}; } > "$0.out"; end=$(date +%s%N); echo $((end - start))`;
  const outFile = path.join(scratch, 'shell');
  const nanoseconds = Number(run('sh', ['-c', script, outFile, ...args]).trim());
  return { seconds: nanoseconds / 1e9, output: fs.readFileSync(`${outFile}.out`, 'utf8') };
}


// CPU time (user and system) of a whole process, in seconds.
function processSeconds(pid) {
  const fields = fs.readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  return (Number(fields[11]) + Number(fields[12])) / 100;
}

// CPU time of the app's main thread (its thread id is the process id), in seconds.
function mainThreadSeconds(pid) {
  return Number(fs.readFileSync(`/proc/${pid}/task/${pid}/schedstat`, 'utf8').split(' ')[0]) / 1e9;
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Waits until the main thread has used under 2 ms of CPU over 250 ms.
async function mainThreadIdle(pid) {
  const deadline = Date.now() + 30000;
  let last = mainThreadSeconds(pid);
  while (Date.now() < deadline) {
    await sleep(250);
    const now = mainThreadSeconds(pid);
    if (now - last < 0.002) return;
    last = now;
  }
  throw new Error('The app\'s main thread stayed busy for 30 s.');
}

// One call: its time, the main thread's CPU time during it and until idle,
// and the peak memory it added in MiB.
async function measured(pid, call) {
  await mainThreadIdle(pid);
  fs.writeFileSync(`/proc/${pid}/clear_refs`, '5');
  const rssBefore = statusKiB(pid, 'VmRSS:');
  const cpuBefore = mainThreadSeconds(pid);
  const start = process.hrtime.bigint();
  const answer = await call();
  const seconds = Number(process.hrtime.bigint() - start) / 1e9;
  const mainDuring = mainThreadSeconds(pid) - cpuBefore;
  await mainThreadIdle(pid);
  return {
    answer,
    seconds,
    mainDuring,
    mainSettled: mainThreadSeconds(pid) - cpuBefore,
    addedMiB: (statusKiB(pid, 'VmHWM:') - rssBefore) / 1024,
  };
}

// Every match selected, each with its text and its line.
function checkSelectAll(answer, text) {
  const { selections } = answer;
  const last = selections[matchCount - 1];
  if (answer.matchCount !== matchCount || selections.length !== matchCount ||
      selections.some((s) => s.text !== replacement) || last.line !== text.slice(0, last.location).split('\n').length)
    throw new Error('editor.find selectAll answered other selections.');
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'corvallo-find-tools-bench-'));
const app = await startApp();
const { client, projectFolder, bridgeErrors } = await connectedClient(app, { maxBufferSize: 64 * 1024 * 1024 });
const tool = async (name, args = {}) => {
  const result = await client.callTool({ name, arguments: args }, undefined, { timeout: 600000 });
  if (result.isError) throw new Error(`${name}: ${result.content[0].text}`);
  return JSON.parse(result.content[0].text);
};

try {
  const page = pageText();
  const file = path.join(projectFolder, 'items.html');
  fs.writeFileSync(file, page);
  const expected = page.replaceAll(query, replacement);
  const project = (await tool('project.list')).projects.find((p) => p.path === projectFolder);
  await tool('project.open', { id: project.id });
  await tool('tabs.open', { path: 'items.html' });

  const figures = { replace: [], selectAll: [], selectAllAlone: [], undo: [], selectAllBridgeCPU: [], selectAllClientCPU: [] };
  const theirs = { sed: [], grep: [] };
  for (let round = 0; round < rounds; ++round) {
    const sedOut = path.join(scratch, 'sed.html');
    theirs.sed.push(shellTimed(`sed 's/${query}/${replacement}/g' "$1" > "$2"`, file, sedOut).seconds);
    if (fs.readFileSync(sedOut, 'utf8') !== expected) throw new Error('sed wrote something else.');
    const grep = shellTimed(`grep -o '${query}' "$1" | wc -l`, file);
    if (Number(grep.output.trim()) !== matchCount) throw new Error(`grep counted ${grep.output.trim()}.`);
    theirs.grep.push(grep.seconds);

    const replace = await measured(app.pid, () =>
      tool('editor.replace', { query, replacement, all: true, caseSensitive: true, regex: false, wholeWord: false }));
    if (replace.answer.replaced !== matchCount || replace.answer.length !== expected.length)
      throw new Error(`editor.replace answered ${JSON.stringify({ ...replace.answer, selections: undefined })}.`);
    figures.replace.push(replace);

    const selectAllArgs = { query: replacement, action: 'selectAll' };
    const bridgeBefore = processSeconds(client.transport.pid);
    const clientBefore = process.cpuUsage();
    const selectAll = await measured(app.pid, () => tool('editor.find', selectAllArgs));
    const clientUsed = process.cpuUsage(clientBefore);
    figures.selectAllBridgeCPU.push(processSeconds(client.transport.pid) - bridgeBefore);
    figures.selectAllClientCPU.push((clientUsed.user + clientUsed.system) / 1e6);
    checkSelectAll(selectAll.answer, expected);
    figures.selectAllAnswerBytes = JSON.stringify(selectAll.answer).length;
    figures.selectAll.push(selectAll);
    // The same call to the app alone, without corvallo-mcp and the SDK client.
    const alone = await measured(app.pid, () => callApp(app.port, 'editor.find', selectAllArgs, appToken(app)));
    checkSelectAll(alone.answer, expected);
    figures.selectAllAlone.push(alone);

    const undo = await measured(app.pid, () => tool('editor.undo'));
    if (!undo.answer.undone || undo.answer.length !== page.length) throw new Error('editor.undo did not restore the text.');
    figures.undo.push(undo);
  }
  // The tab's text after the last undo is the file's again.
  await tool('tabs.save');
  if (fs.readFileSync(file, 'utf8') !== page) throw new Error('The undone tab differs from the file.');

  const sed = median(theirs.sed);
  const grep = median(theirs.grep);
  console.log(`4 MiB HTML tab, ${matchCount.toLocaleString('en')} matches; ${rounds} rounds, medians (main to idle: also the worst;`);
  console.log('added peak: the largest).');
  console.log('Call: the SDK client\'s wait (app alone: the request corvallo-mcp sends, over loopback HTTP). Main: the');
  console.log('app\'s main-thread CPU time during the call, and until it is idle again. Added peak: the app\'s VmHWM during');
  console.log('the call minus its VmRSS before. Ratios: call time and main-thread time (to idle) over sed or grep.');
  console.log(`sed 's/${query}/${replacement}/g' ${(sed * 1000).toFixed(1)} ms; grep -o ${query} | wc -l ${(grep * 1000).toFixed(1)} ms`);
  console.log('call                  call time   main (call)   main (to idle, worst)   added peak   ratios (call, main)');
  const rows = [
    ['editor.replace all', figures.replace, sed, 'sed', 1.0],
    ['editor.find selectAll', figures.selectAll, grep, 'grep', 0.5],
    ['  the same, app alone', figures.selectAllAlone, grep, 'grep', 0.5],
    ['editor.undo', figures.undo, sed, 'sed', 1.0],
  ];
  for (const [name, list, reference, refName, target] of rows) {
    const call = median(list.map((f) => f.seconds));
    const during = median(list.map((f) => f.mainDuring));
    const settled = median(list.map((f) => f.mainSettled));
    const worst = Math.max(...list.map((f) => f.mainSettled));
    const added = Math.max(...list.map((f) => f.addedMiB));
    console.log(
      `${name.padEnd(21)} ${(call * 1000).toFixed(0).padStart(7)} ms  ${(during * 1000).toFixed(0).padStart(9)} ms  ` +
        `${(settled * 1000).toFixed(0).padStart(12)} ms, ${(worst * 1000).toFixed(0).padStart(4)} ms  ` +
        `${added.toFixed(1).padStart(7)} MiB  ` +
        `${(call / reference).toFixed(1).padStart(5)}x ${(settled / reference).toFixed(1).padStart(5)}x ${refName.padEnd(4)}  ` +
        `(target: main < ${target * 1000} ms: ` +
        `${settled < target ? 'met' : 'MISSED'})`,
    );
  }
  console.log(
    `During the SDK's selectAll (answer ${(figures.selectAllAnswerBytes / 1e6).toFixed(1)} MB): corvallo-mcp used ` +
      `${(median(figures.selectAllBridgeCPU) * 1000).toFixed(0)} ms of CPU, the SDK client's process ` +
      `${(median(figures.selectAllClientCPU) * 1000).toFixed(0)} ms.`,
  );
} catch (error) {
  console.error(`corvallo-mcp said: ${Buffer.concat(bridgeErrors).toString('utf8')}`);
  throw error;
} finally {
  await client.close();
  await app.stop();
  fs.rmSync(scratch, { recursive: true, force: true });
}
