// Loopback benchmark of rawFetch against node's own fetch, both in this
// process, and against curl on a large body. The server runs in a child
// process, so that serving does not share the JavaScript thread with the
// clients being measured.
//
//   ZEL_NET_NODE=build/default/lib/zel_net.node RIVLET_LIB=build/default/lib/librivlet.so \
//     node zel_net/bench/fetch_bench.mjs [small-requests] [large-MiB]
import { createRequire } from 'node:module';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { fork, spawn } from 'node:child_process';

const SMALL = Number(process.argv[2] ?? 5000);
const LARGE_MIB = Number(process.argv[3] ?? 100);
const CONCURRENCY = 16;

if (process.env.FETCH_BENCH_SERVE) {
  const block = Buffer.alloc(1 << 20, 'z');
  const small = Buffer.from('small body');
  const server = http.createServer((req, res) => {
    if (req.url !== '/large') {
      res.setHeader('content-length', small.length);
      res.end(small);
      return;
    }
    res.setHeader('content-length', LARGE_MIB * block.length);
    let left = LARGE_MIB;
    const pump = () => {
      while (left > 0) {
        left -= 1;
        if (!res.write(block)) { res.once('drain', pump); return; }
      }
      res.end();
    };
    pump();
  });
  server.keepAliveTimeout = 60000;
  server.listen(0, '127.0.0.1', () => process.send(server.address().port));
  process.on('disconnect', () => process.exit(0));
} else {
  await bench();
}

async function bench() {
const require = createRequire(import.meta.url);
const m = require(path.resolve(process.env.ZEL_NET_NODE));
const child = fork(fileURLToPath(import.meta.url), process.argv.slice(2),
                   { env: { ...process.env, FETCH_BENCH_SERVE: '1' } });
const port = await new Promise((resolve) => child.once('message', resolve));
const base = `http://127.0.0.1:${port}`;

m.init({ rivletLibPath: process.env.RIVLET_LIB, proxy: '"None"',
         rivletParams: { domainHttpdns: 'h', domainNetlog: 'n', appId: 'a', deviceId: 'd', pmxHostFirst: '' },
         params: { storagePath: os.tmpdir() } });

async function rawGet(path) {
  const [, body] = await m.rawFetch({ url: base + path }, null, new m.AbortSignal());
  let n = 0;
  for await (const c of body.toReadableStream()) n += c.length;
  return n;
}
async function nodeGet(path) {
  const r = await fetch(base + path);
  let n = 0;
  for await (const c of r.body) n += c.length;
  return n;
}

async function rate(get) {
  let next = 0;
  const t0 = process.hrtime.bigint();
  await Promise.all(Array.from({ length: CONCURRENCY }, async () => {
    while (next < SMALL) { next += 1; await get('/small'); }
  }));
  return SMALL / (Number(process.hrtime.bigint() - t0) / 1e9);
}
async function throughput(get) {
  const t0 = process.hrtime.bigint();
  const n = await get('/large');
  return n / (Number(process.hrtime.bigint() - t0) / 1e9) / (1 << 20);
}
function curl() {
  return new Promise((resolve) => {
    const c = spawn('curl', ['-s', '-o', '/dev/null', '-w', '%{speed_download}', base + '/large']);
    let out = '';
    c.stdout.on('data', (d) => { out += d; });
    c.on('close', () => resolve(Number(out) / (1 << 20)));
  });
}

const median = (xs) => xs.sort((a, b) => a - b)[xs.length >> 1];
const ROUNDS = 5;
await rate(rawGet);  // warm-up of connections
await rate(nodeGet);
const runs = { raw: [], node: [], rawLarge: [], nodeLarge: [], curl: [] };
for (let i = 0; i < ROUNDS; i += 1) {
  runs.raw.push(await rate(rawGet));
  runs.node.push(await rate(nodeGet));
}
for (let i = 0; i < ROUNDS; i += 1) {
  runs.rawLarge.push(await throughput(rawGet));
  runs.nodeLarge.push(await throughput(nodeGet));
  runs.curl.push(await curl());
}
// Medians of the rounds; the runs alternate, so load spikes touch all alike.
const results = {
  'small requests/s, rawFetch': median(runs.raw),
  'small requests/s, node fetch': median(runs.node),
  [`${LARGE_MIB} MiB body MiB/s, rawFetch`]: median(runs.rawLarge),
  [`${LARGE_MIB} MiB body MiB/s, node fetch`]: median(runs.nodeLarge),
  [`${LARGE_MIB} MiB body MiB/s, curl`]: median(runs.curl),
};
for (const [k, v] of Object.entries(results)) console.log(`${k.padEnd(36)} ${v.toFixed(1)}`);
child.kill();
process.exit(0);
}
