// The pinned gateway inside the real app: started on demand through executable discovery, reached
// from the page through the native tunnel, stopped and restarted, and gone once the app quits
// when the local settings ask for that. Processes are told apart by process group and start
// time; nothing is ended by name.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { startApp } from './support/app-session.mjs';
import { cliConnectRequest, gatewayDir, gatewaySkipReason } from './support/gateway-kit.mjs';
import {
  groupSurvivors,
  killGroup,
  listeningGroup,
  portAnswers,
  prepareGatewayHome,
  setScriptTimeout,
  waitUntil,
} from './support/app-gateway.mjs';

const skip = gatewaySkipReason();
const TUNNEL_EVENT = 'tolvane-gateway-tunnel';
const NOT_CONNECTED = { ok: false, error: '网关隧道未连接' };
// A gateway start takes about 4 s here, the command adds about 3.5 s of its own pauses.
const START_TIMEOUT_MS = 100000;
// No test may hang the suite, whatever the app or the gateway does.
const TEST_LIMIT = { timeout: 240000 };

let gw;
let app;
const groups = [];

function keep() {
  return process.env.TOLVANE_KEEP_E2E === '1';
}

async function launch() {
  const prepared = await prepareGatewayHome();
  let session;
  try {
    session = await startApp({ dir: prepared.dir, home: prepared.home, env: prepared.appEnv });
    await setScriptTimeout(session.driver, START_TIMEOUT_MS + 10000);
  } catch (err) {
    await session?.close();
    if (!keep()) rmSync(prepared.dir, { recursive: true, force: true, maxRetries: 5 });
    throw err;
  }
  return { prepared, session };
}

function appRoot(session) {
  return session.driver.proc.pid;
}

// The group of the gateway listening on `port`, found among the processes below the app's driver.
async function gatewayGroupOf(session, port) {
  const group = await waitUntil(() => listeningGroup(port, appRoot(session)), {
    timeoutMs: 10000,
    what: `a process of the app listening on ${port}`,
  });
  groups.push(group);
  return group;
}

async function assertGroupEnds(group, what) {
  await waitUntil(() => groupSurvivors(group).length === 0, { timeoutMs: 15000, what }).catch(() => {
    const left = groupSurvivors(group).map((p) => `${p.pid}(${p.state})`);
    assert.fail(`${what}: left running ${left.join(', ')}`);
  });
}

// Opens the tunnel from the page the way the web UI does (listen first) and waits, bounded,
// for the open's answer and the first text frame. Every event is kept in window.__tunnelEvents.
const openTunnelScript = `
  const [event, wsUrl, token, timeoutMs, done] = arguments;
  const api = window.__TOLVANE__;
  const events = (window.__tunnelEvents = []);
  let opened;
  let finished = false;
  const finish = (value) => {
    if (finished) return;
    finished = true;
    clearTimeout(timer);
    done(value);
  };
  const timer = setTimeout(() => finish({ timeout: true, opened, events }), timeoutMs);
  const check = () => {
    if (opened && events.some((p) => p.kind === 'text')) finish({ opened, events });
  };
  api.listen(event, (e) => {
    events.push(e.payload);
    check();
  })
    .then((unlisten) => {
      window.__tunnelUnlisten = unlisten;
      return api.invoke('gateway_tunnel_open', { wsUrl, token });
    })
    .then((value) => {
      opened = { value };
      check();
    }, (error) => finish({ error: String(error), events }));`;

// Sends one request through the tunnel and waits, bounded, for the answer with its id.
const requestScript = `
  const [text, id, timeoutMs, done] = arguments;
  const events = window.__tunnelEvents;
  const from = events.length;
  const timer = setTimeout(() => done({ timeout: true, events: events.slice(from) }), timeoutMs);
  const poll = () => {
    for (const p of events.slice(from)) {
      if (p.kind !== 'text') continue;
      const frame = JSON.parse(p.data);
      if (frame.type === 'res' && frame.id === id) {
        clearTimeout(timer);
        return done({ frame });
      }
    }
    setTimeout(poll, 20);
  };
  window.__TOLVANE__.invoke('gateway_tunnel_send', { text }).then(
    (value) => (value === null ? poll() : done({ sent: value })),
    (error) => done({ error: String(error) }));`;

