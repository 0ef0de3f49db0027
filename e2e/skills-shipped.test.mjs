// The shipped skills in the real app: the first start copies them into the default skill folder,
// where the real pinned gateway lists them; after the skill switch the gateway reports the skill
// disabled, and the next start copies nothing.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { startApp } from './support/app-session.mjs';
import { gatewayEntry, gatewaySkipReason, nodeBinary } from './support/gateway-kit.mjs';

const skip = gatewaySkipReason();
const SHIPPED = ['tolvane-file-report', 'tolvane-workspace-notes'];

let dir;

async function gatewaySkills(home) {
  const { stdout } = await promisify(execFile)(nodeBinary, [gatewayEntry, 'skills', 'list', '--json'], {
    env: { ...process.env, HOME: home },
    maxBuffer: 16 << 20,
    timeout: 120000,
  });
  const list = JSON.parse(stdout.slice(stdout.indexOf('{')));
  return new Map(list.skills.map((s) => [s.name, s]));
}

async function invoke(app, command, args) {
  return app.driver.executeAsync(
    `const done = arguments[arguments.length - 1];
     const wait = () => window.__TOLVANE__ ? window.__TOLVANE__.invoke(arguments[0], arguments[1])
       .then((v) => done({ ok: true, value: v }), (e) => done({ ok: false, error: String(e) })) : setTimeout(wait, 50);
     wait();`,
    [command, args],
  );
}

before(() => {
  dir = mkdtempSync(join(tmpdir(), 'tolvane-e2e-skills-'));
});

after(() => {
  if (dir && process.env.TOLVANE_KEEP_E2E !== '1') rmSync(dir, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
});

test('shipped skills reach the gateway, the switch disables one, a second start copies nothing', { skip, timeout: 300000 }, async () => {
  const first = await startApp({ dir, frontEnd: true });
  let log;
  let home;
  try {
    home = first.env.HOME;
    const answer = await invoke(first, 'write_open_claw_skill_enabled', { skillKey: SHIPPED[0], enabled: false });
    assert.equal(answer.ok, true, answer.error);
    assert.equal(answer.value.ok, true, JSON.stringify(answer.value));
    assert.ok(existsSync(answer.value.backupPath), answer.value.backupPath);
    log = first.launchLog();
  } finally {
    await first.close();
  }
  for (const name of SHIPPED) assert.match(log, new RegExp(`bundled skills: installed ${name}`));
  assert.match(log, /bundled skills: 2 new skill folder\(s\) under workspace\/skills/);

  const skills = await gatewaySkills(home);
  for (const name of SHIPPED) {
    assert.ok(skills.has(name), `${name} missing from ${[...skills.keys()].join(', ')}`);
    assert.equal(skills.get(name).source, 'openclaw-workspace');
  }
  assert.equal(skills.get(SHIPPED[0]).disabled, true);
  assert.equal(skills.get(SHIPPED[1]).disabled, false);

  // The user's edit survives the next start, which logs no copy.
  const edited = join(home, '.openclaw', 'workspace', 'skills', SHIPPED[1], 'SKILL.md');
  writeFileSync(edited, readFileSync(edited, 'utf8') + '\nEdited.\n');
  const before = log.length;
  const second = await startApp({ dir, home, frontEnd: true });
  try {
    await invoke(second, 'tolvane_kv_get', { key: 'x' });
    const again = second.launchLog().slice(before);
    assert.match(again, /setup: 开始/);
    assert.doesNotMatch(again, /bundled skills:/);
  } finally {
    await second.close();
  }
  assert.match(readFileSync(edited, 'utf8'), /Edited\./);
});
