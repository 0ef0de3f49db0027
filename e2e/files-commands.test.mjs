// The local file commands inside the real app, against the real pinned gateway whose model is the
// deterministic fake: an image pasted into the chat composer is stored in the workspace's
// .attachments folder and its path goes out with the message; a save dialog held open by the
// dialog driver leaves the key-value commands answering; the largest text the save command takes
// crosses the real bridge and is decoded, while one byte more is answered without decoding and a
// body past the row's limit is refused while it is read; the LibreOffice box's accept opens the
// download page; without a file manager on the session bus the e-mail preparation says so.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { connectToGateway, sendThroughComposer } from './support/app-page.mjs';
import { startApp } from './support/app-session.mjs';
import { waitFor } from './support/chat-page.mjs';
import { answerDialog, dialogPipe, dialogsAsked, waitForDialog } from './support/dialog-answers.mjs';
import { startFakeModel } from './support/fake-model.mjs';
import { gatewaySkipReason, startGateway } from './support/gateway-kit.mjs';

const skip = gatewaySkipReason();
const APP_ORIGINS = ['https://tolvane.localhost', 'http://tolvane.localhost'];
// A 1x1 PNG.
const PNG_BASE64 = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==';
const MAX_SAVE_TEXT = 71303168;
const KV_KEY = 'tolvane.clawhubRegistry';

// Calls `key` with the arguments the page builds from `argsSource` (large texts are made in the page,
// not sent through the driver), and waits for the answer longer than a driver script may run.
async function invokeInPage(key, argsSource, timeoutMs = 120000) {
  await app.driver.execute(
    `window.__slow = null;
     window.__TOLVANE__.invoke(arguments[0], ${argsSource})
       .then((v) => { window.__slow = { ok: true, value: v }; }, (e) => { window.__slow = { ok: false, error: String(e) }; });`,
    [key],
  );
  await app.driver.waitFor('return window.__slow !== null', timeoutMs);
  return app.driver.execute('return window.__slow');
}

const saveRepeated = (symbol, size) =>
  invokeInPage('dialog_save_base64_file', `{ base64Data: ${JSON.stringify(symbol)}.repeat(${size}), defaultFileName: 'large.bin' }`);

let model;
let gw;
let app;
let dir;
let pipe;
let openedUris;

before(async () => {
  if (skip) return;
  model = await startFakeModel();
  gw = await startGateway({ config: { gateway: { controlUi: { allowedOrigins: APP_ORIGINS } }, ...model.providerConfig() } });
  dir = mkdtempSync(join(tmpdir(), 'tolvane-e2e-files-'));
  const dialogs = dialogPipe(dir);
  pipe = dialogs.pipe;
  openedUris = join(dir, 'opened-uris.txt');
  app = await startApp({
    dir,
    frontEnd: true,
    env: {
      ...dialogs.env,
      TOLVANE_TEST_OPENED_URIS_FILE: openedUris,
      // No file manager answers on a bus that is not there.
      DBUS_SESSION_BUS_ADDRESS: `unix:path=${join(dir, 'no-bus')}`,
    },
  });
  await connectToGateway(app, gw);
});

