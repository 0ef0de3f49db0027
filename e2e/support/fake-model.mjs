// A deterministic OpenAI-compatible model on 127.0.0.1 for the gateway to talk to: replies stream as
// Server-Sent Events, a word or two per chunk, spaced out so a page sees the reply grow.
//
//   const model = await startFakeModel();
//   ... provider baseUrl: model.baseUrl ...
//   await model.stop();
//
// Which reply: the user's own text is the last user message that is not the gateway's metadata note.
//   contains "long"      60 chunks, 300 ms apart (time enough to abort)
//   contains "run echo"  a call of the gateway's `exec` tool with EXEC_COMMAND; once the tool has
//                        answered, EXEC_WAIT_REPLY (under an "ask" policy the answer is that approval
//                        is required; the gateway then reports the decision in a note of its own)
//   "Exec finished"      the gateway's note after an allowed run: EXEC_DONE_REPLY and the output seen
//   "Exec denied"        the gateway's note after a denial: EXEC_DENIED_REPLY
//   contains "report"    a link to REPORT_PATH on this server, an HTML page for the preview pane
//   matches a `replies` entry's `when`   that entry's `text` (checked before the rules above)
//   anything else        SHORT_REPLY, one word every 250 ms
import { startLoopbackHttp } from './loopback-http.mjs';

export const MODEL_ID = 'fake-chat';
export const SHORT_REPLY = 'Hello from the fake model, nice to meet you today.';
export const LONG_CHUNKS = 60;
// Its output differs from its text, so a reply that quotes the output shows that it really ran.
export const EXEC_COMMAND = 'echo tolvane-$((6*7))';
export const EXEC_OUTPUT = 'tolvane-42';
export const EXEC_WAIT_REPLY = 'The command waits for your approval.';
export const EXEC_DONE_REPLY = 'The command ran and printed';
export const EXEC_DENIED_REPLY = 'The command was denied and did not run.';
export const REPORT_PATH = '/report.html';

function textOf(content) {
  if (typeof content === 'string') return content;
  if (Array.isArray(content)) return content.map((part) => (typeof part?.text === 'string' ? part.text : '')).join('');
  return '';
}

// The gateway adds its own user message ("Sender (untrusted metadata):" and a JSON block) after the
// user's, whose text it may prefix with a time stamp in brackets.
function looksLikeMetadata(text) {
  const t = text.trim();
  return t === '' || t.startsWith('```') || /untrusted metadata/i.test(t);
}

export function userTextOf(messages) {
  const users = (Array.isArray(messages) ? messages : []).filter((m) => m?.role === 'user').map((m) => textOf(m.content));
  for (let i = users.length - 1; i >= 0; i--) if (!looksLikeMetadata(users[i])) return users[i].trim();
  return users.at(-1)?.trim() ?? '';
}

function words(text, gapMs = 250) {
  return { chunks: text.split(' ').map((w, i) => (i === 0 ? w : ` ${w}`)), gapMs };
}

function replyFor(userText, { afterTool, baseUrl, reportHtml, replies }) {
  if (afterTool) return words(EXEC_WAIT_REPLY, 100);
  const scripted = replies.find((r) => r.when.test(userText));
  if (scripted) return words(scripted.text, 100);
  if (/Exec denied/.test(userText)) return words(EXEC_DENIED_REPLY, 100);
  if (/Exec finished/.test(userText)) {
    const printed = userText.includes(EXEC_OUTPUT) ? EXEC_OUTPUT : '(nothing)';
    return words(`${EXEC_DONE_REPLY} ${printed}.`, 100);
  }
  if (/\brun echo\b/i.test(userText)) return { toolCall: { name: 'exec', arguments: { command: EXEC_COMMAND } } };
  if (reportHtml && /\breport\b/i.test(userText)) return words(`Here is the [report](${baseUrl}${REPORT_PATH}) you asked for.`, 100);
  if (/\blong\b/i.test(userText)) {
    const chunks = [];
    for (let i = 1; i <= LONG_CHUNKS; i++) chunks.push(`${i === 1 ? '' : ' '}part${i}`);
    return { chunks, gapMs: 300 };
  }
  return words(SHORT_REPLY);
}

function readBody(req) {
  return new Promise((resolve, reject) => {
    const parts = [];
    req.on('data', (c) => parts.push(c));
    req.on('end', () => resolve(Buffer.concat(parts).toString('utf8')));
    req.on('error', reject);
  });
}

