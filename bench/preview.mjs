#!/usr/bin/env node
// Local preview benchmark: in the real app, the time from the page's `preview_open_local` call to its
// answer for a 20 MB PNG and for a 30-page Word document (converted to PDF by LibreOffice on the app's
// own profile), and, beside it, LibreOffice's conversion alone, run with the app's command line. The
// first conversion on a fresh profile (LibreOffice sets the profile up) is shown apart from the medians.
//
// Usage: tools/node/bin/node bench/preview.mjs [--runs N] [--smoke]   (build first: scripts/build.sh)
//   --runs   repetitions of each measurement; the median is reported (default 3)
//   --smoke  one run with a 1 MB image and a one-page document
// Without a display it re-runs itself under Xvfb. Needs LibreOffice (scripts/install-deps.sh).
import { spawn, spawnSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { parseArgs } from 'node:util';
import { crc32, deflateSync } from 'node:zlib';
import { setScriptTimeout } from '../e2e/support/app-gateway.mjs';
import { appBinary, startApp } from '../e2e/support/app-session.mjs';
import { docxBytes } from '../e2e/support/docx.mjs';

const SOFFICE = '/usr/lib/libreoffice/program/soffice';

const { values: opts } = parseArgs({ options: { runs: { type: 'string', default: '3' }, smoke: { type: 'boolean', default: false } } });
const runs = opts.smoke ? 1 : Math.max(1, Number(opts.runs) || 3);
const imageBytes = opts.smoke ? 1 << 20 : 20 * 1000 * 1000;
const pages = opts.smoke ? 1 : 30;

if (!process.env.DISPLAY) {
  const self = fileURLToPath(import.meta.url);
  const again = spawnSync('xvfb-run', ['-a', '-s', '-screen 0 1280x1024x24', process.execPath, self, ...process.argv.slice(2)], { stdio: 'inherit' });
  process.exit(again.status ?? 1);
}
for (const [need, hint] of [[appBinary, 'build first: scripts/build.sh'], [SOFFICE, 'install LibreOffice: scripts/install-deps.sh']]) {
  if (!existsSync(need)) {
    console.error(`no ${need}; ${hint}`);
    process.exit(1);
  }
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}

function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, 'latin1');
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])));
  return Buffer.concat([head, data, crc]);
}

// A square RGB PNG of noise, stored without compression, so that the file is about `bytes` long.
function noisePng(bytes) {
  const side = Math.ceil(Math.sqrt(bytes / 3));
  const raw = Buffer.alloc((side * 3 + 1) * side);
  let seed = 12345;
  for (let i = 0; i < raw.length; i++) {
    seed = (seed * 1103515245 + 12345) >>> 0;
    raw[i] = i % (side * 3 + 1) === 0 ? 0 : seed >>> 24;
  }
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(side, 0);
  ihdr.writeUInt32BE(side, 4);
  ihdr[8] = 8; // bit depth
  ihdr[9] = 2; // RGB
  const signature = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  return Buffer.concat([signature, chunk('IHDR', ihdr), chunk('IDAT', deflateSync(raw, { level: 0 })), chunk('IEND', Buffer.alloc(0))]);
}

const PARAGRAPHS = Array.from({ length: 12 }, (_, i) => `Paragraph ${i + 1}. ${'The quarterly figures are set out below in plain words. '.repeat(4)}`);

// The page's own clock around the call; the answer's text stays in the page.
const CALL = `
  const [fileUrl, done] = arguments;
  const start = performance.now();
  window.__TOLVANE__.invoke('preview_open_local', { fileUrl }).then(
    (a) => done({ ms: performance.now() - start, ok: a.ok, error: a.error ?? null, kind: a.displayKind, chars: a.base64?.length ?? 0 }),
    (e) => done({ ms: performance.now() - start, ok: false, error: String(e) }));`;

async function previewOnce(driver, file) {
  const seen = await driver.executeAsync(CALL, [pathToFileURL(file).href]);
  if (!seen.ok) throw new Error(`preview of ${file}: ${seen.error}`);
  return seen;
}

function convertOnce(profile, source, outDir, env) {
  rmSync(outDir, { recursive: true, force: true });
  mkdirSync(outDir, { recursive: true });
  const copy = join(outDir, 'source.docx');
  copyFileSync(source, copy);
  const args = [`-env:UserInstallation=${pathToFileURL(profile).href}`, '--headless', '--norestore', '--nologo', '--convert-to', 'pdf', '--outdir', outDir, copy];
  const start = performance.now();
  return new Promise((resolve, reject) => {
    const child = spawn(SOFFICE, args, { stdio: 'ignore', detached: true, env });
    child.once('error', reject);
    child.once('exit', (code) => {
      const ms = performance.now() - start;
      if (code !== 0 || !existsSync(join(outDir, 'source.pdf'))) reject(new Error(`soffice exited with ${code} and no PDF`));
      else resolve(ms);
    });
  });
}

const work = mkdtempSync(join(tmpdir(), 'tolvane-bench-preview-'));
const image = join(work, 'big.png');
const docx = join(work, `report-${pages}p.docx`);
writeFileSync(image, noisePng(imageBytes));
writeFileSync(docx, docxBytes(PARAGRAPHS, { pages }));

console.log(`preview benchmark: ${runs} run(s) each, median (min–max); load average ${loadavg().map((l) => l.toFixed(2)).join(' ')}`);
const app = await startApp();
try {
  const d = app.driver;
  // A conversion on a loaded machine outlasts the driver's default 30 s for a script.
  await setScriptTimeout(d, 300000);
  const imageMs = [];
  for (let i = 0; i < runs; i++) {
    imageMs.push((await previewOnce(d, image)).ms);
  }
  // The conversion alone runs in the app's environment, taking turns with the app's own, so that a
  // change in the machine's load falls on both alike.
  const profile = join(work, 'profile');
  const out = join(work, 'out');
  const firstDocx = await previewOnce(d, docx);
  const firstConvert = await convertOnce(profile, docx, out, app.env);
  const docxMs = [];
  const convertMs = [];
  for (let i = 0; i < runs; i++) {
    docxMs.push((await previewOnce(d, docx)).ms);
    convertMs.push(await convertOnce(profile, docx, out, app.env));
  }

  const kb = (chars) => ((chars * 3) / 4 / 1024).toFixed(0);
  const spread = (ms) => `${median(ms).toFixed(0)} ms (${Math.min(...ms).toFixed(0)}–${Math.max(...ms).toFixed(0)})`;
  console.log(`${(imageBytes / 1e6).toFixed(0)} MB PNG, call to answer:                    ${spread(imageMs)}`);
  console.log(`${pages}-page .docx (${kb(firstDocx.chars)} KB PDF), call to answer:       ${spread(docxMs)}   first, fresh profile: ${firstDocx.ms.toFixed(0)} ms`);
  console.log(`${pages}-page .docx, LibreOffice conversion alone:      ${spread(convertMs)}   first, fresh profile: ${firstConvert.toFixed(0)} ms`);
  console.log(`load average after: ${loadavg().map((l) => l.toFixed(2)).join(' ')}`);
} finally {
  await app.close();
  rmSync(work, { recursive: true, force: true });
}
