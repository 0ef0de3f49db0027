// The default model inside the real app, against the pinned gateway the app itself starts: a
// provider with two models at the deterministic fake model server is written through the providers
// patch and the model settings, the session bar's picker lists both and the user picks the second;
// after a gateway restart a chat goes to the second model, and the restore of the newest backup
// brings the first back, which the picker shows once the page is reloaded. A screenshot of the
// picker lands in build/screenshots/.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { assistantTexts, sendThroughComposer, switchOff, switchOn, waitForLamp, writeLocalSettings } from './support/app-page.mjs';
import { startAppOnGatewayHome } from './support/app-gateway.mjs';
import { takeScreenshot } from './support/app-screenshot.mjs';
import { repoRoot } from './support/app-session.mjs';
import { waitFor } from './support/chat-page.mjs';
import { SHORT_REPLY, startFakeModel } from './support/fake-model.mjs';
import { gatewaySkipReason } from './support/gateway-kit.mjs';

const skip = gatewaySkipReason();
const screenshotDir = process.env.TOLVANE_SCREENSHOT_DIR ?? join(repoRoot, 'build', 'screenshots');
const PROVIDER = 'fake';
const FIRST_ID = 'fake-chat';
const SECOND_ID = 'fake-chat-second';
const FIRST = `${PROVIDER}/${FIRST_ID}`;
const SECOND = `${PROVIDER}/${SECOND_ID}`;
// A gateway start takes about 4 s here and the start command adds pauses of its own; the first
// turn of a provider from the agent's models.json took up to 50 s.
const START_TIMEOUT_MS = 100000;
const TURN_TIMEOUT_MS = 120000;

let model;
let session;
let home;
let app;

// In a providers patch the models are keyed by id.
function modelEntry(name) {
  return { name, input: ['text'], cost: { input: 0, output: 0, cacheRead: 0, cacheWrite: 0 }, contextWindow: 32000, maxTokens: 4096 };
}

before(async () => {
  if (skip) return;
  model = await startFakeModel();
  // The set-up check connects the page at once; it must not start a gateway before the test does.
  session = await startAppOnGatewayHome({ scriptTimeoutMs: START_TIMEOUT_MS + 10000, settings: { autoStartOpenClaw: false } });
  ({ home, app } = session);
});

after(async () => {
  await session?.stop();
  await model?.stop();
});

async function invokeOk(name, args) {
  const answer = await app.driver.invoke(name, args);
  assert.equal(answer.ok, true, `${name}: ${JSON.stringify(answer)}`);
  assert.equal(answer.value?.ok, true, `${name}: ${JSON.stringify(answer.value)}`);
  return answer.value;
}

function picker() {
  return app.driver.execute(`
    const select = document.querySelector('.model-select');
    return select && {
      value: select.value,
      disabled: select.disabled,
      options: [...select.options].filter((o) => !o.disabled).map((o) => o.value),
      error: document.querySelector('.session-bar-note--error')?.textContent.trim() ?? null,
    };`);
}

async function pickerShows(primary) {
  return waitFor(
    async () => `the picker on ${primary} with both models (shows ${JSON.stringify(await picker())})`,
    async () => {
      const seen = await picker();
      return seen && !seen.disabled && seen.value === primary && seen.options.join(' ') === `${FIRST} ${SECOND}` ? seen : null;
    },
    { timeoutMs: 30000 },
  );
}

// The first-run check may have started a connection with the settings of that moment; turning the
// switch off and on again connects with the ones just written.
async function connectPage() {
  await switchOff(app);
  await switchOn(app);
  await waitForLamp(app, 'ok', 30000);
  session.noteGatewayGroup();
}

const primaryOnDisk = () => home.config().agents?.defaults?.model?.primary;

test('the model picked in the session bar answers after a restart, and the restore brings the first back', { skip, timeout: 420000 }, async () => {
  const patched = await invokeOk('write_open_claw_providers_patch', {
    payload: {
      patch: {
        [PROVIDER]: {
          baseUrl: model.baseUrl,
          api: 'openai-completions',
          apiKey: 'fake-key',
          models: { [FIRST_ID]: modelEntry('Fake Chat'), [SECOND_ID]: modelEntry('Fake Chat Second') },
        },
      },
    },
  });
  assert.equal(patched.defaultAgentId, 'main');
  await invokeOk('write_open_claw_model_config', {
    payload: { model: { primary: FIRST }, models: { [FIRST]: {}, [SECOND]: {} } },
  });

  // The app starts the gateway; the page reads the picker after its handshake.
  await writeLocalSettings(app, { autoStartOpenClaw: true });
  assert.deepEqual(await app.driver.invoke('ensure_open_claw_gateway', { wsUrl: home.wsUrl }), { ok: true, value: { ok: true, started: true } });
  await session.waitForHandshake(START_TIMEOUT_MS);
  await writeLocalSettings(app, { url: home.wsUrl, token: home.token });
  await connectPage();
  await pickerShows(FIRST);
  mkdirSync(screenshotDir, { recursive: true });
  writeFileSync(join(screenshotDir, 'app-models-picker-en.png'), await takeScreenshot(app.driver));

  // A real click on the option, as the user picks it.
  await app.driver.click(`.model-select option[value="${SECOND}"]`);
  await pickerShows(SECOND);
  assert.equal(primaryOnDisk(), SECOND);

  // The gateway reads its model settings when it starts; the page connects again afterwards, as
  // the app's own restart does (restart, disconnect, connect).
  await invokeOk('restart_open_claw_gateway', {});
  await switchOff(app);
  await session.waitForHandshake(START_TIMEOUT_MS);
  await connectPage();

  const before = model.requests.length;
  await sendThroughComposer(app, 'hello');
  await waitFor(
    async () => `the fake reply (model got ${JSON.stringify(model.requests.slice(before))})`,
    async () => (await assistantTexts(app)).some((t) => t.includes(SHORT_REPLY)),
    { timeoutMs: TURN_TIMEOUT_MS },
  );
  const asked = model.requests.slice(before).filter((r) => r.userText.includes('hello'));
  assert.ok(asked.length > 0, JSON.stringify(model.requests.slice(before)));
  assert.deepEqual([...new Set(asked.map((r) => r.model))], [SECOND_ID]);

  // The newest backup is the file as it was before the pick.
  const restored = await invokeOk('restore_open_claw_config_to_latest_backup', {});
  assert.match(restored.backupUsed, /openclaw\.json\.tolvane-backup-.*\.json$/);
  assert.equal(primaryOnDisk(), FIRST);
  await app.driver.execute('window.__tolvaneBeforeReload = true; setTimeout(() => location.reload(), 0)');
  await app.driver.waitFor('return !window.__tolvaneBeforeReload && document.querySelector(".conn-switch") !== null', 30000);
  const shown = await pickerShows(FIRST);
  assert.equal(shown.error, null);
});
