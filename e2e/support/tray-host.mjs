// A private session bus for one app, optionally with a tray host on it (build/main/fake_tray_host),
// so tests decide whether a tray shows the app's icon instead of inheriting the machine's desktop.
//
// startSessionBus(dir, { watcher })
//   watcher: 'host'    a StatusNotifierWatcher with a host that shows icons
//            'no-host' a watcher whose host has gone
//            'none'    the bus alone
// Gives { env, registered(), stop() }: `env` for the app; `registered()` resolves once the app's
// icon has registered with the watcher.
import { spawn } from 'node:child_process';
import { join } from 'node:path';
import { repoRoot } from './app-session.mjs';

export const fakeTrayHost = process.env.TOLVANE_FAKE_TRAY_HOST ?? join(repoRoot, 'build', 'main', 'fake_tray_host');

// Resolves with the first stdout line of `proc` that `test` accepts; rejects when it ends first.
function lineFrom(proc, test, what) {
  return new Promise((resolve, reject) => {
    let pending = '';
    const onData = (chunk) => {
      pending += chunk;
      const lines = pending.split('\n');
      pending = lines.pop();
      const hit = lines.find(test);
      if (hit !== undefined) {
        proc.stdout.off('data', onData);
        resolve(hit);
      }
    };
    proc.stdout.setEncoding('utf8');
    proc.stdout.on('data', onData);
    proc.once('exit', (code) => reject(new Error(`${what}: ended with ${code} first`)));
  });
}

export async function startSessionBus(dir, { watcher = 'host' } = {}) {
  // Its stderr is only the services it starts for the app (the accessibility bus).
  const bus = spawn('dbus-daemon', ['--session', '--nofork', `--address=unix:path=${join(dir, 'bus')}`, '--print-address=1'], {
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  const address = (await lineFrom(bus, (l) => l.startsWith('unix:'), 'dbus-daemon')).trim();
  const env = { DBUS_SESSION_BUS_ADDRESS: address };
  let host = null;
  let registered = Promise.reject(new Error('no watcher on this bus'));
  registered.catch(() => {});
  if (watcher !== 'none') {
    host = spawn(fakeTrayHost, watcher === 'no-host' ? ['--no-host'] : [], {
      env: { ...process.env, ...env },
      stdio: ['ignore', 'pipe', 'inherit'],
    });
    await lineFrom(host, (l) => l === 'ready', 'fake_tray_host');
    registered = lineFrom(host, (l) => l.startsWith('registered '), 'fake_tray_host');
  }
  return {
    env,
    registered: () => registered,
    stop() {
      host?.kill();
      bus.kill();
    },
  };
}
