// A ClawHub registry on 127.0.0.1 that records what the gateway tool asks of it. It knows one skill
// and has no archive to hand out: a download is recorded and answered 404, so an install reaches the
// registry and then fails. The skill's latest version is LATEST_VERSION; without a version of its own
// the tool downloads that one, so a test asking for another can tell whether its version got through.
//
//   const hub = await startFakeClawhub({ slug: 'some-skill' });
//   ... clawhubRegistry: hub.url ...
//   hub.requests   [{ method, path, query: URLSearchParams, authorization }]
//   await hub.stop();
import { startLoopbackHttp } from './loopback-http.mjs';

export const NO_ARCHIVE = 'no archive on this registry';
export const LATEST_VERSION = '9.9.9';

function json(res, status, body) {
  res.writeHead(status, { 'content-type': 'application/json' });
  res.end(JSON.stringify(body));
}

export async function startFakeClawhub({ slug }) {
  const requests = [];
  const server = await startLoopbackHttp((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    requests.push({ method: req.method, path: url.pathname, query: url.searchParams, authorization: req.headers.authorization });
    if (req.method === 'GET' && url.pathname === `/api/v1/skills/${slug}`) {
      json(res, 200, { skill: { slug, displayName: slug }, latestVersion: { version: LATEST_VERSION } });
    } else {
      json(res, 404, { error: NO_ARCHIVE });
    }
  });
  return { ...server, requests };
}
