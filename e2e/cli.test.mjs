// The gateway command-line verbs in the real app, through the page's bridge, against the pinned
// gateway tool with a fresh HOME. Each run of the tool takes seconds: few calls, one plugin.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, existsSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { LATEST_VERSION, NO_ARCHIVE, startFakeClawhub } from './support/fake-clawhub.mjs';
import { gatewayEntry, gatewaySkipReason } from './support/gateway-kit.mjs';
import { startAppWithTool } from './support/tool-app.mjs';

const skip = gatewaySkipReason();
let app;
let dir;

// A minimal plugin package as npm packs it: package/ with its manifest and entry.
function buildPluginPackage() {
  const root = join(dir, 'plugin-src');
  mkdirSync(join(root, 'package'), { recursive: true });
  writeFileSync(
    join(root, 'package', 'package.json'),
    JSON.stringify({
      name: 'tolvane-e2e-plugin',
      version: '1.0.0',
      type: 'module',
      main: 'index.js',
      openclaw: { extensions: ['./index.js'] },
    }),
  );
  writeFileSync(
    join(root, 'package', 'openclaw.plugin.json'),
    JSON.stringify({ id: 'tolvane-e2e-plugin', configSchema: { type: 'object', additionalProperties: false, properties: {} } }),
  );
  writeFileSync(join(root, 'package', 'index.js'), 'export default function register() {}\n');
  const file = join(dir, 'tolvane-e2e-plugin.tgz');
  execFileSync('tar', ['czf', file, '-C', root, 'package']);
  return file;
}

before(async () => {
  if (skip) return;
  dir = mkdtempSync(join(tmpdir(), 'tolvane-e2e-cli-'));
  app = await startAppWithTool(dir);
});

// Children of the app may still be writing into the folder as they end: removal retries.
after(async () => {
  await app?.close();
  if (dir && process.env.TOLVANE_KEEP_E2E !== '1') rmSync(dir, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
});

test('skills list answers the tool\'s JSON', { skip }, async () => {
  const answer = await app.driver.invoke('openclaw_skills_list', {});
  assert.equal(answer.ok, true, JSON.stringify(answer));
  assert.ok(Array.isArray(answer.value.skills), JSON.stringify(answer.value).slice(0, 300));
});

test('a skill install with a version reaches the registry given, and its failure comes back as text', { skip }, async () => {
  const slug = 'tolvane-e2e-skill';
  const version = '1.2.3'; // not the registry's latest, which the tool would take without one
  const token = 'clh-e2e-secret-7f3a';
  const hub = await startFakeClawhub({ slug });
  try {
    // A trailing slash on the registry must not turn the tool's paths into `//api/...`.
    const answer = await app.driver.invoke('openclaw_skills_install', {
      skillSlug: slug,
      version,
      clawhubToken: token,
      clawhubRegistry: `${hub.url}/`,
    });
    assert.equal(answer.ok, true, JSON.stringify(answer));
    const result = answer.value;
    assert.equal(result.ok, false, JSON.stringify(result));
    assert.match(result.error, /^openclaw skills install 失败：/);
    assert.ok(result.error.includes(NO_ARCHIVE), result.error);

    const seen = hub.requests.map((r) => `${r.method} ${r.path}?${r.query}`);
    const download = hub.requests.find((r) => r.path === '/api/v1/download');
    assert.ok(download, JSON.stringify(seen));
    assert.equal(download.query.get('slug'), slug, JSON.stringify(seen));
    assert.notEqual(version, LATEST_VERSION);
    assert.equal(download.query.get('version'), version, JSON.stringify(seen));
    for (const r of hub.requests) assert.equal(r.authorization, `Bearer ${token}`, `${r.method} ${r.path}`);
    assert.ok(!JSON.stringify(result).includes(token));
  } finally {
    await hub.stop();
  }
});

test('a plugin package installs, is listed, disabled and removed', { skip }, async () => {
  const d = app.driver;
  const pkg = buildPluginPackage();
  const first = (await d.invoke('openclaw_plugins_install', { packageSpec: ` ${pkg} ` })).value;
  assert.equal(first.ok, true, JSON.stringify(first));
  assert.equal(first.alreadyInstalled, undefined);
  assert.ok(existsSync(join(app.env.HOME, '.openclaw', 'extensions', 'tolvane-e2e-plugin')));

  const again = (await d.invoke('openclaw_plugins_install', { packageSpec: pkg })).value;
  assert.equal(again.ok, true, JSON.stringify(again));
  assert.equal(again.alreadyInstalled, true, JSON.stringify(again));

  const listed = (await d.invoke('openclaw_plugins_list', {})).value;
  const entry = listed.plugins.find((p) => p.id === 'tolvane-e2e-plugin');
  assert.ok(entry, JSON.stringify(listed).slice(0, 500));

  const disabled = (await d.invoke('openclaw_plugins_set_enabled', { pluginId: 'tolvane-e2e-plugin', enabled: false })).value;
  assert.equal(disabled.ok, true, JSON.stringify(disabled));

  const removed = (await d.invoke('openclaw_plugins_uninstall', { pluginId: ' tolvane-e2e-plugin ' })).value;
  assert.equal(removed.ok, true, JSON.stringify(removed));
  assert.ok(!existsSync(join(app.env.HOME, '.openclaw', 'extensions', 'tolvane-e2e-plugin')));

  // An option-like spec never reaches the tool (`plugins install --help` would exit 0).
  const refused = (await d.invoke('openclaw_plugins_install', { packageSpec: '--help' })).value;
  assert.equal(refused.ok, false);
});

test('doctor answers its exit code and report', { skip }, async () => {
  const answer = await app.driver.invoke('run_openclaw_doctor', { executable: gatewayEntry });
  assert.equal(answer.ok, true, JSON.stringify(answer));
  assert.equal(answer.value.exitCode, 0, JSON.stringify(answer.value).slice(0, 500));
  assert.ok(answer.value.stdout.length > 0);
});
