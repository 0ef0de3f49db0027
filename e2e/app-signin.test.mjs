// The two sign-ins in the real app, called through the page's bridge, against fake OAuth servers
// on 127.0.0.1: the app records the addresses it would open in the browser (automation only), the
// test plays the user, and the pinned gateway tool, run with the app's HOME, then finds the
// credentials the app wrote.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { createHash, randomBytes } from 'node:crypto';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { gatewayAppEnv, waitUntil } from './support/app-gateway.mjs';
import { startApp } from './support/app-session.mjs';
import { gatewayEntry, gatewaySkipReason, nodeBinary } from './support/gateway-kit.mjs';
import { claimPorts } from './support/ports.mjs';

const skip = gatewaySkipReason();
const PROGRESS_EVENT = 'tolvane-oauth-progress';
const USER_CODE = 'QX7T-42PB';

let dir;
let fake;
let app;
let callbackPort;
let openedFile;

const base64url = (bytes) => Buffer.from(bytes).toString('base64url');
const s256 = (verifier) => base64url(createHash('sha256').update(verifier).digest());

function readBody(req) {
  return new Promise((resolve) => {
    let body = '';
    req.on('data', (d) => (body += d));
    req.on('end', () => resolve(body));
  });
}

function answer(res, status, doc) {
  res.writeHead(status, { 'Content-Type': 'application/json' });
  res.end(JSON.stringify(doc));
}

// An access token whose claims carry the ChatGPT account, as the Codex token endpoint gives it.
function codexAccessToken(accountId) {
  const claims = { sub: 'user-1', 'https://api.openai.com/auth': { chatgpt_account_id: accountId } };
  return `${base64url(JSON.stringify({ alg: 'none' }))}.${base64url(JSON.stringify(claims))}.sig`;
}

// One server for MiniMax (user code, then token polls approved on the second) and OpenAI (token
// endpoint). It checks what a real server would: the client, the grant, and that the verifier
// belongs to the challenge it was shown.
async function startFakeOAuth() {
  const port = await claimPorts(1);
  const state = { minimax: { challenge: null, polls: 0, forms: [] }, codex: { forms: [] } };
  const server = createServer(async (req, res) => {
    const form = Object.fromEntries(new URLSearchParams(await readBody(req)));
    const url = new URL(req.url, 'http://127.0.0.1');
    if (req.method === 'POST' && url.pathname === '/oauth/code') {
      state.minimax.challenge = form.code_challenge;
      state.minimax.forms.push(form);
      return answer(res, 200, {
        user_code: USER_CODE,
        verification_uri: `http://127.0.0.1:${port}/verify?user_code=${USER_CODE}`,
        interval: 50,
        state: form.state,
      });
    }
    if (req.method === 'POST' && url.pathname === '/oauth/token' && form.grant_type?.includes('user_code')) {
      state.minimax.forms.push(form);
      if (form.user_code !== USER_CODE || s256(form.code_verifier ?? '') !== state.minimax.challenge) {
        return answer(res, 400, { status: 'error', base_resp: { status_msg: 'bad verifier or code' } });
      }
      state.minimax.polls += 1;
      if (state.minimax.polls < 2) return answer(res, 200, { status: 'pending' });
      return answer(res, 200, {
        status: 'success',
        access_token: 'mm-access-e2e',
        refresh_token: 'mm-refresh-e2e',
        expired_in: Date.now() + 3600_000,
      });
    }
    if (req.method === 'POST' && url.pathname === '/oauth/token' && form.grant_type === 'authorization_code') {
      state.codex.forms.push(form);
      if (form.code !== 'codex-code-e2e' || s256(form.code_verifier ?? '') !== state.codex.challenge) {
        return answer(res, 400, { error: 'invalid_grant' });
      }
      return answer(res, 200, {
        access_token: codexAccessToken('acct-e2e'),
        refresh_token: 'cx-refresh-e2e',
        id_token: 'ignored',
        expires_in: 3600,
      });
    }
    answer(res, 404, { error: 'not_found' });
  });
  await new Promise((resolve) => server.listen(port, '127.0.0.1', resolve));
  return { url: `http://127.0.0.1:${port}`, state, close: () => new Promise((r) => server.close(r)) };
}

// The pinned gateway tool with the app's HOME, as the user would run it after signing in.
async function openclawJson(args) {
  const env = { ...process.env };
  for (const key of Object.keys(env)) if (key.startsWith('OPENCLAW_') || key.startsWith('CLAWDBOT_')) delete env[key];
  Object.assign(env, { HOME: app.env.HOME, OPENCLAW_DISABLE_BONJOUR: '1', OPENCLAW_NO_AUTO_UPDATE: '1', DO_NOT_TRACK: '1' });
  const { stdout } = await promisify(execFile)(nodeBinary, [gatewayEntry, ...args, '--json'], {
    env,
    cwd: dir,
    maxBuffer: 16 * 1024 * 1024,
    timeout: 120_000,
  });
  return JSON.parse(stdout.slice(stdout.indexOf('{')));
}

const openedUris = () => (existsSync(openedFile) ? readFileSync(openedFile, 'utf8').split('\n').filter(Boolean) : []);
const progress = (provider) =>
  app.driver.execute('return window.__oauthProgress.filter((e) => e.provider === arguments[0])', [provider]);

