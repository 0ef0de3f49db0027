// The title bar of the real app at the text scales GTK users pick (GDK_DPI_SCALE 1, 1.5 and 2): the
// three window buttons stay inside the window and the close button closes the window. Screenshots of
// each scale land in build/screenshots/ (TOLVANE_SCREENSHOT_DIR).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { repoRoot, startApp } from './support/app-session.mjs';
import { takeScreenshot } from './support/app-screenshot.mjs';

const screenshotDir = process.env.TOLVANE_SCREENSHOT_DIR ?? join(repoRoot, 'build', 'screenshots');

function windowMapped(pid) {
  try {
    return execFileSync('xdotool', ['search', '--onlyvisible', '--pid', String(pid)], { encoding: 'utf8' }).trim() !== '';
  } catch {
    return false;
  }
}

function appPid(app) {
  const wrapper = execFileSync('pgrep', ['-P', String(app.driver.proc.pid)], { encoding: 'utf8' }).trim().split('\n')[0];
  return Number(execFileSync('pgrep', ['-P', wrapper], { encoding: 'utf8' }).trim().split('\n')[0]);
}

async function until(probe, what, timeoutMs = 10000) {
  const end = Date.now() + timeoutMs;
  while (!(await probe())) {
    if (Date.now() > end) assert.fail(`timed out waiting for ${what}`);
    await sleep(50);
  }
}

for (const scale of ['1', '1.5', '2']) {
  test(`at text scale ${scale} the window buttons are inside the window and close closes it`, { timeout: 120000 }, async () => {
    const app = await startApp({ env: { GDK_DPI_SCALE: scale } });
    try {
      // Not connected: the bar stays shown, nothing needs revealing.
      await app.driver.waitFor('return document.querySelectorAll(".window-buttons button").length === 3');
      await sleep(500);
      const layout = await app.driver.execute(`
        const box = (el) => { const r = el.getBoundingClientRect(); return { left: r.left, right: r.right, top: r.top, bottom: r.bottom }; };
        return {
          width: document.documentElement.clientWidth,
          hidden: document.querySelector('.app-header').classList.contains('app-header--hidden'),
          bar: box(document.querySelector('.app-header')),
          session: box(document.querySelector('.session-bar')),
          buttons: [...document.querySelectorAll('.window-buttons button')].map((b) => ({ action: b.dataset.action, ...box(b) })),
        };`);
      assert.equal(layout.hidden, false);
      for (const button of layout.buttons) {
        assert.ok(button.left >= 0 && button.right <= layout.width + 0.5, `${button.action} at ${button.left}–${button.right} of ${layout.width}`);
        assert.ok(button.top >= 0 && button.bottom > button.top, `${button.action} is shown`);
      }
      assert.ok(layout.session.top >= layout.bar.bottom - 1, 'the bar covers nothing below it');
      mkdirSync(screenshotDir, { recursive: true });
      writeFileSync(join(screenshotDir, `app-titlebar-scale-${scale}.png`), await takeScreenshot(app.driver));

      const pid = appPid(app);
      assert.ok(windowMapped(pid), 'the window is shown');
      // Without a tray host here the app quits on close, possibly before the driver hears back.
      await app.driver.execute('document.querySelector(".window-button.close").click()').catch(() => {});
      await until(() => !windowMapped(pid), 'the window to close');
    } finally {
      await app.close();
    }
  });
}
