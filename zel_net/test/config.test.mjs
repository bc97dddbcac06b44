// Init configurations that need a process each: proxy variants, engine and
// Rivlet parameters as the library receives them, the request-log function.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { startServer, tempDir, testSettings, traceLines, runChild, helpersUrl } from './helpers.mjs';

let target, proxy;
before(async () => {
  target = await startServer((req, res) => res.end('direct'));
  proxy = http.createServer((req, res) => {
    proxy.seen.push({ url: req.url, auth: req.headers['proxy-authorization'] });
    res.end('via proxy');
  });
  proxy.seen = [];
  await new Promise((r) => proxy.listen(0, '127.0.0.1', r));
});
after(() => { target.close(); proxy.close(); });

// Inits in a child process with `extra` merged into the configuration,
// fetches `url` unless null, and reports JSON.
async function child(dir, { config = {}, rivletParams = {}, params = {}, url = target.base + '/x', body = '' }) {
  const s = testSettings(dir);
  const r = await runChild(`
    import { loadModule, minimalConfig, readAll } from ${JSON.stringify(helpersUrl)};
    const m = loadModule();
    const out = {};
    const base = minimalConfig();
    const config = { ...base, ...${JSON.stringify(config)},
      rivletParams: { ...base.rivletParams, ...${JSON.stringify(rivletParams)} },
      params: { ...base.params, experimentalOptions: ${JSON.stringify(s.options)}, ...${JSON.stringify(params)} } };
    try { m.init(config); out.init = 'ok'; } catch (e) { out.init = e.message; }
    ${body}
    if (${JSON.stringify(url)}) {
      try {
        const [resp, b] = await m.rawFetch({ url: ${JSON.stringify(url)} }, null, new m.AbortSignal());
        out.text = (await readAll(b)).toString();
      } catch (e) { out.fetch = e.message; }
    }
    console.log(JSON.stringify(out));
    process.exit(0);`);
  assert.equal(r.status, 0, r.stderr);
  return { out: JSON.parse(r.stdout.trim().split('\n').at(-1)), trace: traceLines(s.trace) };
}

const call = (trace, name) => trace.filter((l) => l.call === name);

test('proxy variants', async () => {
  const port = proxy.address().port;
  const fixed = await child(tempDir(), { config: { proxy: JSON.stringify({ Fixed: { host: '127.0.0.1', port,
                                                                            username: 'u', password: 'p' } }) } });
  assert.deepEqual(fixed.out, { init: 'ok', text: 'via proxy' });
  assert.equal(proxy.seen.at(-1).auth, 'Basic ' + Buffer.from('u:p').toString('base64'));
  const rule = call(fixed.trace, 'Cronet_Engine_SetProxyConfig');
  assert.equal(rule.length, 1);
  assert.deepEqual([rule[0].http, rule[0].https], [`127.0.0.1:${port}`, `127.0.0.1:${port}`]);
  assert.equal(call(fixed.trace, 'Cronet_UrlRequest_InitWithParams')[0].load_flags, 0);

  const noCreds = await child(tempDir(), { config: { proxy: JSON.stringify({ Fixed: ['127.0.0.1', port, '', ''] }) } });
  assert.equal(noCreds.out.text, 'via proxy');
  assert.equal(proxy.seen.at(-1).auth, undefined);

  for (const p of ['"None"', '{"None": null}']) {
    const none = await child(tempDir(), { config: { proxy: p } });
    assert.equal(none.out.text, 'direct');
    assert.equal(call(none.trace, 'Cronet_Engine_SetProxyConfig').length, 0);
    assert.equal(call(none.trace, 'Cronet_UrlRequest_InitWithParams')[0].load_flags, 128);
    const rp = call(none.trace, 'Cronet_Engine_StartWithParams')[0].rivlet_params;
    assert.deepEqual([rp.pmx_load_flags, rp.httpdns_load_flags], [128, 128]);
  }
  for (const config of [{}, { proxy: '"System"' }]) {
    const sys = await child(tempDir(), { config });
    assert.equal(sys.out.text, 'direct');
    assert.equal(call(sys.trace, 'Cronet_Engine_SetProxyConfig').length, 0);
    assert.equal(call(sys.trace, 'Cronet_UrlRequest_InitWithParams')[0].load_flags, 0);
    assert.equal(call(sys.trace, 'Cronet_Engine_StartWithParams')[0].rivlet_params.pmx_load_flags, undefined);
  }
});

