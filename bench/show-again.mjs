#!/usr/bin/env node
// Window shown again from the tray: the real app (automation build switch, the tray's test pipe) is
// hidden by closing its window, then "show" is chosen in the tray menu. Prints, per run and as
// medians, the time from the menu choice to the window being mapped (X) and to the page's first
// painted frame after it became visible (two animation frames, as the start-up figure counts).
// The global shortcut calls the same show step, so its figure is the same less the key handling.
// Target: painted within 50 ms. Prints figures only.
//
// Usage: xvfb-run -a node bench/show-again.mjs [runs | --smoke]   (build first; needs xdotool)
import { execFileSync } from 'node:child_process';
import { closeSync, constants, mkdtempSync, openSync, rmSync, writeSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { startApp } from '../e2e/support/app-session.mjs';

const runs = process.argv[2] === '--smoke' ? 1 : Number(process.argv[2] ?? 10);
const dir = mkdtempSync(join(tmpdir(), 'tolvane-bench-show-'));
const pipe = join(dir, 'tray-pipe');

function choose(item) {
  const fd = openSync(pipe, constants.O_WRONLY | constants.O_NONBLOCK);
  try {
    writeSync(fd, `click ${item}\n`);
  } finally {
    closeSync(fd);
  }
}

function mapped(pid) {
  try {
    return execFileSync('xdotool', ['search', '--onlyvisible', '--pid', String(pid)], { encoding: 'utf8' }).trim() !== '';
  } catch {
    return false;
  }
}

async function until(probe, what, timeoutMs = 15000) {
  const end = Date.now() + timeoutMs;
  while (!(await probe())) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(2);
  }
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

const app = await startApp({ dir, env: { TOLVANE_TEST_TRAY_FIFO: pipe } });
try {
  const wrapper = execFileSync('pgrep', ['-P', String(app.driver.proc.pid)], { encoding: 'utf8' }).trim().split('\n')[0];
  const pid = Number(execFileSync('pgrep', ['-P', wrapper], { encoding: 'utf8' }).trim().split('\n')[0]);
  // The tray exists once set-up has run (right after the first frame).
  await until(() => app.launchLog().includes('setup: 成功'), 'set-up');
  await app.driver.execute(`
    window.__shownAt = null;
    document.addEventListener('visibilitychange', () => {
      if (document.visibilityState !== 'visible') return;
      requestAnimationFrame(() => requestAnimationFrame(() => {
        window.__shownAt = performance.timeOrigin + performance.now();
      }));
    });`);
  const mappedMs = [];
  const paintedMs = [];
  for (let i = 1; i <= runs; i++) {
    await app.driver.invoke('plugin:window|close', {});
    await until(() => !mapped(pid), 'the window to hide');
    await until(async () => (await app.driver.execute('return document.visibilityState')) === 'hidden', 'the page to be hidden');
    await app.driver.execute('window.__shownAt = null');
    await sleep(300);
    const start = performance.timeOrigin + performance.now();
    choose('show');
    await until(() => mapped(pid), 'the window to map');
    const mappedAt = performance.timeOrigin + performance.now();
    await until(async () => (await app.driver.execute('return window.__shownAt')) !== null, 'a painted frame');
    const shownAt = await app.driver.execute('return window.__shownAt');
    mappedMs.push(mappedAt - start);
    paintedMs.push(shownAt - start);
    console.log(`run ${i}: mapped ${(mappedAt - start).toFixed(1)} ms, painted ${(shownAt - start).toFixed(1)} ms`);
  }
  console.log(`median: mapped ${median(mappedMs).toFixed(1)} ms, painted ${median(paintedMs).toFixed(1)} ms (target 50 ms)`);
} finally {
  await app.close();
  rmSync(dir, { recursive: true, force: true });
}
