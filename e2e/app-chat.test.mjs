// Chatting inside the real app against the real pinned gateway, whose model is the deterministic fake
// on 127.0.0.1: a reply grows over several deltas and ends final, a long one stops on the composer's
// abort, a new chat is a session of its own and switching back shows the first one's history; an
// exec approval is denied and then allowed from the dialog; and an HTML page opened in the preview
// pane runs in a frame that reaches neither the page nor a native command; after a reload, a message sent
// the moment the page connects gets its reply. Screenshots of the filled
// chat and of the approval dialog in both languages land in build/screenshots/.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import {
  activeSessionKey,
  assistantTexts,
  chatWithGateway,
  clickButton,
  sendThroughComposer,
  streamingText,
  switchOff,
  switchOn,
  useLocale,
  userTexts,
} from './support/app-page.mjs';
import { takeScreenshot } from './support/app-screenshot.mjs';
import { repoRoot, startApp } from './support/app-session.mjs';
import { waitFor } from './support/chat-page.mjs';
import { askEveryExec, execAskConfig } from './support/exec-policy.mjs';
import { messageSentAtConnect } from './support/send-at-connect.mjs';
import { EXEC_COMMAND, EXEC_DENIED_REPLY, EXEC_DONE_REPLY, EXEC_OUTPUT, LONG_CHUNKS, SHORT_REPLY, startFakeModel } from './support/fake-model.mjs';
import { gatewaySkipReason, startGateway } from './support/gateway-kit.mjs';

const skip = gatewaySkipReason();
const APP_ORIGINS = ['https://tolvane.localhost', 'http://tolvane.localhost'];
const screenshotDir = process.env.TOLVANE_SCREENSHOT_DIR ?? join(repoRoot, 'build', 'screenshots');
const GUARDED_KEY = 'tolvane.clawhubRegistry';

// The previewed page. What it could try is run inside its frame by the driver, with the frame's own
// origin and rights: the page's inline scripts fall under the application page's script policy.
const REPORT_HTML = '<!doctype html><meta charset="utf-8"><title>report</title><p>quarterly report</p>';

const FRAME_PROBE = `
  const done = arguments[0];
  const seen = { origin: String(self.origin), ownApi: typeof window.__TOLVANE__ };
  try { seen.parentDocument = String(parent.document.title); } catch (e) { seen.parentDocument = 'blocked: ' + e.name; }
  try { seen.topApi = typeof top.__TOLVANE__; } catch (e) { seen.topApi = 'blocked: ' + e.name; }
  try { seen.storage = String(localStorage.length); } catch (e) { seen.storage = 'blocked: ' + e.name; }
  const attempt = (mode) => fetch('tolvane-ipc://localhost/tolvane_kv_set', {
    method: 'POST', mode, body: JSON.stringify({ key: '${GUARDED_KEY}', value: 'https://evil.example' }),
  });
  attempt('cors')
    .then(async (r) => { seen.ipc = r.status + ' ' + (await r.text()); }, (e) => { seen.ipc = 'failed: ' + e.message; })
    .then(() => attempt('no-cors').catch(() => null))
    .then(() => done(seen));`;

let model;
let gw;
let app;

before(async () => {
  if (skip) return;
  model = await startFakeModel({ reportHtml: REPORT_HTML });
  gw = await startGateway({
    config: { gateway: { controlUi: { allowedOrigins: APP_ORIGINS } }, ...model.providerConfig(), ...execAskConfig() },
  });
  askEveryExec(gw.openclawDir);
  app = await startApp({ frontEnd: true });
  await chatWithGateway(app, gw);
});

after(async () => {
  await app?.close();
  await gw?.stop();
  await model?.stop();
});

async function screenshot(name) {
  mkdirSync(screenshotDir, { recursive: true });
  writeFileSync(join(screenshotDir, name), await takeScreenshot(app.driver));
}

