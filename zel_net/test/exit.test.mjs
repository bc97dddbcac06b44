// Scripts that end with process.exit while https requests are under way:
// the addon's threads must not be inside the TLS library when it is torn
// down, so every such process ends with its own exit status.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import https from 'node:https';
import fs from 'node:fs';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { tempDir, runChild, helpersUrl } from './helpers.mjs';

let server;
before(async () => {
  // A certificate of its own: the addon refuses it, so every request opens
  // a new TLS connection and the network thread keeps setting TLS up.
  const dir = tempDir();
  const key = path.join(dir, 'key.pem'), cert = path.join(dir, 'cert.pem');
  execFileSync('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1',
                           '-nodes', '-days', '1', '-subj', '/CN=127.0.0.1', '-keyout', key, '-out', cert],
               { stdio: 'ignore' });
  server = https.createServer({ key: fs.readFileSync(key), cert: fs.readFileSync(cert) }, (req, res) => {
    res.write('x'.repeat(16384));
    setTimeout(() => res.end('y'), 5);
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
});
after(() => server.close());

test('process.exit while 12 https requests are in flight ends cleanly', async () => {
  const url = `https://127.0.0.1:${server.address().port}/body`;
  const runs = 120, parallel = 12;
  const failures = [];
  let next = 0;
  async function worker() {
    while (next < runs) {
      const i = next++;
      // Each run ends at another moment of the requests' lives.
      const r = await runChild(`
        import { loadModule, minimalConfig, readAll } from ${JSON.stringify(helpersUrl)};
        const m = loadModule();
        m.init(minimalConfig());
        const loop = async () => {
          for (;;) {
            try { const [, b] = await m.rawFetch({ url: ${JSON.stringify(url)} }, null, new m.AbortSignal());
                  await readAll(b); } catch {}
          }
        };
        for (let k = 0; k < 12; ++k) loop();
        setTimeout(() => process.exit(0), ${5 + (i * 7) % 60});`);
      if (r.status !== 0) failures.push({ run: i, status: r.status, stderr: r.stderr.slice(0, 300) });
    }
  }
  await Promise.all(Array.from({ length: parallel }, worker));
  assert.deepEqual(failures, []);
});
