#!/usr/bin/env node
// Tunnel benchmark: frames per second and round-trip latency between a page handler of the real
// app and a local WebSocket echo server, through the native gateway tunnel (gateway_tunnel_send /
// gateway_tunnel_send_many out, tolvane-gateway-tunnel events back) and, for comparison, through
// a WebSocket of the page itself, for 1 KB and 64 KB text frames. The tunnel is driven as the web
// UI sends (no waiting for answers, a turn's frames in one call), one call per frame, and one call
// at a time as the web UI sent before. Prints a table and the ratios tunnel/direct.
//
// Usage: tools/node/bin/node bench/tunnel.mjs [--runs N] [--scale F] [--smoke]   (build first: scripts/build.sh)
//   --runs   repetitions of each measurement; the median is reported (default 3)
//   --scale  multiplies the frame counts (default 1)
//   --smoke  one run of the fewest frames
// Without a display it re-runs itself under Xvfb.
import { spawnSync } from 'node:child_process';
import { existsSync, rmSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';
import { appBinary, startApp } from '../e2e/support/app-session.mjs';
import { startEchoServer } from './support/ws-echo.mjs';
import { measureScript, openPathsScript } from './support/tunnel-page.mjs';

const TUNNEL_EVENT = 'tolvane-gateway-tunnel';
const MEASURE_TIMEOUT_MS = 120000;
// The batch bounds of web/src/lib/tunnel.ts (SEND_BATCH_FRAMES, SEND_BATCH_CHARS).
const BATCH_FRAMES = 128;
const BATCH_CHARS = 1 << 20;

// Frames per measurement, per frame size, and the frames/s target of the web UI's way.
const SIZES = [
  { label: '1 KB', bytes: 1024, stream: 2000, rtt: 300, target: 0.8 },
  { label: '64 KB', bytes: 64 * 1024, stream: 200, rtt: 100, target: 1.0 },
];
const PATHS = [
  { id: 'direct', label: 'direct WebSocket' },
  { id: 'tunnel', label: 'tunnel (web UI)' },
  { id: 'tunnel-per-frame', label: 'tunnel (call per frame)' },
  { id: 'tunnel-serial', label: 'tunnel (await each, old)' },
];

const { values: opts } = parseArgs({
  options: { runs: { type: 'string', default: '3' }, scale: { type: 'string', default: '1' }, smoke: { type: 'boolean', default: false } },
});
const runs = opts.smoke ? 1 : Math.max(1, Number(opts.runs) || 3);
const scale = opts.smoke ? 0.01 : Math.max(0.01, Number(opts.scale) || 1);

if (!process.env.DISPLAY) {
  const self = fileURLToPath(import.meta.url);
  const again = spawnSync(
    'xvfb-run',
    ['-a', '-s', '-screen 0 1280x1024x24', process.execPath, self, ...process.argv.slice(2)],
    { stdio: 'inherit' },
  );
  process.exit(again.status ?? 1);
}
if (!existsSync(appBinary)) {
  console.error(`no app at ${appBinary}; build first: scripts/build.sh`);
  process.exit(1);
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}

function percentile(values, p) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];
}

async function measure(driver, path, mode, size, count) {
  const args = [path, mode, size, count, BATCH_FRAMES, BATCH_CHARS, MEASURE_TIMEOUT_MS];
  const result = await driver.executeAsync(measureScript, args);
  if (result.error) throw new Error(`${path} ${mode} ${size} B: ${result.error}`);
  return result;
}

function printTable(rows) {
  const widths = [7, 24, 10, 9, 9, 9];
  // Two label columns, then numbers aligned right.
  const line = (cells) => cells.map((c, i) => String(c)[i < 2 ? 'padEnd' : 'padStart'](widths[i])).join('');
  console.log(`tunnel benchmark: ${runs} run(s) each, medians`);
  console.log("RTT: mean of one-at-a-time round trips; p95 in the page clock's 1 ms steps");
  console.log(line(['frame', 'path', 'frames/s', 'MB/s', 'RTT ms', 'p95 ms']));
  for (const row of rows) {
    const mbps = (row.fps * row.size.bytes) / (1024 * 1024);
    const numbers = [row.fps.toFixed(0), mbps.toFixed(1), row.rtt.toFixed(2), row.p95.toFixed(2)];
    console.log(line([row.size.label, row.path.label, ...numbers]));
  }
  console.log('ratio tunnel/direct (frames/s, and round trips/s = 1/RTT):');
  for (const size of SIZES) {
    const direct = rows.find((r) => r.size === size && r.path.id === 'direct');
    for (const path of PATHS.slice(1)) {
      const row = rows.find((r) => r.size === size && r.path === path);
      const label = `${size.label.padEnd(6)} ${path.label.padEnd(24)}`;
      const fps = row.fps / direct.fps;
      const verdict = path.id === 'tunnel' ? ` (target ${size.target}: ${fps >= size.target ? 'ok' : 'below'})` : '';
      console.log(`  ${label} frames/s ${fps.toFixed(2)}${verdict}   round trips/s ${(direct.rtt / row.rtt).toFixed(2)}`);
    }
  }
}

const echo = await startEchoServer();
const app = await startApp();
let failed = false;
try {
  const d = app.driver;
  await d.request('POST', d.s('/timeouts'), { script: MEASURE_TIMEOUT_MS + 10000 });
  const opened = await d.executeAsync(openPathsScript, [TUNNEL_EVENT, echo.url, 20000]);
  if (opened.error) throw new Error(opened.error);

  const rows = [];
  for (const size of SIZES) {
    const streamCount = Math.max(10, Math.round(size.stream * scale));
    const rttCount = Math.max(10, Math.round(size.rtt * scale));
    for (const path of PATHS) {
      // Warm both code paths before timing them.
      await measure(d, path.id, 'stream', size.bytes, Math.min(50, streamCount));
      const fps = [];
      const rttMeans = [];
      const rttP95s = [];
      for (let run = 0; run < runs; run++) {
        const stream = await measure(d, path.id, 'stream', size.bytes, streamCount);
        fps.push((stream.received * 1000) / stream.ms);
        const rtt = await measure(d, path.id, 'rtt', size.bytes, rttCount);
        // The page's clock has a 1 ms grain: the mean comes from the whole run's time.
        rttMeans.push(rtt.ms / rtt.received);
        rttP95s.push(percentile(rtt.rtts, 95));
      }
      rows.push({ size, path, fps: median(fps), rtt: median(rttMeans), p95: median(rttP95s) });
    }
  }

  printTable(rows);
  await d.invoke('gateway_tunnel_close', {});
} catch (err) {
  failed = true;
  console.error(`tunnel benchmark failed: ${err.message}`);
} finally {
  await app.close();
  await echo.close();
  rmSync(app.dir, { recursive: true, force: true, maxRetries: 5 });
}
process.exit(failed ? 1 : 0);
