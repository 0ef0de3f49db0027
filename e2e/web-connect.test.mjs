// The built web UI in a plain browser (Debian's Chromium) against the real pinned gateway: the page
// connects on its own to ws://127.0.0.1:18789 with its signed device identity, gets hello-ok and lists
// the sessions. Browser mode sends no token, so the gateway runs with auth mode "none".
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { createHash, createPublicKey, verify } from 'node:crypto';
import { existsSync, mkdirSync, mkdtempSync, openSync, closeSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { createServer as createHttpServer } from 'node:http';
import { createServer as createNetServer } from 'node:net';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { extname, join, normalize, sep } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { gatewayEntry, gatewaySkipReason, nodeBinDir, nodeBinary, repoRoot } from './support/gateway-kit.mjs';

const GATEWAY_PORT = 18789;
const CHROMIUM = '/usr/bin/chromium';
const webDir = join(repoRoot, 'web');
const { chromium } = createRequire(join(webDir, 'package.json'))('playwright-core');

function canListen(port) {
  return new Promise((resolve) => {
    const srv = createNetServer();
    srv.once('error', () => resolve(false));
    srv.listen(port, '127.0.0.1', () => srv.close(() => resolve(true)));
  });
}

// The gateway also opens helper listeners just above its own port.
async function defaultPortsFree() {
  for (const port of [GATEWAY_PORT, GATEWAY_PORT + 1, GATEWAY_PORT + 2]) if (!(await canListen(port))) return false;
  return true;
}

const skip = gatewaySkipReason() || (existsSync(CHROMIUM) ? false : `${CHROMIUM} is not installed`) ||
  ((await defaultPortsFree()) ? false : `port ${GATEWAY_PORT} (or the two above it) is in use`);

const CONTENT_TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.json': 'application/json',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.woff2': 'font/woff2',
  '.ico': 'image/x-icon',
};

// The built files, and index.html for every other path (the router's history mode).
function serveStatic(root) {
  const server = createHttpServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url ?? '/', 'http://x').pathname);
    let file = normalize(join(root, path));
    if (!file.startsWith(root + sep) || !existsSync(file) || statSync(file).isDirectory()) file = join(root, 'index.html');
    res.writeHead(200, { 'Content-Type': CONTENT_TYPES[extname(file)] ?? 'application/octet-stream' });
    res.end(readFileSync(file));
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

