// What a first start of the real app needs around it: a PATH without any Node.js, npm pointed at its
// warmed cache and kept offline, and a HOME whose only content keeps the gateway off the internet.
// The pinned Node.js comes from the loopback registry of fake-npm-registry.mjs.
import { existsSync, mkdirSync, readdirSync, readFileSync, symlinkSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { gatewayAppEnv } from './app-gateway.mjs';
import { npmOfflineEnv } from './fake-npm-registry.mjs';

export const ONBOARDED_GATEWAY_PORT = 18789;

const NODE_NAMES = new Set(['node', 'nodejs', 'npm', 'npx', 'corepack', 'openclaw']);

/** A folder of links to every program on the usual PATH except Node.js, npm and the gateway. */
export function pathWithoutNode(dir) {
  const bin = join(dir, 'bin-without-node');
  mkdirSync(bin, { recursive: true });
  for (const source of ['/usr/local/bin', '/usr/bin', '/bin', '/usr/sbin', '/sbin']) {
    if (!existsSync(source)) continue;
    for (const name of readdirSync(source)) {
      if (NODE_NAMES.has(name) || existsSync(join(bin, name))) continue;
      symlinkSync(join(source, name), join(bin, name));
    }
  }
  return bin;
}

/**
 * A HOME holding only what keeps the onboarded gateway off the internet and quiet: no update check,
 * its log inside the test folder, no price look-ups, no heartbeat turns. The tool itself is missing.
 */
export function quietHome(dir) {
  const home = join(dir, 'home');
  const openclawDir = join(home, '.openclaw');
  mkdirSync(openclawDir, { recursive: true });
  const config = {
    logging: { file: join(dir, 'gateway-file.log') },
    update: { checkOnStart: false },
    models: { pricing: { enabled: false } },
    agents: { defaults: { heartbeat: { every: '0m' } } },
  };
  const configPath = join(openclawDir, 'openclaw.json');
  writeFileSync(configPath, JSON.stringify(config, null, 2) + '\n', { mode: 0o600 });
  return { home, openclawDir, configPath, config: () => JSON.parse(readFileSync(configPath, 'utf8')) };
}

/** The app's environment for a first start: no Node.js, the given registry, npm offline on its cache. */
export function firstRunEnv(dir, registryUrl) {
  const { PATH: _ignored, ...quiet } = gatewayAppEnv();
  return {
    ...quiet,
    PATH: pathWithoutNode(dir),
    // Only the app's Node.js download goes to the loopback registry: npm itself keeps the registry
    // its cache was filled from, or the offline install finds nothing in the cache.
    TOLVANE_NPM_REGISTRY_URL: registryUrl,
    ...npmOfflineEnv(),
    npm_config_update_notifier: 'false',
    npm_config_userconfig: join(dir, 'npmrc'),
  };
}
