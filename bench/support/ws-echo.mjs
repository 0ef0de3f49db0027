// A WebSocket echo server on 127.0.0.1 for the benchmarks: the server side of the RFC 6455
// opening handshake and framing, enough for text and binary messages of any size (7-, 16- and
// 64-bit lengths), fragmented messages, ping/pong and the closing handshake. Every complete
// message comes back as one unmasked frame of the same type.
//
//   const echo = await startEchoServer();
//   ... connect to echo.url ...
//   await echo.close();
import { createHash } from 'node:crypto';
import { createServer } from 'node:net';

const HANDSHAKE_GUID = '258EAFA5-E914-47DA-95CA-C5AB0DC85B11';
const MAX_HEADER_BYTES = 16 * 1024;
const MAX_MESSAGE_BYTES = 64 * 1024 * 1024;

export const OP_CONTINUATION = 0x0;
export const OP_TEXT = 0x1;
export const OP_BINARY = 0x2;
export const OP_CLOSE = 0x8;
export const OP_PING = 0x9;
export const OP_PONG = 0xa;

export function acceptKey(key) {
  return createHash('sha1').update(key + HANDSHAKE_GUID).digest('base64');
}

// One final server frame (never masked): the length in 7 bits up to 125, in 16 bits up to
// 65535, in 64 bits above.
export function encodeFrame(opcode, payload = Buffer.alloc(0)) {
  const length = payload.length;
  let header;
  if (length <= 125) {
    header = Buffer.from([0x80 | opcode, length]);
  } else if (length <= 0xffff) {
    header = Buffer.alloc(4);
    header[0] = 0x80 | opcode;
    header[1] = 126;
    header.writeUInt16BE(length, 2);
  } else {
    header = Buffer.alloc(10);
    header[0] = 0x80 | opcode;
    header[1] = 127;
    header.writeBigUInt64BE(BigInt(length), 2);
  }
  return Buffer.concat([header, payload]);
}

function closePayload(code, reason = '') {
  const body = Buffer.alloc(2 + Buffer.byteLength(reason));
  body.writeUInt16BE(code, 0);
  body.write(reason, 2);
  return body;
}

function parseRequest(head) {
  const [requestLine, ...lines] = head.split('\r\n');
  const headers = {};
  for (const line of lines) {
    const colon = line.indexOf(':');
    if (colon > 0) headers[line.slice(0, colon).trim().toLowerCase()] = line.slice(colon + 1).trim();
  }
  return { requestLine, headers };
}

function handshakeAnswer({ requestLine, headers }) {
  const upgrade = (headers.upgrade ?? '').toLowerCase() === 'websocket';
  const connection = (headers.connection ?? '').toLowerCase().split(',').map((s) => s.trim());
  const key = headers['sec-websocket-key'] ?? '';
  const valid =
    /^GET \S+ HTTP\/1\.1$/.test(requestLine) &&
    upgrade &&
    connection.includes('upgrade') &&
    headers['sec-websocket-version'] === '13' &&
    Buffer.from(key, 'base64').length === 16;
  if (!valid) return null;
  return (
    'HTTP/1.1 101 Switching Protocols\r\n' +
    'Upgrade: websocket\r\n' +
    'Connection: Upgrade\r\n' +
    `Sec-WebSocket-Accept: ${acceptKey(key)}\r\n\r\n`
  );
}

// Reads client frames out of the bytes received so far; calls onFrame(fin, opcode, payload) for
// each complete one and answers the bytes consumed, or throws on a protocol fault.
function readFrames(buffer, onFrame) {
  let offset = 0;
  for (;;) {
    if (buffer.length - offset < 2) return offset;
    const b0 = buffer[offset];
    const b1 = buffer[offset + 1];
    if (b0 & 0x70) throw new ProtocolFault('reserved bits set');
    if (!(b1 & 0x80)) throw new ProtocolFault('client frame not masked');
    let length = b1 & 0x7f;
    let at = offset + 2;
    if (length === 126) {
      if (buffer.length - at < 2) return offset;
      length = buffer.readUInt16BE(at);
      at += 2;
    } else if (length === 127) {
      if (buffer.length - at < 8) return offset;
      const big = buffer.readBigUInt64BE(at);
      if (big > BigInt(MAX_MESSAGE_BYTES)) throw new ProtocolFault('frame too large', 1009);
      length = Number(big);
      at += 8;
    }
    if (buffer.length - at < 4 + length) return offset;
    const mask = buffer.subarray(at, at + 4);
    at += 4;
    const payload = Buffer.allocUnsafe(length);
    for (let i = 0; i < length; i++) payload[i] = buffer[at + i] ^ mask[i & 3];
    onFrame((b0 & 0x80) !== 0, b0 & 0x0f, payload);
    offset = at + length;
  }
}

