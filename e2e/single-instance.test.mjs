// One running copy per data folder, and a window close that never strands the app. A second launch
// with the same folders hands "show" to the running copy and ends with 0 before it builds anything;
// closing the window hides it only while a tray host shows the icon, and quits otherwise. Each app
// gets a private session bus, so the machine's own desktop decides nothing here.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { appBinary, startApp } from './support/app-session.mjs';
import { startTrayHost, trayHostKinds } from './support/tray-host.mjs';

function windowMapped(pid) {
  try {
    return execFileSync('xdotool', ['search', '--onlyvisible', '--pid', String(pid)], { encoding: 'utf8' }).trim() !== '';
  } catch {
    return false;
  }
}

async function until(probe, what, timeoutMs = 10000) {
  const end = Date.now() + timeoutMs;
  while (!(await probe())) {
    if (Date.now() > end) assert.fail(`timed out waiting for ${what}`);
    await sleep(50);
  }
}

// The app's own process, below the wrapper that WebDriver started.
function appPid(app) {
  const wrapper = execFileSync('pgrep', ['-P', String(app.driver.proc.pid)], { encoding: 'utf8' }).trim().split('\n')[0];
  return Number(execFileSync('pgrep', ['-P', wrapper], { encoding: 'utf8' }).trim().split('\n')[0]);
}

// Every live process of the app binary that runs on `dataHome`, read from /proc.
function appProcessesOn(dataHome) {
  const found = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const exe = readFileSync(`/proc/${entry}/cmdline`, 'utf8').split('\0')[0];
      if (exe !== appBinary) continue;
      const env = readFileSync(`/proc/${entry}/environ`, 'utf8').split('\0');
      if (env.includes(`XDG_DATA_HOME=${dataHome}`)) found.push(Number(entry));
    } catch {
      /* gone meanwhile, or not ours to read */
    }
  }
  return found;
}

function count(text, needle) {
  return text.split(needle).length - 1;
}

async function withApp(kind, body) {
  const dir = mkdtempSync(join(tmpdir(), 'tolvane-e2e-instance-'));
  let host;
  let app;
  try {
    host = await startTrayHost(dir, kind);
    app = await startApp({ dir, env: host.env });
    // The icon has reached its host (where there is one): only now is a close decided on what a
    // user of that desktop would see.
    await host.registered();
    await body(app);
  } finally {
    await app?.close();
    // Its folders go only once it has ended, or its last writes would land in a half-removed tree.
    await app?.exitCode();
    host?.stop();
    if (process.env.TOLVANE_KEEP_E2E !== '1') rmSync(dir, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  }
}

// A tray that shows the icon: closing hides the window there and the app runs on; a second launch
// brings it back and ends at once with 0.
for (const kind of trayHostKinds.filter((k) => k === 'watcher with host' || k === 'xembed tray')) {
  test(`a second launch shows the hidden window of the first and ends with 0 (${kind})`, { timeout: 120000 }, async () => {
    await withApp(kind, async (app) => {
      const pid = appPid(app);
      assert.ok(windowMapped(pid), 'the window is shown at start');
      assert.equal((await app.driver.invoke('plugin:window|close', {})).ok, true);
      await until(() => !windowMapped(pid), 'the window to hide');
      assert.match(app.launchLog(), /tray: 主窗口已隐藏到托盘/);
      assert.deepEqual(appProcessesOn(app.env.XDG_DATA_HOME), [pid]);

      const second = spawn(appBinary, [], { env: app.env, stdio: ['ignore', 'ignore', 'pipe'] });
      let stderr = '';
      second.stderr.on('data', (d) => (stderr += d));
      const [code, signal] = await new Promise((resolve) => second.once('exit', (c, s) => resolve([c, s])));
      assert.equal(signal, null);
      assert.equal(code, 0, stderr);
      await until(() => windowMapped(pid), 'the first window to come back');
      assert.deepEqual(appProcessesOn(app.env.XDG_DATA_HOME), [pid], 'no second copy stays');

      const log = app.launchLog();
      assert.match(log, /instance: this copy holds /);
      assert.match(log, /instance: a later launch asked to show the window/);
      assert.match(log, /instance: another copy holds .*; it was asked to show its window, this launch ends/);
      // The second launch built no window and started nothing.
      assert.equal(count(log, 'setup: 开始'), 1, log);
      assert.equal(count(log, 'WebKitGTK: 开始 run 事件循环'), 1, log);
      // The first copy still answers its page.
      assert.equal(await app.driver.execute('return typeof window.__TOLVANE__'), 'object');
    });
  });
}

// Without a tray that shows the icon, a hidden window could never be brought back: closing quits.
for (const kind of trayHostKinds.filter((k) => k !== 'watcher with host' && k !== 'xembed tray')) {
  test(`closing the window quits when no tray shows the icon (${kind})`, { timeout: 120000 }, async () => {
    await withApp(kind, async (app) => {
      const pid = appPid(app);
      assert.ok(windowMapped(pid));
      // The app may end before the driver hears back.
      await app.driver.invoke('plugin:window|close', {}).catch(() => {});
      assert.equal(await app.exitCode(), 0);
      const log = app.launchLog();
      assert.match(log, /tray: no tray host shows the icon, so closing the window quits/);
      assert.match(log, /exit: 事件循环已结束，执行退出步骤/);
      assert.doesNotMatch(log, /tray: 主窗口已隐藏到托盘/);
      assert.deepEqual(appProcessesOn(app.env.XDG_DATA_HOME), []);
    });
  });
}

// A holder of the data folder that never answers (here a bare lock) must not get a copy beside it.
test('a launch whose data folder is held by a copy that does not answer ends with 1', { timeout: 120000 }, async () => {
  const dir = mkdtempSync(join(tmpdir(), 'tolvane-e2e-instance-'));
  const instance = join(dir, 'data', 'com.tolvane.app', 'instance');
  mkdirSync(instance, { recursive: true, mode: 0o700 });
  // One process holds the lock (through the descriptor it keeps), so ending it releases the lock.
  const holder = spawn('bash', ['-c', 'exec 9>"$1" && flock 9 && exec sleep 600', 'hold', join(instance, 'instance.lock')], {
    stdio: 'ignore',
  });
  try {
    await until(() => {
      try {
        execFileSync('flock', ['--nonblock', join(instance, 'instance.lock'), 'true']);
        return false;
      } catch {
        return true;
      }
    }, 'the lock to be held');
    const env = { ...process.env, HOME: join(dir, 'home'), XDG_DATA_HOME: join(dir, 'data'), XDG_CACHE_HOME: join(dir, 'cache'), TMPDIR: dir, XDG_RUNTIME_DIR: dir };
    const launch = spawn(appBinary, [], { env, stdio: ['ignore', 'ignore', 'pipe'] });
    let stderr = '';
    launch.stderr.on('data', (d) => (stderr += d));
    const code = await new Promise((resolve) => launch.once('exit', resolve));
    assert.equal(code, 1, stderr);
    assert.match(stderr, /another copy is running but does not answer/);
    const log = readFileSync(join(dir, 'tolvane-launch.log'), 'utf8');
    assert.match(log, /instance: another copy holds .* but does not answer; this launch ends/);
    assert.equal(count(log, 'setup: 开始'), 0, log);
  } finally {
    holder.kill();
    rmSync(dir, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  }
});
