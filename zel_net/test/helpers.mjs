// Shared pieces of the addon's node tests: the module, loopback servers,
// init configurations, and body reading.
import { createRequire } from 'node:module';
import http from 'node:http';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { spawn } from 'node:child_process';

const require = createRequire(import.meta.url);

export const RIVLET_LIB = process.env.RIVLET_LIB;
export const RIVLET_MISSING_LIB = process.env.RIVLET_MISSING_LIB;

export function loadModule(legacy = false) {
  return require(legacy ? process.env.ZEL_NET_LEGACY_NODE : process.env.ZEL_NET_NODE);
}

export function minimalConfig(extra = {}) {
  return {
    rivletLibPath: RIVLET_LIB,
    rivletParams: { domainHttpdns: 'httpdns.test', domainNetlog: 'netlog.test', appId: 'app', deviceId: 'dev',
                    pmxHostFirst: '' },
    params: { storagePath: os.tmpdir() },
    ...extra,
  };
}

export function tempDir() {
  return fs.mkdtempSync(path.join(os.tmpdir(), 'zel_net_test_'));
}

// Rivlet test controls: a settings file and the trace it writes.
export function testSettings(dir, settings = {}) {
  const file = path.join(dir, 'settings.json');
  const trace = path.join(dir, 'trace.jsonl');
  fs.writeFileSync(file, JSON.stringify({ trace_file: trace, ...settings }));
  return { file, trace, options: JSON.stringify({ rivlet_test_settings: file }),
           write: (s) => fs.writeFileSync(file, JSON.stringify({ trace_file: trace, ...s })) };
}

export function traceLines(trace) {
  if (!fs.existsSync(trace)) return [];
  return fs.readFileSync(trace, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l));
}

// A loopback server whose handler is swapped per test; it records requests.
export async function startServer(handler) {
  const seen = [];
  const srv = http.createServer((req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      const rec = { method: req.method, url: req.url, headers: req.headers, body: Buffer.concat(chunks) };
      seen.push(rec);
      (srv.handler || defaultHandler)(req, res, rec);
    });
  });
  srv.handler = handler;
  srv.seen = seen;
  await new Promise((r) => srv.listen(0, '127.0.0.1', r));
  srv.base = `http://127.0.0.1:${srv.address().port}`;
  return srv;
}

function defaultHandler(req, res, rec) {
  res.setHeader('content-type', 'text/plain');
  res.end(`${rec.method} ${rec.url} ${rec.body.length}`);
}

export async function readAll(body) {
  const chunks = [];
  for await (const c of body.toReadableStream()) chunks.push(Buffer.from(c));
  return Buffer.concat(chunks);
}

export async function fetchText(m, req, body = null, signal = new m.AbortSignal()) {
  const [resp, b] = await m.rawFetch(req, body, signal);
  return { resp, text: (await readAll(b)).toString() };
}

export function header(resp, name) {
  const h = resp.headers.find((p) => p[0] === name);
  return h && h[1];
}

// Runs a script in a node process of its own (one init configuration per
// process); gives its exit status and output.
// The parent keeps serving its loopback servers meanwhile.
export function runChild(source, env = {}) {
  return new Promise((resolve) => {
    const c = spawn(process.execPath, ['--input-type=module', '-e', source], { env: { ...process.env, ...env } });
    let stdout = '', stderr = '';
    c.stdout.on('data', (d) => { stdout += d; });
    c.stderr.on('data', (d) => { stderr += d; });
    const timer = setTimeout(() => c.kill(), 60000);
    c.on('close', (status) => { clearTimeout(timer); resolve({ status, stdout, stderr }); });
  });
}

export const helpersUrl = import.meta.url;
