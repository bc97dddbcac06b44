// Requests through the whole stack against node's own servers: request and
// response conversion, body streaming both ways, aborts, cloud rules, rate
// limits, time-outs, redirects and retries.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import zlib from 'node:zlib';
import { loadModule, minimalConfig, startServer, fetchText, readAll, header, tempDir, testSettings,
         traceLines } from './helpers.mjs';

const m = loadModule();
const settings = testSettings(tempDir());
let srv, other;

const rejects = async (p, message) => {
  await assert.rejects(p, (e) => {
    if (message instanceof RegExp) assert.match(e.message, message); else assert.equal(e.message, message);
    assert.equal(e.code, 'GenericFailure');
    return true;
  });
};

before(async () => {
  m.init(minimalConfig({ params: { storagePath: '/tmp', experimentalOptions: settings.options } }));
  srv = await startServer();
  other = await startServer();
});
after(() => {
  srv.close();
  other.close();
});

const routes = (fn) => { srv.handler = fn; };

test('request conversion reaches the server', async () => {
  routes((req, res) => res.end('x'));
  await fetchText(m, { url: `${srv.base}/a?b=c`, method: 'get', mode: 'cors', redirect: 'manual', keepalive: true,
                       headers: [['X-Mixed', 'one'], ['x-mixed', 'two'], ['x-utf', 'grüße'], ['Accept', 'text/plain']] });
  // Node's server refuses a lower-case method; the library's trace shows what went out.
  const sent = traceLines(settings.trace).filter((l) => l.call === 'Cronet_UrlRequest_InitWithParams').at(-1);
  assert.equal(sent.method, 'get');
  assert.equal(sent.url, `${srv.base}/a?b=c`);
  assert.deepEqual(sent.headers.filter((h) => h[0] === 'x-mixed'), [['x-mixed', 'two']]);
  await fetchText(m, { url: `${srv.base}/a?b=c`, headers: [['X-Mixed', 'one'], ['x-mixed', 'two'], ['x-utf', 'grüße'],
                                                             ['Accept', 'text/plain']] });
  const seen = srv.seen.at(-1);
  assert.equal(seen.url, '/a?b=c');
  assert.equal(seen.headers['x-mixed'], 'two');
  assert.equal(Buffer.from(seen.headers['x-utf'], 'latin1').toString(), 'grüße');
  assert.equal(seen.headers.accept, 'text/plain');
  await fetchText(m, { url: `${srv.base}/`, headers: [['x-request-id', 'given-id'], ['x-request-id', 'later']] });
  assert.equal(srv.seen.at(-1).headers['x-request-id'], 'later');
});

test('request building failures reject the promise', async () => {
  const sig = () => new m.AbortSignal();
  await rejects(m.rawFetch({ url: `${srv.base}/`, method: '' }, null, sig()), 'Invalid HTTP method: ');
  await rejects(m.rawFetch({ url: `${srv.base}/`, method: 'G T' }, null, sig()), 'Invalid HTTP method: G T');
  await rejects(m.rawFetch({ url: '' }, null, sig()), 'Invalid URL: ');
  await rejects(m.rawFetch({ url: 'http://127.0.0.1/a b' }, null, sig()), 'Invalid URL: http://127.0.0.1/a b');
  await rejects(m.rawFetch({ url: `${srv.base}/`, headers: [['bad name', 'v']] }, null, sig()),
                'Invalid header name: bad name');
  await rejects(m.rawFetch({ url: `${srv.base}/`, headers: [['n', 'a\nb']] }, null, sig()), 'Invalid header value: a\nb');
});

test('response records', async () => {
  for (const [status, text, ok] of [[200, 'OK', true], [299, undefined, true], [404, 'Not Found', false],
                                    [503, 'Service Unavailable', false]]) {
    routes((req, res) => { res.statusCode = status; res.statusMessage = 'Server Words'; res.end(); });
    const [resp, body] = await m.rawFetch({ url: `${srv.base}/s` }, null, new m.AbortSignal());
    assert.equal(resp.status, status);
    assert.equal(resp.statusText, text);
    assert.equal('statusText' in resp, text !== undefined);
    assert.equal(resp.ok, ok);
    assert.equal(resp.redirected, false);
    assert.equal(resp.url, '');
    assert.equal(resp.type, 'basic');
    assert.equal((await readAll(body)).length, 0);
  }
  routes((req, res) => {
    res.setHeader('X-Server', ['a', 'b']);
    res.setHeader('x-request-id', 'server-id');
    res.end();
  });
  const { resp } = await fetchText(m, { url: `${srv.base}/h` });
  assert.deepEqual(resp.headers.filter((h) => h[0] === 'x-server'), [['x-server', 'a'], ['x-server', 'b']]);
  assert.equal(header(resp, 'x-request-id'), 'server-id');
  routes((req, res) => res.end());
  const { resp: own } = await fetchText(m, { url: `${srv.base}/h`, headers: [['x-request-id', 'mine']] });
  assert.equal(header(own, 'x-request-id'), 'mine');
  routes((req, res) => { res.setHeader('x-bin', Buffer.from([0x61, 0xe9]).toString('latin1')); res.end(); });
  await rejects(m.rawFetch({ url: `${srv.base}/h` }, null, new m.AbortSignal()),
                "Invalid header value for 'x-bin': contains non-ASCII characters");
});