before(async () => {
  if (skip) return;
  ({ prepared: gw, session: app } = await launch());
}, { timeout: 60000 });

after(async () => {
  await app?.close();
  for (const group of groups) killGroup(group);
  if (gw && !keep()) rmSync(gw.dir, { recursive: true, force: true, maxRetries: 5 });
});

test('start on demand finds the installed gateway and answers once its port is up', TEST_LIMIT, async (t) => {
  if (skip) return t.skip(skip);
  const d = app.driver;

  const status = await d.invoke('get_open_claw_setup_status', {});
  assert.equal(status.ok, true);
  assert.equal(status.value.openclawDirExists, true);
  assert.equal(status.value.openclawConfigState, 'ok');
  assert.equal(status.value.openclawCli.ok, true, JSON.stringify(status.value.openclawCli));
  assert.ok(status.value.openclawCli.path.startsWith(gatewayDir), status.value.openclawCli.path);

  assert.equal(await portAnswers(gw.port), false, 'nothing listens before the start');
  const started = await d.invoke('ensure_open_claw_gateway', { wsUrl: gw.wsUrl });
  assert.deepEqual(started, { ok: true, value: { ok: true, started: true } });
  assert.equal(await portAnswers(gw.port), true);

  const group = await gatewayGroupOf(app, gw.port);
  assert.equal(group.listener.pgrp, group.listener.pid, 'the gateway leads a process group of its own');
  assert.ok(existsSync(join(gw.openclawDir, 'logs', 'tolvane-gateway.log')));
  assert.ok(
    gw.config().gateway.controlUi.allowedOrigins.includes('https://tolvane.localhost'),
    'the start merged the app origins into openclaw.json',
  );

  // The port answers now: a second call starts nothing.
  assert.deepEqual(await d.invoke('ensure_open_claw_gateway', { wsUrl: gw.wsUrl }), {
    ok: true,
    value: { ok: true, started: false },
  });
  assert.deepEqual(
    listeningGroup(gw.port, appRoot(app))?.pgid,
    group.pgid,
    'the same gateway still listens',
  );
});

test('the tunnel hands the page the gateway challenge and carries a request back', TEST_LIMIT, async (t) => {
  if (skip) return t.skip(skip);
  const d = app.driver;

  // The page connects with the token the local settings give it, read from openclaw.json.
  const local = await d.invoke('read_gateway_local_config', {});
  assert.equal(local.value.token, gw.token);

  const opened = await d.executeAsync(openTunnelScript, [TUNNEL_EVENT, gw.wsUrl, local.value.token, 20000]);
  assert.deepEqual(opened.opened, { value: null }, JSON.stringify(opened));
  const first = opened.events[0];
  assert.equal(first.kind, 'text');
  const challenge = JSON.parse(first.data);
  assert.equal(challenge.type, 'event');
  assert.equal(challenge.event, 'connect.challenge');
  assert.equal(typeof challenge.payload.nonce, 'string');

  const request = cliConnectRequest('tunnel-1', gw.token);
  const answered = await d.executeAsync(requestScript, [JSON.stringify(request), request.id, 20000]);
  assert.ok(answered.frame, JSON.stringify(answered));
  assert.equal(answered.frame.ok, true, JSON.stringify(answered.frame.error));
  assert.equal(answered.frame.payload.type, 'hello-ok');
  assert.equal(answered.frame.payload.protocol, 3);

  assert.deepEqual(await d.invoke('gateway_tunnel_close', {}), { ok: true, value: null });
  assert.deepEqual(await d.invoke('gateway_tunnel_send', { text: '{}' }), NOT_CONNECTED);
});