// The pinned gateway with auth "none" on the default port; ready once it says so.
async function startOpenGateway(dir) {
  const home = join(dir, 'home');
  const openclawDir = join(home, '.openclaw');
  mkdirSync(openclawDir, { recursive: true });
  mkdirSync(join(dir, 'tmp'), { recursive: true });
  const config = {
    gateway: { port: GATEWAY_PORT, auth: { mode: 'none' } },
    logging: { file: join(dir, 'gateway-file.log') },
    update: { checkOnStart: false },
    agents: { defaults: { heartbeat: { every: '0m' } } },
  };
  writeFileSync(join(openclawDir, 'openclaw.json'), JSON.stringify(config, null, 2) + '\n', { mode: 0o600 });
  const env = {};
  for (const [k, v] of Object.entries(process.env)) if (!k.startsWith('OPENCLAW_')) env[k] = v;
  Object.assign(env, {
    HOME: home,
    TMPDIR: join(dir, 'tmp'),
    PATH: `${nodeBinDir}:${process.env.PATH ?? '/usr/bin:/bin'}`,
    OPENCLAW_DISABLE_BONJOUR: '1',
    OPENCLAW_NO_AUTO_UPDATE: '1',
    DO_NOT_TRACK: '1',
  });
  const stdoutFile = join(dir, 'gateway.out.log');
  const out = openSync(stdoutFile, 'a');
  const err = openSync(join(dir, 'gateway.err.log'), 'a');
  const args = [gatewayEntry, 'gateway', 'run', '--port', String(GATEWAY_PORT), '--bind', 'loopback', '--allow-unconfigured', '--auth', 'none'];
  const proc = spawn(nodeBinary, args, { cwd: dir, env, detached: true, stdio: ['ignore', out, err] });
  closeSync(out);
  closeSync(err);
  let exited = false;
  const exitedPromise = new Promise((resolve) => proc.once('exit', () => resolve((exited = true))));
  const stop = async () => {
    try {
      process.kill(-proc.pid, 'SIGTERM');
    } catch {}
    if (!(await Promise.race([exitedPromise, sleep(10000).then(() => false)]))) {
      try {
        process.kill(-proc.pid, 'SIGKILL');
      } catch {}
      await exitedPromise;
    }
  };
  const deadline = Date.now() + 60000;
  const said = () => readFileSync(stdoutFile, 'utf8').replace(/\x1b\[[0-9;]*m/g, '');
  while (!/\[gateway\] ready$/m.test(said())) {
    if (exited || Date.now() > deadline) {
      await stop();
      throw new Error(`gateway did not get ready:\n${readFileSync(join(dir, 'gateway.err.log'), 'utf8').slice(-2000)}`);
    }
    await sleep(200);
  }
  return { stop };
}

let dir;
let gateway;
let server;
let context;

before(async () => {
  if (skip) return;
  dir = mkdtempSync(join(tmpdir(), 'tolvane-web-connect-'));
  execFileSync(nodeBinary, [join(webDir, 'node_modules', 'vite', 'bin', 'vite.js'), 'build', '--outDir', join(dir, 'dist'), '--emptyOutDir', '--logLevel', 'warn'], {
    cwd: webDir,
    env: { ...process.env, PATH: `${nodeBinDir}:${process.env.PATH}` },
    stdio: ['ignore', 'ignore', 'inherit'],
  });
  server = await serveStatic(join(dir, 'dist'));
  gateway = await startOpenGateway(dir);
  context = await chromium.launchPersistentContext(join(dir, 'profile'), {
    executablePath: CHROMIUM,
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run'],
  });
});

after(async () => {
  await context?.close();
  await new Promise((resolve) => (server ? server.close(resolve) : resolve()));
  await gateway?.stop();
  if (dir && process.env.TOLVANE_KEEP_E2E !== '1') rmSync(dir, { recursive: true, force: true });
});

test('the page connects with its device identity, gets hello-ok and lists sessions', { skip }, async () => {
  const page = context.pages()[0] ?? (await context.newPage());
  const sent = [];
  const received = [];
  page.on('websocket', (ws) => {
    if (!ws.url().startsWith(`ws://127.0.0.1:${GATEWAY_PORT}`)) return;
    ws.on('framesent', ({ payload }) => sent.push(JSON.parse(String(payload))));
    ws.on('framereceived', ({ payload }) => received.push(JSON.parse(String(payload))));
  });
  const pageErrors = [];
  page.on('pageerror', (error) => pageErrors.push(error.message));

  await page.goto(`http://127.0.0.1:${server.address().port}/`);

  const answerTo = (method) => {
    const request = sent.find((frame) => frame.type === 'req' && frame.method === method);
    return request && received.find((frame) => frame.type === 'res' && frame.id === request.id);
  };
  const deadline = Date.now() + 30000;
  while (!answerTo('sessions.list') && Date.now() < deadline) await sleep(100);

  const connect = sent.find((frame) => frame.method === 'connect');
  assert.ok(connect, `no connect was sent (page errors: ${pageErrors.join('; ')})`);
  const hello = answerTo('connect');
  assert.equal(hello?.ok, true, JSON.stringify(hello?.error));
  assert.equal(hello.payload.type, 'hello-ok');
  assert.equal(hello.payload.protocol, 3);

  // The identity the page created and kept, and the signature the gateway accepted.
  const { client, device, auth } = connect.params;
  assert.deepEqual([client.id, client.mode, client.deviceFamily], ['openclaw-control-ui', 'webchat', 'desktop']);
  assert.equal(auth, undefined);
  const stored = JSON.parse(await page.evaluate(() => localStorage.getItem('tolvane-device-identity-v1')));
  assert.equal(stored.deviceId, device.id);
  assert.equal(device.id, createHash('sha256').update(Buffer.from(device.publicKey, 'base64url')).digest('hex'));
  const challenge = received.find((frame) => frame.event === 'connect.challenge');
  assert.equal(device.nonce, challenge.payload.nonce);
  const scopes = 'operator.admin,operator.approvals,operator.pairing,operator.read,operator.write';
  const text = `v3|${device.id}|openclaw-control-ui|webchat|operator|${scopes}|${device.signedAt}||${device.nonce}|${client.platform}|desktop`;
  const key = createPublicKey({ key: { kty: 'OKP', crv: 'Ed25519', x: device.publicKey }, format: 'jwk' });
  assert.ok(verify(null, Buffer.from(text), key, Buffer.from(device.signature, 'base64url')), 'signature of the v3 text');

  const list = answerTo('sessions.list');
  assert.equal(list?.ok, true, JSON.stringify(list?.error));
  assert.ok(Array.isArray(list.payload.sessions));
  assert.deepEqual(sent.find((frame) => frame.method === 'sessions.list').params, { includeGlobal: true, includeUnknown: true });
  // The title lamp shows the connection.
  await page.waitForSelector('.conn-led.conn-led--ok', { state: 'attached', timeout: 15000 });
  assert.deepEqual(pageErrors, []);
});
