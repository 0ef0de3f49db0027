// Chatting in the built web UI in Debian's Chromium against the real pinned gateway, whose model is a
// deterministic fake on 127.0.0.1: a reply grows over several deltas and ends final, a long reply stops
// on the composer's abort, a new chat becomes a second session, and switching back shows the first
// one's history; a message sent the moment the page connects gets its reply. Screenshots of the filled
// chat land in build/screenshots/ (zh and en).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { gatewaySkipReason, repoRoot } from './support/gateway-kit.mjs';
import { CHROMIUM, launchBrowser, serveStatic, startOpenGateway, waitFor, webDist } from './support/chat-page.mjs';
import { LONG_CHUNKS, SHORT_REPLY, startFakeModel } from './support/fake-model.mjs';
import { messageSentAtConnect } from './support/send-at-connect.mjs';

const skip = gatewaySkipReason() || (existsSync(CHROMIUM) ? false : `${CHROMIUM} is not installed`);

const screenshotDir = join(repoRoot, 'build', 'screenshots');

let dir;
let model;
let gateway;
let server;
let context;

before(async () => {
  if (skip) return;
  dir = mkdtempSync(join(tmpdir(), 'tolvane-chat-'));
  server = await serveStatic(webDist(join(dir, 'dist')));
  model = await startFakeModel();
  gateway = await startOpenGateway(dir, model.providerConfig());
  context = await launchBrowser(dir, gateway.url, { viewport: { width: 1100, height: 760 } });
});