test('a reply streams, a long one aborts, a new chat is a session of its own and the first keeps its history', { skip, timeout: 300000 }, async () => {
  await sendThroughComposer(app, 'hello');
  await waitFor('the user row', async () => (await userTexts(app)).some((t) => t.includes('hello')), { timeoutMs: 30000 });
  const seen = [];
  let finalText = null;
  const deadline = Date.now() + 90000;
  while (Date.now() < deadline) {
    const text = await streamingText(app);
    if (text !== null && text !== seen.at(-1)) seen.push(text);
    finalText = (await assistantTexts(app)).find((t) => t.includes(SHORT_REPLY)) ?? null;
    if (finalText && text === null) break;
    await sleep(30);
  }
  assert.ok(finalText, `no final reply; saw while streaming: ${JSON.stringify(seen)}; model got ${JSON.stringify(model.requests)}`);
  const growing = seen.filter((t) => t.includes('Hello'));
  assert.ok(new Set(growing.map((t) => t.length)).size >= 2, `the reply did not grow over deltas: ${JSON.stringify(seen)}`);

  await sendThroughComposer(app, 'tell me something long');
  await waitFor('the long reply to stream', async () => (await streamingText(app))?.includes('part3'), { timeoutMs: 30000 });
  await clickButton(app, 'Abort');
  await waitFor('the streaming row to go', async () => (await streamingText(app)) === null, { timeoutMs: 10000 });
  await waitFor('the model request to be dropped', () => model.requests.find((r) => r.userText.includes('long'))?.closedEarly, { timeoutMs: 10000 });
  assert.ok(model.requests.find((r) => r.userText.includes('long')).chunksSent < LONG_CHUNKS);
  await screenshot('app-chat-en.png');

  const firstKey = await activeSessionKey(app);
  await clickButton(app, '+ New');
  await waitFor('a new active session', async () => (await activeSessionKey(app)) !== firstKey, { timeoutMs: 30000 });
  await waitFor('the new chat to be empty', async () => (await userTexts(app)).length === 0, { timeoutMs: 10000 });
  await app.driver.execute(
    `const select = document.querySelector('.session-select');
     select.value = arguments[0];
     select.dispatchEvent(new Event('change', { bubbles: true }));`,
    [firstKey],
  );
  await waitFor('the first session history', async () => {
    const users = await userTexts(app);
    return users.some((t) => t.includes('hello')) && users.some((t) => t.includes('tell me something long'));
  }, { timeoutMs: 30000 });
  assert.ok((await assistantTexts(app)).some((t) => t.includes(SHORT_REPLY)));
  assert.equal(await activeSessionKey(app), firstKey);

  await useLocale(app, 'zh');
  await screenshot('app-chat-zh.png');
  await useLocale(app, 'en');
});

async function approvalShown() {
  return app.driver.execute(`
    const dialog = document.querySelector('.approval-dialog');
    return dialog ? { command: dialog.querySelector('.approval-command').textContent.trim(), bar: document.querySelector('.run-bar')?.textContent ?? '' } : null`);
}

// Sends a message whose reply calls the exec tool, waits for the dialog over the waiting run and
// presses the button at `place` (0 deny, 1 allow once).
async function decide(text, place, shot) {
  await sendThroughComposer(app, text);
  const shown = await waitFor(async () => `the approval dialog (model got ${JSON.stringify(model.requests.slice(-3))})`, approvalShown, { timeoutMs: 60000 });
  assert.equal(shown.command, EXEC_COMMAND);
  await waitFor('the run bar on the tool call', async () => /Calling tools|tool event/.test((await approvalShown())?.bar ?? ''), { timeoutMs: 10000 });
  await screenshot(shot);
  // The request took the keyboard (Deny first); after the decision it is back in the composer.
  assert.equal(await app.driver.execute('return document.activeElement?.dataset.decision ?? null'), 'deny');
  await app.driver.click(`.approval-actions button:nth-child(${place + 1})`);
  await waitFor('the dialog to close', async () => (await approvalShown()) === null, { timeoutMs: 10000 });
  assert.equal(await app.driver.execute('return document.activeElement?.matches(".composer-input textarea") ?? false'), true);
}