after(async () => {
  await app?.close();
  await gw?.stop();
  await model?.stop();
  if (dir && process.env.TOLVANE_KEEP_E2E !== '1') rmSync(dir, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
});

test('a pasted image lands in workspace/.attachments and its path goes out with the message', { skip, timeout: 180000 }, async () => {
  await app.driver.waitFor(`const box = document.querySelector('textarea.composer-text'); return box && !box.disabled`, 30000);
  await app.driver.execute(
    `const bytes = Uint8Array.from(atob(arguments[0]), (c) => c.charCodeAt(0));
     const data = new DataTransfer();
     data.items.add(new File([bytes], 'pasted.PNG', { type: 'image/png' }));
     const box = document.querySelector('textarea.composer-text');
     box.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));`,
    [PNG_BASE64],
  );
  await sendThroughComposer(app, 'look at this picture');
  const folder = join(app.env.HOME, '.openclaw', 'workspace', '.attachments');
  await waitFor('the stored attachment', () => existsSync(folder) && readdirSync(folder).length === 1, { timeoutMs: 30000 });
  const [name] = readdirSync(folder);
  assert.match(name, /^paste-[0-9a-f]{8}\.PNG$/);
  const stored = join(folder, name);
  assert.deepEqual(readFileSync(stored), Buffer.from(PNG_BASE64, 'base64'));
  assert.equal(statSync(stored).mode & 0o022, 0, 'not writable by others');
  await waitFor('the message at the model', () => model.requests.some((r) => r.userText.includes('look at this picture')), { timeoutMs: 60000 });
  const sent = model.requests.find((r) => r.userText.includes('look at this picture')).userText;
  assert.ok(sent.includes(`[Attachment: ${stored}]`), sent);
});

test('while a save dialog stays open the key-value commands still answer', { skip, timeout: 60000 }, async () => {
  const target = join(dir, 'saved.txt');
  await app.driver.execute(
    `window.__saved = null;
     window.__TOLVANE__.invoke('dialog_save_base64_file', { base64Data: 'aGVs\\nbG8=', defaultFileName: 'hello.txt' })
       .then((v) => { window.__saved = { ok: true, value: v }; }, (e) => { window.__saved = { ok: false, error: String(e) }; });`,
  );
  await waitForDialog(app, 'save_file hello.txt');
  assert.deepEqual(await app.driver.invoke('tolvane_kv_set', { key: KV_KEY, value: 'https://registry.example' }), { ok: true, value: null });
  assert.deepEqual(await app.driver.invoke('tolvane_kv_get', { key: KV_KEY }), { ok: true, value: 'https://registry.example' });
  assert.equal(await app.driver.execute('return window.__saved'), null, 'the dialog is still open');
  answerDialog(pipe, target);
  await app.driver.waitFor('return window.__saved !== null', 10000);
  assert.deepEqual(await app.driver.execute('return window.__saved'), { ok: true, value: { ok: true, saved: true } });
  assert.equal(readFileSync(target, 'utf8'), 'hello');

  // A cancelled dialog is no error.
  const cancelled = app.driver.invoke('file_save_copy_as', { fileUrl: `file://${target}` });
  await waitForDialog(app, 'save_file saved.txt');
  answerDialog(pipe, 'cancel');
  assert.deepEqual(await cancelled, { ok: true, value: { ok: true, saved: false } });
});

test('the largest save text crosses the bridge and is decoded; more is refused before decoding', { skip, timeout: 180000 }, async () => {
  const target = join(dir, 'large.bin');
  answerDialog(pipe, target);
  assert.deepEqual(await saveRepeated('A', MAX_SAVE_TEXT), { ok: true, value: { ok: true, saved: true } });
  assert.equal(statSync(target).size, (MAX_SAVE_TEXT / 4) * 3);
  assert.deepEqual(await saveRepeated('!', MAX_SAVE_TEXT + 1), {
    ok: true,
    value: { ok: false, errorKey: 'saveBase64TooLarge', error: '文件过大（超过 50MB 限制）' },
  });

  // Past the row's own limit the body is refused while it is read; other rows keep 8 MiB.
  const overSave = await saveRepeated(' ', 80 << 20);
  assert.equal(overSave.ok, false);
  assert.match(overSave.error, /^IPC call body larger than \d+ bytes$/);
  assert.deepEqual(await invokeInPage('tolvane_kv_get', "{ key: 'k'.repeat(9 << 20) }"), { ok: false, error: 'IPC call body larger than 8388608 bytes' });
  assert.equal(dialogsAsked(app, 'save_file large.bin'), 1);
});

test("the LibreOffice box's accept opens the download page", { skip, timeout: 60000 }, async () => {
  const answer = app.driver.invoke('preview_show_libre_office_install_dialog', {});
  await waitForDialog(app, 'message_box 需要 LibreOffice');
  answerDialog(pipe, 'accept');
  assert.deepEqual(await answer, { ok: true, value: { openedDownload: true } });
  assert.match(readFileSync(openedUris, 'utf8'), /^https:\/\/.*libreoffice.*\n$/);
});

test('without a file manager the e-mail preparation says so and the share copy works', { skip, timeout: 60000 }, async () => {
  const file = join(dir, 'report.txt');
  writeFileSync(file, 'report');
  const email = await app.driver.invoke('shell_prepare_email_with_local_file', { fileUrl: `file://${file}` });
  assert.equal(email.ok, true);
  assert.equal(email.value.ok, false);
  assert.equal(email.value.errorKey, 'emailPrepareUnsupported');
  assert.deepEqual(await app.driver.invoke('shell_copy_local_file_for_share', { fileUrl: `file://${file}`, label: null }), { ok: true, value: { ok: true } });
  assert.deepEqual(await app.driver.invoke('file_save_copy_as', { fileUrl: 'C:\\x.txt' }), { ok: true, value: { ok: false, error: '非 file URL' } });
});
