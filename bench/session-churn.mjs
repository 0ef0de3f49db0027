#!/usr/bin/env node
// Memory after many sessions: the real app connected to a fake gateway on 127.0.0.1 that lists a
// main session and N more, each with a history of M messages. Each session is opened from the
// session bar (its history fetched and shown down to the newest row) and closed again (back to the
// main one). Prints PSS summed over the app and its WebKit children before the first session, after
// the first one (warm: code compiled, list and its parts loaded once) and after the last one, each
// after the page has been idle for `settle` seconds (the engine collects garbage lazily: figures
// taken sooner mostly show garbage not yet collected), and the growth (target: within 5 %). Then the
// same for the floor program (bench/floor.c) building and dropping as many lists of rows: what the
// engine itself keeps after such churn.
// Prints figures only.
//
// Usage: xvfb-run -a node bench/session-churn.mjs [--sessions N] [--messages M] [--settle S] [--smoke]
//   (build first: scripts/build.sh); --smoke: one session of two messages, no settling.
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { setTimeout as sleep } from 'node:timers/promises';
import { switchOn, waitForLamp, writeLocalSettings } from '../e2e/support/app-page.mjs';
import { startApp } from '../e2e/support/app-session.mjs';
import { floorChurn } from './support/floor-churn.mjs';
import { startWebSocketServer } from './support/ws-server.mjs';

const MAIN_KEY = 'agent:main:main';
const options = { sessions: 20, messages: 1000, settle: 30 };
const args = process.argv.slice(2);
for (let i = 0; i < args.length; i += 1) {
  if (args[i] === '--smoke') {
    Object.assign(options, { sessions: 1, messages: 2, settle: 0 });
    continue;
  }
  const name = args[i].replace(/^--/, '');
  if (!(name in options)) throw new Error(`unknown option ${args[i]}`);
  options[name] = Number(args[++i]);
}

// The session bar's close button, by its title in either language.
const CLOSE_TITLES = ['zh', 'en'].map((l) => JSON.parse(readFileSync(new URL(`../web/src/locales/${l}.json`, import.meta.url), 'utf8')).sessionBar.closeTitle);
const sessionKey = (n) => `agent:main:bench-${n}`;

function history(n, count) {
  const start = Date.UTC(2026, 0, 5, 8, 0, 0);
  return Array.from({ length: count }, (_, i) => {
    const timestamp = start + i * 45_000;
    if (i % 2 === 0) return { role: 'user', content: [{ type: 'text', text: `Session ${n}, question ${i}: how is item ${i} set up?` }], timestamp };
    const lines = [`Session ${n}, answer ${i}. Steps:`];
    for (let step = 1; step <= 1 + (i % 4); step += 1) lines.push(`${step}. Step ${step} for item ${i}, see https://docs.example.test/${n}/${i}.`);
    return { role: 'assistant', content: [{ type: 'text', text: lines.join('\n') }], timestamp, model: 'bench/model' };
  });
}

/** Challenge, hello-ok, the session list and histories; every other request answers {}. */
function onConnection(connection) {
  const answers = {
    connect: () => ({ type: 'hello-ok', protocol: 3, server: { version: '2026.5.7', connId: 'bench' }, snapshot: { sessionDefaults: { mainSessionKey: MAIN_KEY } } }),
    'sessions.list': () => ({
      sessions: [MAIN_KEY, ...Array.from({ length: options.sessions }, (_, n) => sessionKey(n + 1))].map((key, i) => ({ key, label: key.split(':').pop(), lastActiveAt: Date.now() - i * 1000 })),
    }),
    'chat.history': ({ sessionKey: key }) => {
      const n = Number(/bench-(\d+)$/.exec(key ?? '')?.[1] ?? 0);
      return { messages: n === 0 ? [] : history(n, options.messages) };
    },
    'device.pair.list': () => ({ pending: [] }),
  };
  connection.onText = (text) => {
    const frame = JSON.parse(text);
    if (frame.type !== 'req') return;
    const payload = (answers[frame.method] ?? (() => ({})))(frame.params ?? {});
    connection.send(JSON.stringify({ type: 'res', id: frame.id, ok: true, payload }));
  };
  connection.send(JSON.stringify({ type: 'event', event: 'connect.challenge', payload: { nonce: 'bench-nonce', ts: Date.now() } }));
}

function descendants(pid) {
  let children = [];
  try {
    children = execFileSync('pgrep', ['-P', String(pid)], { encoding: 'utf8' }).trim().split('\n').filter(Boolean).map(Number);
  } catch {}
  return [pid, ...children.flatMap(descendants)];
}

