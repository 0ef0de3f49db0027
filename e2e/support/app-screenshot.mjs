// A screenshot of the app's page through WebDriver, as PNG bytes, or saved by name into
// build/screenshots/ (TOLVANE_SCREENSHOT_DIR names another folder).
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { repoRoot } from './app-session.mjs';

export const screenshotDir = process.env.TOLVANE_SCREENSHOT_DIR ?? join(repoRoot, 'build', 'screenshots');

export async function saveScreenshot(driver, name) {
  mkdirSync(screenshotDir, { recursive: true });
  writeFileSync(join(screenshotDir, name), await takeScreenshot(driver));
}

//
// WebKitWebDriver answers a screenshot only after the page's next painted update, and a page with
// nothing moving has none: the request would wait for ever. So for the time of the request one
// pixel in the corner flickers between transparent and nearly so, which no eye can tell.
export async function takeScreenshot(driver, { timeoutMs = 15000 } = {}) {
  await driver.execute(`
    window.__screenshotTicker = true;
    const probe = document.createElement('div');
    probe.style.cssText = 'position:fixed;right:0;bottom:0;width:1px;height:1px;pointer-events:none;z-index:2147483647';
    document.body.appendChild(probe);
    let n = 0;
    const tick = () => {
      if (!window.__screenshotTicker) return probe.remove();
      probe.style.background = n++ % 2 ? 'rgba(0,0,0,0.01)' : 'transparent';
      requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);`);
  try {
    const answer = await Promise.race([
      driver.request('GET', driver.s('/screenshot')),
      new Promise((_, reject) => setTimeout(() => reject(new Error('the screenshot timed out')), timeoutMs).unref()),
    ]);
    const png = Buffer.from(answer, 'base64');
    if (png.subarray(1, 4).toString() !== 'PNG') throw new Error('the screenshot is not a PNG');
    return png;
  } finally {
    await driver.execute('window.__screenshotTicker = false');
  }
}

// Width and height from a PNG's header chunk.
export function pngSize(png) {
  return { width: png.readUInt32BE(16), height: png.readUInt32BE(20) };
}
