// What the end-to-end tests do to the web UI inside the real app (a session of startApp): the local
// gateway settings, the title bar's connection switch and lamp, language and theme, and the chat
// column's composer, rows and session bar.
import assert from 'node:assert/strict';
import { setTimeout as sleep } from 'node:timers/promises';

export async function writeLocalSettings(app, data) {
  assert.deepEqual(await app.driver.invoke('write_gateway_local_config', { data }), { ok: true, value: { ok: true } });
}

// As after "configure later" in the first-run wizard: the model step counts as done, so the wizard
// stays away from a test that is about something else. The page reloads to read the marks.
export async function skipModelStep(app) {
  for (const key of ['tolvane_first_run_model_complete', 'tolvane_model_config_deferred']) {
    assert.deepEqual(await app.driver.invoke('tolvane_kv_set', { key, value: '1' }), { ok: true, value: null });
  }
  await app.driver.execute('window.__tolvaneBeforeReload = true; setTimeout(() => location.reload(), 0)');
  await app.driver.waitFor('return !window.__tolvaneBeforeReload && document.querySelector(".conn-led") !== null', 30000);
}

// A front-end app (startApp's frontEnd) chatting with the gateway `gw` in English: the model step
// skipped, the settings pointed at the gateway, the switch on, and a session open.
export async function chatWithGateway(app, gw) {
  await app.driver.waitFor('return document.querySelector(".conn-led") !== null');
  await skipModelStep(app);
  await useLocale(app, 'en');
  await writeLocalSettings(app, { url: gw.url, token: gw.token, autoStartOpenClaw: false });
  await switchOn(app);
  await waitForLamp(app, 'ok');
  await app.driver.waitFor('return Boolean(document.querySelector(".session-select")?.getAttribute("title")?.includes(":"))', 30000);
}

export async function waitForLamp(app, state, timeoutMs = 30000) {
  await app.driver.waitFor(`return document.querySelector(".conn-led").classList.contains("conn-led--${state}")`, timeoutMs);
}

// Turns the header's connection switch on, as a click of the user would.
export async function switchOn(app) {
  const on = await app.driver.execute(`
    const s = document.querySelector('.conn-switch');
    if (s.getAttribute('aria-checked') !== 'true') s.click();
    return s.getAttribute('aria-checked');`);
  assert.equal(on, 'true');
}

export async function switchOff(app) {
  await app.driver.execute(`
    const s = document.querySelector('.conn-switch');
    if (s.getAttribute('aria-checked') === 'true') s.click();`);
  await waitForLamp(app, 'bad');
}

// Shows the title bar as the pointer at the top edge does.
export async function revealHeader(app) {
  await app.driver.execute(`document.dispatchEvent(new MouseEvent('mousemove', { clientX: 200, clientY: 2 }))`);
  await app.driver.waitFor('return !document.querySelector(".app-header").classList.contains("app-header--hidden")');
  await sleep(400);
}

export async function locale(app) {
  return (await app.driver.execute('return document.querySelector(".lang-btn").textContent.trim()')) === 'En' ? 'en' : 'zh';
}

export async function useLocale(app, wanted) {
  if ((await locale(app)) !== wanted) await app.driver.execute('document.querySelector(".lang-btn").click()');
  await app.driver.waitFor(`return document.querySelector(".lang-btn").textContent.trim() === "${wanted === 'en' ? 'En' : '中'}"`);
}

export async function useTheme(app, wanted) {
  const current = () => app.driver.execute('return document.documentElement.getAttribute("data-theme")');
  if ((await current()) !== wanted) await app.driver.execute('document.querySelector(".theme-btn").click()');
  await app.driver.waitFor(`return document.documentElement.getAttribute("data-theme") === "${wanted}"`);
}

// The texts of the message rows that `selector` picks.
export function rowTexts(app, selector) {
  return app.driver.execute(
    `return [...document.querySelectorAll(arguments[0])].map((row) => row.querySelector('.message-bubble')?.textContent ?? '')`,
    [selector],
  );
}

export const userTexts = (app) => rowTexts(app, '.message-row--user');
export const assistantTexts = (app) => rowTexts(app, '.message-row--assistant:not(.message-row--streaming)');
export const streamingText = async (app) => (await rowTexts(app, '.message-row--streaming'))[0] ?? null;

// The session bar's select carries the active key as its title once there is one.
export async function activeSessionKey(app) {
  const title = await app.driver.execute(`return document.querySelector('.session-select')?.getAttribute('title') ?? null`);
  return title && !['Current session', '当前会话'].includes(title) ? title : null;
}

// Clicks the visible button whose text is exactly `text`.
export async function clickButton(app, text) {
  const clicked = await app.driver.execute(
    `const button = [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === arguments[0] && b.offsetParent !== null);
     if (button) button.click();
     return Boolean(button);`,
    [text],
  );
  assert.ok(clicked, `no button "${text}"`);
}

// Types the text into the composer with the driver's keyboard and sends it with Enter.
export async function sendThroughComposer(app, text) {
  await app.driver.waitFor(`const box = document.querySelector('textarea.composer-text'); return box && !box.disabled`, 30000);
  await app.driver.type('textarea.composer-text', `${text}\uE007`);
  await app.driver.waitFor(`return document.querySelector('textarea.composer-text').value === ''`, 10000);
}
