// The built web UI served over http on 127.0.0.1, and the pinned gateway with auth "none" on a claimed
// port (a browser page sends no token), for browser-mode runs in Debian's Chromium. The page learns the
// gateway's address from the browser-mode setting `tolvane-gateway-url`, stored before it loads.
import { execFileSync, spawn } from 'node:child_process';
import { closeSync, existsSync, mkdirSync, openSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { createServer as createHttpServer } from 'node:http';
import { createRequire } from 'node:module';
import { extname, join, normalize, sep } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { freeGatewayPort, gatewayEntry, nodeBinDir, nodeBinary, repoRoot } from './gateway-kit.mjs';

export const CHROMIUM = '/usr/bin/chromium';
export const webDir = join(repoRoot, 'web');
// What scripts/build.sh leaves; the tests serve it as it is rather than building again.
export const builtWebDir = join(repoRoot, 'build', 'main', 'web-dist');
const BROWSER_GATEWAY_URL_KEY = 'tolvane-gateway-url';
const CHROMIUM_ARGS = ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run'];

export function loadChromium() {
  return createRequire(join(webDir, 'package.json'))('playwright-core').chromium;
}

export function buildWeb(outDir) {
  execFileSync(nodeBinary, [join(webDir, 'node_modules', 'vite', 'bin', 'vite.js'), 'build', '--outDir', outDir, '--emptyOutDir', '--logLevel', 'warn'], {
    cwd: webDir,
    env: { ...process.env, PATH: `${nodeBinDir}:${process.env.PATH}` },
    stdio: ['ignore', 'ignore', 'inherit'],
  });
}

// The built web UI: the build's own output when there is one, else a fresh build into `outDir`.
export function webDist(outDir) {
  if (existsSync(join(builtWebDir, 'index.html'))) return builtWebDir;
  buildWeb(outDir);
  return outDir;
}

// Chromium with a fresh profile in `dir`, whose pages connect to the gateway at `gatewayUrl`.
export async function launchBrowser(dir, gatewayUrl, options = {}) {
  const context = await loadChromium().launchPersistentContext(join(dir, 'profile'), {
    executablePath: CHROMIUM,
    headless: true,
    args: CHROMIUM_ARGS,
    ...options,
  });
  await context.addInitScript(([key, url]) => localStorage.setItem(key, url), [BROWSER_GATEWAY_URL_KEY, gatewayUrl]);
  return context;
}

const CONTENT_TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.json': 'application/json',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.woff2': 'font/woff2',
  '.ico': 'image/x-icon',
};

// The built files, and index.html for every other path (the router's history mode).
export function serveStatic(root) {
  const server = createHttpServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url ?? '/', 'http://x').pathname);
    let file = normalize(join(root, path));
    if (!file.startsWith(root + sep) || !existsSync(file) || statSync(file).isDirectory()) file = join(root, 'index.html');
    res.writeHead(200, { 'Content-Type': CONTENT_TYPES[extname(file)] ?? 'application/octet-stream' });
    res.end(readFileSync(file));
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

function isPlainObject(v) {
  return v !== null && typeof v === 'object' && !Array.isArray(v);
}

function deepMerge(base, extra) {
  const out = { ...base };
  for (const [k, v] of Object.entries(extra ?? {})) out[k] = isPlainObject(v) && isPlainObject(out[k]) ? deepMerge(out[k], v) : v;
  return out;
}

// The pinned gateway with auth "none" on a claimed port; ready once it says so. `config` is merged over
// the minimal openclaw.json.
export async function startOpenGateway(dir, config = {}) {
  const port = await freeGatewayPort();
  const home = join(dir, 'home');
  const openclawDir = join(home, '.openclaw');
  mkdirSync(openclawDir, { recursive: true });
  mkdirSync(join(dir, 'tmp'), { recursive: true });
  const merged = deepMerge(
    {
      gateway: { port, auth: { mode: 'none' } },
      logging: { file: join(dir, 'gateway-file.log') },
      update: { checkOnStart: false },
      agents: { defaults: { heartbeat: { every: '0m' } } },
    },
    config,
  );
  writeFileSync(join(openclawDir, 'openclaw.json'), JSON.stringify(merged, null, 2) + '\n', { mode: 0o600 });
  const env = {};
  for (const [k, v] of Object.entries(process.env)) if (!k.startsWith('OPENCLAW_') && !k.startsWith('CLAWDBOT_')) env[k] = v;
  Object.assign(env, {
    HOME: home,
    TMPDIR: join(dir, 'tmp'),
    PATH: `${nodeBinDir}:${process.env.PATH ?? '/usr/bin:/bin'}`,
    OPENCLAW_DISABLE_BONJOUR: '1',
    OPENCLAW_NO_AUTO_UPDATE: '1',
    DO_NOT_TRACK: '1',
  });
  const stdoutFile = join(dir, 'gateway.out.log');
  const errFile = join(dir, 'gateway.err.log');
  const out = openSync(stdoutFile, 'a');
  const err = openSync(errFile, 'a');
  const args = [gatewayEntry, 'gateway', 'run', '--port', String(port), '--bind', 'loopback', '--allow-unconfigured', '--auth', 'none'];
  const proc = spawn(nodeBinary, args, { cwd: dir, env, detached: true, stdio: ['ignore', out, err] });
  closeSync(out);
  closeSync(err);
  let exited = false;
  const exitedPromise = new Promise((resolve) => proc.once('exit', () => resolve((exited = true))));
  const stop = async () => {
    try {
      process.kill(-proc.pid, 'SIGTERM');
    } catch {}
    if (!(await Promise.race([exitedPromise, sleep(10000).then(() => false)]))) {
      try {
        process.kill(-proc.pid, 'SIGKILL');
      } catch {}
      await exitedPromise;
    }
  };
  const deadline = Date.now() + 60000;
  const said = () => readFileSync(stdoutFile, 'utf8').replace(/\x1b\[[0-9;]*m/g, '');
  while (!/\[gateway\] ready$/m.test(said())) {
    if (exited || Date.now() > deadline) {
      await stop();
      throw new Error(`gateway did not get ready:\n${readFileSync(errFile, 'utf8').slice(-2000)}`);
    }
    await sleep(200);
  }
  return { port, url: `ws://127.0.0.1:${port}`, stop, logs: () => `${said().slice(-3000)}\n${readFileSync(errFile, 'utf8').slice(-2000)}` };
}

// Polls `probe` until it returns something truthy; fails with `what` (or what it returns) after `timeoutMs`.
export async function waitFor(what, probe, { timeoutMs = 15000, intervalMs = 50 } = {}) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out after ${timeoutMs} ms waiting for ${typeof what === 'function' ? await what() : what}`);
    await sleep(intervalMs);
  }
}