test('content-encoding is identity after decoding unless bypassed', async () => {
  const gz = zlib.gzipSync(Buffer.from('packed text'));
  routes((req, res) => { res.setHeader('content-encoding', req.url === '/two' ? 'gzip, br' : 'gzip');
                         res.end(req.url === '/two' ? 'plain' : gz); });
  const plain = await fetchText(m, { url: `${srv.base}/one` });
  assert.equal(header(plain.resp, 'content-encoding'), 'identity');
  assert.equal(plain.text, 'packed text');
  const kept = await fetchText(m, { url: `${srv.base}/one`, headers: [['x-rivlet-bypass-decompression', '1']] });
  assert.equal(header(kept.resp, 'content-encoding'), 'gzip');
  const [resp2] = await m.rawFetch({ url: `${srv.base}/two`, headers: [['x-rivlet-bypass-decompression', '1']] },
                                   null, new m.AbortSignal());
  assert.equal(header(resp2, 'content-encoding'), 'gzip, br');
});

test('a streamed POST and a 1 MiB body read as a stream', async () => {
  routes((req, res, rec) => res.end(`${rec.body.length}:${rec.headers['transfer-encoding']}:${rec.body.toString().slice(0, 7)}`));
  const [sender, receiver] = m.bodyProviderPair();
  const p = m.rawFetch({ url: `${srv.base}/up`, method: 'POST', headers: [['content-length', '99']] }, receiver,
                       new m.AbortSignal());
  await sender.sendData(Buffer.from('abc'));
  await sender.sendData(Buffer.alloc(0));
  await sender.sendData(Buffer.from('defg'));
  await sender.complete();
  await sender.complete();
  const [resp, body] = await p;
  assert.equal(resp.status, 200);
  assert.equal((await readAll(body)).toString(), '7:chunked:abcdefg');
  await rejects(sender.sendData(Buffer.from('late')), 'body finished');
  await rejects(m.rawFetch({ url: `${srv.base}/up`, method: 'POST' }, receiver, new m.AbortSignal()),
                'Receiver is empty');

  const big = Buffer.alloc(1 << 20);
  for (let i = 0; i < big.length; ++i) big[i] = (i * 7) & 0xff;
  routes((req, res) => res.end(big));
  const [r2, b2] = await m.rawFetch({ url: `${srv.base}/big` }, null, new m.AbortSignal());
  assert.equal(header(r2, 'content-length'), String(big.length));
  let chunks = 0;
  const parts = [];
  for await (const c of b2.toReadableStream()) { chunks += 1; parts.push(Buffer.from(c)); }
  assert.ok(chunks >= 1);
  assert.ok(Buffer.concat(parts).equals(big));
  assert.throws(() => b2.toReadableStream(), (e) => e.message === 'body is consumed' && e.code === 'GenericFailure');
});

test('large bodies arrive whole, with and without a length, also when the reader lags', async () => {
  const big = Buffer.alloc(6 << 20);
  for (let i = 0; i < big.length; ++i) big[i] = (i * 13 + (i >> 16)) & 0xff;
  for (const withLength of [true, false]) {
    routes((req, res) => {
      if (withLength) { res.end(big); return; }
      let at = 0;
      const next = () => {
        while (at < big.length) {
          const part = big.subarray(at, at + 100000);
          at += part.length;
          if (!res.write(part)) { res.once('drain', next); return; }
        }
        res.end();
      };
      next();
    });
    const [resp, body] = await m.rawFetch({ url: `${srv.base}/large` }, null, new m.AbortSignal());
    assert.equal(header(resp, 'content-length'), withLength ? String(big.length) : undefined);
    // The chunks themselves are kept, not copies: a later chunk must not
    // reuse the memory of one the script still holds.
    const chunks = [];
    for await (const c of body.toReadableStream()) {
      chunks.push(c);
      if (chunks.length % 4 === 1) await new Promise((r) => setTimeout(r, 10));
    }
    assert.ok(Buffer.concat(chunks).equals(big), `withLength=${withLength}`);
    assert.ok(chunks.length < big.length / 16384, 'frames are joined while the reader lags');
  }
});

