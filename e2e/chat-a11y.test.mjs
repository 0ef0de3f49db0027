// axe-core on the chat screen in Debian's Chromium against the real pinned gateway, whose model is the
// deterministic fake on 127.0.0.1: the screen empty, with the slash picker open, with a streamed reply
// and with an exec approval waiting, each in both languages and both themes. A serious or critical
// violation fails the test; every one found is listed with the elements it names.
//
// A gateway without auth cannot register exec approvals (its own approval client needs a device
// identity), so the approval request is put into the page's connection, which otherwise passes
// everything through unchanged.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { gatewaySkipReason } from './support/gateway-kit.mjs';
import { CHROMIUM, launchBrowser, serveStatic, startOpenGateway, waitFor, webDir, webDist } from './support/chat-page.mjs';
import { EXEC_COMMAND, SHORT_REPLY, startFakeModel } from './support/fake-model.mjs';

const skip = gatewaySkipReason() || (existsSync(CHROMIUM) ? false : `${CHROMIUM} is not installed`);

const VARIANTS = [
  { locale: 'zh', theme: 'light' },
  { locale: 'zh', theme: 'dark' },
  { locale: 'en', theme: 'light' },
  { locale: 'en', theme: 'dark' },
];
const FAILING_IMPACTS = new Set(['serious', 'critical']);
const APPROVAL_ID = 'a11y-approval-1';

let dir;
let model;
let gateway;
let server;
let context;
let page;
let AxeBuilder;
// The page's end of its gateway connection.
let pageSocket;

before(async () => {
  if (skip) return;
  const axe = createRequire(join(webDir, 'package.json'))('@axe-core/playwright');
  AxeBuilder = axe.default ?? axe;
  dir = mkdtempSync(join(tmpdir(), 'tolvane-a11y-'));
  server = await serveStatic(webDist(join(dir, 'dist')));
  model = await startFakeModel();
  gateway = await startOpenGateway(dir, model.providerConfig());
  context = await launchBrowser(dir, gateway.url, { viewport: { width: 1100, height: 760 } });
  await context.routeWebSocket(
    (url) => url.href.startsWith(gateway.url),
    (socket) => {
      socket.connectToServer();
      pageSocket = socket;
    },
  );
  page = context.pages()[0] ?? (await context.newPage());
  await page.goto(`http://127.0.0.1:${server.address().port}/`);
  await waitFor('the composer to be enabled', () => page.locator('textarea.composer-text').isEnabled(), { timeoutMs: 60000 });
});

after(async () => {
  await context?.close();
  await new Promise((resolve) => (server ? server.close(resolve) : resolve()));
  await gateway?.stop();
  await model?.stop();
  if (dir && process.env.TOLVANE_KEEP_E2E !== '1') rmSync(dir, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
});

// Switched in place through the title bar's own buttons, so whatever the screen shows stays.
async function useVariant({ locale, theme }) {
  await page.evaluate(([wantLocale, wantTheme]) => {
    const root = document.documentElement;
    if (!root.lang.startsWith(wantLocale)) document.querySelector('.lang-btn').click();
    if ((root.dataset.theme === 'dark' ? 'dark' : 'light') !== wantTheme) document.querySelector('.theme-btn').click();
  }, [locale, theme]);
  await waitFor(`the ${locale} ${theme} screen`, () =>
    page.evaluate(([wantLocale, wantTheme]) => {
      const root = document.documentElement;
      return root.lang.startsWith(wantLocale) && (root.dataset.theme === 'dark' ? 'dark' : 'light') === wantTheme;
    }, [locale, theme]),
  );
  // Transitions of colours end before contrast is measured.
  await page.evaluate(() => Promise.all(document.getAnimations().map((animation) => animation.finished.catch(() => null))));
}

function describeViolation(violation) {
  const nodes = violation.nodes.map((node) => `      ${node.target.join(' ')}\n        ${node.failureSummary.replace(/\n\s*/g, '\n        ')}`);
  return `  [${violation.impact}] ${violation.id}: ${violation.help}\n${nodes.join('\n')}`;
}

// Every variant is checked before the test fails, so one run lists all that is wrong.
async function assertAccessible(state) {
  const found = [];
  for (const variant of VARIANTS) {
    await useVariant(variant);
    const { violations } = await new AxeBuilder({ page }).analyze();
    const failing = violations.filter((violation) => FAILING_IMPACTS.has(violation.impact));
    if (failing.length > 0) found.push(`${state}, ${variant.locale}, ${variant.theme}:\n${failing.map(describeViolation).join('\n')}`);
  }
  assert.equal(found.length, 0, `axe found serious or critical violations:\n${found.join('\n')}`);
}

function gatewayEvent(event, payload) {
  pageSocket.send(JSON.stringify({ type: 'event', event, payload }));
}

async function send(text) {
  const box = page.locator('textarea.composer-text');
  await waitFor('an enabled composer', () => box.isEnabled(), { timeoutMs: 30000 });
  await box.fill(text);
  await box.press('Enter');
  await waitFor(`"${text}" to leave the composer`, async () => (await box.inputValue()) === '');
}

const STATES = [
  ['the empty chat', async () => waitFor('the empty list', async () => (await page.locator('.message-row').count()) === 0)],
  [
    'the slash picker',
    async () => {
      await page.locator('textarea.composer-text').fill('/');
      await page.locator('#slash-listbox').waitFor();
    },
    () => page.locator('textarea.composer-text').fill(''),
  ],
  [
    'a streamed reply',
    async () => {
      await send('hello');
      await waitFor('the final reply', async () => {
        const final = await page.locator('.message-row--assistant:not(.message-row--streaming)').allTextContents();
        return final.some((text) => text.includes(SHORT_REPLY)) && (await page.locator('.message-row--streaming').count()) === 0;
      }, { timeoutMs: 120000 });
    },
  ],
  [
    'an exec approval',
    async () => {
      const sessionKey = await page.locator('.session-select').getAttribute('title');
      const now = Date.now();
      gatewayEvent('exec.approval.requested', {
        id: APPROVAL_ID,
        request: { command: EXEC_COMMAND, sessionKey, host: 'gateway', cwd: dir, security: 'allowlist', ask: 'always' },
        createdAtMs: now,
        expiresAtMs: now + 600000,
      });
      await page.locator('.approval-dialog').waitFor();
      assert.equal((await page.locator('.approval-command').textContent()).trim(), EXEC_COMMAND);
    },
    async () => {
      gatewayEvent('exec.approval.resolved', { id: APPROVAL_ID, decision: 'deny' });
      await page.locator('.approval-dialog').waitFor({ state: 'detached' });
    },
  ],
];

for (const [state, arrange, tidy] of STATES) {
  test(`axe finds nothing serious on ${state} in either language or theme`, { skip, timeout: 300000 }, async () => {
    await arrange();
    try {
      await assertAccessible(state);
    } finally {
      await tidy?.();
    }
  });
}
