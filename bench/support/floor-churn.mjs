// The web engine's own floor under the same churn as the app: bench/floor.c showing
// floor-churn.html, which builds and drops lists of rows as the app's sessions are opened and
// closed. Resolves to PSS figures (MB, with their anonymous part) before, after the first list
// (warm) and after the last, each after the same settle as the app's figures. Needs a display.
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

/** The floor program, built as every benchmark that runs it builds it. */
function floorProgram() {
  return execFileSync(new URL('./floor-program.sh', import.meta.url).pathname, { encoding: 'utf8' }).trim();
}

export async function floorChurn({ sessions, messages, settle }, figures, descendants) {
  const dir = mkdtempSync(join(tmpdir(), 'tolvane-floor-churn-'));
  const page = readFileSync(new URL('./floor-churn.html', import.meta.url), 'utf8');
  writeFileSync(join(dir, 'index.html'), page.replace("'20,1000,30000'", `'${sessions},${messages},${settle * 1000}'`));
  const env = { ...process.env, HOME: join(dir, 'home'), XDG_CACHE_HOME: join(dir, 'cache') };
  const out = join(dir, 'out');
  const floor = spawn(floorProgram(), [out, dir], { env, stdio: 'ignore' });
  let ended = false;
  floor.once('exit', () => (ended = true));
  const result = {};
  try {
    // The page notes each stage in the output file; each is sampled once, as soon as it shows.
    while (!result.after && !ended) {
      await sleep(100);
      let notes = '';
      try {
        notes = readFileSync(out, 'utf8');
      } catch {}
      for (const stage of ['before', 'warm', 'after']) {
        if (!result[stage] && notes.includes(`note churn ${stage}\n`)) result[stage] = figures(descendants(floor.pid));
      }
    }
  } finally {
    floor.kill();
    rmSync(dir, { recursive: true, force: true });
  }
  if (!result.after) throw new Error('the floor program ended before its churn did');
  return result;
}
