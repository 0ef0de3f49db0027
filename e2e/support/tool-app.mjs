// The app with the pinned gateway tool as its `openclaw`, quiet and offline as the tests need it.
import assert from 'node:assert/strict';
import { startApp } from './app-session.mjs';
import { gatewayEntry, nodeBinDir } from './gateway-kit.mjs';

// Keeps the tool from advertising itself, reporting, or looking for updates.
export const QUIET_TOOL_ENV = { OPENCLAW_DISABLE_BONJOUR: '1', DO_NOT_TRACK: '1', OPENCLAW_NO_AUTO_UPDATE: '1' };

// Starts the app in `dir` with Node.js on PATH and the stored setting naming the pinned tool.
export async function startAppWithTool(dir, env = {}) {
  const app = await startApp({
    dir,
    env: { PATH: `${nodeBinDir}:${process.env.PATH ?? '/usr/bin:/bin'}`, ...QUIET_TOOL_ENV, ...env },
  });
  const saved = await app.driver.invoke('write_gateway_local_config', { data: { openclawExecutable: gatewayEntry } });
  assert.equal(saved.ok, true, JSON.stringify(saved));
  return app;
}
