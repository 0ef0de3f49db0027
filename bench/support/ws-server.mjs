// A WebSocket server that hands each connection to its caller, for a fake gateway: text frames both ways
// (fragmented ones included), ping and close, on the handshake and framing of the echo server.
// Node 22 has a WebSocket client but no server.
//
//   const server = await startWebSocketServer({ host, port, onConnection(conn) { conn.onText = ...; conn.send(text) } })
//   await server.close()
import { createServer } from 'node:http';
import { acceptKey, encodeFrame as frame, OP_CLOSE, OP_CONTINUATION, OP_PING, OP_PONG, OP_TEXT } from './ws-echo.mjs';

class Connection {
  onText = () => {};
  onClose = () => {};
  #socket;
  #buffer = Buffer.alloc(0);
  #fragments = [];
  #closed = false;

  constructor(socket) {
    this.#socket = socket;
    socket.on('data', (chunk) => this.#receive(chunk));
    socket.on('close', () => this.#finish());
    socket.on('error', () => this.#finish());
  }

  send(text) {
    if (!this.#closed) this.#socket.write(frame(OP_TEXT, Buffer.from(text, 'utf8')));
  }

  close(code = 1000) {
    if (this.#closed) return;
    const payload = Buffer.alloc(2);
    payload.writeUInt16BE(code, 0);
    this.#socket.end(frame(OP_CLOSE, payload));
    this.#finish();
  }

  #finish() {
    if (this.#closed) return;
    this.#closed = true;
    this.onClose();
  }

  #receive(chunk) {
    this.#buffer = Buffer.concat([this.#buffer, chunk]);
    for (;;) {
      const parsed = this.#nextFrame();
      if (!parsed) return;
      this.#handle(parsed);
    }
  }

  // Client frames are always masked.
  #nextFrame() {
    const b = this.#buffer;
    if (b.length < 2) return null;
    const fin = (b[0] & 0x80) !== 0;
    const opcode = b[0] & 0x0f;
    let length = b[1] & 0x7f;
    let at = 2;
    if (length === 126) {
      if (b.length < 4) return null;
      length = b.readUInt16BE(2);
      at = 4;
    } else if (length === 127) {
      if (b.length < 10) return null;
      length = Number(b.readBigUInt64BE(2));
      at = 10;
    }
    const masked = (b[1] & 0x80) !== 0;
    const maskAt = at;
    if (masked) at += 4;
    if (b.length < at + length) return null;
    const payload = Buffer.from(b.subarray(at, at + length));
    if (masked) for (let i = 0; i < payload.length; i += 1) payload[i] ^= b[maskAt + (i % 4)];
    this.#buffer = b.subarray(at + length);
    return { fin, opcode, payload };
  }

  #handle({ fin, opcode, payload }) {
    if (opcode === OP_PING) this.#socket.write(frame(OP_PONG, payload));
    else if (opcode === OP_CLOSE) this.close(payload.length >= 2 ? payload.readUInt16BE(0) : 1000);
    else if (opcode === OP_TEXT || opcode === OP_CONTINUATION) {
      this.#fragments.push(payload);
      if (!fin) return;
      const text = Buffer.concat(this.#fragments).toString('utf8');
      this.#fragments = [];
      this.onText(text);
    }
  }
}

export function startWebSocketServer({ host = '127.0.0.1', port, onConnection }) {
  const server = createServer((_req, res) => {
    res.writeHead(426, { 'Content-Type': 'text/plain' });
    res.end('WebSocket only');
  });
  const sockets = new Set();
  server.on('upgrade', (req, socket) => {
    const key = req.headers['sec-websocket-key'];
    if (typeof key !== 'string' || String(req.headers.upgrade).toLowerCase() !== 'websocket') {
      socket.destroy();
      return;
    }
    const accept = acceptKey(key);
    socket.write(
      'HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n' +
        `Sec-WebSocket-Accept: ${accept}\r\n\r\n`,
    );
    socket.setNoDelay(true);
    sockets.add(socket);
    socket.on('close', () => sockets.delete(socket));
    onConnection(new Connection(socket), req);
  });
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, host, () =>
      resolve({
        port: server.address().port,
        close: () =>
          new Promise((done) => {
            for (const socket of sockets) socket.destroy();
            server.close(done);
          }),
      }),
    );
  });
}