// Options: `reportHtml`, the page this server answers at REPORT_PATH (with CORS open, so the
// application page may fetch it); `replies`, [{ when: RegExp, text }] a test scripts for itself. Each
// chat request lands in `requests` with the `model` it asked for.
export async function startFakeModel({ reportHtml = null, replies = [] } = {}) {
  const requests = [];
  // The replies name this server's own address; the handler runs only after it is known.
  let origin = '';
  const server = await startLoopbackHttp(async (req, res) => {
    const path = new URL(req.url ?? '/', 'http://x').pathname;
    if (req.method === 'GET' && path === REPORT_PATH && reportHtml) {
      res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8', 'Access-Control-Allow-Origin': '*' });
      res.end(reportHtml);
      return;
    }
    if (req.method === 'GET' && path === '/v1/models') {
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.end(JSON.stringify({ object: 'list', data: [{ id: MODEL_ID, object: 'model', owned_by: 'tolvane-tests' }] }));
      return;
    }
    if (req.method !== 'POST' || path !== '/v1/chat/completions') {
      res.writeHead(404, { 'Content-Type': 'application/json' });
      res.end(JSON.stringify({ error: { message: `no route ${req.method} ${path}` } }));
      return;
    }
    let body;
    try {
      body = JSON.parse(await readBody(req));
    } catch {
      res.writeHead(400, { 'Content-Type': 'application/json' });
      res.end(JSON.stringify({ error: { message: 'bad json' } }));
      return;
    }
    const userText = userTextOf(body.messages);
    const afterTool = Array.isArray(body.messages) && body.messages.at(-1)?.role === 'tool';
    const record = { model: body.model ?? null, userText, afterTool, stream: body.stream === true, chunksSent: 0, closedEarly: false };
    requests.push(record);
    const reply = replyFor(userText, { afterTool, baseUrl: origin, reportHtml, replies });
    const { chunks = [], gapMs = 0, toolCall = null } = reply;
    const id = `chatcmpl-${requests.length}`;
    const created = Math.floor(Date.now() / 1000);

    if (toolCall && body.stream === true) {
      res.writeHead(200, { 'Content-Type': 'text/event-stream', 'Cache-Control': 'no-cache' });
      const tool = (delta, finish = null) => ({ id, object: 'chat.completion.chunk', created, model: MODEL_ID, choices: [{ index: 0, delta, finish_reason: finish }] });
      const call = { index: 0, id: `call_${requests.length}`, type: 'function', function: { name: toolCall.name, arguments: '' } };
      res.write(`data: ${JSON.stringify(tool({ role: 'assistant', content: null, tool_calls: [call] }))}\n\n`);
      res.write(`data: ${JSON.stringify(tool({ tool_calls: [{ index: 0, function: { arguments: JSON.stringify(toolCall.arguments) } }] }))}\n\n`);
      res.write(`data: ${JSON.stringify(tool({}, 'tool_calls'))}\n\n`);
      res.end('data: [DONE]\n\n');
      return;
    }

    if (body.stream !== true) {
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.end(
        JSON.stringify({
          id,
          object: 'chat.completion',
          created,
          model: MODEL_ID,
          choices: [{ index: 0, message: { role: 'assistant', content: chunks.join('') }, finish_reason: 'stop' }],
          usage: { prompt_tokens: 10, completion_tokens: chunks.length, total_tokens: 10 + chunks.length },
        }),
      );
      return;
    }

    res.writeHead(200, { 'Content-Type': 'text/event-stream', 'Cache-Control': 'no-cache', Connection: 'keep-alive' });
    const send = (obj) => res.write(`data: ${JSON.stringify(obj)}\n\n`);
    const chunk = (delta, finish = null) => ({ id, object: 'chat.completion.chunk', created, model: MODEL_ID, choices: [{ index: 0, delta, finish_reason: finish }] });
    let timer = null;
    let index = 0;
    res.on('close', () => {
      clearTimeout(timer);
      if (index < chunks.length) record.closedEarly = true;
    });
    send(chunk({ role: 'assistant', content: '' }));
    const next = () => {
      if (res.destroyed) return;
      if (index < chunks.length) {
        send(chunk({ content: chunks[index++] }));
        record.chunksSent = index;
        timer = setTimeout(next, gapMs);
        return;
      }
      send({ ...chunk({}, 'stop'), usage: { prompt_tokens: 10, completion_tokens: chunks.length, total_tokens: 10 + chunks.length } });
      res.write('data: [DONE]\n\n');
      res.end();
    };
    timer = setTimeout(next, gapMs);
  }, { port: 'ephemeral' });
  origin = server.url;
  const port = Number(new URL(origin).port);
  return {
    port,
    baseUrl: `http://127.0.0.1:${port}/v1`,
    requests,
    // The gateway's models section pointing at this server, and the primary model reference.
    providerConfig(providerId = 'fake') {
      return {
        models: {
          mode: 'replace',
          pricing: { enabled: false },
          providers: {
            [providerId]: {
              baseUrl: `http://127.0.0.1:${port}/v1`,
              apiKey: 'fake-key',
              api: 'openai-completions',
              models: [
                { id: MODEL_ID, name: 'Fake Chat', input: ['text'], cost: { input: 0, output: 0, cacheRead: 0, cacheWrite: 0 }, contextWindow: 32000, maxTokens: 4096 },
              ],
            },
          },
        },
        agents: { defaults: { model: { primary: `${providerId}/${MODEL_ID}` }, heartbeat: { every: '0m' } } },
      };
    },
    stop: () => server.stop(),
  };
}
