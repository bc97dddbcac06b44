// Loopback benchmark of rawFetch against node's own fetch (same server, same
// process) and against curl on a large body.
//
//   ZEL_NET_NODE=build/default/lib/zel_net.node RIVLET_LIB=build/default/lib/librivlet.so \
//     node zel_net/bench/fetch_bench.mjs [small-requests] [large-MiB]
import { createRequire } from 'node:module';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { spawn } from 'node:child_process';

const require = createRequire(import.meta.url);
const m = require(path.resolve(process.env.ZEL_NET_NODE));
const SMALL = Number(process.argv[2] ?? 5000);
const LARGE_MIB = Number(process.argv[3] ?? 100);
const CONCURRENCY = 16;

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
await new Promise((r) => server.listen(0, '127.0.0.1', r));
const base = `http://127.0.0.1:${server.address().port}`;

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

await rate(rawGet);  // warm-up of connections
await rate(nodeGet);
const results = {
  'small requests/s, rawFetch': await rate(rawGet),
  'small requests/s, node fetch': await rate(nodeGet),
  [`${LARGE_MIB} MiB body MiB/s, rawFetch`]: await throughput(rawGet),
  [`${LARGE_MIB} MiB body MiB/s, node fetch`]: await throughput(nodeGet),
  [`${LARGE_MIB} MiB body MiB/s, curl`]: await curl(),
};
for (const [k, v] of Object.entries(results)) console.log(`${k.padEnd(36)} ${v.toFixed(1)}`);
server.close();
process.exit(0);
