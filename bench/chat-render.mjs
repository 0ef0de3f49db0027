#!/usr/bin/env node
// Chat rendering benchmark: the built web UI in headless Chromium against a fake gateway on a free
// loopback port, which the page learns from the browser-mode setting stored before it loads. The gateway
// answers the protocol-3 handshake, lists one session, hands over a history of 5,000 messages and then
// streams 500 deltas into one reply.
//
// Prints:
//   - time to the first painted list: from the history frame's arrival to the first frame showing rows,
//     and to the first frame showing the newest row (the list follows the newest line);
//   - main-thread time per delta: busy time of the page's main thread (scripts, style, layout, paint;
//     from a Chromium trace, as the thread's CPU time and as wall time) while the deltas of one reply
//     stream, less the idle page's own busy time, divided by the number of deltas; and, on a second reply, the script-and-update time of each delta
//     (message event until the task and its microtasks are done): median, 95th percentile and maximum.
//
// Usage: node bench/chat-render.mjs [built-dist-folder] [--messages N] [--deltas N] [--interval MS]
//          [--screenshot file.png] [--trace trace.json] [--profile deltas.cpuprofile]
//          [--profile-load load.cpuprofile] [--smoke]
//   Without a folder the build's web UI (or a fresh build into a temporary folder) is used. --smoke: a
//   history of 20 messages and 5 deltas, the whole path once. Needs /usr/bin/chromium.
import { existsSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { CHROMIUM, launchBrowser, serveStatic, webDist } from '../e2e/support/chat-page.mjs';
import { startWebSocketServer } from './support/ws-server.mjs';

const SESSION_KEY = 'agent:main:main';
const FIRST_RENDER_TARGET_MS = 300;
const PER_DELTA_TARGET_MS = 4;

function parseArgs(argv) {
  const options = { dist: null, messages: 5000, deltas: 500, interval: 20, screenshot: null, keepTrace: null, profile: null };
  for (let i = 0; i < argv.length; i += 1) {
    const arg = argv[i];
    if (arg === '--messages') options.messages = Number(argv[++i]);
    else if (arg === '--deltas') options.deltas = Number(argv[++i]);
    else if (arg === '--interval') options.interval = Number(argv[++i]);
    else if (arg === '--screenshot') options.screenshot = resolve(argv[++i]);
    else if (arg === '--trace') options.keepTrace = resolve(argv[++i]);
    else if (arg === '--profile') options.profile = resolve(argv[++i]);
    else if (arg === '--profile-load') options.profileLoad = resolve(argv[++i]);
    else if (arg === '--smoke') Object.assign(options, { messages: 20, deltas: 5 });
    else if (!arg.startsWith('--')) options.dist = resolve(arg);
    else throw new Error(`unknown option ${arg}`);
  }
  return options;
}

// A varied history: short and long turns, links, paths, code, a few tool lines the list hides.
function history(count) {
  const start = Date.UTC(2026, 0, 5, 8, 0, 0);
  const messages = [];
  for (let i = 0; i < count; i += 1) {
    const timestamp = start + i * 45_000;
    if (i % 50 === 49) {
      messages.push({ role: 'toolResult', content: [{ type: 'text', text: `(Command exited with code ${i % 3})` }], timestamp });
      continue;
    }
    if (i % 2 === 0) {
      const extra = i % 7 === 0 ? ` see https://docs.example.test/guide/${i}.md and C:\\work\\notes-${i}.txt.` : '';
      messages.push({ role: 'user', content: [{ type: 'text', text: `Question ${i}: how do I configure item ${i}?${extra}` }], timestamp });
    } else {
      const lines = [`Answer ${i}. Here is what to do:`];
      for (let step = 1; step <= 1 + (i % 5); step += 1) lines.push(`${step}. Step ${step} for item ${i}, with some explanation text.`);
      if (i % 9 === 0) lines.push('```js', `const item${i} = load(${i})`, 'console.log(item)', '```');
      if (i % 13 === 0) lines.push(`![chart](https://img.example.test/chart-${i}.png)`);
      messages.push({ role: 'assistant', content: [{ type: 'text', text: lines.join('\n') }], timestamp, model: 'bench/model' });
    }
  }
  return messages;
}

function replyText(delta) {
  // Grows by a phrase each delta, with a line break now and then, as a model's reply does.
  let text = '';
  for (let i = 0; i <= delta; i += 1) text += i % 12 === 11 ? `word${i}.\n` : `word${i} `;
  return text;
}

/** The protocol-3 gateway side: challenge, hello-ok, sessions, history; everything else answers {}. */
function fakeGateway(messages) {
  const state = { connection: null, seq: 0, finished: [] };
  const answers = {
    connect: () => ({
      type: 'hello-ok',
      protocol: 3,
      server: { version: '2026.5.7', connId: 'bench' },
      snapshot: { sessionDefaults: { mainSessionKey: SESSION_KEY } },
    }),
    'sessions.list': () => ({ sessions: [{ key: SESSION_KEY, label: 'main', lastActiveAt: Date.now() }] }),
    'chat.history': () => ({ messages: [...messages, ...state.finished] }),
    'device.pair.list': () => ({ pending: [] }),
  };
  const onConnection = (connection) => {
    state.connection = connection;
    connection.onText = (text) => {
      const frame = JSON.parse(text);
      if (frame.type !== 'req') return;
      const payload = (answers[frame.method] ?? (() => ({})))(frame.params ?? {});
      connection.send(JSON.stringify({ type: 'res', id: frame.id, ok: true, payload }));
    };
    connection.send(JSON.stringify({ type: 'event', event: 'connect.challenge', payload: { nonce: 'bench-nonce', ts: Date.now() } }));
  };
  const chatEvent = (runId, payload) => {
    state.seq += 1;
    state.connection?.send(JSON.stringify({ type: 'event', event: 'chat', payload: { sessionKey: SESSION_KEY, runId, ...payload }, seq: state.seq }));
  };
  const finish = (runId, text) => {
    state.finished.push({ role: 'assistant', content: [{ type: 'text', text }], timestamp: Date.now() });
    chatEvent(runId, { state: 'final' });
  };
  return { state, onConnection, chatEvent, finish };
}

// Runs in the page before its own scripts: notes when frames arrive and when the list is painted.
function instrumentPage(expectedRows) {
  const NativeSocket = window.WebSocket;
  const bench = (window.__bench = {
    historyAt: null,
    firstRowsPaintedAt: null,
    newestRowPaintedAt: null,
    deltasSeen: 0,
    // Timing each delta costs a task of its own: off while the main thread's time is traced.
    timeDeltas: false,
    deltaWork: [],
  });
  const afterPaint = (done) => requestAnimationFrame(() => setTimeout(done, 0));
  const watchList = () => {
    let sawRows = false;
    const check = () => {
      const rows = document.querySelectorAll('.message-row');
      if (!sawRows && rows.length > 0) {
        sawRows = true;
        afterPaint(() => (bench.firstRowsPaintedAt = performance.now()));
      }
      const newest = document.querySelector(`.message-row[data-index="${expectedRows - 1}"]`);
      if (newest) {
        afterPaint(() => (bench.newestRowPaintedAt = performance.now()));
        observer.disconnect();
      }
    };
    const observer = new MutationObserver(check);
    observer.observe(document.body, { childList: true, subtree: true });
    check();
  };
  // The end of a delta's task, microtasks included: the next task.
  const channel = new MessageChannel();
  const pending = [];
  channel.port1.onmessage = () => {
    const started = pending.shift();
    if (started !== undefined) bench.deltaWork.push(performance.now() - started);
  };
  window.WebSocket = class extends NativeSocket {
    constructor(...args) {
      super(...args);
      // Registered before the page's own listener, so it runs first for every frame.
      this.addEventListener('message', (event) => {
        const data = event.data;
        if (typeof data !== 'string') return;
        if (bench.historyAt === null && data.startsWith('{"type":"res"') && data.includes('"payload":{"messages":[')) {
          bench.historyAt = performance.now();
          watchList();
        } else if (data.includes('"state":"delta"')) {
          bench.deltasSeen += 1;
          if (!bench.timeDeltas) return;
          pending.push(performance.now());
          channel.port2.postMessage(0);
        }
      });
    }
  };
}

function percentile(sorted, p) {
  if (sorted.length === 0) return NaN;
  return sorted[Math.min(sorted.length - 1, Math.max(0, Math.ceil((p / 100) * sorted.length) - 1))];
}

const TASK_NAMES = new Set(['ThreadControllerImpl::RunTask', 'RunTask']);

/**
 * Busy time of the renderer main thread (its top-level tasks) between two user-timing marks: wall time,
 * and the thread's CPU time, which other load on the machine does not inflate. In ms.
 */
function mainThreadBusy(events, startMark, endMark) {
  const threadNames = new Map();
  for (const event of events) {
    if (event.ph === 'M' && event.name === 'thread_name') threadNames.set(`${event.pid}:${event.tid}`, event.args?.name);
  }
  const marks = (name) => events.filter((event) => event.name === name && ['R', 'I', 'n', 'b'].includes(event.ph));
  const start = marks(startMark)[0];
  const end = marks(endMark)[0];
  if (!start || !end) throw new Error(`trace lacks the marks ${startMark}/${endMark}`);
  const thread = `${start.pid}:${start.tid}`;
  if (threadNames.get(thread) !== 'CrRendererMain') throw new Error(`marks on thread ${threadNames.get(thread)}`);
  const tasks = events
    .filter((event) => event.ph === 'X' && TASK_NAMES.has(event.name) && `${event.pid}:${event.tid}` === thread)
    .map((event) => ({ from: event.ts, to: event.ts + (event.dur ?? 0), cpu: event.tdur ?? event.dur ?? 0 }))
    .filter((task) => task.to > start.ts && task.from < end.ts)
    .sort((a, b) => a.from - b.from || b.to - a.to);
  // A task inside another (a nested run loop) is part of the outer one.
  let wallUs = 0;
  let cpuUs = 0;
  let reached = -Infinity;
  for (const task of tasks) {
    if (task.to <= reached) continue;
    const from = Math.max(task.from, start.ts);
    const to = Math.min(task.to, end.ts);
    const share = task.to > task.from ? (to - from) / (task.to - task.from) : 1;
    wallUs += to - Math.max(from, reached);
    cpuUs += task.cpu * share;
    reached = task.to;
  }
  return { wallMs: wallUs / 1000, cpuMs: cpuUs / 1000, spanMs: (end.ts - start.ts) / 1000 };
}

async function trace(cdp, body, detailed = false) {
  const events = [];
  const collect = ({ value }) => events.push(...value);
  cdp.on('Tracing.dataCollected', collect);
  await cdp.send('Tracing.start', {
    traceConfig: {
      // Only task boundaries by default: the timeline categories instrument every call and layout and
      // would inflate what they measure.
      includedCategories: ['toplevel', 'blink.user_timing', '__metadata', ...(detailed ? ['devtools.timeline', 'v8'] : [])],
      recordMode: 'recordContinuously',
    },
    transferMode: 'ReportEvents',
  });
  try {
    await body();
  } finally {
    const complete = new Promise((done) => cdp.once('Tracing.tracingComplete', done));
    await cdp.send('Tracing.end');
    await complete;
    cdp.off('Tracing.dataCollected', collect);
  }
  return events;
}

async function waitFor(page, predicate, what, timeoutMs = 60_000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    if (await page.evaluate(predicate)) return;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(20);
  }
}

