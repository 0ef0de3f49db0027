// A ClawHub registry on 127.0.0.1 that records what the gateway tool asks of it. It knows one skill
// and has no archive to hand out: a download is recorded and answered 404, so an install reaches the
// registry and then fails. The skill's latest version is LATEST_VERSION; without a version of its own
// the tool downloads that one, so a test asking for another can tell whether its version got through.
//
//   const hub = await startFakeClawhub({ slug: 'some-skill' });
//   ... clawhubRegistry: hub.url ...
//   hub.requests   [{ method, path, query: URLSearchParams, authorization }]
//   await hub.stop();
//
// Options for the app's own client: `archive` (a Buffer) is handed out by /api/v1/download for the
// slug, `packages` answers /api/v1/packages/search with those results, and the first `rateLimited`
// requests are answered 429 with Retry-After 1.
import { startLoopbackHttp } from './loopback-http.mjs';

export const NO_ARCHIVE = 'no archive on this registry';
export const LATEST_VERSION = '9.9.9';

function json(res, status, body) {
  res.writeHead(status, { 'content-type': 'application/json' });
  res.end(JSON.stringify(body));
}

export async function startFakeClawhub({ slug, archive = null, packages = [], rateLimited = 0 }) {
  const requests = [];
  const server = await startLoopbackHttp((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    requests.push({ method: req.method, path: url.pathname, query: url.searchParams, authorization: req.headers.authorization });
    if (requests.length <= rateLimited) {
      res.writeHead(429, { 'retry-after': '1', 'content-type': 'text/plain' });
      res.end('slow down');
    } else if (req.method === 'GET' && url.pathname === '/api/v1/packages/search') {
      json(res, 200, { results: packages });
    } else if (archive && req.method === 'GET' && url.pathname === '/api/v1/download' && url.searchParams.get('slug') === slug) {
      res.writeHead(200, { 'content-type': 'application/zip' });
      res.end(archive);
    } else if (req.method === 'GET' && url.pathname === `/api/v1/skills/${slug}`) {
      json(res, 200, { skill: { slug, displayName: slug }, latestVersion: { version: LATEST_VERSION } });
    } else {
      json(res, 404, { error: NO_ARCHIVE });
    }
  });
  return { ...server, requests };
}
