// Starts the real app under WebKitWebDriver with a private HOME, data and
// temporary folder, and waits for the page API.
//
// Options (all optional):
//   dir   the test folder to use instead of a fresh one (HOME is dir/home unless `home` is given)
//   home  a HOME prepared beforehand
//   env   extra environment for the app, applied last; a key set to undefined is removed
import { mkdtempSync, readFileSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { setTimeout as sleep } from 'node:timers/promises';
import { Driver } from './webdriver.mjs';

const here = dirname(fileURLToPath(import.meta.url));
export const repoRoot = join(here, '..', '..');
export const appBinary = process.env.TOLVANE_APP_BINARY ?? join(repoRoot, 'build', 'main', 'tolvane');

export async function startApp(options = {}) {
  const dir = options.dir ?? mkdtempSync(join(tmpdir(), 'tolvane-e2e-'));
  const env = {
    ...process.env,
    HOME: options.home ?? join(dir, 'home'),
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
      driver.stop();
    },
  };
}
