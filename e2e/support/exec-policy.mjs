// An exec policy under which the gateway asks an operator before it runs any command: the
// configuration's `tools.exec` and the host approvals file in the gateway's state folder, as
// `openclaw exec-policy set --host gateway --security allowlist --ask always --ask-fallback deny`
// leaves them.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

export function execAskConfig() {
  return { tools: { exec: { host: 'gateway', security: 'allowlist', ask: 'always' } } };
}

export function askEveryExec(openclawDir) {
  mkdirSync(openclawDir, { recursive: true });
  const approvals = { version: 1, socket: {}, defaults: { security: 'allowlist', ask: 'always', askFallback: 'deny' }, agents: {} };
  writeFileSync(join(openclawDir, 'exec-approvals.json'), JSON.stringify(approvals, null, 2) + '\n', { mode: 0o600 });
}
