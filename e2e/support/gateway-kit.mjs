// The real OpenClaw gateway as a test peer: the pinned release installed by
// scripts/test-gateway-install.sh into .cache/gateway, run with the Node.js 22 of tools/node,
// bound to loopback on a free port, with a fresh HOME and a minimal configuration.
//
//   const gw = await startGateway({ config: { gateway: { controlUi: { allowedOrigins: [...] } } } });
//   ... connect to gw.url with gw.token ...
//   await gw.stop();
import { spawn, execFileSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { existsSync, mkdirSync, mkdtempSync, openSync, closeSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { fileURLToPath } from 'node:url';
import { claimPorts } from './ports.mjs';

const here = dirname(fileURLToPath(import.meta.url));
export const repoRoot = join(here, '..', '..');
export const GATEWAY_VERSION = '2026.5.7';
export const gatewayDir = join(repoRoot, '.cache', 'gateway');
export const gatewayPackageDir = join(gatewayDir, 'node_modules', 'openclaw');
export const gatewayEntry = join(gatewayPackageDir, 'openclaw.mjs');
export const nodeBinDir = join(repoRoot, 'tools', 'node', 'bin');
export const nodeBinary = join(nodeBinDir, 'node');
export const installScript = join(repoRoot, 'scripts', 'test-gateway-install.sh');

// Whether the pinned gateway is installed where the kit looks for it.
export function gatewayInstalled() {
  try {
    const manifest = JSON.parse(readFileSync(join(gatewayPackageDir, 'package.json'), 'utf8'));
    return manifest.version === GATEWAY_VERSION && existsSync(gatewayEntry) && existsSync(nodeBinary);
  } catch {
    return false;
  }
}

// Installs it unless it is there already (about a minute the first time; needs the npm registry).
export function installGateway() {
  if (!gatewayInstalled()) execFileSync(installScript, { stdio: 'inherit' });
}

// For node:test: `test('...', { skip: gatewaySkipReason() }, ...)`.
export function gatewaySkipReason() {
  return gatewayInstalled() ? false : `the test gateway is not installed; run ${installScript}`;
}

// A claimed port P with P+1 and P+2 claimed too: the gateway also opens helper listeners just above its
// own port.
export function freeGatewayPort() {
  return claimPorts(3);
}

function isPlainObject(v) {
  return v !== null && typeof v === 'object' && !Array.isArray(v);
}

function deepMerge(base, extra) {
  const out = { ...base };
  for (const [k, v] of Object.entries(extra ?? {})) {
    out[k] = isPlainObject(v) && isPlainObject(out[k]) ? deepMerge(out[k], v) : v;
  }
  return out;
}

// The gateway's own environment variables of the developer's shell must not steer the peer.
function cleanEnv() {
  const env = {};
  for (const [k, v] of Object.entries(process.env)) {
    if (!k.startsWith('OPENCLAW_') && !k.startsWith('CLAWDBOT_')) env[k] = v;
  }
  return env;
}

const running = new Set();
process.on('exit', () => {
  for (const pid of running) {
    try {
      process.kill(-pid, 'SIGKILL');
    } catch {}
  }
});

// The `connect` parameters of a command-line client with the gateway's token and the given scopes,
// and the whole request frame.
function cliConnectParams(token, scopes) {
  return {
    minProtocol: 3,
    maxProtocol: 3,
    client: { id: 'cli', version: '1.0.0', platform: 'linux', mode: 'cli' },
    role: 'operator',
    scopes,
    auth: { token },
  };
}

export function cliConnectRequest(id, token, scopes = ['operator.read']) {
  return { type: 'req', id, method: 'connect', params: cliConnectParams(token, scopes) };
}

// One connection speaking the gateway protocol as a command-line client would: enough to tell
// that the gateway is ready and to call a method or two from a test.
export async function connectCli(gateway, { timeoutMs = 5000 } = {}) {
  const ws = new WebSocket(gateway.url);
  const pending = new Map();
  const events = [];
  let nextId = 1;
  let closed = null;

  const opened = new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('connect timed out')), timeoutMs);
    ws.onerror = () => {};
    ws.onclose = (e) => {
      closed = { code: e.code, reason: e.reason };
      clearTimeout(timer);
      reject(new Error(`closed ${e.code} ${e.reason}`));
      for (const { reject: r } of pending.values()) r(new Error(`closed ${e.code} ${e.reason}`));
      pending.clear();
    };
    ws.onmessage = (e) => {
      const frame = JSON.parse(String(e.data));
      if (frame.type === 'event' && frame.event === 'connect.challenge') {
        request('connect', cliConnectParams(gateway.token, ['operator.read', 'operator.write', 'operator.admin'])).then(
          (hello) => {
            clearTimeout(timer);
            resolve(hello);
          },
          (err) => {
            clearTimeout(timer);
            reject(err);
          },
        );
      } else if (frame.type === 'res' && pending.has(frame.id)) {
        const { resolve: ok, reject: fail } = pending.get(frame.id);
        pending.delete(frame.id);
        if (frame.ok) ok(frame.payload);
        else fail(Object.assign(new Error(frame.error?.message ?? 'request failed'), { error: frame.error }));
      } else if (frame.type === 'event') {
        events.push(frame);
      }
    };
  });

  function request(method, params = {}) {
    if (closed) return Promise.reject(new Error(`closed ${closed.code} ${closed.reason}`));
    const id = `t${nextId++}`;
    return new Promise((resolve, reject) => {
      pending.set(id, { resolve, reject });
      ws.send(JSON.stringify({ type: 'req', id, method, params }));
    });
  }

  let hello;
  try {
    hello = await opened;
  } catch (err) {
    ws.close();
    throw err;
  }
  ws.onclose = (e) => {
    closed = { code: e.code, reason: e.reason };
    for (const { reject: r } of pending.values()) r(new Error(`closed ${e.code} ${e.reason}`));
    pending.clear();
  };
  return {
    hello,
    events,
    request,
    close() {
      ws.close();
    },
  };
}

