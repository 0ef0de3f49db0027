// Loopback mode: the window shows the web UI copy served by the app's own
// static server on 127.0.0.1, or keeps the embedded UI when its port is taken.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { Driver, freePort } from './support/webdriver.mjs';
import { appBinary } from './support/app-session.mjs';
import { claimFixedPorts } from './support/ports.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const kDefaultPort = 34127;

async function startLoopbackApp(extraEnv) {
  const dir = mkdtempSync(join(tmpdir(), 'tolvane-e2e-loopback-'));
  const env = {
    ...process.env,
    HOME: join(dir, 'home'),
    XDG_DATA_HOME: join(dir, 'data'),
    XDG_CACHE_HOME: join(dir, 'cache'),
    TMPDIR: dir,
    XDG_RUNTIME_DIR: dir,
    TOLVANE_AUTOMATION: '1',
    TOLVANE_APP: appBinary,
    TOLVANE_EXIT_FILE: join(dir, 'exit-code'),
    TOLVANE_HTTP_LOOPBACK: 'True',
    ...extraEnv,
  };
  delete env.TOLVANE_STATIC_PORT;
  if (extraEnv.TOLVANE_STATIC_PORT) env.TOLVANE_STATIC_PORT = extraEnv.TOLVANE_STATIC_PORT;
  const driver = await Driver.start(env);
  await driver.newSession(join(here, 'support', 'app-wrapper.sh'), ['--automation']);
  return {
    driver,
    launchLog: () => readFileSync(join(dir, 'tolvane-launch.log'), 'utf8'),
    async close() {
      await driver.deleteSession();
      driver.stop();
    },
  };
}

function listenOn(port) {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once('error', reject);
    server.listen(port, '127.0.0.1', () => resolve(server));
  });
}

const pageState = `return { origin: location.origin, path: location.pathname,
  api: typeof window.__TOLVANE__ === 'object' }`;

test('the default port serves the web UI copy and its page may call commands', async (t) => {
  // Other test files may run an app on the default port meanwhile: wait for them, skip for a stranger.
  let release;
  try {
    release = await claimFixedPorts(kDefaultPort, 1, { timeoutMs: 180000 });
  } catch {
    t.skip(`port ${kDefaultPort} is taken on this machine`);
    return;
  }
  const app = await startLoopbackApp({});
  try {
    const d = app.driver;
    const origin = `http://127.0.0.1:${kDefaultPort}`;
    await d.waitFor(`return location.origin === '${origin}' && typeof window.__TOLVANE__ === 'object'`);
    assert.deepEqual(await d.execute(pageState), { origin, path: '/', api: true });
    assert.equal((await d.invoke('tolvane_kv_get', { key: 'tolvane.skillsInstallRoot' })).ok, true);

    // A client-side route and a path that climbs out both get the entry page with 404.
    const probe = await d.executeAsync(`
      const done = arguments[0];
      Promise.all(['/', '/settings/general', '/%2e%2e/%2e%2e/etc/passwd'].map((p) =>
        fetch(p).then(async (r) => [r.status, (await r.text()).includes('<div id="app"')])))
        .then(done, (e) => done(String(e)));`);
    assert.deepEqual(probe, [[200, true], [404, true], [404, true]]);

    const log = app.launchLog();
    for (const line of [
      'prod: TOLVANE_HTTP_LOOPBACK=1，',
      `static_server: 绑定 127.0.0.1:${kDefaultPort}`,
      `prod: main_window::navigate -> ${origin}/`,
      'prod: navigate 完成',
      'setup: 成功，进入事件循环',
    ]) {
      assert.ok(log.includes(line), `launch log has "${line}":\n${log}`);
    }
  } finally {
    await app.close();
    release();
  }
});

test('another port is served, but the permission set admits its page to nothing', async () => {
  const port = await freePort();
  const app = await startLoopbackApp({ TOLVANE_STATIC_PORT: String(port) });
  try {
    const d = app.driver;
    const origin = `http://127.0.0.1:${port}`;
    await d.waitFor(`return location.origin === '${origin}' && typeof window.__TOLVANE__ === 'object'`);
    assert.deepEqual(await d.invoke('tolvane_kv_get', { key: 'tolvane.skillsInstallRoot' }), {
      ok: false,
      error: 'Command tolvane_kv_get not allowed by ACL',
    });
  } finally {
    await app.close();
  }
});

test('a busy port keeps the embedded web UI', async () => {
  const port = await freePort();
  const holder = await listenOn(port);
  const app = await startLoopbackApp({ TOLVANE_STATIC_PORT: String(port) });
  try {
    const d = app.driver;
    await d.waitFor(`return typeof window.__TOLVANE__ === 'object'`);
    assert.deepEqual(await d.execute(pageState), { origin: 'tolvane://localhost', path: '/', api: true });
    assert.equal((await d.invoke('tolvane_kv_get', { key: 'tolvane.skillsInstallRoot' })).ok, true);
    const log = app.launchLog();
    assert.ok(log.includes(`启动本地静态服务失败: 端口 ${port} 已被占用`), log);
    assert.ok(log.includes('setup: 成功，进入事件循环'), log);
    assert.ok(!log.includes('prod: 使用 WebKitGTK 内置前端'), log);
  } finally {
    await app.close();
    holder.close();
  }
});
