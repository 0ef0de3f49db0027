#!/usr/bin/env node
// Provider cards benchmark: the built web UI in headless Chromium with a minimal desktop object whose AI
// snapshot holds 30 providers found only in the configuration (plus two catalogue ones). Each run clicks
// the session bar's way into the AI settings and waits for the frame that paints every card (13
// catalogue cards, the 30 detected ones twice: in the grid and in their own section), then closes the
// dialog again.
//
// Prints the page's own time from the click to that painted frame: every run, and the median of the runs
// (target: under 100 ms).
//
// Usage: node bench/settings-ai-tab.mjs [built-dist-folder] [--runs N] [--smoke]
//   Without a folder the build's web UI (or a fresh build into a temporary folder) is used.
import { fakeShell, median, openPageBench, pageBenchOptions } from './support/page-bench.mjs';

const DETECTED = 30;
const TARGET_MS = 100;

function snapshot() {
  const providers = {
    openai: { baseUrl: 'https://api.openai.com/v1', apiKey: 'sk-a****', models: { 'gpt-4o': {} } },
    deepseek: { baseUrl: 'https://api.deepseek.com/v1', apiKey: 'sk-b****', models: { 'deepseek-chat': {} } },
  };
  const models = { 'openai/gpt-4o': {}, 'deepseek/deepseek-chat': {} };
  for (let i = 0; i < DETECTED; i += 1) {
    const id = `detected-${String(i).padStart(2, '0')}`;
    providers[id] = { baseUrl: `http://127.0.0.1:${9000 + i}/v1`, apiKey: `k${i}****`, models: { [`m-${i}`]: {}, [`n-${i}`]: {} } };
    models[`${id}/m-${i}`] = { alias: `Model ${i}` };
  }
  return { ok: true, defaultAgentId: 'main', providers, models, model: { primary: 'openai/gpt-4o', fallbacks: [] }, primaryModel: 'openai/gpt-4o', fallbacks: [], modelRefs: Object.keys(models), imageGenerationModel: '', envVars: {} };
}

const options = pageBenchOptions(process.argv.slice(2));
const { page, url, close } = await openPageBench('tolvane-bench-ai-', options.dist);
try {
  await page.addInitScript(fakeShell, {
    read_open_claw_ai_snapshot: snapshot(),
    read_gateway_local_config: { url: 'ws://127.0.0.1:9' },
    // A set-up machine with a primary model: the first-run wizard stays away.
    get_open_claw_setup_status: { openclawDirExists: true, openclawConfigState: 'ok', openclawCli: { ok: true, path: '/usr/bin/openclaw' } },
    read_open_claw_model_config: { ok: true, model: { primary: 'deepseek/deepseek-chat' } },
  });
  await page.goto(url);
  await page.waitForSelector('.model-picker button');
  const expected = 13 + 2 * DETECTED;
  const times = [];
  for (let run = 0; run < options.runs; run += 1) {
    const ms = await page.evaluate(
      (count) =>
        new Promise((done) => {
          const start = performance.now();
          document.querySelector('.model-picker button').click();
          const check = () => {
            if (document.querySelectorAll('.ai-setup .card:not(.image-card)').length === count) {
              // The frame after the one that ran this callback is the one that shows the cards.
              requestAnimationFrame(() => requestAnimationFrame(() => done(performance.now() - start)));
            } else requestAnimationFrame(check);
          };
          requestAnimationFrame(check);
        }),
      expected,
    );
    times.push(ms);
    await page.click('[role=dialog] .settings-head .close');
    await page.waitForSelector('[role=dialog]', { state: 'detached' });
  }
  console.log(`ai tab to painted cards (${expected} provider cards), ms per run: ${times.map((t) => t.toFixed(1)).join(' ')}`);
  console.log(`median of ${times.length}: ${median(times).toFixed(1)} ms (target under ${TARGET_MS} ms)`);
} finally {
  await close();
}