async function main() {
  const options = parseArgs(process.argv.slice(2));
  if (!existsSync(CHROMIUM)) throw new Error(`${CHROMIUM} is not installed`);
  const work = mkdtempSync(join(tmpdir(), 'tolvane-chat-bench-'));
  const cleanups = [() => rmSync(work, { recursive: true, force: true })];
  try {
    const dist = options.dist ?? webDist(join(work, 'dist'));
    if (!existsSync(join(dist, 'index.html'))) throw new Error(`${dist} has no index.html`);

    const messages = history(options.messages);
    const gateway = fakeGateway(messages);
    const wsServer = await startWebSocketServer({ port: 0, onConnection: gateway.onConnection });
    cleanups.unshift(() => wsServer.close());
    const web = await serveStatic(dist);
    cleanups.unshift(() => new Promise((done) => web.close(done)));

    const context = await launchBrowser(work, `ws://127.0.0.1:${wsServer.port}`, { viewport: { width: 570, height: 920 } });
    cleanups.unshift(() => context.close());
    const page = context.pages()[0] ?? (await context.newPage());
    const pageErrors = [];
    page.on('pageerror', (error) => pageErrors.push(error.message));
    // Chat lines the list shows: every message but the hidden tool lines.
    const visibleRows = messages.filter((message) => message.role !== 'toolResult').length;
    await page.addInitScript(instrumentPage, visibleRows);
    const cdp = await context.newCDPSession(page);

    if (options.profileLoad) {
      await cdp.send('Profiler.enable');
      await cdp.send('Profiler.setSamplingInterval', { interval: 100 });
      await cdp.send('Profiler.start');
    }
    await page.goto(`http://127.0.0.1:${web.address().port}/`);
    await waitFor(page, () => window.__bench.newestRowPaintedAt !== null, 'the history to be painted');
    const firstRender = await page.evaluate(() => ({
      firstRows: window.__bench.firstRowsPaintedAt - window.__bench.historyAt,
      newestRow: window.__bench.newestRowPaintedAt - window.__bench.historyAt,
      rowsInDom: document.querySelectorAll('.message-row').length,
    }));
    if (options.profileLoad) writeFileSync(options.profileLoad, JSON.stringify((await cdp.send('Profiler.stop')).profile));
    await sleep(500);

    // The idle page's own main-thread activity over a comparable span, to subtract it.
    const idleSpanMs = Math.max(1000, options.deltas * options.interval);
    const idleEvents = await trace(cdp, async () => {
      await page.evaluate(() => performance.mark('bench-idle-start'));
      await sleep(idleSpanMs);
      await page.evaluate(() => performance.mark('bench-idle-end'));
    });
    const idle = mainThreadBusy(idleEvents, 'bench-idle-start', 'bench-idle-end');

    const streamReply = async (runId) => {
      const seenBefore = await page.evaluate(() => window.__bench.deltasSeen);
      for (let delta = 0; delta < options.deltas; delta += 1) {
        gateway.chatEvent(runId, { state: 'delta', message: { role: 'assistant', content: [{ type: 'text', text: replyText(delta) }] } });
        await sleep(options.interval);
      }
      await waitFor(page, `window.__bench.deltasSeen >= ${seenBefore + options.deltas}`, 'the deltas to be handled');
      // The last delta's frame is painted.
      await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => setTimeout(done, 0))));
    };
    const endReply = async (runId) => {
      gateway.finish(runId, replyText(options.deltas - 1));
      await waitFor(page, () => document.querySelector('.message-row--streaming') === null, 'the reply to be stored');
      await sleep(300);
    };

    // 1. Main-thread time, traced, with nothing of the bench running per delta.
    if (options.profile) {
      await cdp.send('Profiler.enable');
      await cdp.send('Profiler.setSamplingInterval', { interval: 100 });
      await cdp.send('Profiler.start');
    }
    const events = await trace(
      cdp,
      async () => {
        await page.evaluate(() => performance.mark('bench-deltas-start'));
        await streamReply('bench-run-1');
        await page.evaluate(() => performance.mark('bench-deltas-end'));
      },
      options.keepTrace !== null,
    );
    if (options.profile) writeFileSync(options.profile, JSON.stringify((await cdp.send('Profiler.stop')).profile));
    if (options.keepTrace) writeFileSync(options.keepTrace, JSON.stringify({ traceEvents: events }));
    if (options.screenshot) await page.screenshot({ path: options.screenshot });
    const streamed = mainThreadBusy(events, 'bench-deltas-start', 'bench-deltas-end');
    const streamingRow = await page.evaluate(() => document.querySelector('.message-row--streaming .message-body')?.textContent?.length ?? 0);
    await endReply('bench-run-1');

    // 2. Each delta's script and update time, on a second reply.
    await page.evaluate(() => (window.__bench.timeDeltas = true));
    await streamReply('bench-run-2');
    const deltaWork = (await page.evaluate(() => window.__bench.deltaWork)).sort((a, b) => a - b);
    await endReply('bench-run-2');

    const perDelta = (kind) => Math.max(0, streamed[kind] - (idle[kind] / idle.spanMs) * streamed.spanMs) / options.deltas;
    const median = percentile(deltaWork, 50);
    const fmt = (ms) => `${ms.toFixed(2)} ms`;
    console.log(`history: ${options.messages} messages (${visibleRows} shown), ${firstRender.rowsInDom} rows in the DOM`);
    console.log(`  first painted list:     ${fmt(firstRender.firstRows)}  (target < ${FIRST_RENDER_TARGET_MS} ms)`);
    console.log(`  newest row painted:     ${fmt(firstRender.newestRow)}`);
    console.log(
      `streaming: ${options.deltas} deltas, one every ${options.interval} ms; the reply grew to ${replyText(options.deltas - 1).length} characters (the row shows ${streamingRow})`,
    );
    console.log(`  main thread per delta:  ${fmt(perDelta('cpuMs'))} CPU, ${fmt(perDelta('wallMs'))} wall  (target < ${PER_DELTA_TARGET_MS} ms)`);
    console.log(`    busy ${fmt(streamed.cpuMs)} CPU / ${fmt(streamed.wallMs)} wall in ${fmt(streamed.spanMs)}; the idle page: ${fmt(idle.cpuMs)} CPU / ${fmt(idle.wallMs)} wall in ${fmt(idle.spanMs)}, subtracted`);
    console.log(`  script + update/delta:  median ${fmt(median)}, p95 ${fmt(percentile(deltaWork, 95))}, max ${fmt(deltaWork.at(-1) ?? NaN)} (${deltaWork.length} measured)`);
    if (pageErrors.length > 0) console.log(`page errors: ${pageErrors.join(' | ')}`);
    const ok = firstRender.firstRows < FIRST_RENDER_TARGET_MS && perDelta('cpuMs') < PER_DELTA_TARGET_MS;
    console.log(ok ? 'within targets' : 'OVER TARGET');
  } finally {
    for (const cleanup of cleanups) {
      try {
        await cleanup();
      } catch {
        // Best effort: the temporary folder and servers go away with the process anyway.
      }
    }
  }
}

main().catch((error) => {
  console.error(error.message ?? error);
  process.exitCode = 1;
});