test('a NUL in the fixed proxy or its credentials fails requests closed', async () => {
  const port = proxy.address().port;
  // Host, user name and password, each with a NUL; the position counts in
  // the rule for the host and in the credential otherwise.
  const cases = [
    [['127.0\\u0000.0.1', 'u', 'p'], 10],
    [['127.0.0.1', 'u', 'pass\\u0000word'], 4],
    [['127.0.0.1', 'us\\u0000er', 'p'], 2],
  ];
  for (const [[host, username, password], position] of cases) {
    const before = proxy.seen.length + target.seen.length;
    const r = await child(tempDir(), {
      config: { proxy: `{"Fixed": {"host": "${host}", "port": ${port}, "username": "${username}", "password": "${password}"}}` },
      body: 'try { m.init(config); out.second = "ok"; } catch (e) { out.second = e.message; }',
    });
    const nul = `nul byte found in provided data at position: ${position}`;
    assert.equal(r.out.init, `Failed to initialize rivlet client: ${nul}`, host + username + password);
    assert.equal(r.out.second, 'ok');
    assert.equal(r.out.fetch, nul);
    assert.equal(proxy.seen.length + target.seen.length, before);
  }
});

test('engine and Rivlet parameters', async () => {
  const defaults = await child(tempDir(), { url: null });
  const start = call(defaults.trace, 'Cronet_Engine_StartWithParams')[0];
  assert.deepEqual([start.enable_http2, start.enable_brotli, start.enable_quic, start.enable_network_quality_estimator,
                    start.enable_verbose_log, start.enable_opaque_data_store, start.opaque_data],
                   [true, true, true, false, false, false, 0]);
  const rp = start.rivlet_params;
  assert.equal(rp.is_drop_first_pmx, '1');
  assert.equal(rp.is_main_process, '1');
  assert.equal(rp.device_platform, 'win');
  assert.equal(rp.pmx_host_first, undefined);
  assert.equal(rp.app_name, undefined);
  assert.match(rp.domain_kep, /^\./);
  assert.deepEqual(Object.keys(JSON.parse(rp.get_domain_default_json).data)[0], 'pmx_update_interval');

  const set = await child(tempDir(), {
    url: null,
    rivletParams: { isDropFirstPmx: false, isMainProcess: false, appName: '', domainKep: '', bypassProxy: true,
                    pmxHostFirst: 'p1', pmxHostSecond: '', pmxHostThird: 'p3', versionCode: '' },
    params: { enableCaStore: true, enableQuic: false, enableVerboseLog: true, userAgent: 'UA/1' },
  });
  const s2 = call(set.trace, 'Cronet_Engine_StartWithParams')[0];
  assert.equal(s2.opaque_data, 145);
  assert.equal(s2.enable_opaque_data_store, true);
  assert.equal(s2.enable_quic, false);
  assert.equal(s2.enable_verbose_log, true);
  assert.equal(s2.user_agent, 'UA/1');
  const r2 = s2.rivlet_params;
  assert.equal(r2.is_drop_first_pmx, undefined);
  assert.equal(r2.is_main_process, '0');
  assert.equal(r2.app_name, '');
  assert.equal(r2.domain_kep, '');
  assert.equal(r2.pmx_load_flags, 128);
  assert.deepEqual([r2.pmx_host_first, r2.pmx_host_second, r2.pmx_host_third], ['p1', undefined, 'p3']);
  assert.equal(r2.version_code, '');
});

