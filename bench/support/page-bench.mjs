// What the benchmarks of the web UI in headless Chromium share: their command line
// ([built-dist-folder] [--runs N] [--smoke], where --smoke is one run), the built web UI on a loopback static server with a fresh page
// in the browser, and the median they print.
//
//   const options = pageBenchOptions(process.argv.slice(2));
//   const bench = await openPageBench('tolvane-bench-x-', options.dist);
//   try { await bench.page.goto(bench.url); ... } finally { await bench.close(); }
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { CHROMIUM, loadChromium, serveStatic, webDist } from '../../e2e/support/chat-page.mjs';

export function pageBenchOptions(argv) {
  const options = { dist: null, runs: 10 };
  for (let i = 0; i < argv.length; i += 1) {
    if (argv[i] === '--runs') options.runs = Number(argv[++i]);
    else if (argv[i] === '--smoke') options.runs = 1;
    else if (!argv[i].startsWith('--')) options.dist = resolve(argv[i]);
    else throw new Error(`unknown option ${argv[i]}`);
  }
  if (!Number.isInteger(options.runs) || options.runs < 1) throw new Error('--runs takes a whole number from 1 up');
  return options;
}

/**
 * For page.addInitScript(fakeShell, answers): the shell's page API (window.__TOLVANE__), answering each
 * command named in `answers` with its value, the key-value and locale commands with nothing, and refusing
 * every other command; it sends no events.
 */
export function fakeShell(answers) {
  const quiet = new Set(['tolvane_kv_get', 'tolvane_kv_set', 'tolvane_kv_remove', 'tolvane_set_app_locale']);
  window.__TOLVANE__ = {
    invoke: async (key) => {
      if (key in answers) return answers[key];
      if (quiet.has(key)) return null;
      throw `${key}: not offered by this benchmark`;
    },
    listen: async () => () => {},
  };
}

export function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

// Without `dist` the build's web UI is used, or a fresh build into a scratch folder named by
// `scratchPrefix`; close() ends the browser and the server and removes that folder.
export async function openPageBench(scratchPrefix, dist) {
  const scratch = mkdtempSync(join(tmpdir(), scratchPrefix));
  let server = null;
  let browser = null;
  const close = async () => {
    await browser?.close();
    server?.close();
    rmSync(scratch, { recursive: true, force: true });
  };
  try {
    server = await serveStatic(dist ?? webDist(join(scratch, 'dist')));
    browser = await loadChromium().launch({
      executablePath: CHROMIUM,
      headless: true,
      args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run'],
    });
    const page = await browser.newPage();
    return { browser, page, url: `http://127.0.0.1:${server.address().port}/`, close };
  } catch (err) {
    await close();
    throw err;
  }
}
