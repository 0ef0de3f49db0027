// The local settings dialog inside the real app, with the real native writers: a provider added by
// hand on the providers tab becomes primary while none is set; the OpenAI card, pointed at the
// deterministic fake model server, is applied as primary; both land in openclaw.json and the agent's
// models.json. Closing the dialog restarts the gateway so it reads them, and the first message gets
// the fake model's reply. Screenshots of the tabs land in build/screenshots/.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { assistantTexts, clickButton, sendThroughComposer, switchOn, useLocale, waitForLamp } from './support/app-page.mjs';
import { portAnswers, startAppOnGatewayHome } from './support/app-gateway.mjs';
import { takeScreenshot } from './support/app-screenshot.mjs';
import { repoRoot } from './support/app-session.mjs';
import { waitFor } from './support/chat-page.mjs';
import { MODEL_ID, SHORT_REPLY, startFakeModel } from './support/fake-model.mjs';
import { gatewaySkipReason } from './support/gateway-kit.mjs';

const skip = gatewaySkipReason();
const screenshotDir = process.env.TOLVANE_SCREENSHOT_DIR ?? join(repoRoot, 'build', 'screenshots');
// A gateway start takes about 4 s here; the first turn of a provider from models.json took up to 50 s.
const START_TIMEOUT_MS = 100000;
const TURN_TIMEOUT_MS = 120000;

let model;
let session;
let home;
let app;

before(async () => {
  if (skip) return;
  model = await startFakeModel();
  // A user who put the model off: the frame's banner is the way into the dialog.
  session = await startAppOnGatewayHome({ scriptTimeoutMs: START_TIMEOUT_MS + 10000, settings: { stopManagedGatewayOnQuit: true } });
  ({ home, app } = session);
});

after(async () => {
  await session?.stop();
  await model?.stop();
});

const agentModels = () => JSON.parse(readFileSync(join(home.openclawDir, 'agents', 'main', 'agent', 'models.json'), 'utf8'));
const primaryOnDisk = () => home.config().agents?.defaults?.model?.primary;

// Clicks the dialog's button named `text` (the frame behind it has buttons of the same names).
async function clickInDialog(text) {
  await app.driver.waitFor(
    `return [...document.querySelectorAll('[role=dialog] button')].some((b) => b.textContent.trim() === ${JSON.stringify(text)} && !b.disabled)`,
  );
  await app.driver.execute(
    `[...document.querySelectorAll('[role=dialog] button')].find((b) => b.textContent.trim() === arguments[0]).click()`,
    [text],
  );
}

function shown(css) {
  return app.driver.waitFor(`return document.querySelector(${JSON.stringify(css)}) !== null`);
}

// Sets a field's value as a paste would, so the page's form binding sees it.
async function fill(css, value) {
  await shown(css);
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

// Each tab in both languages, for a check by eye; the side bar's buttons are gateway, AI and advanced
// (which goes to providers, then to model).
async function screenshotEveryTab() {
  const tabButton = (n) => app.driver.execute(`document.querySelector('.settings-tabs button:nth-of-type(${n})').click()`);
  for (const language of ['zh', 'en']) {
    await useLocale(app, language);
    for (const [n, name] of [[1, 'gateway'], [2, 'ai'], [3, 'providers'], [3, 'model']]) {
      await tabButton(n);
      await app.driver.waitFor('return document.querySelector(".settings-panel") !== null');
      await screenshot(`settings-${name}-${language}.png`);
    }
  }
  await tabButton(2);
}

test('providers set up in the dialog reach the files and, after the closing restart, the chat', { skip, timeout: 420000 }, async () => {
  await app.driver.waitFor('return document.body.textContent.includes("Open Settings")', 30000);
  await clickButton(app, 'Open Settings');
  await app.driver.waitFor('return document.querySelector("[role=dialog][aria-label=\'Local Settings\']") !== null');

  // The providers tab, where the banner leads: a provider typed in by hand, no primary model yet.
  await app.driver.waitFor('return document.querySelector("[role=dialog]").textContent.includes("No AI providers added yet.")');
  await clickInDialog('+ New');
  await fill('input[placeholder="e.g. minimax"]', 'fake');
  await fill('input[placeholder="https://…"]', model.baseUrl);
  await app.driver.type('input[placeholder="Paste API key"]', 'fake-key');
  await app.driver.type('input[placeholder="e.g. MiniMax-M2.7"]', MODEL_ID);
  await clickInDialog('Save');
  await waitForStatus('"fake" saved.');
  assert.equal(primaryOnDisk(), `fake/${MODEL_ID}`);
  const fake = agentModels().providers.fake;
  assert.equal(fake.baseUrl, model.baseUrl);
  assert.equal(fake.api, 'openai-completions');

  // The card screen: the OpenAI card pointed at the same server and applied as primary.
  await clickInDialog('② AI Config');
  await shown('[data-provider="openai"]');
  await app.driver.click('[data-provider="openai"]');
  await shown('.editor input[autocomplete="off"]');
  await app.driver.type('.editor input[autocomplete="off"]', 'sk-openai-fake');
  await fill('.editor input[placeholder="https://..."]', model.baseUrl);
  await clickInDialog('Edit');
  await fill('.editor textarea', MODEL_ID);
  await clickInDialog('Apply as primary');
  await waitForStatus('✓ Saved and set OpenAI as primary model');
  assert.equal(primaryOnDisk(), `openai/${MODEL_ID}`);
  const openai = agentModels().providers.openai;
  assert.equal(openai.baseUrl, model.baseUrl);
  assert.equal(openai.api, 'openai-completions');
  assert.ok(!JSON.stringify(home.config()).includes('sk-openai-fake'), 'the key is not in openclaw.json in the clear');
  assert.deepEqual(Object.keys(home.config().agents.defaults.models).sort(), [`fake/${MODEL_ID}`, `openai/${MODEL_ID}`]);

  // The gateway's own OpenAI support answers for the id "openai", so chat goes through the provider
  // added by hand: its card (in the detected section too) is applied as primary again.
  await shown('.detected-card');
  await app.driver.click('[data-provider="fake"]');
  await shown('.editor input[autocomplete="off"]');
  await clickInDialog('Apply as primary');
  await waitForStatus('✓ Saved and set Fake as primary model');
  assert.equal(primaryOnDisk(), `fake/${MODEL_ID}`);
  await screenshot('settings-ai-applied-en.png');
  await screenshotEveryTab();
  // The model is set up now: the deferred banner is gone.
  assert.equal(await app.driver.execute('return document.body.textContent.includes("You chose to configure the AI model later")'), false);

  // Closing restarts (here: starts) the gateway, which then reads both files.
  await app.driver.click('[role=dialog] .settings-head .close');
  await waitFor('the gateway listening', () => portAnswers(home.port), { timeoutMs: START_TIMEOUT_MS, intervalMs: 250 });
  session.noteGatewayGroup();
  await session.waitForHandshake(START_TIMEOUT_MS);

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
