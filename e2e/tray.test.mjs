// The tray menu of the real app, driven through its test pipe: the three forwarded items reach the
// page as `tolvane-tray-action`, "show" brings the hidden window back, and "quit" runs the exit
// steps. The pipe is honoured only under the automation switch (the flag and the variable).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { closeSync, constants, existsSync, mkdirSync, mkdtempSync, openSync, readFileSync, rmSync, writeSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { appBinary, startApp } from './support/app-session.mjs';

const PIPE_ENV = 'TOLVANE_TEST_TRAY_FIFO';

let dir;
let pipe;
let app;

// Fails at once (ENXIO) when nobody reads the pipe, instead of waiting for a reader.
function choose(item) {
  const fd = openSync(pipe, constants.O_WRONLY | constants.O_NONBLOCK);
  try {
    writeSync(fd, `click ${item}\n`);
  } finally {
    closeSync(fd);
  }
}

function readByApp(path) {
  try {
    closeSync(openSync(path, constants.O_WRONLY | constants.O_NONBLOCK));
    return true;
  } catch (e) {
    if (e.code === 'ENXIO') return false;
    throw e;
  }
}

// Whether the window system maps a window of ours: what a user sees, not what the page believes.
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
function appPid() {
  const wrapper = execFileSync('pgrep', ['-P', String(app.driver.proc.pid)], { encoding: 'utf8' }).trim().split('\n')[0];
  return Number(execFileSync('pgrep', ['-P', wrapper], { encoding: 'utf8' }).trim().split('\n')[0]);
}

before(async () => {
  dir = mkdtempSync(join(tmpdir(), 'tolvane-e2e-tray-'));
  pipe = join(dir, 'tray-pipe');
  app = await startApp({ dir, env: { [PIPE_ENV]: pipe } });
  await app.driver.executeAsync(`
    const done = arguments[0];
    window.__trayActions = [];
    window.__uiEvents = [];
    window.addEventListener('tolvane-check-app-update', () => window.__uiEvents.push('tolvane-check-app-update'));
    window.__TOLVANE__.listen('tolvane-tray-action', (e) => window.__trayActions.push(e.payload)).then(() => done());`);
  // The frame registers its own listener some time after the page API appears: until it answers
  // a check, tray actions would reach only the test's listener.
  await until(async () => {
    choose('check_update');
    await sleep(200);
    return (await app.driver.execute('return window.__uiEvents.length')) > 0;
  }, 'the frame to take tray actions', 20000);
  await sleep(200);
  await app.driver.execute('window.__trayActions.length = 0; window.__uiEvents.length = 0');
});

after(async () => {
  await app?.close();
  if (dir && process.env.TOLVANE_KEEP_E2E !== '1') rmSync(dir, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
});

test('the forwarded menu items reach the page with their ids', async () => {
  assert.ok(readByApp(pipe), 'the app reads the tray pipe');
  for (const item of ['new_chat', 'open_settings', 'check_update']) choose(item);
  // Not on the menu: nothing is sent for them.
  choose('quit_now');
  choose('');
  await app.driver.waitFor('return window.__trayActions.length >= 3');
  await sleep(200);
  assert.deepEqual(await app.driver.execute('return window.__trayActions'), ['new_chat', 'open_settings', 'check_update']);
  // The frame turned the update item into its own request for an update check.
  assert.deepEqual(await app.driver.execute('return window.__uiEvents'), ['tolvane-check-app-update']);
});

test('"show" brings back the window that closing hid', async () => {
  const pid = appPid();
  assert.ok(windowMapped(pid), 'the window is shown at start');
  assert.equal((await app.driver.invoke('plugin:window|close', {})).ok, true);
  await until(() => !windowMapped(pid), 'the window to hide');
  assert.match(app.launchLog(), /tray: 主窗口已隐藏到托盘/);
  choose('show');
  await until(() => windowMapped(pid), 'the window to come back');
  assert.deepEqual(await app.driver.execute('return window.__trayActions.length'), 3);
});

test('"quit" runs the exit steps and ends with code 0', async () => {
  choose('quit');
  assert.equal(await app.exitCode(), 0);
  const log = app.launchLog();
  const quit = log.indexOf('tray: user chose quit');
  assert.ok(quit >= 0, log);
  assert.ok(log.indexOf('exit: 事件循环已结束，执行退出步骤', quit) > quit, log);
});

// Without the automation switch the app neither makes nor opens the pipe: the variable alone, or
// with only one half of the switch, changes nothing.
test('the pipe is ignored without the whole automation switch', async () => {
  const cases = [
    { args: [], env: {} },
    { args: [], env: { TOLVANE_AUTOMATION: '1' } },
    { args: ['--automation'], env: {} },
  ];
  for (const [i, c] of cases.entries()) {
    const root = join(dir, `plain-${i}`);
    const env = { ...process.env, HOME: join(root, 'home'), XDG_DATA_HOME: join(root, 'data'), TMPDIR: root, XDG_RUNTIME_DIR: root };
    delete env.TOLVANE_AUTOMATION;
    Object.assign(env, c.env, { [PIPE_ENV]: join(root, 'made-pipe') });
    mkdirSync(root, { recursive: true });
    const proc = spawn(appBinary, c.args, { env, stdio: 'ignore' });
    try {
      const logFile = join(root, 'tolvane-launch.log');
      try {
        await until(
          () => existsSync(logFile) && readFileSync(logFile, 'utf8').includes('setup: 成功，进入事件循环'),
          'the app to finish its set-up',
          20000,
        );
      } catch (e) {
        const log = existsSync(logFile) ? readFileSync(logFile, 'utf8') : '(no launch log)';
        const ended = proc.exitCode ?? proc.signalCode ?? 'still running';
        assert.fail(`${e.message}: ${JSON.stringify(c)}, process ${ended}\n${log}`);
      }
      assert.equal(existsSync(join(root, 'made-pipe')), false, JSON.stringify(c));
      assert.doesNotMatch(readFileSync(logFile, 'utf8'), /tray: test driver/);
      assert.match(readFileSync(logFile, 'utf8'), /tray: tray icon created/);
    } finally {
      proc.kill('SIGKILL');
    }
  }
});
