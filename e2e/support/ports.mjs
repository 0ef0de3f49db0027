// Ports for test servers, claimed the way tests/support/test_ports.cpp claims them: one lock file per port
// in /tmp/tolvane-test-ports, locked (flock) for as long as this process lives, so test runs in parallel,
// native or not, never pick the same port. Node has no flock of its own: a small `flock` child holds each
// lock and lets go when its stdin closes, which happens however this process ends.
import { spawn } from 'node:child_process';
import { chmodSync, mkdirSync, readFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

const LOCK_DIR = '/tmp/tolvane-test-ports';
const LOWEST = 12000;
// The app's loopback page server listens here unless told otherwise.
export const APP_LOOPBACK_PORT = 34127;
// Ports programs listen on by default (the gateway and its helpers, the app's loopback page): tests
// that need them wait for them with claimFixedPorts, so a random claim keeps off them.
const DEFAULT_PORTS = [18789, 18790, 18791, APP_LOOPBACK_PORT];

function ephemeralLow() {
  try {
    const low = Number(readFileSync('/proc/sys/net/ipv4/ip_local_port_range', 'utf8').trim().split(/\s+/)[0]);
    if (low > LOWEST + 1000) return low;
  } catch {}
  return 32768;
}

function bindable(port) {
  return new Promise((resolve) => {
    const server = createServer();
    server.once('error', () => resolve(false));
    server.listen(port, '127.0.0.1', () => server.close(() => resolve(true)));
  });
}

// The holder of the port's lock, or null when another process holds it.
function claim(port) {
  return new Promise((resolve) => {
    const holder = spawn('flock', ['-n', join(LOCK_DIR, `${port}.lock`), '-c', 'echo held; exec cat >/dev/null'], {
      stdio: ['pipe', 'pipe', 'ignore'],
    });
    holder.once('error', () => resolve(null));
    holder.once('exit', () => resolve(null));
    holder.stdout.once('data', () => {
      holder.removeAllListeners('exit');
      holder.unref();
      holder.stdin.unref();
      holder.stdout.unref();
      resolve(holder);
    });
  });
}

function release(holders) {
  for (const holder of holders) holder.stdin.end();
}

function ensureLockDir() {
  mkdirSync(LOCK_DIR, { recursive: true });
  try {
    chmodSync(LOCK_DIR, 0o1777);
  } catch {}
}

/** A first port P such that P … P+count-1 are claimed for this process and free to bind. */
export async function claimPorts(count = 1) {
  ensureLockDir();
  const high = ephemeralLow() - count;
  for (let attempt = 0; attempt < 200; attempt++) {
    const first = LOWEST + Math.floor(Math.random() * (high - LOWEST));
    if (DEFAULT_PORTS.some((port) => port >= first && port < first + count)) continue;
    const holders = [];
    let ok = true;
    for (let port = first; ok && port < first + count; port++) {
      const holder = await claim(port);
      if (holder) holders.push(holder);
      ok = holder !== null && (await bindable(port));
    }
    if (ok) return first;
    release(holders);
  }
  throw new Error(`no ${count} consecutive free ports`);
}

/**
 * Claims the fixed ports `first` … `first+count-1` (a program that always listens on the same port),
 * waiting while another test holds or binds any of them. Resolves with a function that lets go.
 */
export async function claimFixedPorts(first, count = 1, { timeoutMs = 600000 } = {}) {
  ensureLockDir();
  const end = Date.now() + timeoutMs;
  for (;;) {
    const holders = [];
    let ok = true;
    for (let port = first; ok && port < first + count; port++) {
      const holder = await claim(port);
      if (holder) holders.push(holder);
      ok = holder !== null && (await bindable(port));
    }
    if (ok) return () => release(holders);
    release(holders);
    if (Date.now() > end) throw new Error(`ports ${first}…${first + count - 1} stayed taken`);
    await sleep(500);
  }
}
