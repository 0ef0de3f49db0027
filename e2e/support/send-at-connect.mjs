// One scenario for the browser page and the real app: a message typed and sent the moment the page
// connects. The composer becomes usable with the gateway's hello, before the session list is answered;
// the page itself types and presses Enter in the same turn the composer is enabled, so the send always
// falls into that gap. It must go out and get its reply, and the composer must empty.
import assert from 'node:assert/strict';
import { waitFor } from './chat-page.mjs';
import { SHORT_REPLY } from './fake-model.mjs';

export const SEND_AT_CONNECT_TEXT = 'hello the moment we connect';

// Runs in the page: once the composer is enabled, types `text` and presses Enter (once).
function armSendAtConnect(text) {
  const fire = () => {
    const box = document.querySelector('textarea.composer-text');
    if (!box || box.disabled) return false;
    box.value = text;
    box.dispatchEvent(new Event('input', { bubbles: true }));
    box.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
    return true;
  };
  const observer = new MutationObserver(() => {
    if (fire()) observer.disconnect();
  });
  observer.observe(document, { subtree: true, childList: true, attributes: true, attributeFilter: ['disabled'] });
}

// Runs in the page: whether a user row holding `text` is followed by a finished reply holding `reply`.
function replyFollows([text, reply]) {
  const rows = [...document.querySelectorAll('.message-row')];
  const asked = rows.findLastIndex((row) => row.matches('.message-row--user') && row.textContent.includes(text));
  return asked >= 0 && rows.slice(asked + 1).some((row) =>
    row.matches('.message-row--assistant:not(.message-row--streaming)') && row.textContent.includes(reply));
}

function userRowHolds(text) {
  return [...document.querySelectorAll('.message-row--user')].some((row) => row.textContent.includes(text));
}

function composerText() {
  return document.querySelector('textarea.composer-text')?.value ?? null;
}

/**
 * `page` adapts the browser page or the app: armAndConnect(fn, arg) runs fn(arg) in the page before it
 * connects and then lets it connect; evaluate(fn, arg) runs fn(arg) in the page and gives its result.
 */
export async function messageSentAtConnect(page) {
  await page.armAndConnect(armSendAtConnect, SEND_AT_CONNECT_TEXT);
  await waitFor('the message sent at connect in the list', () => page.evaluate(userRowHolds, SEND_AT_CONNECT_TEXT), { timeoutMs: 30000 });
  await waitFor('the reply to the message sent at connect', () => page.evaluate(replyFollows, [SEND_AT_CONNECT_TEXT, SHORT_REPLY]), {
    timeoutMs: 90000,
  });
  assert.equal(await page.evaluate(composerText, null), '');
}
