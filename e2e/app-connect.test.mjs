// The web UI inside the real app against the real pinned gateway: with the address and token in
// the local settings the header's switch connects through the native tunnel, the lamp shows
// connected and the sessions are listed; a wrong token ends in the error text of the title bar.
// Also takes the screenshots of the frame in both languages and both themes (build/screenshots,
// or TOLVANE_SCREENSHOT_DIR).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { revealHeader, switchOff, switchOn, useLocale, useTheme, waitForLamp, writeLocalSettings } from './support/app-page.mjs';
import { takeScreenshot } from './support/app-screenshot.mjs';
import { repoRoot, startApp } from './support/app-session.mjs';
import { gatewaySkipReason, startGateway } from './support/gateway-kit.mjs';

const skip = gatewaySkipReason();
const TUNNEL_EVENT = 'tolvane-gateway-tunnel';
// The gateway admits the page by the origin the tunnel sends, which the app's set-up adds to the
// gateway's own configuration; this gateway has a HOME of its own, so it is given them here.
const APP_ORIGINS = ['https://tolvane.localhost', 'http://tolvane.localhost'];
const screenshotDir = process.env.TOLVANE_SCREENSHOT_DIR ?? join(repoRoot, 'build', 'screenshots');

let gw;
let app;

before(async () => {
  if (skip) return;
  gw = await startGateway({
    config: {
      gateway: { controlUi: { allowedOrigins: APP_ORIGINS } },
      agents: { defaults: { heartbeat: { every: '0m' } } },
    },
  });
  app = await startApp();
  await app.driver.waitFor('return document.querySelector(".conn-led") !== null');
  // Every frame the native tunnel hands the page, as the page's own tunnel socket gets it.
  await app.driver.executeAsync(`
    const [event, done] = arguments;
    window.__tunnelFrames = [];
    window.__TOLVANE__.listen(event, (e) => {
      if (e.payload && e.payload.kind === 'text') window.__tunnelFrames.push(JSON.parse(e.payload.data));
    }).then(() => done());`, [TUNNEL_EVENT]);
});

after(async () => {
  await app?.close();
  await gw?.stop();
});

test('with the token in the local settings the page connects through the tunnel and lists sessions', { skip }, async () => {
  await writeLocalSettings(app, { url: gw.url, token: gw.token, autoStartOpenClaw: false });
  await switchOn(app);
  await waitForLamp(app, 'ok');

  // The answers came in through the native tunnel: the handshake's hello-ok and the session list.
  await app.driver.waitFor('return window.__tunnelFrames.some((f) => f.type === "res" && f.ok && Array.isArray(f.payload?.sessions))');
  const frames = await app.driver.execute('return window.__tunnelFrames');
  const hello = frames.find((f) => f.type === 'res' && f.payload?.type === 'hello-ok');
  assert.ok(hello, JSON.stringify(frames.slice(0, 3)));
  assert.equal(hello.payload.protocol, 3);
  assert.ok(frames.some((f) => f.type === 'event' && f.event === 'connect.challenge'));
  const title = await app.driver.execute('return document.querySelector(".conn-led").title');
  assert.ok(title.startsWith(`${gw.url}\n`), title);
  assert.equal(await app.driver.execute('return document.querySelector(".header-messages").textContent.trim()'), '');
});

test('screenshots of the frame in Chinese and English, light and dark', { skip }, async () => {
  mkdirSync(screenshotDir, { recursive: true });
  const shots = [];
  for (const lang of ['zh', 'en']) {
    await useLocale(app, lang);
    for (const theme of ['light', 'dark']) {
      await useTheme(app, theme);
      await revealHeader(app);
      const png = await takeScreenshot(app.driver);
      const file = join(screenshotDir, `app-frame-${lang}-${theme}.png`);
      writeFileSync(file, png);
      shots.push(png);
    }
  }
  // Each one differs from the others: the language and the theme both show.
  assert.equal(new Set(shots.map((png) => png.toString('base64'))).size, 4);
  // Left in Chinese and light, as a fresh start shows it.
  await useLocale(app, 'zh');
  await useTheme(app, 'light');
});

// The frame's texts for the one gateway code with a hint that a refused token may carry.
const UNAUTHORIZED_HINT = {
  zh: '鉴权失败：请检查环境变量中的 TOKEN 或 PASSWORD 是否与网关一致。',
  en: 'Authentication failed: ensure TOKEN or PASSWORD in your environment matches the gateway.',
};
const HINTED_CODES = ['UNAUTHORIZED', 'FORBIDDEN', 'NOT_FOUND', 'UNAVAILABLE', 'INVALID_ARGUMENT', 'FAILED_PRECONDITION', 'ALREADY_EXISTS', 'ABORTED', 'DEADLINE_EXCEEDED'];

function expectedRefusalText(lang, error) {
  const code = String(error.code ?? '').toUpperCase();
  let detail = String(error.message ?? '').trim() || code;
  if (code === 'UNAUTHORIZED') detail = lang === 'zh' ? `${UNAUTHORIZED_HINT.zh}（${detail}）` : `${UNAUTHORIZED_HINT.en} (${detail})`;
  else assert.ok(!HINTED_CODES.includes(code), `a refusal with code ${code}`);
  return lang === 'zh' ? `已断开（4008）：${detail}` : `Disconnected (4008): ${detail}`;
}

test('with a wrong token the title bar shows the refusal', { skip }, async () => {
  await writeLocalSettings(app, { token: `wrong-${gw.token}` });
  for (const lang of ['zh', 'en']) {
    await switchOff(app);
    await useLocale(app, lang);
    await app.driver.execute('window.__tunnelFrames.length = 0');
    await switchOn(app);
    await waitForLamp(app, 'bad');
    const refusal = (await app.driver.execute('return window.__tunnelFrames')).find((f) => f.type === 'res' && f.ok === false);
    assert.ok(refusal?.error, 'the gateway refused the handshake');
    assert.match(refusal.error.message, /token/i);
    const shown = await app.driver.waitFor(`
      const line = document.querySelector('.header-messages .msg--error .msg-text');
      return line && line.textContent`);
    assert.equal(shown, expectedRefusalText(lang, refusal.error));
  }
  await revealHeader(app);
  mkdirSync(screenshotDir, { recursive: true });
  writeFileSync(join(screenshotDir, 'app-frame-en-wrong-token.png'), await takeScreenshot(app.driver));
});
