// The shipped skills in the real app: the first start copies them into the default skill folder,
// where the real pinned gateway lists them; after the skill switch the gateway reports the skill
// disabled, and the next start copies nothing. The registry commands run against a fake registry.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { startApp } from './support/app-session.mjs';
import { startFakeClawhub } from './support/fake-clawhub.mjs';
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

test('the registry commands reach TOLVANE_CLAWHUB_URL from the blocking pool', { timeout: 120000 }, async () => {
  const archive = Buffer.from('PK\u0005\u0006' + '\0'.repeat(18), 'latin1');
  const hub = await startFakeClawhub({ slug: 'weather', archive, packages: [{ name: '@acme/weather' }], rateLimited: 1 });
  const app = await startApp({ frontEnd: true, env: { TOLVANE_CLAWHUB_URL: hub.url } });
  try {
    const detail = await invoke(app, 'clawhub_skill_detail', { slug: ' weather ', clawhubToken: 'tok-1' });
    assert.equal(detail.ok, true, detail.error);
    assert.equal(detail.value.skill.slug, 'weather');
    const search = await invoke(app, 'clawhub_packages_search', { query: 'wea ther', limit: 500 });
    assert.deepEqual(search.value, { results: [{ name: '@acme/weather' }] });
    const zip = await invoke(app, 'clawhub_download_skill_zip', { slug: 'weather', version: '1.0.0' });
    assert.equal(zip.value, archive.toString('base64'));
    const missing = await invoke(app, 'clawhub_package_detail', { name: '@acme/none' });
    assert.equal(missing.ok, false);
    assert.match(missing.error, /ClawHub HTTP 404/);
  } finally {
    await app.close();
    await hub.stop();
  }
  // The first answer was a 429: the detail was asked twice, with the token both times.
  const asked = hub.requests.map((r) => `${r.path}?${r.query} ${r.authorization ?? '-'}`);
  assert.deepEqual(asked, [
    '/api/v1/skills/weather? Bearer tok-1',
    '/api/v1/skills/weather? Bearer tok-1',
    '/api/v1/packages/search?q=wea+ther&limit=100 -',
    '/api/v1/download?slug=weather&version=1.0.0 -',
    '/api/v1/packages/%40acme%2Fnone? -',
  ]);
});
