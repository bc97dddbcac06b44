// The older build: no setCloudConfig and its own redirect layer, which
// derives every hop from the first request.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { loadModule, minimalConfig, startServer, fetchText, header } from './helpers.mjs';

const m = loadModule(true);
let srv, other;
before(async () => {
  m.init(minimalConfig());
  srv = await startServer();
  other = await startServer();
});
after(() => { srv.close(); other.close(); });

const rejects = (p, message) =>
  assert.rejects(p, (e) => { assert.equal(e.message, message); assert.equal(e.code, 'GenericFailure'); return true; });

test('no setCloudConfig', () => {
  assert.equal(m.setCloudConfig, undefined);
  assert.ok(m.bodyProviderPair && m.rawFetch && m.init && m.AbortSignal);
});

test('redirect limits', async () => {
  const chain = (n, last = (req, res) => res.end('end')) => (req, res) => {
    const k = Number(req.url.split('/')[2] ?? 0);
    if (k < n) { res.statusCode = 301; res.setHeader('location', `/r/${k + 1}`); res.end(); return; }
    last(req, res);
  };
  srv.handler = chain(10);
  assert.equal((await fetchText(m, { url: `${srv.base}/r/0` })).text, 'end');
  srv.handler = chain(11);
  await rejects(m.rawFetch({ url: `${srv.base}/r/0` }, null, new m.AbortSignal()), 'Too many redirect');
  // An eleventh 3xx without a location is simply the answer.
  srv.handler = chain(10, (req, res) => { res.statusCode = 302; res.end('no location'); });
  const { resp, text } = await fetchText(m, { url: `${srv.base}/r/0` });
  assert.equal(resp.status, 302);
  assert.equal(text, 'no location');
  for (const status of [300, 304]) {
    srv.handler = (req, res) => { res.statusCode = status; res.setHeader('location', '/elsewhere'); res.end(); };
    assert.equal((await fetchText(m, { url: `${srv.base}/x` })).resp.status, status);
  }
  srv.handler = (req, res) => { res.statusCode = 302; res.setHeader('location', '/a b'); res.end(); };
  assert.equal((await fetchText(m, { url: `${srv.base}/x` })).resp.status, 302);
});

test('streamed bodies cannot be sent again', async () => {
  srv.handler = (req, res, rec) => {
    if (req.url === '/307') { res.statusCode = 307; res.setHeader('location', '/to'); res.end(); return; }
    if (req.url === '/302') { res.statusCode = 302; res.setHeader('location', '/to'); res.end(); return; }
    res.end(`${req.method} ${rec.body}`);
  };
  const streamed = async (url) => {
    const [sender, receiver] = m.bodyProviderPair();
    const p = m.rawFetch({ url, method: 'POST' }, receiver, new m.AbortSignal());
    await sender.sendData(Buffer.from('data'));
    await sender.complete();
    return p;
  };
  await rejects(streamed(`${srv.base}/307`), 'client want to continue, but body has already been consumed');
  const [resp, body] = await streamed(`${srv.base}/302`);
  assert.equal(resp.status, 200);
  const chunks = [];
  for await (const c of body.toReadableStream()) chunks.push(Buffer.from(c));
  assert.equal(Buffer.concat(chunks).toString(), 'GET ');
});

test('every hop starts from the first request', async () => {
  // POST 302 to the other server, which answers 307 with a relative location:
  // the third request is a POST again, resolved against the first URI.
  srv.handler = (req, res, rec) => {
    if (req.url === '/start') { res.statusCode = 302; res.setHeader('location', `${other.base}/hop`); res.end(); return; }
    res.end(`${req.method} ${req.url} ${req.headers.authorization ?? '-'} ${req.headers['x-keep']}`);
  };
  other.handler = (req, res) => { res.statusCode = 307; res.setHeader('location', '/back'); res.end(); };
  const { text } = await fetchText(m, { url: `${srv.base}/start`, method: 'POST',
                                        headers: [['authorization', 'secret'], ['x-keep', 'k']] });
  // Back on the first origin, the credentials are sent again.
  assert.equal(text, 'POST /back secret k');
  assert.equal(other.seen.at(-1).headers.authorization, undefined);
  assert.equal(other.seen.at(-1).method, 'GET');

  srv.handler = (req, res, rec) => {
    if (req.url === '/head') { res.statusCode = 303; res.setHeader('location', '/seen'); res.end(); return; }
    res.end();
  };
  const [resp] = await m.rawFetch({ url: `${srv.base}/head`, method: 'HEAD' }, null, new m.AbortSignal());
  assert.equal(resp.status, 200);
  assert.equal(srv.seen.at(-1).method, 'HEAD');
  assert.equal(header(resp, 'location'), undefined);
});
