// Local files and links from a reply, in the real app against the real pinned gateway and the fake
// model: `file:` links to a Markdown note and a Word document open in the preview pane (the note
// rendered, the document converted to PDF by the real LibreOffice the app finds at Debian's path), and
// a web link's "Open in new window" hands its address to the default handler, which the automation
// switch records. Screenshots of both previews land in build/screenshots/.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { pathToFileURL } from 'node:url';
import { setScriptTimeout } from './support/app-gateway.mjs';
import { assistantTexts, clickButton, connectToGateway, sendThroughComposer } from './support/app-page.mjs';
import { saveScreenshot } from './support/app-screenshot.mjs';
import { startApp } from './support/app-session.mjs';
import { waitFor } from './support/chat-page.mjs';
import { docxBytes } from './support/docx.mjs';
import { REPORT_PATH, startFakeModel } from './support/fake-model.mjs';
import { gatewaySkipReason, startGateway } from './support/gateway-kit.mjs';

const SOFFICE = '/usr/lib/libreoffice/program/soffice';
const noGateway = gatewaySkipReason();
const noLibreOffice = noGateway || (existsSync(SOFFICE) ? false : `no LibreOffice at ${SOFFICE} (scripts/install-deps.sh installs it)`);
const APP_ORIGINS = ['https://tolvane.localhost', 'http://tolvane.localhost'];
const REPORT_HTML = '<!doctype html><meta charset="utf-8"><title>report</title><p>quarterly report</p>';

let files;
let model;
let gw;
let app;
let openedFile;

before(async () => {
  if (noGateway) return;
  // A folder with a blank and a non-ASCII letter in its name: the link carries them percent-encoded.
  files = join(mkdtempSync(join(tmpdir(), 'tolvane-preview-')), 'shared notes é');
  mkdirSync(files, { recursive: true });
  writeFileSync(join(files, 'notes.md'), '# Release notes\n\n- **bold** first item\n- second item\n');
  writeFileSync(join(files, 'brief.docx'), docxBytes(['Quarterly brief', 'Converted by LibreOffice.']));
  const link = (name) => pathToFileURL(join(files, name)).href;
  model = await startFakeModel({
    reportHtml: REPORT_HTML,
    replies: [{ when: /\bmy files\b/, text: `Your [notes](${link('notes.md')}) and the [brief](${link('brief.docx')}) are ready.` }],
  });
  gw = await startGateway({ config: { gateway: { controlUi: { allowedOrigins: APP_ORIGINS } }, ...model.providerConfig() } });
  openedFile = join(files, '..', 'opened-uris.txt');
  app = await startApp({ frontEnd: true, env: { TOLVANE_TEST_OPENED_URIS_FILE: openedFile } });
  await connectToGateway(app, gw);
  // A conversion on a loaded machine outlasts the driver's default 30 s for a script.
  await setScriptTimeout(app.driver, 180000);
});

after(async () => {
  await app?.close();
  await gw?.stop();
  await model?.stop();
});

function screenshot(name) {
  return saveScreenshot(app.driver, name);
}

// Found and clicked in one step: a streamed reply re-renders its chips until it ends.
async function clickChip(label) {
  await waitFor(`the "${label}" link chip`, () => app.driver.execute(
    `const chip = [...document.querySelectorAll('.message-row--assistant:not(.message-row--streaming) .link-chip')].find((b) => b.textContent.trim() === arguments[0]);
     chip?.click();
     return Boolean(chip)`,
    [label],
  ), { timeoutMs: 60000 });
}

test('file links to a Markdown note and a Word document open in the preview pane', { skip: noLibreOffice, timeout: 300000 }, async () => {
  await sendThroughComposer(app, 'show me my files');
  await waitFor('the reply with the links', async () => (await assistantTexts(app)).some((t) => t.includes('are ready')), { timeoutMs: 60000 });

  await clickChip('notes');
  const rendered = await waitFor('the rendered note', () => app.driver.execute(
    `const md = document.querySelector('.preview-markdown');
     return md?.querySelector('h1') ? { h1: md.querySelector('h1').textContent, bold: md.querySelector('li strong')?.textContent ?? null, pill: document.querySelector('.preview-pill')?.textContent.trim() } : null`,
  ), { timeoutMs: 30000 });
  assert.deepEqual(rendered, { h1: 'Release notes', bold: 'bold', pill: 'markdown' });
  // The window widens for the pane; its first frames at the new size may not be painted yet.
  await sleep(1000);
  await screenshot('app-preview-markdown.png');

  await clickChip('brief');
  const frame = await waitFor('the converted PDF in its frame', () => app.driver.execute(
    `const frame = document.querySelector('iframe.preview-frame');
     const error = document.querySelector('.preview-error')?.textContent ?? null;
     if (error) return { error };
     const pill = document.querySelector('.preview-pill')?.textContent.trim();
     return frame?.src && pill === 'pdf' ? { src: frame.src.slice(0, 5), title: frame.title } : null`,
  ), { timeoutMs: 200000 });
  assert.deepEqual(frame, { src: 'blob:', title: 'brief' });
  assert.deepEqual(await app.driver.invoke('preview_libre_office_status', {}), { ok: true, value: { available: true } });
  // The page's policy keeps it from fetching the frame's object address; the same command tells what
  // went in: a real PDF.
  const call = await app.driver.invoke('preview_open_local', { fileUrl: pathToFileURL(join(files, 'brief.docx')).href });
  assert.equal(call.ok, true, call.error);
  const answer = call.value;
  assert.equal(answer.ok, true, answer.error);
  assert.equal(answer.displayKind, 'pdf');
  assert.equal(answer.mimeType, 'application/pdf');
  const bytes = Buffer.from(answer.base64, 'base64');
  assert.equal(bytes.subarray(0, 5).toString('latin1'), '%PDF-');
  assert.ok(bytes.includes('%%EOF'), 'the PDF ends');
  // Give the engine's viewer a moment to draw the page before the picture is taken.
  await sleep(1500);
  await screenshot('app-preview-docx.png');
});

test('a web link previewed from a reply opens in the default handler from the pane', { skip: noGateway, timeout: 300000 }, async () => {
  await sendThroughComposer(app, 'show me the report');
  await clickChip('report');
  await waitFor('the report in the pane', () => app.driver.execute(`return document.querySelector('iframe.preview-frame')?.getAttribute('sandbox') ?? null`), { timeoutMs: 30000 });
  await clickButton(app, 'Open in new window');
  const expected = `http://127.0.0.1:${model.port}${REPORT_PATH}`;
  const opened = await waitFor('the recorded address', () => (existsSync(openedFile) ? readFileSync(openedFile, 'utf8') : null), { timeoutMs: 10000 });
  assert.deepEqual(opened.trim().split('\n'), [expected]);
});