test('sendData copies the buffer and one sender keeps its order', async () => {
  routes((req, res, rec) => res.end(rec.body));
  const [sender, receiver] = m.bodyProviderPair();
  const p = m.rawFetch({ url: `${srv.base}/echo`, method: 'PUT' }, receiver, new m.AbortSignal());
  const buf = Buffer.from('first');
  const a = sender.sendData(buf);
  buf.write('XXXXX');
  const b = sender.sendData(Buffer.from('-second'));
  const c = sender.complete();  // not awaited before: it must not overtake the data
  await Promise.all([a, b, c]);
  const [, body] = await p;
  assert.equal((await readAll(body)).toString(), 'first-second');
});

test('a request body failure and a receiver that went away', async () => {
  routes((req, res, rec) => res.end('never'));
  const [sender, receiver] = m.bodyProviderPair();
  // The upload ends with the script's error; the request fails with what Rivlet reports.
  const failed = rejects(m.rawFetch({ url: `${srv.base}/fail`, method: 'POST' }, receiver, new m.AbortSignal()), /./);
  await sender.sendData(Buffer.from('part'));
  await sender.sendError('script gave up');
  await failed;
  // The fetch dropped its body: later sends find nobody.
  await rejects(sender.sendData(Buffer.from('more')), 'send failed');
});

test('abort before, during and after', async () => {
  routes((req, res) => res.end('fine'));
  const sig = new m.AbortSignal();
  sig.abort();
  sig.abort();
  await rejects(m.rawFetch({ url: `${srv.base}/a` }, null, sig), 'canceled by abort_signal on fetch');
  // Only one stored notification: the next request runs.
  assert.equal((await fetchText(m, { url: `${srv.base}/a` }, null, sig)).text, 'fine');

  routes(() => {});  // never answers
  const during = new m.AbortSignal();
  const p1 = rejects(m.rawFetch({ url: `${srv.base}/hang` }, null, during), 'canceled by abort_signal on fetch');
  const p2 = rejects(m.rawFetch({ url: `${srv.base}/hang` }, null, during), 'canceled by abort_signal on fetch');
  await new Promise((r) => setTimeout(r, 100));
  during.abort();
  await p1;
  await p2;
  // The abort left a notification behind that cancels the next request.
  await rejects(m.rawFetch({ url: `${srv.base}/hang` }, null, during), 'canceled by abort_signal on fetch');

  const big = Buffer.alloc(16 << 20, 1);
  routes((req, res) => res.end(big));
  const onBody = new m.AbortSignal();
  const [, body] = await m.rawFetch({ url: `${srv.base}/big` }, null, onBody);
  onBody.abort();
  const reader = body.toReadableStream().getReader();
  let got = 0;
  await assert.rejects(async () => {
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      got += value.length;
    }
  }, (e) => e.message === 'canceled by abort_signal on response' && e.code === 'GenericFailure');
  assert.ok(got < big.length);

  routes((req, res) => res.end('small'));
  const afterSig = new m.AbortSignal();
  const [, small] = await m.rawFetch({ url: `${srv.base}/s` }, null, afterSig);
  assert.equal((await readAll(small)).toString(), 'small');
  afterSig.abort();
  await rejects(m.rawFetch({ url: `${srv.base}/s` }, null, afterSig), 'canceled by abort_signal on fetch');
});

