// The local settings dialog inside the real app, with the real native writers: a provider added by
// hand on the providers tab becomes primary while none is set; the OpenAI card, pointed at the
// deterministic fake model server, is applied as primary; both land in openclaw.json and the agent's
// models.json. Closing the dialog restarts the gateway so it reads them, and the first message gets
// the fake model's reply. Screenshots of the tabs land in build/screenshots/.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { assistantTexts, clickButton, sendThroughComposer, switchOn, useLocale, waitForLamp, writeLocalSettings } from './support/app-page.mjs';
import { killGroup, listeningGroup, portAnswers, prepareGatewayHome, setScriptTimeout } from './support/app-gateway.mjs';
import { takeScreenshot } from './support/app-screenshot.mjs';
import { repoRoot, startApp } from './support/app-session.mjs';
import { waitFor } from './support/chat-page.mjs';
import { MODEL_ID, SHORT_REPLY, startFakeModel } from './support/fake-model.mjs';
import { connectCli, gatewaySkipReason } from './support/gateway-kit.mjs';

const skip = gatewaySkipReason();
const screenshotDir = process.env.TOLVANE_SCREENSHOT_DIR ?? join(repoRoot, 'build', 'screenshots');
// A gateway start takes about 4 s here; the first turn of a provider from models.json took up to 50 s.
const START_TIMEOUT_MS = 100000;
const TURN_TIMEOUT_MS = 120000;

let model;
let home;
let app;
const groups = [];

before(async () => {
  if (skip) return;
  model = await startFakeModel();
  home = await prepareGatewayHome();
  // No price look-ups, and no models.mode "replace", which would hide the providers in models.json.
  const config = home.config();
  config.models = { pricing: { enabled: false } };
  writeFileSync(home.configPath, JSON.stringify(config, null, 2) + '\n', { mode: 0o600 });
  app = await startApp({ dir: home.dir, home: home.home, env: home.appEnv });
  await setScriptTimeout(app.driver, START_TIMEOUT_MS + 10000);
  await app.driver.waitFor('return document.querySelector(".conn-led") !== null');
  await useLocale(app, 'en');
  await writeLocalSettings(app, { url: home.wsUrl, token: home.token, stopManagedGatewayOnQuit: true });
});

after(async () => {
  if (app) {
    app.driver.invoke('quit_app', {}).catch(() => {});
    await app.exitCode(15000);
    await app.close();
  }
  for (const group of groups) killGroup(group);
  await model?.stop();
  if (home && process.env.TOLVANE_KEEP_E2E !== '1') rmSync(home.dir, { recursive: true, force: true, maxRetries: 5 });
});

const agentModels = () => JSON.parse(readFileSync(join(home.openclawDir, 'agents', 'main', 'agent', 'models.json'), 'utf8'));
const primaryOnDisk = () => home.config().agents?.defaults?.model?.primary;

// Sets a field's value as a paste would, so the page's form binding sees it.
function fill(css, value) {
  return app.driver.execute(
    `const field = document.querySelector(arguments[0]);
     field.value = arguments[1];
     field.dispatchEvent(new Event('input', { bubbles: true }));`,
    [css, value],
  );
}

function dialogText() {
  return app.driver.execute('return document.querySelector("[role=dialog]")?.textContent ?? ""');
}

async function waitForStatus(text) {
  await waitFor(
    async () => `the status "${text}" (dialog shows ${JSON.stringify(await dialogText())})`,
    async () => (await app.driver.execute('return [...document.querySelectorAll("[role=status]")].map((e) => e.textContent).join(" ")')).includes(text),
    { timeoutMs: 30000 },
  );
}

async function screenshot(name) {
  mkdirSync(screenshotDir, { recursive: true });
  writeFileSync(join(screenshotDir, name), await takeScreenshot(app.driver));
}

test('providers set up in the dialog reach the files and, after the closing restart, the chat', { skip, timeout: 420000 }, async () => {
  await clickButton(app, 'More Settings');
  await app.driver.waitFor('return document.querySelector("[role=dialog][aria-label=\'Local Settings\']") !== null');
  await screenshot('settings-ai-en.png');

  // The providers tab: a provider typed in by hand, with no primary model configured yet.
  await clickButton(app, 'Advanced ···');
  await clickButton(app, '+ New');
  await fill('input[placeholder="e.g. minimax"]', 'fake');
  await fill('input[placeholder="https://…"]', model.baseUrl);
  await app.driver.type('input[placeholder="Paste API key"]', 'fake-key');
  await app.driver.type('input[placeholder="e.g. MiniMax-M2.7"]', MODEL_ID);
  await clickButton(app, 'Save');
  await waitForStatus('"fake" saved.');
  await screenshot('settings-providers-en.png');
  assert.equal(primaryOnDisk(), `fake/${MODEL_ID}`);
  assert.equal(agentModels().providers.fake.baseUrl, model.baseUrl);

  // The card screen: the OpenAI card pointed at the fake server and applied as primary.
  await clickButton(app, '② AI Config');
  await app.driver.click('[data-provider="openai"]');
  await app.driver.type('.editor input[autocomplete="off"]', 'sk-openai-fake');
  await fill('.editor input[placeholder="https://..."]', model.baseUrl);
  await clickButton(app, 'Edit');
  await fill('.editor textarea', MODEL_ID);
  await clickButton(app, 'Apply as primary');
  await waitForStatus('✓ Saved and set OpenAI as primary model');
  assert.equal(primaryOnDisk(), `openai/${MODEL_ID}`);
  const openai = agentModels().providers.openai;
  assert.equal(openai.baseUrl, model.baseUrl);
  assert.equal(openai.api, 'openai-completions');
  assert.ok(!JSON.stringify(home.config()).includes('sk-openai-fake'), 'the key is not in openclaw.json in the clear');
  assert.deepEqual(Object.keys(home.config().agents.defaults.models).sort(), [`fake/${MODEL_ID}`, `openai/${MODEL_ID}`]);
  await screenshot('settings-ai-applied-en.png');

  // Closing restarts (here: starts) the gateway, which then reads both files.
  await app.driver.click('[role=dialog] .settings-head .close');
  await waitFor('the gateway listening', () => portAnswers(home.port), { timeoutMs: START_TIMEOUT_MS, intervalMs: 250 });
  const group = listeningGroup(home.port, app.driver.proc.pid);
  if (group) groups.push(group);
  // Until its start-up helpers are up the gateway refuses a handshake, after which the page would stay
  // disconnected; so the page connects once a command-line handshake goes through.
  await waitFor('a handshake with the gateway', async () => {
    try {
      (await connectCli({ url: home.wsUrl, token: home.token })).close();
      return true;
    } catch {
      return false;
    }
  }, { timeoutMs: START_TIMEOUT_MS, intervalMs: 250 });

  await switchOn(app);
  await waitForLamp(app, 'ok', START_TIMEOUT_MS);
  const before = model.requests.length;
  await sendThroughComposer(app, 'hello');
  await waitFor(
    async () => `the fake reply (model got ${JSON.stringify(model.requests.slice(before))})`,
    async () => (await assistantTexts(app)).some((t) => t.includes(SHORT_REPLY)),
    { timeoutMs: TURN_TIMEOUT_MS },
  );
  const asked = model.requests.slice(before).filter((r) => r.userText.includes('hello'));
  assert.ok(asked.length > 0);
  assert.deepEqual([...new Set(asked.map((r) => r.model))], [MODEL_ID]);
});
