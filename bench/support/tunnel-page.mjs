// Scripts that run inside the app's page for bench/tunnel.mjs (passed to WebDriver's execute
// calls; the page's CSP allows no eval, so each is a fixed text with its values as arguments).

// Opens both paths to the echo server once: the native tunnel (listening first, as the web UI
// does) and a WebSocket of the page itself. Incoming frames go to window.__bench.onTunnel /
// onDirect, which each measurement sets.
export const openPathsScript = `
  const [event, url, timeoutMs, done] = arguments;
  const api = window.__TOLVANE__;
  const bench = (window.__bench = { onTunnel: null, onDirect: null, direct: null });
  const timer = setTimeout(() => done({ error: 'timed out opening the paths' }), timeoutMs);
  const direct = new Promise((resolve, reject) => {
    const ws = new WebSocket(url);
    ws.onopen = () => resolve(ws);
    ws.onerror = () => reject(new Error('direct WebSocket failed'));
    ws.onmessage = (e) => bench.onDirect && bench.onDirect(e.data);
    ws.onclose = (e) => bench.onDirect && bench.onDirect(null, e.code);
  });
  api.listen(event, (e) => bench.onTunnel && bench.onTunnel(e.payload))
    .then(() => api.invoke('gateway_tunnel_open', { wsUrl: url }))
    .then(() => direct)
    .then((ws) => {
      bench.direct = ws;
      clearTimeout(timer);
      done({ ok: true });
    }, (error) => {
      clearTimeout(timer);
      done({ error: String(error) });
    });`;

// One measurement. Arguments: path ("direct"; "tunnel": as the web UI sends, without waiting for
// answers, the frames of one turn in one call; "tunnel-per-frame": one call per frame, without
// waiting; "tunnel-serial": each call after the previous one answered, as the web UI sent
// before), mode ("stream": send `count` frames one after another and time until the last echo;
// "rtt": one frame at a time, each after the previous echo), frame size in bytes (ASCII), count,
// the web UI's batch bounds (frames, characters), time limit. Answers {ms, received, rtts} or
// {error}.
export const measureScript = `
  const [path, mode, size, count, batchFrames, batchChars, timeoutMs, done] = arguments;
  const api = window.__TOLVANE__;
  const bench = window.__bench;
  const frames = [];
  for (let i = 0; i < count; i++) {
    const head = i + ':';
    frames.push(head + 'x'.repeat(size - head.length));
  }
  let sent = 0;
  let received = 0;
  let sentAt = 0;
  let t0 = 0;
  let finished = false;
  const rtts = [];
  const finish = (value) => {
    if (finished) return;
    finished = true;
    clearTimeout(timer);
    bench.onTunnel = null;
    bench.onDirect = null;
    done(value);
  };
  const timer = setTimeout(
    () => finish({ error: 'timed out', sent, received }), timeoutMs);

  const answered = (call) => call.then(
    (value) => value === null || finish({ error: 'send answered ' + JSON.stringify(value) }),
    (error) => finish({ error: 'send failed: ' + error }));
  const sendTunnel = (text) => answered(api.invoke('gateway_tunnel_send', { text }));
  // What web/src/lib/tunnel.ts does: frames of one turn leave in one call, cut at the same bounds.
  let outbox = [];
  const flush = () => {
    const texts = outbox;
    outbox = [];
    let batch = [];
    let chars = 0;
    const out = () => answered(batch.length === 1
      ? api.invoke('gateway_tunnel_send', { text: batch[0] })
      : api.invoke('gateway_tunnel_send_many', { texts: batch }));
    for (const text of texts) {
      if (batch.length > 0 && (batch.length === batchFrames || chars + text.length > batchChars)) {
        out();
        batch = [];
        chars = 0;
      }
      batch.push(text);
      chars += text.length;
    }
    if (batch.length > 0) out();
  };
  let tail = Promise.resolve();
  const sendOne = () => {
    const text = frames[sent++];
    if (path === 'direct') {
      bench.direct.send(text);
    } else if (path === 'tunnel') {
      outbox.push(text);
      if (outbox.length === 1) queueMicrotask(flush);
    } else if (path === 'tunnel-per-frame') {
      sendTunnel(text);
    } else {
      tail = tail.then(() => sendTunnel(text));
    }
  };

  const onMessage = (data) => {
    if (finished) return;
    if (typeof data !== 'string' || data.length !== size || !/^\\d+:x/.test(data)) {
      return finish({ error: 'bad echo: ' + String(data).slice(0, 40) });
    }
    received++;
    if (mode === 'rtt') {
      rtts.push(performance.now() - sentAt);
      if (received === count) return finish({ ms: performance.now() - t0, received, rtts });
      sentAt = performance.now();
      sendOne();
    } else if (received === count) {
      finish({ ms: performance.now() - t0, received, rtts });
    }
  };
  bench.onDirect = (data, code) => (data === null ? finish({ error: 'direct closed ' + code }) : onMessage(data));
  bench.onTunnel = (payload) =>
    payload.kind === 'text' ? onMessage(payload.data) : finish({ error: 'tunnel closed ' + JSON.stringify(payload) });

  t0 = performance.now();
  sentAt = t0;
  if (mode === 'rtt') sendOne();
  else while (sent < count) sendOne();`;
