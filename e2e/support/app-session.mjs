// Starts the real app under WebKitWebDriver with a private HOME, data and
// temporary folder, and waits for the page API.
//
// Options (all optional):
//   dir   the test folder to use instead of a fresh one (HOME is dir/home unless `home` is given)
//   home  a HOME prepared beforehand
//   env   extra environment for the app, applied last; a key set to undefined is removed
//   frontEnd  a HOME that looks installed (see frontEndHome) for an app that only fronts a gateway
//             started elsewhere, so the first-run wizard does not cover the chat
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { setTimeout as sleep } from 'node:timers/promises';
import { Driver } from './webdriver.mjs';

const here = dirname(fileURLToPath(import.meta.url));
export const repoRoot = join(here, '..', '..');
export const appBinary = process.env.TOLVANE_APP_BINARY ?? join(repoRoot, 'build', 'main', 'tolvane');

// The app's origins already admitted (so the set-up check restarts nothing) and an `openclaw` that
// is found but fails at once: the app never starts a gateway of its own from this HOME.
export function frontEndHome(dir) {
  const home = join(dir, 'home');
  mkdirSync(join(home, '.openclaw'), { recursive: true });
  const origins = ['https://tolvane.localhost', 'http://tolvane.localhost', 'http://127.0.0.1:34127'];
  writeFileSync(join(home, '.openclaw', 'openclaw.json'), JSON.stringify({ gateway: { controlUi: { allowedOrigins: origins } } }) + '\n', { mode: 0o600 });
  const bin = join(dir, 'stub-bin');
  mkdirSync(bin, { recursive: true });
  writeFileSync(join(bin, 'openclaw'), '#!/bin/sh\nexit 1\n');
  chmodSync(join(bin, 'openclaw'), 0o755);
  return { home, path: `${bin}:${process.env.PATH ?? '/usr/bin:/bin'}` };
}

export async function startApp(options = {}) {
  const dir = options.dir ?? mkdtempSync(join(tmpdir(), 'tolvane-e2e-'));
  const frontEnd = options.frontEnd ? frontEndHome(dir) : null;
  const env = {
    ...process.env,
    ...(frontEnd ? { PATH: frontEnd.path } : {}),
    HOME: options.home ?? frontEnd?.home ?? join(dir, 'home'),
    XDG_DATA_HOME: join(dir, 'data'),
    XDG_CACHE_HOME: join(dir, 'cache'),
    TMPDIR: dir,
    XDG_RUNTIME_DIR: dir,
    TOLVANE_AUTOMATION: '1',
    TOLVANE_APP: appBinary,
    TOLVANE_EXIT_FILE: join(dir, 'exit-code'),
    ...options.env,
  };
  for (const [key, value] of Object.entries(env)) if (value === undefined) delete env[key];
  const driver = await Driver.start(env);
  try {
    await driver.newSession(join(here, 'app-wrapper.sh'), ['--automation']);
    await driver.waitFor('return typeof window.__TOLVANE__ === "object"');
  } catch (err) {
    await driver.deleteSession();
    driver.stop();
    throw err;
  }
  return {
    driver,
    dir,
    env,
    dataDir: join(env.XDG_DATA_HOME, 'com.tolvane.app'),
    launchLog: () => readFileSync(join(dir, 'tolvane-launch.log'), 'utf8'),
    async exitCode(timeoutMs = 10000) {
      const file = env.TOLVANE_EXIT_FILE;
      const end = Date.now() + timeoutMs;
      while (!existsSync(file)) {
        if (Date.now() > end) return null;
        await sleep(50);
      }
      return Number(readFileSync(file, 'utf8').trim());
    },
    async close() {
      await driver.deleteSession();
      // Closing the window may end the app (no tray to hide in); its wrapper then writes the exit
      // file into the test folder, which must not race the folder's removal.
      const end = Date.now() + 5000;
      while (!existsSync(env.TOLVANE_EXIT_FILE) && Date.now() < end) await sleep(50);
      driver.stop();
    },
  };
}
