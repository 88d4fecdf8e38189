// Process helpers the Node benchmarks share.
import fs from 'node:fs';
import { spawnSync } from 'node:child_process';

// Runs a command to its end; its standard output, or an error with its standard error.
export function run(command, args) {
  const result = spawnSync(command, args, { encoding: 'utf8' });
  if (result.error) throw result.error;
  if (result.status !== 0) throw new Error(`${command} failed: ${result.stderr}`);
  return result.stdout;
}

// A "VmRSS:"-like field of /proc/<pid>/status in KiB.
export function statusKiB(pid, field) {
  const line = fs.readFileSync(`/proc/${pid}/status`, 'utf8').split('\n').find((l) => l.startsWith(field));
  return Number(line.slice(field.length).trim().split(/\s+/)[0]);
}