// Starts the gateway and waits until a client can complete its handshake. Options:
//   token   the gateway's auth token (random when absent)
//   port    the port (a free one when absent)
//   config  merged over the minimal openclaw.json
//   env     extra environment variables
//   startTimeoutMs  how long to wait for readiness (60 s)
//   keep    keep the test folder after stop() (also with TOLVANE_KEEP_E2E=1)
export async function startGateway(options = {}) {
  if (!gatewayInstalled()) throw new Error(gatewaySkipReason());
  const token = options.token ?? randomBytes(16).toString('hex');
  const port = options.port ?? (await freeGatewayPort());
  const dir = mkdtempSync(join(tmpdir(), 'tolvane-gateway-'));
  const home = join(dir, 'home');
  const openclawDir = join(home, '.openclaw');
  const tmp = join(dir, 'tmp');
  mkdirSync(openclawDir, { recursive: true });
  mkdirSync(tmp, { recursive: true });
  const logFile = join(dir, 'gateway-file.log');
  const configPath = join(openclawDir, 'openclaw.json');
  const config = deepMerge(
    {
      gateway: { port, auth: { mode: 'token', token } },
      logging: { file: logFile },
      update: { checkOnStart: false },
    },
    options.config,
  );
  writeFileSync(configPath, JSON.stringify(config, null, 2) + '\n', { mode: 0o600 });

  const stdoutFile = join(dir, 'gateway.out.log');
  const stderrFile = join(dir, 'gateway.err.log');
  const out = openSync(stdoutFile, 'a');
  const err = openSync(stderrFile, 'a');
  const env = {
    ...cleanEnv(),
    HOME: home,
    TMPDIR: tmp,
    PATH: `${nodeBinDir}:${process.env.PATH ?? '/usr/bin:/bin'}`,
    OPENCLAW_DISABLE_BONJOUR: '1',
    OPENCLAW_NO_AUTO_UPDATE: '1',
    DO_NOT_TRACK: '1',
    ...options.env,
  };
  const args = [
    gatewayEntry,
    'gateway',
    'run',
    '--port',
    String(port),
    '--bind',
    'loopback',
    '--allow-unconfigured',
    '--auth',
    'token',
    '--token',
    token,
  ];
  // Its own process group, so stop() reaches whatever it starts as well.
  const proc = spawn(nodeBinary, args, { cwd: dir, env, detached: true, stdio: ['ignore', out, err] });
  closeSync(out);
  closeSync(err);
  running.add(proc.pid);
  let exited = null;
  const exitedPromise = new Promise((resolve) => {
    proc.once('exit', (code, signal) => {
      exited = { code, signal };
      running.delete(proc.pid);
      resolve(exited);
    });
  });

  const gateway = {
    port,
    token,
    url: `ws://127.0.0.1:${port}`,
    httpUrl: `http://127.0.0.1:${port}`,
    dir,
    home,
    openclawDir,
    configPath,
    logFile,
    stdoutFile,
    stderrFile,
    pid: proc.pid,
    get exited() {
      return exited;
    },
    output() {
      const read = (f) => (existsSync(f) ? readFileSync(f, 'utf8') : '');
      return { stdout: read(stdoutFile), stderr: read(stderrFile) };
    },
    async stop({ graceMs = 10000 } = {}) {
      if (!exited) {
        try {
          process.kill(-proc.pid, 'SIGTERM');
        } catch {}
        const done = await Promise.race([exitedPromise, sleep(graceMs, null, { ref: false })]);
        if (!done) {
          try {
            process.kill(-proc.pid, 'SIGKILL');
          } catch {}
          await exitedPromise;
        }
      }
      // Helpers it started in its group go with it.
      try {
        process.kill(-proc.pid, 'SIGKILL');
      } catch {}
      if (!options.keep && process.env.TOLVANE_KEEP_E2E !== '1') rmSync(dir, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
    },
  };

  // Right after launch the port is closed, then for a few seconds the gateway may answer that it
  // is still starting; retry until a handshake completes.
  const deadline = Date.now() + (options.startTimeoutMs ?? 60000);
  let lastError = null;
  while (Date.now() < deadline) {
    if (exited) {
      const { stderr } = gateway.output();
      await gateway.stop();
      throw new Error(`gateway exited (${exited.code ?? exited.signal}) before it was ready:\n${stderr.slice(-2000)}`);
    }
    try {
      const client = await connectCli(gateway, { timeoutMs: 5000 });
      client.close();
      return gateway;
    } catch (e) {
      lastError = e;
      await sleep(250);
    }
  }
  const { stderr } = gateway.output();
  await gateway.stop();
  throw new Error(`gateway not ready after ${options.startTimeoutMs ?? 60000} ms (${lastError?.message}):\n${stderr.slice(-2000)}`);
}