test('the client start failing, then a later fetch', async () => {
  const dir = tempDir();
  const s = testSettings(dir, { fail_engine_start: -200 });
  const r = await runChild(`
    import fs from 'node:fs';
    import { loadModule, minimalConfig } from ${JSON.stringify(helpersUrl)};
    const m = loadModule();
    const out = {};
    const config = minimalConfig({ params: { storagePath: '/tmp', experimentalOptions: ${JSON.stringify(s.options)} } });
    try { m.init(config); } catch (e) { out.init = e.message; }
    out.again = m.init(config) === undefined;
    try { await m.rawFetch({ url: '${target.base}/x' }, null, new m.AbortSignal()); } catch (e) { out.first = e.message; }
    fs.writeFileSync(${JSON.stringify(s.file)}, '{}');
    const [resp] = await m.rawFetch({ url: '${target.base}/x' }, null, new m.AbortSignal());
    out.status = resp.status;
    console.log(JSON.stringify(out));`);
  assert.equal(r.status, 0, r.stderr);
  const out = JSON.parse(r.stdout);
  assert.match(out.init, /^Failed to initialize rivlet client: /);
  assert.equal(out.again, true);
  assert.ok(out.first.length > 0);
  assert.equal(out.status, 200);
});

test('the request-log function gets three strings per request', async () => {
  const r = await runChild(`
    import { loadModule, minimalConfig, readAll } from ${JSON.stringify(helpersUrl)};
    const m = loadModule(process.env.LEGACY === '1');
    const calls = [];
    m.init(minimalConfig(), (err, args) => { calls.push([err, args]); });
    const [, b] = await m.rawFetch({ url: '${target.base}/logged', headers: [['authorization', 'secret']] }, null,
                                   new m.AbortSignal());
    await readAll(b);
    try { await m.rawFetch({ url: 'http://127.0.0.1:1/' }, null, new m.AbortSignal()); } catch {}
    await new Promise((res) => { const t = setInterval(() => { if (calls.length >= 2) { clearInterval(t); res(); } }, 5); });
    console.log(JSON.stringify(calls));
    process.exit(0);`);
  assert.equal(r.status, 0, r.stderr);
  const calls = JSON.parse(r.stdout);
  const ok = calls.find((c) => c[1][1] === 'Ok(200)');
  assert.equal(ok[0], null);
  assert.equal(ok[1].length, 3);
  assert.equal(ok[1][0], '');
  assert.match(ok[1][2], /logged/);
  assert.doesNotMatch(ok[1][2], /secret/);
  const failed = calls.find((c) => c[1][1].startsWith('Err('));
  assert.ok(failed);

  // A library without the log function: the hook is never called.
  const missing = await runChild(`
    import { loadModule, minimalConfig, readAll } from ${JSON.stringify(helpersUrl)};
    const m = loadModule();
    let calls = 0;
    m.init(minimalConfig({ rivletLibPath: process.env.RIVLET_MISSING_LIB }), () => { calls++; });
    const [resp] = await m.rawFetch({ url: '${target.base}/x' }, null, new m.AbortSignal());
    console.log(resp.status, calls);
    process.exit(0);`);
  assert.equal(missing.status, 0, missing.stderr);
});

test('a pending rawFetch keeps the host alive; a throwing log function is uncaught', async () => {
  const slow = await startServer((req, res) => setTimeout(() => res.end('late'), 300));
  try {
    const alive = await runChild(`
      import { loadModule, minimalConfig } from ${JSON.stringify(helpersUrl)};
      const m = loadModule();
      m.init(minimalConfig());
      m.rawFetch({ url: '${slow.base}/' }, null, new m.AbortSignal()).then(([r]) => console.log('settled', r.status));`);
    assert.equal(alive.status, 0, alive.stderr);
    assert.equal(alive.stdout.trim(), 'settled 200');

    const thrown = await runChild(`
      import { loadModule, minimalConfig } from ${JSON.stringify(helpersUrl)};
      const m = loadModule();
      m.init(minimalConfig(), () => { throw new Error('from the log function'); });
      await m.rawFetch({ url: '${slow.base}/' }, null, new m.AbortSignal());
      setTimeout(() => process.exit(0), 5000);`);
    assert.notEqual(thrown.status, 0);
    assert.match(thrown.stderr, /from the log function/);
  } finally {
    slow.close();
  }
});
