#!/usr/bin/env node
// First-run wizard benchmark: the built web UI in headless Chromium with a minimal desktop object that
// reports a fresh home (no OpenClaw folder, no tool). Each run navigates to the page anew and waits for
// the frame that paints the wizard's install screen.
//
// Prints the page's own time from its navigation to that painted frame: every run, and the median of the
// runs (target: under 150 ms).
//
// Usage: node bench/first-run-wizard.mjs [built-dist-folder] [--runs N] [--smoke]
//   Without a folder the build's web UI (or a fresh build into a temporary folder) is used.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { webDir } from '../e2e/support/chat-page.mjs';
import { fakeShell, median, openPageBench, pageBenchOptions } from './support/page-bench.mjs';

const TARGET_MS = 150;

const FRESH_HOME = {
  openclawDirExists: false,
  openclawConfigState: 'missing',
  openclawConfigError: null,
  openclawCli: { ok: false, path: null, error: 'openclaw not found' },
  modelConfigDeferred: true,
  controlUiAllowedOriginsMerged: false,
};
const labels = ['en', 'zh'].map(
  (locale) => JSON.parse(readFileSync(join(webDir, 'src', 'locales', `${locale}.json`), 'utf8')).wizard.ariaInstall,
);

const options = pageBenchOptions(process.argv.slice(2));
const { page, url, close } = await openPageBench('tolvane-bench-wizard-', options.dist);
try {
  await page.addInitScript(fakeShell, {
    get_open_claw_setup_status: FRESH_HOME,
    run_ensure_openclaw_windows_install: { ok: false, exitCode: 1, log: '' },
    read_gateway_local_config: { url: 'ws://127.0.0.1:9' },
  });
  await page.addInitScript(
    (wanted) => {
      // Watches from the first script on: the frame after the one that first holds the dialog shows it.
      const check = () => {
        if (window.__shellMs === undefined && document.querySelector('.app-shell')) window.__shellMs = performance.now();
        const dialog = document.querySelector('[role=dialog][aria-modal=true]');
        if (dialog && wanted.includes(dialog.getAttribute('aria-label')) && dialog.querySelector('button')) {
          requestAnimationFrame(() => requestAnimationFrame(() => (window.__wizardPaintedMs = performance.now())));
        } else requestAnimationFrame(check);
      };
      requestAnimationFrame(check);
    },
    labels,
  );
  const times = [];
  const afterFrame = [];
  for (let run = 0; run < options.runs; run += 1) {
    await page.goto(url);
    await page.waitForFunction(() => typeof window.__wizardPaintedMs === 'number', null, { timeout: 30000 });
    const { painted, shell } = await page.evaluate(() => ({ painted: window.__wizardPaintedMs, shell: window.__shellMs }));
    times.push(painted);
    afterFrame.push(painted - shell);
  }
  console.log(`navigation to painted wizard (fresh home), ms per run: ${times.map((t) => t.toFixed(1)).join(' ')}`);
  console.log(`median of ${times.length}: ${median(times).toFixed(1)} ms (target under ${TARGET_MS} ms)`);
  // The wizard's own share: from the frame's first appearance in the document to the painted wizard.
  console.log(`of which after the frame mounted, median: ${median(afterFrame).toFixed(1)} ms`);
} finally {
  await close();
}