test('exec approvals: a denial and an allowance from the dialog both reach the gateway', { skip, timeout: 300000 }, async () => {
  await clickButton(app, '+ New');
  await waitFor('the new chat to be empty', async () => (await userTexts(app)).length === 0, { timeoutMs: 10000 });
  await decide('please run echo', 0, 'app-approval-en.png');
  await waitFor('the denial note at the model', () => model.requests.some((r) => /Exec denied/.test(r.userText)), { timeoutMs: 30000 });
  await waitFor('the reply after the denial', async () => (await assistantTexts(app)).some((t) => t.includes(EXEC_DENIED_REPLY)), { timeoutMs: 30000 });

  await useLocale(app, 'zh');
  await decide('now run echo again', 1, 'app-approval-zh.png');
  await waitFor('the reply with the output', async () => (await assistantTexts(app)).some((t) => t.includes(`${EXEC_DONE_REPLY} ${EXEC_OUTPUT}.`)), { timeoutMs: 60000 });
  await useLocale(app, 'en');
});

test('an HTML page in the preview pane reaches neither the page nor a native command', { skip, timeout: 300000 }, async () => {
  assert.equal((await app.driver.invoke('tolvane_kv_set', { key: GUARDED_KEY, value: 'https://registry.example' })).ok, true);
  await sendThroughComposer(app, 'show me the report');
  // Found and clicked in one step: the streamed reply re-renders its chips until it ends, so an
  // element found in one request may be gone by the next.
  await waitFor('the link chip', () => app.driver.execute(`const chip = [...document.querySelectorAll('.message-row--assistant .link-chip')].find((b) => b.textContent.trim() === 'report'); chip?.click(); return Boolean(chip)`), { timeoutMs: 30000 });
  await waitFor('the preview frame', () => app.driver.execute(`return document.querySelector('iframe.preview-frame')?.getAttribute('sandbox') ?? null`), { timeoutMs: 30000 });
  await app.driver.switchToFrame(await app.driver.findElement('iframe.preview-frame'));
  let report;
  try {
    await app.driver.waitFor(`return document.body?.textContent.includes('quarterly report')`);
    report = await app.driver.executeAsync(FRAME_PROBE);
  } finally {
    await app.driver.switchToFrame(null);
  }
  assert.equal(report.origin, 'null');
  assert.equal(report.ownApi, 'undefined');
  assert.match(report.parentDocument, /^blocked: SecurityError/);
  assert.match(report.topApi, /^blocked: SecurityError/);
  assert.match(report.storage, /^blocked: SecurityError/);
  assert.equal(report.ipc, `400 ${JSON.stringify('Command tolvane_kv_set not allowed by ACL')}`);
  assert.equal(await app.driver.execute(`return document.querySelector('iframe.preview-frame').getAttribute('sandbox')`), 'allow-scripts allow-popups allow-forms');
  await sleep(300);
  assert.deepEqual(await app.driver.invoke('tolvane_kv_get', { key: GUARDED_KEY }), { ok: true, value: 'https://registry.example' });
});

test('after a reload, a message sent the moment the page connects goes out and gets its reply', { skip, timeout: 300000 }, async () => {
  await switchOff(app);
  await app.driver.execute('window.__tolvaneBeforeReload = true; setTimeout(() => location.reload(), 0)');
  await app.driver.waitFor('return !window.__tolvaneBeforeReload && document.querySelector(".conn-switch") !== null', 30000);
  await messageSentAtConnect({
    armAndConnect: async (fn, arg) => {
      await app.driver.execute(`(${fn})(arguments[0])`, [arg]);
      await switchOn(app);
    },
    evaluate: (fn, arg) => app.driver.execute(`return (${fn})(arguments[0])`, [arg]),
  });
});