test('cloud rules rewrite URLs, hosts and headers', async (t) => {
  t.after(() => m.setCloudConfig('[]'));
  routes((req, res) => res.end('here'));
  other.handler = (req, res) => res.end('other');
  const otherPort = new URL(other.base).port;
  m.setCloudConfig(JSON.stringify([
    { filters: [{ name: 'uri_starts_with', value: [`${srv.base}/move`] }],
      actions: [{ name: 'rewrite_url', value: `${other.base}/moved` }] },
    // A rule sees what the earlier one made of the request.
    { filters: [{ name: 'uri_eq', value: [`${other.base}/moved`] }],
      actions: [{ name: 'add_header', value: ['X-Rule', 'two'] }] },
    { filters: [{ name: 'method', value: ['POST'] }, { name: 'has_header', value: ['x-swap'] }],
      actions: [['replace_host', 'localhost'], ['del_header', 'X-Swap'], ['add_header', ['x-added', 'yes']]] },
    { filters: [{ name: 'method', value: ['get'] }], actions: [['add_header', ['x-lower', 'never']]] },
    { filters: [], actions: [['add_header', ['x-empty', 'never']]] },
    { filters: [{ name: 'none' }, { name: 'method', value: ['GET'] }], actions: [['add_header', ['x-none', 'never']]] },
  ]));
  const moved = await fetchText(m, { url: `${srv.base}/move/here` });
  assert.equal(moved.text, 'other');
  const seenOther = other.seen.at(-1);
  assert.equal(seenOther.url, '/moved');
  assert.equal(seenOther.headers['x-rule'], 'two');
  for (const h of ['x-lower', 'x-empty', 'x-none']) assert.equal(seenOther.headers[h], undefined);

  const swapped = await fetchText(m, { url: `${srv.base}/swap?q=1`, method: 'POST', headers: [['x-swap', '1']] });
  assert.equal(swapped.text, 'here');
  const seen = srv.seen.at(-1);
  assert.equal(seen.headers.host, `localhost:${new URL(srv.base).port}`);
  assert.equal(seen.url, '/swap?q=1');
  assert.equal(seen.headers['x-swap'], undefined);
  assert.equal(seen.headers['x-added'], 'yes');
  assert.notEqual(otherPort, '');

  // A refused text leaves the rules in force.
  assert.throws(() => m.setCloudConfig('[] x'), /trailing characters/);
  assert.equal((await fetchText(m, { url: `${srv.base}/move/again` })).text, 'other');
});

test('rate limit refuses beyond the window', async (t) => {
  t.after(() => m.setCloudConfig('[]'));
  routes((req, res) => res.end('ok'));
  m.setCloudConfig(JSON.stringify([
    { filters: [{ name: 'uri_starts_with', value: [`${srv.base}/limited`] }],
      actions: [{ name: 'rate_limit', value: { window_seconds: 3600, max_requests: 3,
                                               key_strategy: { type: 'fixed', key: 'limited-test' } } }] },
    { filters: [{ name: 'uri_starts_with', value: [`${srv.base}/closed`] }],
      actions: [{ name: 'rate_limit', value: [60, 0, ['header', 'x-user']] }] },
  ]));
  for (let i = 0; i < 3; ++i) assert.equal((await fetchText(m, { url: `${srv.base}/limited/${i}` })).text, 'ok');
  const before = srv.seen.length;
  await rejects(m.rawFetch({ url: `${srv.base}/limited/x` }, null, new m.AbortSignal()), 'rate limit exceeded');
  assert.equal(srv.seen.length, before);
  // No header, no key: not limited; with it the empty bucket refuses.
  assert.equal((await fetchText(m, { url: `${srv.base}/closed` })).text, 'ok');
  await rejects(m.rawFetch({ url: `${srv.base}/closed`, headers: [['x-user', 'u']] }, null, new m.AbortSignal()),
                'rate limit exceeded');
});

test('time-out header', async () => {
  routes(() => {});  // never answers
  await rejects(m.rawFetch({ url: `${srv.base}/slow`, headers: [['x-rust-request-timeout', '0']] }, null,
                           new m.AbortSignal()), 'request timed out');
  routes((req, res, rec) => res.end(String(rec.headers['x-rust-request-timeout'])));
  for (const v of ['+5', '5.5', '-5', '99999999999999999999999']) {
    const { text } = await fetchText(m, { url: `${srv.base}/t`, headers: [['x-rust-request-timeout', v]] });
    assert.equal(text, 'undefined');
  }
});