class ProtocolFault extends Error {
  constructor(message, code = 1002) {
    super(message);
    this.code = code;
  }
}

function serveConnection(socket, stats) {
  socket.setNoDelay(true);
  let head = '';
  let open = false;
  let pending = Buffer.alloc(0);
  let message = null; // {opcode, parts, size} of a fragmented message in progress
  let closing = false;

  const send = (opcode, payload) => {
    if (!socket.destroyed) socket.write(encodeFrame(opcode, payload));
  };
  const fail = (code, reason) => {
    if (closing) return;
    closing = true;
    send(OP_CLOSE, closePayload(code, reason));
    socket.end();
  };

  const onFrame = (fin, opcode, payload) => {
    if (closing) return;
    if (opcode >= 0x8) {
      if (!fin || payload.length > 125) throw new ProtocolFault('bad control frame');
      if (opcode === OP_PING) send(OP_PONG, payload);
      else if (opcode === OP_CLOSE) {
        closing = true;
        send(OP_CLOSE, payload.length >= 2 ? payload.subarray(0, 2) : Buffer.alloc(0));
        socket.end();
      } else if (opcode !== OP_PONG) throw new ProtocolFault('unknown opcode');
      return;
    }
    if (opcode === OP_CONTINUATION) {
      if (!message) throw new ProtocolFault('continuation without a message');
    } else if (opcode === OP_TEXT || opcode === OP_BINARY) {
      if (message) throw new ProtocolFault('new message inside a fragmented one');
      message = { opcode, parts: [], size: 0 };
    } else {
      throw new ProtocolFault('unknown opcode');
    }
    message.parts.push(payload);
    message.size += payload.length;
    if (message.size > MAX_MESSAGE_BYTES) throw new ProtocolFault('message too large', 1009);
    if (!fin) return;
    const whole = message.parts.length === 1 ? message.parts[0] : Buffer.concat(message.parts);
    const type = message.opcode;
    message = null;
    stats.messages += 1;
    stats.bytes += whole.length;
    send(type, whole);
  };

  socket.on('data', (chunk) => {
    if (!open) {
      head += chunk.toString('latin1');
      const end = head.indexOf('\r\n\r\n');
      if (end < 0) {
        if (head.length > MAX_HEADER_BYTES) socket.destroy();
        return;
      }
      const request = parseRequest(head.slice(0, end));
      const answer = handshakeAnswer(request);
      if (!answer) {
        socket.end('HTTP/1.1 400 Bad Request\r\nConnection: close\r\nContent-Length: 0\r\n\r\n');
        return;
      }
      socket.write(answer);
      open = true;
      stats.connections += 1;
      chunk = Buffer.from(head.slice(end + 4), 'latin1');
      head = '';
    }
    pending = pending.length ? Buffer.concat([pending, chunk]) : chunk;
    try {
      pending = pending.subarray(readFrames(pending, onFrame));
    } catch (err) {
      if (!(err instanceof ProtocolFault)) throw err;
      fail(err.code, err.message);
    }
  });
  socket.on('error', () => {});
}

export function startEchoServer({ host = '127.0.0.1', port = 0 } = {}) {
  const stats = { connections: 0, messages: 0, bytes: 0 };
  const sockets = new Set();
  const server = createServer((socket) => {
    sockets.add(socket);
    socket.once('close', () => sockets.delete(socket));
    serveConnection(socket, stats);
  });
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, host, () => {
      const { port: bound } = server.address();
      resolve({
        port: bound,
        url: `ws://${host}:${bound}`,
        stats,
        close() {
          for (const socket of sockets) socket.destroy();
          return new Promise((done) => server.close(() => done()));
        },
      });
    });
  });
}
