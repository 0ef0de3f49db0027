// A crash still leaves its PANIC line in the launch log once the web view runs: JavaScriptCore puts
// its own fault handler over the app's when it makes its first machine in the app's process, and a
// stack overflow on a worker must reach the log through it. The app overflows a worker's stack on
// purpose through its test-only switch, which only an automation run honours.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { appBinary, frontEndHome } from './support/app-session.mjs';

function runUntilExit(env, timeoutMs = 60000) {
  return new Promise((resolve, reject) => {
    // No core file: the crash is the point of the run.
    const child = spawn('/bin/sh', ['-c', 'ulimit -c 0; exec "$0" "$@"', appBinary, '--automation'], {
      env,
      stdio: ['ignore', 'ignore', 'pipe'],
    });
    let stderr = '';
    child.stderr.on('data', (chunk) => (stderr += chunk));
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      reject(new Error(`the app did not end; stderr:\n${stderr}`));
    }, timeoutMs);
    child.on('exit', (code, signal) => {
      clearTimeout(timer);
      resolve({ code, signal, stderr });
    });
  });
}

test('a stack overflow on a worker after the first frame is logged as a PANIC', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'tolvane-e2e-crash-'));
  try {
    const frontEnd = frontEndHome(dir);
    const env = {
      ...process.env,
      PATH: frontEnd.path,
      HOME: frontEnd.home,
      XDG_DATA_HOME: join(dir, 'data'),
      XDG_CACHE_HOME: join(dir, 'cache'),
      TMPDIR: dir,
      XDG_RUNTIME_DIR: dir,
      TOLVANE_AUTOMATION: '1',
      TOLVANE_TEST_CRASH: 'worker-stack-overflow',
    };
    const run = await runUntilExit(env);
    assert.equal(run.signal, 'SIGSEGV', `exit ${run.code}, stderr:\n${run.stderr}`);
    const log = readFileSync(join(dir, 'tolvane-launch.log'), 'utf8');
    assert.match(log, /perf: first frame/, log);
    assert.match(log, /PANIC: fatal signal SIGSEGV/, log);
  } finally {
    if (process.env.TOLVANE_KEEP_E2E !== '1') rmSync(dir, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  }
});