// PSS in MB; with `anon`, only its anonymous part (heaps: what a leak grows), which other programs
// sharing the same libraries do not shift as they come and go.
function pssMb(pids, anon = false) {
  const field = anon ? /^Pss_Anon:\s+(\d+)/m : /^Pss:\s+(\d+)/m;
  let kb = 0;
  for (const pid of pids) {
    try {
      kb += Number(field.exec(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'))?.[1] ?? 0);
    } catch {}
  }
  return kb / 1024;
}

const figures = (pids) => ({ pss: pssMb(pids), anon: pssMb(pids, true) });
const shown = (f) => `PSS ${f.pss.toFixed(1)} MB (anonymous ${f.anon.toFixed(1)} MB)`;

async function until(app, script, what, timeoutMs = 60000) {
  try {
    await app.driver.waitFor(script, timeoutMs);
  } catch (err) {
    throw new Error(`timed out waiting for ${what}: ${err.message}`);
  }
}

const gateway = await startWebSocketServer({ port: 0, onConnection });
const app = await startApp();
try {
  // The app's own process tree: the driver's child is the wrapper, whose child is the app.
  const wrapper = Number(execFileSync('pgrep', ['-P', String(app.driver.proc.pid)], { encoding: 'utf8' }).trim().split('\n')[0]);
  const tree = () => descendants(wrapper).slice(1);
  await until(app, 'return document.querySelector(".conn-led") !== null', 'the page');
  await writeLocalSettings(app, { url: `ws://127.0.0.1:${gateway.port}`, token: 'bench-token', autoStartOpenClaw: false });
  await switchOn(app);
  await waitForLamp(app, 'ok');
  await until(app, `return document.querySelectorAll('#session-select option').length > ${options.sessions}`, 'the session list');
  await sleep(options.settle * 1000);
  const before = figures(tree());
  console.log(`before: ${shown(before)}`);
  const opened = Date.now();
  let warm = before;
  for (let n = 1; n <= options.sessions; n += 1) {
    const key = sessionKey(n);
    await app.driver.execute(`const s = document.querySelector('#session-select'); s.value = arguments[0]; s.dispatchEvent(new Event('change'));`, [key]);
    await until(app, `return document.querySelector('.session-select')?.getAttribute('title') === ${JSON.stringify(key)} && [...document.querySelectorAll('.message-row')].some((r) => r.textContent.includes('answer ${options.messages - 1}.'))`, `session ${n}'s newest row`);
    await app.driver.execute(`[...document.querySelectorAll('.session-bar button')].find((b) => arguments[0].includes(b.title))?.click()`, [CLOSE_TITLES]);
    await until(app, `return document.querySelector('.session-select')?.getAttribute('title') === ${JSON.stringify(MAIN_KEY)}`, `the main session after session ${n}`);
    if (n === 1) {
      await sleep(options.settle * 1000);
      warm = figures(tree());
      console.log(`after the first session (warm): ${shown(warm)}`);
    }
    if (n % 5 === 0) console.log(`${n} sessions opened and closed: ${shown(figures(tree()))}`);
  }
  const churnS = (Date.now() - opened) / 1000;
  await sleep(options.settle * 1000);
  const after = figures(tree());
  const growth = (from, kind) => (((after[kind] - from[kind]) / from[kind]) * 100).toFixed(1);
  console.log(`after ${options.sessions} sessions × ${options.messages} messages (${churnS.toFixed(0)} s with the warm-up pause): ${shown(after)}`);
  console.log(`PSS growth ${growth(before, 'pss')} % from the start, ${growth(warm, 'pss')} % from warm (target within 5 %)`);
  console.log(`anonymous growth ${growth(before, 'anon')} % from the start, ${growth(warm, 'anon')} % from warm`);
} finally {
  await app.close();
  await gateway.close();
}

// The engine's own share: the floor program building and dropping the same number of row lists.
const floor = await floorChurn(options, figures, descendants);
const floorGrowth = (from, kind) => (((floor.after[kind] - from[kind]) / from[kind]) * 100).toFixed(1);
console.log(`floor: before ${shown(floor.before)}, warm ${shown(floor.warm)}, after ${shown(floor.after)}`);
console.log(`floor PSS growth ${floorGrowth(floor.before, 'pss')} % from the start, ${floorGrowth(floor.warm, 'pss')} % from warm`);