test('redirect chains', async () => {
  const hops = (n, to) => (req, res) => {
    const k = Number(new URL(req.url, 'http://x').pathname.split('/')[2] ?? 0);
    if (k < n) { res.statusCode = 302; res.setHeader('location', `/r/${k + 1}`); res.end(); return; }
    res.end(`end ${k} ${req.method} ${req.headers.authorization ?? '-'}`);
  };
  routes(hops(10));
  const ten = await fetchText(m, { url: `${srv.base}/r/0` });
  assert.equal(ten.resp.status, 200);
  assert.equal(ten.text, 'end 10 GET -');
  assert.equal(ten.resp.redirected, false);
  routes(hops(11));
  const eleven = await fetchText(m, { url: `${srv.base}/r/0` });
  assert.equal(eleven.resp.status, 302);
  assert.equal(header(eleven.resp, 'location'), '/r/11');

  // POST 302 becomes GET without body; the body headers go with it.
  routes((req, res, rec) => {
    if (req.url === '/post') { res.statusCode = 302; res.setHeader('location', '/landed'); res.end(); return; }
    res.end(`${req.method} ${rec.body.length} ${req.headers['content-type'] ?? '-'}`);
  });
  const posted = await fetchText(m, { url: `${srv.base}/post`, method: 'POST', headers: [['content-type', 'text/x']] });
  assert.equal(posted.text, 'GET 0 -');

  // Credentials are dropped across origins and stay dropped.
  routes((req, res) => { res.statusCode = 307; res.setHeader('location', `${other.base}/first`); res.end(); });
  other.handler = (req, res) => {
    if (req.url === '/first') { res.statusCode = 302; res.setHeader('location', '/second'); res.end(); return; }
    res.end(`${req.headers.authorization ?? '-'} ${req.headers.cookie ?? '-'} ${req.headers['x-keep']}`);
  };
  const cross = await fetchText(m, { url: `${srv.base}/start`,
                                     headers: [['authorization', 'secret'], ['cookie', 'c=1'], ['x-keep', 'k']] });
  assert.equal(cross.text, '- - k');
  routes(hops(2));
  const same = await fetchText(m, { url: `${srv.base}/r/0`, headers: [['authorization', 'secret']] });
  assert.equal(same.text, 'end 2 GET secret');
});

test('retries under injected failures', async (t) => {
  t.after(() => { settings.write({}); m.setCloudConfig('[]'); });
  const fail = (id, code) => ({ [id]: { stage: 'request', error_code: code, internal_code: -102 } });
  settings.write({ fail_requests: { ...fail('refused-1', 7), ...fail('timedout-1', 4), ...fail('ruled-1', 4),
                                    ...fail('ruled-0', 7) } });
  const attempts = (id) => traceLines(settings.trace)
    .filter((l) => l.call === 'Cronet_UrlRequest_InitWithParams' && l.request_id === id).length;
  const go = (id) => m.rawFetch({ url: `${srv.base}/retry`, headers: [['x-request-id', id]] }, null, new m.AbortSignal());
  await assert.rejects(go('refused-1'));
  assert.equal(attempts('refused-1'), 3);
  await assert.rejects(go('timedout-1'));
  assert.equal(attempts('timedout-1'), 1);
  m.setCloudConfig(JSON.stringify([
    { filters: [{ name: 'header_eq', value: [['x-request-id', 'ruled-1']] }], actions: [['retry', 3]] },
    { filters: [{ name: 'header_eq', value: [['x-request-id', 'ruled-0']] }], actions: [['retry', 0]] },
  ]));
  await assert.rejects(go('ruled-1'));
  assert.equal(attempts('ruled-1'), 4);
  await assert.rejects(go('ruled-0'));
  assert.equal(attempts('ruled-0'), 1);
  // A status is never retried, and neither is a streamed body.
  routes((req, res) => { res.statusCode = 503; res.end(); });
  const before = srv.seen.length;
  const [r503] = await m.rawFetch({ url: `${srv.base}/s` }, null, new m.AbortSignal());
  assert.equal(r503.status, 503);
  assert.equal(srv.seen.length, before + 1);
  settings.write({ fail_requests: fail('streamed', 7) });
  const [sender, receiver] = m.bodyProviderPair();
  const p = assert.rejects(m.rawFetch({ url: `${srv.base}/s`, method: 'POST', headers: [['x-request-id', 'streamed']] },
                                      receiver, new m.AbortSignal()));
  sender.complete();
  await p;
  assert.equal(attempts('streamed'), 1);
});

test('a body that fails after some data errors the stream', async (t) => {
  t.after(() => settings.write({}));
  settings.write({ fail_requests: { 'body-fail': { stage: 'body', error_code: 11, internal_code: -354 } } });
  routes((req, res) => res.end(Buffer.alloc(1 << 20, 2)));
  const [resp, body] = await m.rawFetch({ url: `${srv.base}/b`, headers: [['x-request-id', 'body-fail']] }, null,
                                        new m.AbortSignal());
  assert.equal(resp.status, 200);
  let got = 0;
  await assert.rejects(async () => { for await (const c of body.toReadableStream()) got += c.length; },
                       (e) => e.code === 'GenericFailure' && e.message.length > 0);
  assert.ok(got > 0 && got < (1 << 20));
});
