// The real gateway the other end-to-end tests run against: pinned release, loopback only,
// admits the app's https origin once it is in allowedOrigins, and leaves nothing running.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { cliConnectRequest, connectCli, gatewaySkipReason, GATEWAY_VERSION, startGateway } from './support/gateway-kit.mjs';

// Opens a WebSocket with the given Origin and reports how the gateway answers a connect.
function connectWithOrigin(gw, origin) {
  return new Promise((resolve) => {
    const ws = new WebSocket(gw.url, { headers: { Origin: origin } });
    ws.onerror = () => {};
    ws.onmessage = (e) => {
      const frame = JSON.parse(String(e.data));
      if (frame.event === 'connect.challenge') {
        ws.send(JSON.stringify(cliConnectRequest('c1', gw.token)));
      } else if (frame.type === 'res') {
        resolve(frame.ok ? 'hello' : frame.error?.details?.code ?? frame.error?.code);
        ws.close();
      }
    };
    ws.onclose = (e) => resolve(`closed ${e.code}`);
  });
}

test('the pinned gateway runs on loopback and is gone after stop', { skip: gatewaySkipReason() }, async () => {
  const gw = await startGateway({
    config: { gateway: { controlUi: { allowedOrigins: ['https://tolvane.localhost'] } } },
  });
  try {
    const client = await connectCli(gw);
    assert.equal(client.hello.type, 'hello-ok');
    assert.equal(client.hello.protocol, 3);
    assert.equal(client.hello.server.version, GATEWAY_VERSION);
    client.close();

    assert.equal(await connectWithOrigin(gw, 'https://tolvane.localhost'), 'hello');
    assert.equal(await connectWithOrigin(gw, 'https://elsewhere.example'), 'CONTROL_UI_ORIGIN_NOT_ALLOWED');

    const wrong = { ...gw, token: 'not-the-token' };
    await assert.rejects(connectCli(wrong));
  } finally {
    await gw.stop();
  }
  // Nothing of its process group is left.
  assert.equal(spawnSync('pgrep', ['-g', String(gw.pid)], { encoding: 'utf8' }).stdout.trim(), '');
});
