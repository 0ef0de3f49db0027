// The desktop around one app, as far as its tray icon goes, so tests decide whether a tray shows
// the icon instead of inheriting the machine's desktop. The hosts are build/main/fake_tray_host.
//
// startTrayHost(dir, kind), kind one of:
//   'no bus'               no session bus at all
//   'bus only'             a private session bus, nothing on it
//   'watcher without host' a StatusNotifierWatcher whose host (panel) has gone
//   'watcher with host'    a StatusNotifierWatcher with a host that shows icons
//   'xembed tray'          no session bus, an XEmbed tray on the display (the indicator's fallback)
// Gives { env, shows, registered(), stop() }: `env` for the app; `shows` whether the icon will be
// seen; `registered()` resolves once the app's icon has reached the host (kinds with one only).
import { spawn } from 'node:child_process';
import { join } from 'node:path';
import { repoRoot } from './app-session.mjs';

export const fakeTrayHost = process.env.TOLVANE_FAKE_TRAY_HOST ?? join(repoRoot, 'build', 'main', 'fake_tray_host');

export const trayHostKinds = ['no bus', 'bus only', 'watcher without host', 'watcher with host', 'xembed tray'];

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

export async function startTrayHost(dir, kind) {
  if (!trayHostKinds.includes(kind)) throw new Error(`unknown tray host kind ${kind}`);
  const children = [];
  const stop = () => children.forEach((c) => c.kill());
  try {
    let env = { DBUS_SESSION_BUS_ADDRESS: undefined };
    if (kind !== 'no bus' && kind !== 'xembed tray') {
      // Its stderr is only the services it starts for the app (the accessibility bus).
      const bus = spawn('dbus-daemon', ['--session', '--nofork', `--address=unix:path=${join(dir, 'bus')}`, '--print-address=1'], {
        stdio: ['ignore', 'pipe', 'ignore'],
      });
      children.push(bus);
      env = { DBUS_SESSION_BUS_ADDRESS: (await lineFrom(bus, (l) => l.startsWith('unix:'), 'dbus-daemon')).trim() };
    }
    const args = { 'watcher without host': ['--no-host'], 'watcher with host': [], 'xembed tray': ['--xembed'] }[kind];
    let registered = null;
    if (args) {
      const host = spawn(fakeTrayHost, args, { env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'inherit'] });
      children.push(host);
      await lineFrom(host, (l) => l === 'ready', 'fake_tray_host');
      registered = lineFrom(host, (l) => l.startsWith('registered '), 'fake_tray_host');
      registered.catch(() => {});
    }
    return {
      env,
      shows: kind === 'watcher with host' || kind === 'xembed tray',
      registered: () => registered ?? Promise.resolve(null),
      stop,
    };
  } catch (err) {
    stop();
    throw err;
  }
}
