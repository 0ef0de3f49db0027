// The HTTP server on 127.0.0.1 under the fakes of outside services: `handle` answers each request,
// and stop() also ends the connections a client keeps open, so clean-up never waits on a kept-alive
// socket of the app.
//
// `port` is 'claimed' (a port claimed through ports.mjs, the default) or 'ephemeral' (one the kernel
// picks from its ephemeral range, which claimPorts never hands out, so the two cannot collide).
//
//   const server = await startLoopbackHttp((req, res) => { ... });
//   server.url   'http://127.0.0.1:<port>'
//   await server.stop();
import { createServer } from 'node:http';
import { claimPorts } from './ports.mjs';

export async function startLoopbackHttp(handle, { port = 'claimed' } = {}) {
  if (port !== 'claimed' && port !== 'ephemeral') throw new Error(`port must be 'claimed' or 'ephemeral', not ${port}`);
  const server = createServer(handle);
  const sockets = new Set();
  server.on('connection', (s) => {
    sockets.add(s);
    s.on('close', () => sockets.delete(s));
  });
  const wanted = port === 'claimed' ? await claimPorts(1) : 0;
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(wanted, '127.0.0.1', resolve);
  });
  return {
    url: `http://127.0.0.1:${server.address().port}`,
    stop() {
      for (const s of sockets) s.destroy();
      return new Promise((resolve) => server.close(() => resolve()));
    },
  };
}
