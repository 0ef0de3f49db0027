// The pinned gateway run by the real app: a HOME prepared the way onboarding leaves it, the app
// environment under which executable discovery finds that gateway, the app started on such a HOME,
// and read-only views of the process table that tell which processes the app started. Nothing here
// ends a process by name.
import { randomBytes } from 'node:crypto';
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, readlinkSync, rmSync, writeFileSync } from 'node:fs';
import { connect } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { skipModelStep, useLocale, writeLocalSettings } from './app-page.mjs';
import { startApp } from './app-session.mjs';
import { connectCli, freeGatewayPort, gatewayDir, nodeBinDir } from './gateway-kit.mjs';

export const gatewayBinDir = join(gatewayDir, 'node_modules', '.bin');

// A test folder whose home/.openclaw/openclaw.json names a token and a free port, keeps the
// gateway's own log inside the folder and switches its update check off.
export async function prepareGatewayHome({ token, port } = {}) {
  const dir = mkdtempSync(join(tmpdir(), 'tolvane-e2e-gateway-'));
  const home = join(dir, 'home');
  const openclawDir = join(home, '.openclaw');
  mkdirSync(openclawDir, { recursive: true });
  token ??= randomBytes(16).toString('hex');
  port ??= await freeGatewayPort();
  const configPath = join(openclawDir, 'openclaw.json');
  const config = {
    gateway: { mode: 'local', port, bind: 'loopback', auth: { mode: 'token', token } },
    logging: { file: join(dir, 'gateway-file.log') },
    update: { checkOnStart: false },
    agents: { defaults: { heartbeat: { every: '0m' } } },
  };
  writeFileSync(configPath, JSON.stringify(config, null, 2) + '\n', { mode: 0o600 });
  return {
    dir,
    home,
    openclawDir,
    configPath,
    port,
    token,
    wsUrl: `ws://127.0.0.1:${port}`,
    appEnv: gatewayAppEnv(),
    config: () => JSON.parse(readFileSync(configPath, 'utf8')),
  };
}

// For startApp({ env }): the pinned gateway's `openclaw` and Node.js first on PATH, the gateway
// kept quiet, and the developer's own OPENCLAW_* settings left out.
export function gatewayAppEnv() {
  const env = {};
  for (const key of Object.keys(process.env)) {
    if (key.startsWith('OPENCLAW_') || key.startsWith('CLAWDBOT_')) env[key] = undefined;
  }
  return {
    ...env,
    PATH: `${gatewayBinDir}:${nodeBinDir}:${process.env.PATH ?? '/usr/bin:/bin'}`,
    OPENCLAW_DISABLE_BONJOUR: '1',
    OPENCLAW_NO_AUTO_UPDATE: '1',
    DO_NOT_TRACK: '1',
  };
}

// The real app on a fresh gateway HOME, for a test whose app starts the pinned gateway itself:
// no price look-ups, the page's local settings naming that gateway (and `settings` on top), the model
// step put off so the wizard stays away, English texts, and WebDriver scripts allowed
// `scriptTimeoutMs`. Returns { home, app, noteGatewayGroup(), waitForHandshake(timeoutMs), stop() }:
// noteGatewayGroup records the group listening on the gateway's port, which stop() ends should the
// app's quit leave it behind. A failing step stops what it started before the error goes on.
export async function startAppOnGatewayHome({ scriptTimeoutMs, settings = {} }) {
  const home = await prepareGatewayHome();
  // No models.mode "replace": with it the gateway ignores the providers in the agent's models.json,
  // where the app's writers put them.
  const config = home.config();
  config.models = { pricing: { enabled: false } };
  writeFileSync(home.configPath, JSON.stringify(config, null, 2) + '\n', { mode: 0o600 });
  const groups = [];
  const session = {
    home,
    app: null,
    noteGatewayGroup() {
      const group = listeningGroup(home.port, session.app.driver.proc.pid);
      if (group) groups.push(group);
    },
    // Until its start-up helpers are up the gateway refuses a handshake (close 1013), after which
    // the page stays disconnected until its switch is turned again; so a test connects the page
    // only once a command-line handshake goes through.
    async waitForHandshake(timeoutMs) {
      const accepted = async () => {
        try {
          (await connectCli({ url: home.wsUrl, token: home.token })).close();
          return true;
        } catch {
          return false;
        }
      };
      await waitUntil(accepted, { timeoutMs, intervalMs: 250, what: 'a handshake with the gateway' });
    },
    async stop() {
      const { app } = session;
      if (app) {
        // The gateway the app started goes with it.
        await writeLocalSettings(app, { stopManagedGatewayOnQuit: true }).catch(() => {});
        app.driver.invoke('quit_app', {}).catch(() => {});
        await app.exitCode(15000);
        await app.close();
      }
      for (const group of groups) killGroup(group);
      if (process.env.TOLVANE_KEEP_E2E !== '1') rmSync(home.dir, { recursive: true, force: true, maxRetries: 5 });
    },
  };
  try {
    session.app = await startApp({ dir: home.dir, home: home.home, env: home.appEnv });
    const { app } = session;
    await setScriptTimeout(app.driver, scriptTimeoutMs);
    await app.driver.waitFor('return document.querySelector(".conn-led") !== null');
    await writeLocalSettings(app, { url: home.wsUrl, token: home.token, ...settings });
    await skipModelStep(app);
    await useLocale(app, 'en');
  } catch (err) {
    await session.stop().catch(() => {});
    throw err;
  }
  return session;
}

