#!/usr/bin/env node
// Which functions JavaScriptCore's Baseline JIT compiles while the app starts, and whose code they
// are. The web UI is built without minification (names kept) beside a copy of the app, which serves
// it over its loopback server with JSC_reportBaselineCompileTimes=1 in its environment; after the
// wait the compiled functions are sorted by where a function of that name is defined: the app's own
// sources, Vue, vue-i18n, Pinia or Vue Router. A name that none of them defines is the engine's own
// built-in (promises, proxies, arrays); one that the app and a package both define counts as both.
// Prints functions and bytes of machine code per group, and the names.
//
// Usage: xvfb-run -a tools/node/bin/node bench/jit-functions.mjs [seconds | --smoke]   (build first: scripts/build.sh)
//   --smoke ends the app at the first compiled function instead of after a wait.
import { spawn, spawnSync } from 'node:child_process';
import { chmodSync, copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { setTimeout as sleep } from 'node:timers/promises';
import { APP_LOOPBACK_PORT, claimFixedPorts } from '../e2e/support/ports.mjs';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
const web = join(root, 'web');
const modules = join(web, 'node_modules');
const app = process.env.TOLVANE_BENCH_APP ?? join(root, 'build/main/tolvane');
const smoke = process.argv[2] === '--smoke';
const seconds = smoke ? 60 : Number(process.argv[2] ?? 10);
const COMPILED = /Optimized ([^#\s]*)#\w+:\[[^\]]*\] using Baseline with Baseline into (\d+) bytes/g;

const PACKAGES = [
  ['Vue', ['@vue/reactivity', '@vue/runtime-core', '@vue/runtime-dom', '@vue/shared']],
  ['vue-i18n', ['vue-i18n', '@intlify/core-base', '@intlify/shared']],
  ['Pinia', ['pinia']],
  ['Vue Router', ['vue-router']],
];

function filesUnder(folder, keep) {
  if (!existsSync(folder)) return [];
  return readdirSync(folder, { recursive: true })
    .map((name) => join(folder, String(name)))
    .filter((path) => keep(path) && !path.includes('node_modules', folder.length));
}

function sourceText(paths) {
  return paths.map((path) => readFileSync(path, 'utf8')).join('\n');
}

const escape = (name) => name.replace(/[$]/g, '\\$');

function defines(text, name) {
  const n = escape(name);
  return new RegExp(
    `function\\s*\\*?\\s+${n}\\s*\\(|(?:^|[^\\w$.])${n}\\s*\\([^()]*\\)\\s*(?::[^{]*)?\\{|` +
      `(?:^|[^\\w$.])${n}\\s*[:=]\\s*(?:async\\s*)?(?:\\([^()]*\\)|[\\w$]+)\\s*(?::[^=]*)?=>|class\\s+${n}\\b|` +
      `(?:const|let|var)\\s+${n}\\s*=\\s*function`,
    'm',
  ).test(text);
}

if (!existsSync(app)) {
  console.error('build first: scripts/build.sh');
  process.exit(1);
}
if (!process.env.DISPLAY) {
  console.error('needs a display: xvfb-run -a tools/node/bin/node bench/jit-functions.mjs');
  process.exit(1);
}

const dir = mkdtempSync(join(tmpdir(), 'tolvane-bench-jit-'));
try {
  // The app serves the `dist` folder beside its executable.
  const built = spawnSync(
    process.execPath,
    ['node_modules/vite/bin/vite.js', 'build', '--logLevel', 'warn', '--outDir', join(dir, 'dist'), '--emptyOutDir', '--minify', 'false'],
    { cwd: web, stdio: 'inherit' },
  );
  if (built.status !== 0) throw new Error('the web UI did not build');
  copyFileSync(app, join(dir, 'tolvane'));
  chmodSync(join(dir, 'tolvane'), 0o755);

  const run = join(dir, 'run');
  const env = {
    ...process.env,
    HOME: join(run, 'home'),
    XDG_DATA_HOME: join(run, 'data'),
    XDG_CACHE_HOME: join(run, 'cache'),
    XDG_CONFIG_HOME: join(run, 'config'),
    XDG_RUNTIME_DIR: run,
    TMPDIR: run,
    TOLVANE_HTTP_LOOPBACK: '1',
    JSC_reportBaselineCompileTimes: '1',
  };
  mkdirSync(run, { recursive: true });
  // The page is served on the loopback port, which a test run beside this one may hold for a while.
  const releasePort = await claimFixedPorts(APP_LOOPBACK_PORT, 1, { timeoutMs: 120000 });
  const proc = spawn(join(dir, 'tolvane'), [], { env, stdio: ['ignore', 'ignore', 'pipe'] });
  let log = '';
  proc.stderr.on('data', (chunk) => (log += chunk));
  const end = Date.now() + seconds * 1000;
  while (Date.now() < end && !(smoke && log.includes('using Baseline with Baseline into'))) await sleep(smoke ? 100 : end - Date.now());
  proc.kill('SIGTERM');
  await new Promise((done) => proc.once('exit', done));
  releasePort();

  const compiled = [...log.matchAll(COMPILED)].map(
    ([, name, bytes]) => ({ name: name.replace(/\$\d+$/, ''), bytes: Number(bytes) }),
  );
  if (compiled.length === 0) throw new Error('the engine reported no compiled function (is the JIT on?)');

  const appText = sourceText(filesUnder(join(web, 'src'), (path) => /\.(ts|vue)$/.test(path)));
  const packageTexts = PACKAGES.map(([label, dirs]) => [
    label,
    sourceText(dirs.flatMap((name) => filesUnder(join(modules, name, 'dist'), (path) => /\.(mjs|js)$/.test(path) && !/\.(cjs|prod)\./.test(path)))),
  ]);
  const groups = new Map();
  for (const { name, bytes } of compiled) {
    let who;
    if (name === '') who = 'anonymous';
    else {
      const owners = packageTexts.filter(([, text]) => defines(text, name)).map(([label]) => label);
      if (defines(appText, name)) owners.unshift('app');
      who = owners.length === 0 ? "engine's built-ins" : owners.join(' or ');
    }
    const group = groups.get(who) ?? { functions: 0, bytes: 0, names: [] };
    group.functions += 1;
    group.bytes += bytes;
    group.names.push(name);
    groups.set(who, group);
  }
  const total = compiled.reduce((sum, { bytes }) => sum + bytes, 0);
  const span = smoke ? 'until the first compiled function' : `first ${seconds} s`;
  console.log(`Baseline JIT, ${span} of a fresh start: ${compiled.length} functions, ${total} bytes of machine code`);
  for (const [who, group] of [...groups].sort((a, b) => b[1].bytes - a[1].bytes)) {
    const share = ((100 * group.bytes) / total).toFixed(1);
    console.log(`${who.padEnd(28)} ${String(group.functions).padStart(4)} functions ${String(group.bytes).padStart(8)} B  ${share.padStart(5)} %`);
    console.log(`    ${[...new Set(group.names)].join(' ')}`);
  }
} finally {
  rmSync(dir, { recursive: true, force: true });
}
