// Backup and restore of the OpenClaw home through the page in the real app, the file dialogs answered
// through the test pipe: the restore into an emptied home gives back every file the backup packed,
// and leaves out what the backup leaves out.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, relative } from 'node:path';
import { startApp } from './support/app-session.mjs';
import { answerDialog, dialogPipe, waitForDialog } from './support/dialog-answers.mjs';

let app;
let home;
let pipe;
before(async () => {
  const dir = mkdtempSync(join(tmpdir(), 'tolvane-e2e-backup-'));
  const dialogs = dialogPipe(dir);
  pipe = dialogs.pipe;
  app = await startApp({ dir, frontEnd: true, env: dialogs.env });
  home = join(app.env.HOME, '.openclaw');
  const files = {
    'agents/main/agent/models.json': '{"providers":{}}\n',
    'workspace/笔记.md': '# 笔记\n',
    'workspace/big.bin': 'x'.repeat(300000),
    'logs/gateway.log': 'left out\n',
  };
  for (const [name, text] of Object.entries(files)) {
    mkdirSync(join(home, name, '..'), { recursive: true });
    writeFileSync(join(home, name), text);
  }
});
after(async () => {
  await app?.close();
});

// Calls `command` from the page and answers the `count`-th dialog `what` with `path`.
async function callWithDialog(command, what, count, path) {
  const answer = app.driver.invoke(command, {});
  await waitForDialog(app, what, count);
  answerDialog(pipe, path);
  return answer;
}

// Each file's digest, apart from the logs (which the app itself writes into the home meanwhile).
function homeFiles() {
  const files = {};
  for (const name of readdirSync(home, { recursive: true })) {
    const path = join(home, name);
    if (name.startsWith('logs/') || !statSync(path).isFile()) continue;
    files[relative(home, path)] = createHash('sha256').update(readFileSync(path)).digest('hex');
  }
  return files;
}

test('a backup made through the page restores into an emptied home', { timeout: 120000 }, async () => {
  const packed = homeFiles();
  const estimate = await app.driver.invoke('estimate_openclaw_backup_size', {});
  const bytes = Object.keys(packed).reduce((sum, name) => sum + statSync(join(home, name)).size, 0);
  // The test's files, openclaw.json and the shipped skills the start copied in.
  const fileCount = 6;
  assert.equal(Object.keys(packed).length, fileCount, Object.keys(packed).join(', '));
  assert.deepEqual(estimate, { ok: true, value: { ok: true, bytes, fileCount } });

  const archive = join(app.dir, 'saved', 'home.zip');
  mkdirSync(join(app.dir, 'saved'));
  const saved = await callWithDialog('backup_openclaw_config', 'save_file tolvane-backup-', 1, archive);
  assert.deepEqual(saved, { ok: true, value: { ok: true, savedPath: archive, fileCount } });
  assert.equal(statSync(archive).mode & 0o777, 0o600);

  rmSync(home, { recursive: true });
  const restored = await callWithDialog('restore_openclaw_config', 'open_file', 1, archive);
  assert.deepEqual(restored, { ok: true, value: { ok: true, restoredFrom: archive, fileCount } });
  assert.deepEqual(homeFiles(), packed);
});
