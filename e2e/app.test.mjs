import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { setTimeout as sleep } from 'node:timers/promises';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { switchOff, switchOn } from './support/app-page.mjs';
import { startApp } from './support/app-session.mjs';

let app;
before(async () => {
  app = await startApp();
});
after(async () => {
  await app?.close();
});

test('key-value commands round-trip through the bridge', async () => {
  const d = app.driver;
  assert.deepEqual(await d.invoke('tolvane_kv_set', { key: 'tolvane.skillsInstallRoot', value: ' /x ' }), {
    ok: true,
    value: null,
  });
  assert.deepEqual(await d.invoke('tolvane_kv_get', { key: '  tolvane.skillsInstallRoot\n' }), {
    ok: true,
    value: ' /x ',
  });
  assert.deepEqual(await d.invoke('tolvane_kv_get', { key: 'tolvane.appUpdate.dismissedVersion' }), {
    ok: true,
    value: null,
  });
  assert.deepEqual(await d.invoke('tolvane_kv_get', { key: '__tolvane_gateway_local_merged__' }), {
    ok: false,
    error: 'KV_KEY_NOT_ALLOWED',
  });
});

test('protected values are not stored in clear text', async () => {
  const d = app.driver;
  const secret = 'clawhub-token-7f3a9c';
  assert.equal((await d.invoke('tolvane_kv_set', { key: 'tolvane.clawhubToken', value: secret })).ok, true);
  // The page keeps its device identity under a protected key of its own; it makes it for its first
  // connect (here one without a gateway to reach).
  await switchOn(app);
  let identity = null;
  for (const end = Date.now() + 15000; !identity && Date.now() < end; await sleep(100)) {
    identity = (await d.invoke('tolvane_kv_get', { key: 'tolvane-device-identity-v1' })).value ?? null;
  }
  await switchOff(app);
  assert.ok(identity, 'the page wrote no device identity');
  const privateKey = JSON.parse(identity).privateKey;
  assert.ok(privateKey.length >= 32, identity);
  const raw = execFileSync('sqlite3', [join(app.dataDir, 'tolvane.db'), 'SELECT key, value FROM tolvane_kv'], {
    encoding: 'utf8',
  });
  assert.match(raw, /tolvane\.clawhubToken/);
  assert.match(raw, /tolvane-device-identity-v1/);
  assert.doesNotMatch(raw, new RegExp(secret));
  assert.ok(!raw.includes(privateKey), 'the private key is in the clear');
  assert.deepEqual(await d.invoke('tolvane_kv_get', { key: 'tolvane.clawhubToken' }), { ok: true, value: secret });
});

test('refusals carry the exact texts', async () => {
  const d = app.driver;
  const cases = [
    ['tolvane_set_app_locale', { locale: 'en-US' }, { ok: true, value: null }],
    [
      'tolvane_kv_set',
      { key: 5, value: 'x' },
      { ok: false, error: 'invalid args `key` for command `tolvane_kv_set`: invalid type: integer `5`, expected a string' },
    ],
    ['tolvane_set_app_locale', {}, {
      ok: false,
      error: 'invalid args `locale` for command `tolvane_set_app_locale`: command tolvane_set_app_locale missing required key locale',
    }],
    ['no_such_command', {}, { ok: false, error: 'Command no_such_command not allowed by ACL' }],
    ['Quit_app', {}, { ok: false, error: 'Command Quit_app not allowed by ACL' }],
    ['plugin:path|join', {}, { ok: false, error: 'Command plugin:path|join not found' }],
    ['plugin:window|show', {}, { ok: false, error: 'Command plugin:window|show not allowed by ACL' }],
    ['plugin:autostart|enable', {}, { ok: false, error: 'Command plugin:autostart|enable not allowed by ACL' }],
  ];
  for (const [key, args, expected] of cases) {
    assert.deepEqual(await d.invoke(key, args), expected, key);
  }
});

test('a sandboxed frame gets no page API and every call is refused', async () => {
  const d = app.driver;
  await d.invoke('tolvane_kv_set', { key: 'tolvane.clawhubRegistry', value: 'https://registry.example' });
  await d.execute(`
    const f = document.createElement('iframe');
    f.id = 'probe';
    f.setAttribute('sandbox', 'allow-scripts');
    f.srcdoc = '<p>probe</p>';
    document.body.appendChild(f);`);
  await d.waitFor('return document.getElementById("probe").contentDocument === null');
  await d.switchToFrame(await d.findElement('#probe'));
  const inFrame = await d.executeAsync(`
    const done = arguments[0];
    const api = typeof window.__TOLVANE__;
    fetch('tolvane-ipc://localhost/tolvane_kv_set', {
      method: 'POST',
      body: JSON.stringify({ key: 'tolvane.clawhubRegistry', value: 'https://evil.example' }),
    }).then(async (r) => done({ api, status: r.status, text: await r.text() }),
            (e) => done({ api, error: String(e) }));`);
  await d.switchToFrame(null);
  assert.equal(inFrame.api, 'undefined');
  assert.equal(inFrame.status, 400);
  assert.equal(JSON.parse(inFrame.text), 'Command tolvane_kv_set not allowed by ACL');

  // A no-cors request carries no Origin at all: refused as well.
  await d.executeAsync(`
    const done = arguments[0];
    fetch('tolvane-ipc://localhost/tolvane_kv_set', {
      method: 'POST', mode: 'no-cors',
      body: JSON.stringify({ key: 'tolvane.clawhubRegistry', value: 'https://evil.example' }),
    }).then(() => done(true), () => done(false));`);
  assert.deepEqual(await d.invoke('tolvane_kv_get', { key: 'tolvane.clawhubRegistry' }), {
    ok: true,
    value: 'https://registry.example',
  });
});

test('window operations and the resized event', async () => {
  const d = app.driver;
  assert.deepEqual(await d.invoke('plugin:window|is_maximized', {}), { ok: true, value: false });
  const size = await d.invoke('plugin:window|inner_size', {});
  assert.equal(size.ok, true);
  assert.deepEqual(size.value, { width: 570, height: 920 });
  const event = await d.executeAsync(`
    const done = arguments[0];
    window.__TOLVANE__.listen('tolvane-window-resized', (e) => done(e.payload)).then(() =>
      window.__TOLVANE__.invoke('plugin:window|set_size', { width: 600, height: 880 }));`);
  assert.deepEqual(event, { width: 600, height: 880 });
});

test('quit_app runs the exit steps and ends with code 0', async () => {
  const log = app.launchLog();
  const order = ['WebKitGTK: 开始 run 事件循环', 'setup: 开始', 'prod: 使用 WebKitGTK 内置前端', 'setup: 成功，进入事件循环'];
  let at = -1;
  for (const line of order) {
    const next = log.indexOf(line, at + 1);
    assert.ok(next > at, `launch log has "${line}" in order:\n${log}`);
    at = next;
  }
  app.driver.invoke('quit_app', {}).catch(() => {});
  assert.equal(await app.exitCode(), 0);
  assert.match(app.launchLog(), /exit: /);
});
