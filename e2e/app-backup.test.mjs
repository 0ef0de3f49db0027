// Backup and restore of the OpenClaw home through the page in the real app: the GTK file dialogs are
// answered as a user would, by typing the archive's path; the restore into an emptied home gives back
// every file the backup packed, and leaves out what the backup leaves out.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { mkdirSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { join, relative } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { startApp } from './support/app-session.mjs';

let app;
let home;
before(async () => {
  app = await startApp({ frontEnd: true });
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

function appPid() {
  const wrapper = execFileSync('pgrep', ['-P', String(app.driver.proc.pid)], { encoding: 'utf8' }).trim().split('\n')[0];
  return Number(execFileSync('pgrep', ['-P', wrapper], { encoding: 'utf8' }).trim().split('\n')[0]);
}

function visibleWindows(pid) {
  try {
    return execFileSync('xdotool', ['search', '--onlyvisible', '--pid', String(pid)], { encoding: 'utf8' }).trim().split('\n');
  } catch {
    return [];
  }
}

// Calls `command` from the page and answers the dialog it opens by typing `path` and Enter (a path
// typed into either chooser is taken as the file).
async function callWithDialog(command, path) {
  const pid = appPid();
  const shown = new Set(visibleWindows(pid));
  const answer = app.driver.invoke(command, {});
  let dialog;
  for (const end = Date.now() + 15000; !dialog; await sleep(100)) {
    if (Date.now() > end) assert.fail(`no dialog for ${command}`);
    dialog = visibleWindows(pid).find((id) => id && !shown.has(id));
  }
  // The chooser fills in its folder and name after it maps, and a busy machine may take a while:
  // typed too early, the path can be lost, so it is typed again while the dialog stays open.
  for (let attempt = 0; visibleWindows(pid).includes(dialog); ++attempt) {
    assert.ok(attempt < 3, `the ${command} dialog took no path`);
    await sleep(500);
    execFileSync('xdotool', ['windowfocus', '--sync', dialog]);
    execFileSync('xdotool', ['key', '--clearmodifiers', 'ctrl+l']);
    execFileSync('xdotool', ['key', 'ctrl+a']);
    execFileSync('xdotool', ['type', '--delay', '20', path]);
    await sleep(300);
    execFileSync('xdotool', ['key', 'Return']);
    for (const end = Date.now() + 5000; Date.now() < end && visibleWindows(pid).includes(dialog); ) await sleep(100);
  }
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
  assert.deepEqual(estimate, { ok: true, value: { ok: true, bytes, fileCount: 4 } });

  const archive = join(app.dir, 'saved', 'home.zip');
  mkdirSync(join(app.dir, 'saved'));
  const saved = await callWithDialog('backup_openclaw_config', archive);
  assert.deepEqual(saved, { ok: true, value: { ok: true, savedPath: archive, fileCount: 4 } });
  assert.equal(statSync(archive).mode & 0o777, 0o600);

  rmSync(home, { recursive: true });
  const restored = await callWithDialog('restore_openclaw_config', archive);
  assert.deepEqual(restored, { ok: true, value: { ok: true, restoredFrom: archive, fileCount: 4 } });
  assert.deepEqual(homeFiles(), packed);
});