// Gives a WebDriver session's scripts up to `ms` (the driver's default of 30 s is shorter than a
// gateway start may take on a busy machine).
export function setScriptTimeout(driver, ms) {
  return driver.request('POST', driver.s('/timeouts'), { script: ms });
}

export async function waitUntil(probe, { timeoutMs, intervalMs = 200, what }) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out after ${timeoutMs} ms waiting for ${what}`);
    await sleep(intervalMs);
  }
}

export function portAnswers(port, host = '127.0.0.1', timeoutMs = 1000) {
  return new Promise((resolve) => {
    const socket = connect({ port, host });
    const done = (ok) => {
      socket.destroy();
      resolve(ok);
    };
    socket.setTimeout(timeoutMs, () => done(false));
    socket.once('connect', () => done(true));
    socket.once('error', () => done(false));
  });
}

// ---- The process table, read from /proc ----------------------------------------------------

// {pid, state, ppid, pgrp, start} of a live process; null when there is none. `start` (clock
// ticks after boot) tells a process from a later one that got the same pid.
export function procStat(pid) {
  try {
    const text = readFileSync(`/proc/${pid}/stat`, 'utf8');
    const fields = text.slice(text.lastIndexOf(')') + 2).split(' ');
    return { pid: Number(pid), state: fields[0], ppid: Number(fields[1]), pgrp: Number(fields[2]), start: fields[19] };
  } catch {
    return null;
  }
}

export function processTable() {
  return readdirSync('/proc')
    .filter((name) => /^\d+$/.test(name))
    .map(procStat)
    .filter((p) => p !== null);
}

export function descendants(rootPid, table = processTable()) {
  const out = [];
  const queue = [rootPid];
  while (queue.length) {
    const parent = queue.shift();
    for (const p of table) {
      if (p.ppid === parent) {
        out.push(p);
        queue.push(p.pid);
      }
    }
  }
  return out;
}

// Whether the very process recorded earlier still runs (a zombie has ended).
export function stillRunning(proc) {
  const now = procStat(proc.pid);
  return now !== null && now.start === proc.start && now.state !== 'Z';
}

function listeningInodes(port) {
  const inodes = new Set();
  const hexPort = port.toString(16).toUpperCase().padStart(4, '0');
  for (const table of ['/proc/net/tcp', '/proc/net/tcp6']) {
    let lines = [];
    try {
      lines = readFileSync(table, 'utf8').trim().split('\n').slice(1);
    } catch {
      continue;
    }
    for (const line of lines) {
      const cols = line.trim().split(/\s+/);
      if (cols[1].endsWith(`:${hexPort}`) && cols[3] === '0A') inodes.add(cols[9]);
    }
  }
  return inodes;
}

function holdsSocket(pid, inodes) {
  let fds = [];
  try {
    fds = readdirSync(`/proc/${pid}/fd`);
  } catch {
    return false;
  }
  for (const fd of fds) {
    try {
      const m = /^socket:\[(\d+)\]$/.exec(readlinkSync(`/proc/${pid}/fd/${fd}`));
      if (m && inodes.has(m[1])) return true;
    } catch {
      /* closed meanwhile */
    }
  }
  return false;
}

// The process group of whatever listens on `port` among the descendants of `rootPid`: {pgid,
// listener, members} with every live member recorded; null when none of them listens.
export function listeningGroup(port, rootPid) {
  const table = processTable();
  const inodes = listeningInodes(port);
  if (inodes.size === 0) return null;
  const listener = descendants(rootPid, table).find((p) => holdsSocket(p.pid, inodes));
  if (!listener) return null;
  const members = table.filter((p) => p.pgrp === listener.pgrp && p.state !== 'Z');
  return { pgid: listener.pgrp, listener, members };
}

// The live processes of a group recorded by listeningGroup: its recorded members that still run
// and anything else now in that group.
export function groupSurvivors(group) {
  const now = processTable().filter((p) => p.pgrp === group.pgid && p.state !== 'Z');
  const recorded = group.members.filter(stillRunning);
  const seen = new Set(recorded.map((p) => p.pid));
  return [...recorded, ...now.filter((p) => !seen.has(p.pid))];
}

// Test clean-up only: ends a recorded group by its id while one of its recorded members runs.
export function killGroup(group) {
  if (!group || !group.members.some(stillRunning)) return;
  try {
    process.kill(-group.pgid, 'SIGKILL');
  } catch {
    /* gone meanwhile */
  }
}
