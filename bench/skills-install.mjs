#!/usr/bin/env node
// Local skills benchmark, in the real app: the time from the page's `skills_install_zip_base64` call
// to its answer for a 20 MiB skill (base64 over the bridge, decoding, unpacking into a staging folder
// and the swap into place, replacing the previous install each run), and the time of
// `skills_list_installed` on a root holding 500 skills, each with a provenance file.
//
// Usage: tools/node/bin/node bench/skills-install.mjs [--runs N] [--smoke]   (build first: scripts/build.sh)
//   --runs   repetitions of each measurement; the median is reported (default 5)
//   --smoke  one run with a 1 MiB skill and 20 skills in the root
// Without a display it re-runs itself under Xvfb.
import { spawnSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';
import { appBinary, startApp } from '../e2e/support/app-session.mjs';
import { storedZip } from '../e2e/support/docx.mjs';

const { values: opts } = parseArgs({ options: { runs: { type: 'string', default: '5' }, smoke: { type: 'boolean', default: false } } });
const runs = opts.smoke ? 1 : Math.max(1, Number(opts.runs) || 5);
const skillBytes = opts.smoke ? 1 << 20 : 20 << 20;
const skillCount = opts.smoke ? 20 : 500;

if (!process.env.DISPLAY) {
  const self = fileURLToPath(import.meta.url);
  const again = spawnSync('xvfb-run', ['-a', '-s', '-screen 0 1280x1024x24', process.execPath, self, ...process.argv.slice(2)], { stdio: 'inherit' });
  process.exit(again.status ?? 1);
}
if (!existsSync(appBinary)) {
  console.error(`no ${appBinary}; build first: scripts/build.sh`);
  process.exit(1);
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}

const skillMd = (name) => `---\nname: ${name}\ndescription: Benchmark skill ${name}.\n---\n`;

// The page's own clock around the call; the zip's text is handed to the page once, before timing.
const CALL = `
  const [command, args, done] = arguments;
  if (args.zipBase64 === true) args.zipBase64 = window.__benchZip;
  const start = performance.now();
  window.__TOLVANE__.invoke(command, args).then(
    (value) => done({ ms: performance.now() - start, ok: true, count: Array.isArray(value) ? value.length : null }),
    (e) => done({ ms: performance.now() - start, ok: false, error: String(e) }));`;

async function timed(driver, command, args) {
  const seen = await driver.executeAsync(CALL, [command, args]);
  if (!seen.ok) throw new Error(`${command}: ${seen.error}`);
  return seen;
}

const work = mkdtempSync(join(tmpdir(), 'tolvane-bench-skills-'));
const installRoot = join(work, 'install-root');
const listRoot = join(work, 'list-root');
for (let i = 0; i < skillCount; i++) {
  const folder = join(listRoot, `skill-${String(i).padStart(4, '0')}`);
  mkdirSync(join(folder, '.clawhub'), { recursive: true });
  writeFileSync(join(folder, 'SKILL.md'), skillMd(`skill-${i}`));
  writeFileSync(join(folder, '.clawhub', 'origin.json'), `${JSON.stringify({ version: 1, registry: 'https://clawhub.example', installedVersion: '1.0.0' }, null, 2)}\n`);
}
const zip = storedZip([['SKILL.md', skillMd('bench')], ['assets/blob.bin', randomBytes(skillBytes)]]);

console.log(`skills benchmark: ${runs} run(s) each, median (min–max); load average ${loadavg().map((l) => l.toFixed(2)).join(' ')}`);
const app = await startApp();
try {
  const d = app.driver;
  await d.execute('window.__benchZip = arguments[0];', [zip.toString('base64')]);
  const installMs = [];
  for (let i = 0; i < runs; i++) {
    installMs.push((await timed(d, 'skills_install_zip_base64', { installRoot, slug: 'bench', zipBase64: true })).ms);
  }
  const listMs = [];
  for (let i = 0; i < runs; i++) {
    const seen = await timed(d, 'skills_list_installed', { installRoot: listRoot });
    if (seen.count !== skillCount) throw new Error(`listed ${seen.count} of ${skillCount} skills`);
    listMs.push(seen.ms);
  }
  const spread = (ms) => `${median(ms).toFixed(0)} ms (${Math.min(...ms).toFixed(0)}–${Math.max(...ms).toFixed(0)})`;
  console.log(`${(zip.length / 1048576).toFixed(1)} MiB skill zip, base64 install, call to answer: ${spread(installMs)}`);
  console.log(`root of ${skillCount} skills, listing, call to answer:          ${spread(listMs)}`);
  console.log(`load average after: ${loadavg().map((l) => l.toFixed(2)).join(' ')}`);
} finally {
  await app.close();
  rmSync(work, { recursive: true, force: true });
}
