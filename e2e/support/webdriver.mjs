// A small W3C WebDriver client for WebKitWebDriver, enough to drive the app.
import { spawn } from 'node:child_process';
import { setTimeout as sleep } from 'node:timers/promises';
import { claimPorts } from './ports.mjs';

// A port claimed for this process: below the ephemeral range, so neither another test file running
// beside this one nor a passing connection takes it before the program meant to listen there does.
export function freePort() {
  return claimPorts(1);
}

export class WebDriverError extends Error {}

export class Driver {
  static async start(env) {
    const port = await freePort();
    const proc = spawn('WebKitWebDriver', [`--port=${port}`], {
      env,
      stdio: ['ignore', 'ignore', 'pipe'],
    });
    let stderr = '';
    proc.stderr.on('data', (d) => (stderr += d));
    const base = `http://127.0.0.1:${port}`;
    for (let i = 0; i < 100; i++) {
      try {
        const r = await fetch(`${base}/status`);
        if (r.ok) return new Driver(proc, base);
      } catch {
        /* not listening yet */
      }
      if (proc.exitCode !== null) break;
      await sleep(100);
    }
    proc.kill();
    throw new WebDriverError(`WebKitWebDriver did not start: ${stderr}`);
  }

  constructor(proc, base) {
    this.proc = proc;
    this.base = base;
    this.session = null;
  }

  async request(method, path, body) {
    const r = await fetch(`${this.base}${path}`, {
      method,
      headers: { 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const json = await r.json();
    if (!r.ok) throw new WebDriverError(`${method} ${path}: ${JSON.stringify(json.value)}`);
    return json.value;
  }

  async newSession(binary, args = []) {
    const value = await this.request('POST', '/session', {
      capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary, args } } },
    });
    this.session = value.sessionId;
    return value;
  }

  s(path) {
    return `/session/${this.session}${path}`;
  }

  execute(script, args = []) {
    return this.request('POST', this.s('/execute/sync'), { script, args });
  }

  executeAsync(script, args = []) {
    return this.request('POST', this.s('/execute/async'), { script, args });
  }

  // Calls the page API and returns {ok, value} or {ok:false, error}.
  invoke(key, args) {
    return this.executeAsync(
      `const [key, args, done] = arguments;
       window.__TOLVANE__.invoke(key, args).then(
         (value) => done({ ok: true, value }),
         (error) => done({ ok: false, error: String(error) }));`,
      [key, args],
    );
  }

  switchToFrame(id) {
    return this.request('POST', this.s('/frame'), { id });
  }

  findElement(css) {
    return this.request('POST', this.s('/element'), { using: 'css selector', value: css });
  }

  // A real click and real typing through the driver's input, on the first element `css` selects.
  async click(css) {
    const element = await this.findElement(css);
    return this.request('POST', this.s(`/element/${Object.values(element)[0]}/click`), {});
  }

  async type(css, text) {
    const element = await this.findElement(css);
    return this.request('POST', this.s(`/element/${Object.values(element)[0]}/value`), { text });
  }

  async waitFor(script, timeoutMs = 15000) {
    const end = Date.now() + timeoutMs;
    for (;;) {
      try {
        const v = await this.execute(script);
        if (v) return v;
      } catch {
        /* page still loading */
      }
      if (Date.now() > end) throw new WebDriverError(`timed out waiting for: ${script}`);
      await sleep(100);
    }
  }

  async deleteSession() {
    if (!this.session) return;
    try {
      await this.request('DELETE', this.s(''));
    } catch {
      /* the app may be gone already */
    }
    this.session = null;
  }

  stop() {
    this.proc.kill();
  }
}
