// Loaded before every end-to-end file (`node --import` passes it to each file's process): the files run
// side by side, so each gets a desktop of its own. A private X display (Xvfb), so windows, the XEmbed tray
// selection and what xdotool finds belong to this file alone; and fresh HOME, XDG folders and TMPDIR, so
// anything a test starts without naming its own folders still lands apart from the other files'.
// The test runner's own process is left alone.
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { homedir, tmpdir } from 'node:os';
import { join } from 'node:path';
import { after } from 'node:test';

// Resolves with ":N" once Xvfb has picked a free display. The shell ends Xvfb when its stdin closes,
// which happens however this process ends.
function startDisplay() {
  const script = 'Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x1024x24 3>&1 >/dev/null 2>&1 </dev/null & cat >/dev/null; kill $!';
  const holder = spawn('sh', ['-c', script], { stdio: ['pipe', 'pipe', 'ignore'] });
  return new Promise((resolve, reject) => {
    let said = '';
    holder.once('error', reject);
    holder.once('exit', (code) => reject(new Error(`Xvfb ended (${code}) before it named a display`)));
    holder.stdout.setEncoding('utf8');
    holder.stdout.on('data', (chunk) => {
      said += chunk;
      if (!said.includes('\n')) return;
      holder.removeAllListeners('exit');
      holder.stdout.removeAllListeners('data');
      holder.unref();
      holder.stdin.unref();
      holder.stdout.unref();
      resolve(`:${said.trim()}`);
    });
  });
}

if (process.env.NODE_TEST_CONTEXT) {
  const root = mkdtempSync(join(tmpdir(), 'tolvane-e2e-file-'));
  const folders = { HOME: 'home', TMPDIR: 'tmp', XDG_DATA_HOME: 'data', XDG_CONFIG_HOME: 'config', XDG_CACHE_HOME: 'cache', XDG_STATE_HOME: 'state', XDG_RUNTIME_DIR: 'run' };
  // npm's warmed cache stays where the set-up filled it.
  process.env.npm_config_cache ||= join(homedir(), '.npm');
  for (const [name, folder] of Object.entries(folders)) {
    process.env[name] = join(root, folder);
    mkdirSync(process.env[name], { mode: 0o700 });
  }
  // No session bus unless a test starts one (as CI has none): apps of other files never meet on it.
  delete process.env.DBUS_SESSION_BUS_ADDRESS;
  delete process.env.XAUTHORITY;
  delete process.env.WAYLAND_DISPLAY;
  process.env.DISPLAY = await startDisplay();
  // A file whose tests have all ended while something it leaked (a child, a socket, a timer) keeps
  // its process alive would hold the whole run: it ends with its result a while after the last hook.
  const graceMs = Number(process.env.TOLVANE_E2E_EXIT_GRACE_MS) || 120000;
  after(() => {
    setTimeout(() => process.exit(), graceMs).unref();
  });
  process.on('exit', () => {
    try {
      if (process.env.TOLVANE_KEEP_E2E !== '1') rmSync(root, { recursive: true, force: true });
    } catch {
      // What a straggler still writes there is left to the temporary folder's own clean-up.
    }
  });
}
