// The main frame shows only the page: navigations of it to data:, blob: and about: documents end
// with the page still there and its API working, while the page's own frames still load blob:
// and srcdoc documents.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { setTimeout as sleep } from 'node:timers/promises';
import { startApp } from './support/app-session.mjs';

let app;
let start;
before(async () => {
  app = await startApp();
  start = await app.driver.execute('return location.href');
});
after(async () => {
  await app?.close();
});

// Starts a navigation of the main frame and then opens an alert. The alert's request reaches the
// app after the navigation's, so once the driver sees it the navigation has been decided; while
// it is open the page waits, and after it the next driver call waits for any load that began.
async function navigateMainFrame(d, target) {
  await d.execute(
    `const target = arguments[0];
     window.__stillHere = true;
     const url = target === 'blob' ? URL.createObjectURL(new Blob(['<p>blob page</p>'], { type: 'text/html' })) : target;
     location.href = url;
     setTimeout(() => alert('decided'), 0);`,
    [target],
  );
  for (;;) {
    try {
      if ((await d.request('GET', d.s('/alert/text'))) === 'decided') break;
    } catch {
      await sleep(20); // not open yet
    }
  }
  await d.request('POST', d.s('/alert/accept'), {});
}

test('the main frame never shows a data:, blob: or about:blank document', async () => {
  const d = app.driver;
  for (const target of ['data:text/html,<p>data page</p>', 'blob', 'about:blank']) {
    await navigateMainFrame(d, target);
    const now = await d.execute('return { href: location.href, stillHere: window.__stillHere === true }');
    assert.deepEqual(now, { href: start, stillHere: true }, target);
  }
  assert.deepEqual(await d.invoke('tolvane_kv_get', { key: 'tolvane.skillsInstallRoot' }), { ok: true, value: null });
});

test('an about:srcdoc document in the main frame is replaced by the page at once', async () => {
  const d = app.driver;
  await d.execute('window.__stillHere = true; setTimeout(() => { location.href = "about:srcdoc"; }, 0)');
  await d.waitFor(`return location.href === ${JSON.stringify(start)} && window.__stillHere !== true && typeof window.__TOLVANE__ === 'object'`);
  assert.deepEqual(await d.invoke('tolvane_kv_get', { key: 'tolvane.skillsInstallRoot' }), { ok: true, value: null });
});

test('frames of the page still load blob: and srcdoc documents', async () => {
  const loaded = await app.driver.executeAsync(`
    const done = arguments[0];
    const got = {};
    const finish = () => { if (got.blob !== undefined && got.srcdoc !== undefined) done(got); };
    const blob = document.createElement('iframe');
    blob.onload = () => { got.blob = blob.contentDocument.body.textContent; finish(); };
    blob.src = URL.createObjectURL(new Blob(['<p>blob frame</p>'], { type: 'text/html' }));
    const srcdoc = document.createElement('iframe');
    srcdoc.onload = () => { got.srcdoc = srcdoc.contentDocument.body.textContent; finish(); };
    srcdoc.srcdoc = '<p>srcdoc frame</p>';
    document.body.append(blob, srcdoc);`);
  assert.deepEqual(loaded, { blob: 'blob frame', srcdoc: 'srcdoc frame' });
  assert.equal(await app.driver.execute('return location.href'), start);
});