test('stop ends the gateway group, restart brings up a new one', TEST_LIMIT, async (t) => {
  if (skip) return t.skip(skip);
  const d = app.driver;
  const before = listeningGroup(gw.port, appRoot(app));
  assert.ok(before, 'a gateway of the app listens');
  const opened = await d.executeAsync(openTunnelScript, [TUNNEL_EVENT, gw.wsUrl, gw.token, 20000]);
  assert.deepEqual(opened.opened, { value: null }, JSON.stringify(opened));

  // The page's own reconnect would start the gateway again on demand and open a tunnel of its own
  // while this one's close is counted.
  const noAutoStart = { data: { autoStartOpenClaw: false } };
  assert.deepEqual(await d.invoke('write_gateway_local_config', noAutoStart), { ok: true, value: { ok: true } });
  assert.deepEqual(await d.invoke('stop_open_claw_gateway', {}), { ok: true, value: { ok: true } });
  await assertGroupEnds(before, 'the stopped gateway group to end');
  assert.equal(await portAnswers(gw.port), false);

  // The tunnel to the stopped gateway ends with exactly one close event, its last; the pinned
  // gateway drops its connections without a close frame when it stops.
  const events = await waitUntil(
    async () => {
      const seen = await d.execute('return window.__tunnelEvents');
      return seen.some((p) => p.kind === 'close') && seen;
    },
    { timeoutMs: 5000, what: 'the tunnel close event' },
  );
  const closes = events.filter((p) => p.kind === 'close');
  assert.equal(closes.length, 1, JSON.stringify(closes));
  assert.deepEqual(events.at(-1), { kind: 'close', code: 1005, reason: '' });
  assert.deepEqual(await d.invoke('gateway_tunnel_send', { text: '{}' }), NOT_CONNECTED);
  const autoStart = { data: { autoStartOpenClaw: true } };
  assert.deepEqual(await d.invoke('write_gateway_local_config', autoStart), { ok: true, value: { ok: true } });

  assert.deepEqual(await d.invoke('restart_open_claw_gateway', {}), { ok: true, value: { ok: true } });
  await waitUntil(() => portAnswers(gw.port), { timeoutMs: 60000, what: 'the restarted gateway port' });
  const after = await gatewayGroupOf(app, gw.port);
  assert.notEqual(after.pgid, before.pgid);
  assert.equal(after.listener.pgrp, after.listener.pid);
});

test('with stopManagedGatewayOnQuit the gateway goes when the app quits', TEST_LIMIT, async (t) => {
  if (skip) return t.skip(skip);
  const d = app.driver;
  const group = listeningGroup(gw.port, appRoot(app));
  assert.ok(group, 'a gateway of the app listens');
  assert.deepEqual(await d.invoke('write_gateway_local_config', { data: { stopManagedGatewayOnQuit: true } }), {
    ok: true,
    value: { ok: true },
  });
  d.invoke('quit_app', {}).catch(() => {});
  assert.equal(await app.exitCode(15000), 0);
  await assertGroupEnds(group, 'the gateway group to end with the app');
  assert.equal(await portAnswers(gw.port), false);
});

test('without that setting the gateway the app started outlives it', TEST_LIMIT, async (t) => {
  if (skip) return t.skip(skip);
  const { prepared, session } = await launch();
  let group;
  try {
    const started = await session.driver.invoke('ensure_open_claw_gateway', { wsUrl: prepared.wsUrl });
    assert.deepEqual(started, { ok: true, value: { ok: true, started: true } });
    group = await gatewayGroupOf(session, prepared.port);
    session.driver.invoke('quit_app', {}).catch(() => {});
    assert.equal(await session.exitCode(15000), 0);
    assert.ok(groupSurvivors(group).some((p) => p.pid === group.listener.pid), 'the gateway still runs');
    assert.equal(await portAnswers(prepared.port), true);
  } finally {
    await session.close();
    killGroup(group);
    if (!keep()) rmSync(prepared.dir, { recursive: true, force: true, maxRetries: 5 });
  }
});
