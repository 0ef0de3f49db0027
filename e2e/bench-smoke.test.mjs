// Every benchmark in bench/ once in its smoke mode (`--smoke`: the smallest sizes, one run), so a
// benchmark that no longer starts or no longer reaches its end fails here. Its figures are not judged.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { readdirSync } from 'node:fs';
import { join } from 'node:path';
import { repoRoot } from './support/app-session.mjs';
import { nodeBinary } from './support/gateway-kit.mjs';

const benchDir = join(repoRoot, 'bench');
// The shell ones (the start-up series) take longest: they go first, beside the others.
const benches = readdirSync(benchDir)
  .filter((name) => /\.(mjs|sh)$/.test(name))
  .sort((a, b) => Number(b.endsWith('.sh')) - Number(a.endsWith('.sh')) || a.localeCompare(b));

function run(command, args, signal) {
  return new Promise((resolve) => {
    const child = spawn(command, args, { cwd: repoRoot, stdio: ['ignore', 'pipe', 'pipe'], signal });
    let output = '';
    child.stdout.on('data', (d) => (output += d));
    child.stderr.on('data', (d) => (output += d));
    child.once('error', (error) => resolve({ code: null, output: `${output}\n${error.message}` }));
    child.once('close', (code, sig) => resolve({ code: code ?? sig, output }));
  });
}

test('the benchmarks are found', () => {
  assert.ok(benches.includes('startup.sh') && benches.includes('chat-render.mjs'), benches.join(' '));
});

// Each picks its own ports and folders, so two run at once.
describe('benchmarks in smoke mode', { concurrency: 2 }, () => {
  for (const name of benches) {
    test(`${name} runs to the end`, { timeout: 600000 }, async (t) => {
      const file = join(benchDir, name);
      const [command, args] = name.endsWith('.sh') ? ['bash', [file, '--smoke']] : [nodeBinary, [file, '--smoke']];
      const { code, output } = await run(command, args, t.signal);
      assert.equal(code, 0, output.slice(-4000));
    });
  }
});
