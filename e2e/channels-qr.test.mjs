// The WeChat QR login as the channel panel drives it, in the real app with the pinned gateway tool
// on PATH: the page listens to the channel events, starts the flow, and gets the tool's own error
// line and exactly one end event for its flow (the pinned tool ships no WeChat plugin, so the login
// ends with exit code 1 before any QR code).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setScriptTimeout } from './support/app-gateway.mjs';
import { startApp } from './support/app-session.mjs';
import { waitFor } from './support/chat-page.mjs';
import { QUIET_TOOL_ENV } from './support/tool-app.mjs';
import { freeGatewayPort, gatewayDir, gatewaySkipReason, nodeBinDir } from './support/gateway-kit.mjs';

const skip = gatewaySkipReason();
const FLOW_ID = 'wechat-e2e-1';

let app;
let dir;

before(async () => {
  if (skip) return;
  dir = mkdtempSync(join(tmpdir(), 'tolvane-e2e-channels-'));
  app = await startApp({
    dir,
    env: {
      PATH: `${join(gatewayDir, 'node_modules', '.bin')}:${nodeBinDir}:/usr/bin:/bin`,
      ...QUIET_TOOL_ENV,
    },
  });
  await setScriptTimeout(app.driver, 120000);
});

after(async () => {
  await app?.close();
  if (dir && process.env.TOLVANE_KEEP_E2E !== '1') rmSync(dir, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
});

test('a WeChat QR login relays the tool\'s error line and ends once for its flow', { skip, timeout: 180000 }, async () => {
  await app.driver.executeAsync(`
    const done = arguments[arguments.length - 1];
    window.__channelEvents = [];
    Promise.all(['channel:line', 'channel:qr', 'channel:done'].map((event) =>
      window.__TOLVANE__.listen(event, (e) => window.__channelEvents.push({ event, payload: e.payload }))))
      .then(() => done());`);
  // No gateway listens there: the tool fails before it would connect.
  const port = await freeGatewayPort();
  const answer = await app.driver.invoke('start_channel_qr_flow', { channel: 'wechat', gatewayUrl: `http://127.0.0.1:${port}`, flowId: FLOW_ID });
  assert.deepEqual(answer, { ok: true, value: { ok: false, exitCode: 1 } });

  await waitFor('the end of the flow', async () => {
    const seen = await app.driver.execute('return window.__channelEvents');
    return seen.some((e) => e.event === 'channel:done');
  }, { timeoutMs: 30000 });
  // A second end event, were there one, would have arrived by this later look.
  await new Promise((resolve) => setTimeout(resolve, 500));
  const all = await app.driver.execute('return window.__channelEvents');
  const done = all.filter((e) => e.event === 'channel:done');
  assert.deepEqual(done.map((e) => e.payload), [{ flowId: FLOW_ID, ok: false, exitCode: 1 }]);
  const errors = all.filter((e) => e.event === 'channel:line' && e.payload.stream === 'stderr');
  assert.ok(errors.length > 0, JSON.stringify(all));
  assert.ok(errors.every((e) => e.payload.flowId === FLOW_ID));
  assert.ok(errors.some((e) => /openclaw-weixin/.test(e.payload.line)), JSON.stringify(errors));
  assert.equal(all.filter((e) => e.event === 'channel:qr').length, 0);
});
