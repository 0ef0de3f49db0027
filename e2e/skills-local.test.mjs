// The local skill commands in the real app, through the page's bridge: a 20 MiB skill sent as base64
// is unpacked into the default install root and the pinned gateway tool lists it, the listing reports
// its provenance, and the zip picker takes the dialog driver's file, which then installs by path.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { answerDialog, dialogPipe, waitForDialog } from './support/dialog-answers.mjs';
import { storedZip } from './support/docx.mjs';
import { gatewaySkipReason } from './support/gateway-kit.mjs';
import { startAppWithTool } from './support/tool-app.mjs';

const skip = gatewaySkipReason();
const SLUG = 'tolvane-e2e-local';
const skillMd = (name) => `---\nname: ${name}\ndescription: A skill installed by the end-to-end test.\n---\n\n# ${name}\n`;

let app;
let dir;
let pipe;

before(async () => {
  if (skip) return;
  dir = mkdtempSync(join(tmpdir(), 'tolvane-e2e-skills-'));
  const dialogs = dialogPipe(dir);
  pipe = dialogs.pipe;
  app = await startAppWithTool(dir, dialogs.env);
});

after(async () => {
  await app?.close();
  if (dir && process.env.TOLVANE_KEEP_E2E !== '1') rmSync(dir, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
});

test('a 20 MiB skill crosses the bridge as base64 and the gateway tool lists it', { skip, timeout: 180000 }, async () => {
  const blob = randomBytes(20 << 20);
  const zip = storedZip([[`SKILL.md`, skillMd(SLUG)], ['assets/blob.bin', blob]]);
  const origin = { version: 1, registry: 'https://clawhub.example', slug: SLUG, installedVersion: '1.0.0', installedAt: Date.now() };
  const installed = await app.driver.invoke('skills_install_zip_base64', { installRoot: '', slug: SLUG, zipBase64: zip.toString('base64'), origin });
  assert.equal(installed.ok, true, JSON.stringify(installed).slice(0, 500));
  assert.equal(installed.value.ok, true);
  assert.ok(readFileSync(join(installed.value.path, 'assets', 'blob.bin')).equals(blob));

  const listed = await app.driver.invoke('skills_list_installed', { installRoot: ' ' });
  assert.equal(listed.ok, true, JSON.stringify(listed));
  const entry = listed.value.find((s) => s.slug === SLUG);
  assert.deepEqual(entry, { slug: SLUG, path: installed.value.path, source: 'clawhub', registry: 'https://clawhub.example', installedVersion: '1.0.0' });

  const tool = await app.driver.invoke('openclaw_skills_list', {});
  assert.equal(tool.ok, true, JSON.stringify(tool).slice(0, 500));
  assert.ok(JSON.stringify(tool.value).includes(SLUG), JSON.stringify(tool.value).slice(0, 2000));

  const deleted = await app.driver.invoke('skills_delete', { installRoot: '', slug: SLUG });
  assert.deepEqual(deleted, { ok: true, value: null });
  assert.equal(existsSync(installed.value.path), false);
});

test('the zip picker takes the dialog driver\'s file, which then installs by path', { skip, timeout: 60000 }, async () => {
  const file = join(dir, 'picked skill.zip');
  writeFileSync(file, storedZip([['picked/SKILL.md', skillMd('picked')]]));
  const picking = app.driver.invoke('skills_pick_zip_file', {});
  await waitForDialog(app, 'open_file');
  answerDialog(pipe, file);
  assert.deepEqual(await picking, { ok: true, value: file });

  const installed = await app.driver.invoke('skills_install_zip_path', { installRoot: '', slug: 'picked', zipPath: file });
  assert.equal(installed.ok, true, JSON.stringify(installed));
  assert.ok(existsSync(join(installed.value.path, 'picked', 'SKILL.md')));

  const cancelled = app.driver.invoke('skills_pick_folder', {});
  await waitForDialog(app, 'pick_folder');
  answerDialog(pipe, 'cancel');
  assert.deepEqual(await cancelled, { ok: true, value: null });
});