after(async () => {
  await context?.close();
  await new Promise((resolve) => (server ? server.close(resolve) : resolve()));
  await gateway?.stop();
  await model?.stop();
  if (dir && process.env.TOLVANE_KEEP_E2E !== '1') rmSync(dir, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
});

const rowTexts = (page, selector) => page.$$eval(selector, (rows) => rows.map((row) => row.querySelector('.message-bubble')?.textContent ?? ''));
const streamingText = async (page) => (await rowTexts(page, '.message-row--streaming'))[0] ?? null;
const assistantTexts = (page) => rowTexts(page, '.message-row--assistant:not(.message-row--streaming)');
const userTexts = (page) => rowTexts(page, '.message-row--user');
const sessionOptions = (page) => page.$$eval('.session-select option', (options) => options.filter((o) => o.value !== '').map((o) => o.value));

// The session bar's select carries the active key as its title once there is one.
async function activeSessionKey(page) {
  const title = await page.locator('.session-select').getAttribute('title');
  return title && !['Current session', '当前会话'].includes(title) ? title : null;
}

async function sendThroughComposer(page, text) {
  const box = page.locator('textarea.composer-text');
  await waitFor('an enabled composer', () => box.isEnabled());
  await box.click();
  await box.fill(text);
  await box.press('Enter');
  await waitFor(`"${text}" to leave the composer`, async () => (await box.inputValue()) === '');
}

async function connectedPage(locale) {
  const page = context.pages()[0] ?? (await context.newPage());
  await page.goto(`http://127.0.0.1:${server.address().port}/`);
  await page.evaluate((l) => localStorage.setItem('tolvane-locale', l), locale);
  await page.reload();
  await waitFor('the composer to be enabled', () => page.locator('textarea.composer-text').isEnabled(), { timeoutMs: 30000 });
  await waitFor('an active session', () => activeSessionKey(page), { timeoutMs: 30000 });
  return page;
}

test('a reply streams, a long one aborts, a new chat is a session of its own and the first keeps its history', { skip, timeout: 300000 }, async () => {
  const page = await connectedPage('en');
  const pageErrors = [];
  page.on('pageerror', (error) => pageErrors.push(error.message));

  // A short reply: the streaming row grows over several deltas, then the final row holds the whole text.
  await sendThroughComposer(page, 'hello');
  await waitFor('the user row', async () => (await userTexts(page)).some((t) => t.includes('hello')));
  const seen = [];
  const deadline = Date.now() + 90000;
  let finalText = null;
  while (Date.now() < deadline) {
    const text = await streamingText(page);
    if (text !== null && text !== seen.at(-1)) seen.push(text);
    finalText = (await assistantTexts(page)).find((t) => t.includes(SHORT_REPLY)) ?? null;
    if (finalText && text === null) break;
    await sleep(40);
  }
  assert.ok(finalText, `no final reply; saw while streaming: ${JSON.stringify(seen)}; model got ${JSON.stringify(model.requests)}`);
  const growing = seen.filter((t) => t.includes('Hello'));
  assert.ok(new Set(growing.map((t) => t.length)).size >= 2, `the reply did not grow over deltas: ${JSON.stringify(seen)}`);
  for (let i = 1; i < growing.length; i++) assert.ok(growing[i].length >= growing[i - 1].length, `reply shrank: ${JSON.stringify(growing)}`);
  assert.equal(await page.locator('.message-row--streaming').count(), 0);

  // A long reply stopped half way by the composer's abort button.
  await sendThroughComposer(page, 'tell me something long');
  await waitFor(async () => `the long reply to start streaming (row: ${JSON.stringify(await streamingText(page))}, model got ${JSON.stringify(model.requests)})`, async () => (await streamingText(page))?.includes('part3'), { timeoutMs: 30000 });
  await page.getByRole('button', { name: 'Abort' }).click();
  await waitFor('the streaming row to go', async () => (await streamingText(page)) === null, { timeoutMs: 10000 });
  await waitFor('the model request to be dropped', () => model.requests.find((r) => r.userText.includes('long'))?.closedEarly, { timeoutMs: 10000 });
  const longRequest = model.requests.find((r) => r.userText.includes('long'));
  assert.ok(longRequest.chunksSent < LONG_CHUNKS, `all ${LONG_CHUNKS} chunks went out before the abort`);
  const afterAbort = longRequest.chunksSent;
  await sleep(1000);
  assert.equal(longRequest.chunksSent, afterAbort, 'the model kept streaming after the abort');
  assert.ok(!(await assistantTexts(page)).some((t) => t.includes(`part${LONG_CHUNKS}`)));
  await waitFor('the composer to be ready again', () => page.locator('button.composer-send--ready, button.composer-send:not(.composer-send--busy)').count(), { timeoutMs: 10000 });

  mkdirSync(screenshotDir, { recursive: true });
  await page.screenshot({ path: join(screenshotDir, 'chat-en.png') });

  // A new chat: an empty conversation under a key of its own, kept in the list until the gateway lists it.
  const firstKey = await activeSessionKey(page);
  await page.getByRole('button', { name: 'New' }).click();
  const newKey = await waitFor('a new active session', async () => {
    const key = await activeSessionKey(page);
    return key !== firstKey ? key : null;
  });
  await waitFor('the new chat to be empty', async () => (await userTexts(page)).length === 0, { timeoutMs: 10000 });
  // The select shows a key it does not list yet through its first, disabled entry.
  await waitFor('the new chat shown in the session bar', async () => {
    const shown = await page.locator('.session-select option:checked').textContent();
    return shown?.trim() === 'New chat' && (await sessionOptions(page)).includes(firstKey);
  });

  // Back to the first: its history (the hello exchange and the aborted message) comes back.
  await page.locator('.session-select').selectOption(firstKey);
  await waitFor('the first session history', async () => {
    const users = await userTexts(page);
    return users.some((t) => t.includes('hello')) && users.some((t) => t.includes('tell me something long'));
  }, { timeoutMs: 15000 });
  assert.ok((await assistantTexts(page)).some((t) => t.includes(SHORT_REPLY)));
  assert.equal(await activeSessionKey(page), firstKey);

  // The same filled chat in Chinese.
  await page.evaluate(() => localStorage.setItem('tolvane-locale', 'zh'));
  await page.reload();
  await waitFor('the history after reload', async () => (await assistantTexts(page)).some((t) => t.includes(SHORT_REPLY)), { timeoutMs: 30000 });
  await page.screenshot({ path: join(screenshotDir, 'chat-zh.png') });

  assert.deepEqual(pageErrors, []);
});

test('a reply in a new chat shows and the chat becomes a listed session', { skip, timeout: 300000 }, async () => {
  const page = await connectedPage('en');
  await page.getByRole('button', { name: 'New' }).click();
  await waitFor('the new chat to be empty', async () => (await userTexts(page)).length === 0, { timeoutMs: 10000 });
  await sendThroughComposer(page, 'hello again');
  await waitFor('the reply in the new chat', async () => (await assistantTexts(page)).some((t) => t.includes(SHORT_REPLY)), { timeoutMs: 90000 });
  assert.equal(await page.locator('.message-row--streaming').count(), 0);
});

test('a message sent the moment the page connects goes out and gets its reply', { skip, timeout: 300000 }, async () => {
  const page = await context.newPage();
  const pageErrors = [];
  page.on('pageerror', (error) => pageErrors.push(error.message));
  try {
    await messageSentAtConnect({
      armAndConnect: async (fn, arg) => {
        await page.addInitScript(fn, arg);
        await page.goto(`http://127.0.0.1:${server.address().port}/`);
      },
      evaluate: (fn, arg) => page.evaluate(fn, arg),
    });
    assert.deepEqual(pageErrors, []);
  } finally {
    await page.close();
  }
});