before(async () => {
  if (skip) return;
  dir = mkdtempSync(join(tmpdir(), 'tolvane-e2e-signin-'));
  openedFile = join(dir, 'opened-uris.txt');
  fake = await startFakeOAuth();
  callbackPort = await claimPorts(1);
  app = await startApp({
    dir,
    env: {
      ...gatewayAppEnv(),
      TOLVANE_MINIMAX_OAUTH_URL: fake.url,
      TOLVANE_MINIMAX_CN_OAUTH_URL: `${fake.url}/cn`,
      TOLVANE_OPENAI_OAUTH_URL: fake.url,
      TOLVANE_CODEX_CALLBACK_PORT: String(callbackPort),
      TOLVANE_TEST_OPENED_URIS_FILE: openedFile,
    },
  });
  // Every progress event as the page's own listener gets it.
  await app.driver.executeAsync(`
    const [event, done] = arguments;
    window.__oauthProgress = [];
    window.__TOLVANE__.listen(event, (e) => window.__oauthProgress.push(e.payload)).then(() => done());`, [PROGRESS_EVENT]);
});

after(async () => {
  await app?.close();
  await fake?.close();
  if (dir && process.env.TOLVANE_KEEP_E2E !== '1') rmSync(dir, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
});

test('MiniMax: the user code reaches the page, the second poll approves, the gateway lists the model', { skip }, async () => {
  const call = await app.driver.invoke('run_minimax_oauth', { region: 'global' });
  assert.deepEqual(call, { ok: true, value: { ok: true, provider: 'minimax-portal', region: 'global' } });

  const events = await progress('minimax-portal');
  assert.deepEqual(
    events.map((e) => e.step),
    ['requesting_code', 'browser_opened', 'polling', 'polling', 'success'],
  );
  const verificationUri = `${fake.url}/verify?user_code=${USER_CODE}`;
  assert.deepEqual(events[1], { provider: 'minimax-portal', step: 'browser_opened', userCode: USER_CODE, verificationUri });
  assert.deepEqual(openedUris(), [verificationUri]);
  assert.equal(fake.state.minimax.polls, 2);
  assert.equal(fake.state.minimax.forms[0].code_challenge_method, 'S256');

  const listed = await openclawJson(['models', 'list']);
  const model = listed.models?.find((m) => m.key === 'minimax-portal/MiniMax-M2.7');
  assert.ok(model, JSON.stringify(listed).slice(0, 1500));
  assert.equal(model.available, true, JSON.stringify(model));
});

test('Codex: the browser is played from the one-time start address, the token endpoint answers, the gateway shows the profile', { skip }, async () => {
  const startedAt = Date.now();
  const pending = app.driver.invoke('run_openai_codex_oauth', {});
  const startUrl = await waitUntil(() => openedUris().find((u) => u.startsWith(`http://localhost:${callbackPort}/start/`)), {
    timeoutMs: 15000,
    what: 'the start address to be opened',
  });
  // The browser's arguments are visible to every user: only the one-time start address is
  // there; it redirects to the authorize address once.
  assert.ok(!openedUris().some((u) => u.includes('/oauth/authorize') || u.includes('code_challenge')), openedUris().join('\n'));
  const start = new URL(startUrl);
  const started = await fetch(`http://127.0.0.1:${start.port}${start.pathname}`, { redirect: 'manual' });
  assert.equal(started.status, 302);
  const authUrl = started.headers.get('location');
  assert.ok(authUrl.startsWith(`${fake.url}/oauth/authorize?`), authUrl);
  const query = new URL(authUrl).searchParams;
  fake.state.codex.challenge = query.get('code_challenge');
  const redirect = new URL(query.get('redirect_uri'));
  assert.equal(redirect.href, `http://localhost:${callbackPort}/auth/callback`);
  const callback = (params) =>
    fetch(`http://127.0.0.1:${redirect.port}${redirect.pathname}?${new URLSearchParams(params)}`);

  // A redirect with some other state is turned away and the flow keeps waiting.
  const forged = await callback({ state: base64url(randomBytes(32)), code: 'forged' });
  assert.equal(forged.status, 400);
  assert.equal(await forged.text(), 'State mismatch');
  const back = await callback({ state: query.get('state'), code: 'codex-code-e2e' });
  assert.equal(back.status, 200);
  assert.match(await back.text(), /Authentication successful/);

  assert.deepEqual(await pending, { ok: true, value: { ok: true, provider: 'openai-codex' } });
  assert.equal(fake.state.codex.forms.length, 1);
  assert.equal(fake.state.codex.forms[0].redirect_uri, redirect.href);

  const events = await progress('openai-codex');
  assert.deepEqual(
    events.map((e) => e.step),
    ['browser_opening', 'waiting_callback', 'exchanging_code', 'success'],
  );
  assert.equal(events[0].authUrl, authUrl);

  const status = await openclawJson(['models', 'status']);
  const profile = status.auth?.oauth?.profiles?.find((p) => p.profileId === 'openai-codex:default');
  assert.ok(profile, JSON.stringify(status.auth).slice(0, 2000));
  assert.equal(profile.provider, 'openai-codex');
  assert.equal(profile.type, 'oauth');
  assert.ok(profile.expiresAt >= startedAt + 3600_000, JSON.stringify(profile));
  assert.ok(status.auth.providersWithOAuth.some((p) => p.startsWith('openai-codex')), JSON.stringify(status.auth));
  assert.equal(status.defaultModel, 'openai/codex-mini-latest');
  // The tokens themselves are not what the tool reports.
  assert.ok(!JSON.stringify(status).includes('cx-refresh-e2e'), 'the refresh token is shown');
  // The account from the access token's claims labels the stored profile.
  const store = JSON.parse(readFileSync(status.auth.storePath, 'utf8'));
  assert.equal(store.profiles['openai-codex:default'].accountId, 'acct-e2e');
});
