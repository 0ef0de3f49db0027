// The built web UI in a plain browser (Debian's Chromium) against the real pinned gateway: the page
// connects on its own to the gateway (on a claimed port, which the test stores as the page's browser-mode
// gateway address) with its signed device identity, gets hello-ok and lists the sessions. Browser mode
// sends no token, so the gateway runs with auth mode "none".
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createHash, createPublicKey, verify } from 'node:crypto';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { CHROMIUM, launchBrowser, serveStatic, startOpenGateway, webDist } from './support/chat-page.mjs';
import { gatewaySkipReason } from './support/gateway-kit.mjs';

const skip = gatewaySkipReason() || (existsSync(CHROMIUM) ? false : `${CHROMIUM} is not installed`);

let dir;
let gateway;
let server;
let context;

before(async () => {
  if (skip) return;
  dir = mkdtempSync(join(tmpdir(), 'tolvane-web-connect-'));
  server = await serveStatic(webDist(join(dir, 'dist')));
  gateway = await startOpenGateway(dir);
  context = await launchBrowser(dir, gateway.url);
});

after(async () => {
  await context?.close();
  await new Promise((resolve) => (server ? server.close(resolve) : resolve()));
  await gateway?.stop();
  if (dir && process.env.TOLVANE_KEEP_E2E !== '1') rmSync(dir, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
});

test('the page connects with its device identity, gets hello-ok and lists sessions', { skip }, async () => {
  const page = context.pages()[0] ?? (await context.newPage());
  const sent = [];
  const received = [];
  page.on('websocket', (ws) => {
    if (!ws.url().startsWith(gateway.url)) return;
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
