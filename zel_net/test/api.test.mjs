// The module's functions and classes, argument errors, and the init
// configuration: every failure before a successful init, then init itself.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadModule, minimalConfig, startServer, fetchText, RIVLET_LIB, RIVLET_MISSING_LIB, runChild,
         helpersUrl } from './helpers.mjs';

const m = loadModule();

const rejects = async (p, message, code = 'GenericFailure') => {
  await assert.rejects(p, (e) => { assert.equal(e.message, message); assert.equal(e.code, code); return true; });
};
const throwsWith = (fn, message, code) => {
  assert.throws(fn, (e) => {
    if (message instanceof RegExp) assert.match(e.message, message); else assert.equal(e.message, message);
    assert.equal(e.code, code);
    return true;
  });
};

test('exports and classes', () => {
  assert.deepEqual(Object.keys(m).sort(),
                   ['AbortSignal', 'BodyReceiver', 'BodySender', 'ResponseBody', 'bodyProviderPair', 'init',
                    'rawFetch', 'setCloudConfig']);
  for (const cls of ['ResponseBody', 'BodySender', 'BodyReceiver']) {
    assert.throws(() => new m[cls](), (e) => {
      assert.equal(e.message, 'Class contains no `constructor`, can not new it!');
      assert.equal(e.code, undefined);
      return true;
    });
  }
  const sig = new m.AbortSignal();
  assert.equal(sig.abort(), undefined);
  const desc = Object.getOwnPropertyDescriptor(m.BodySender.prototype, 'sendData');
  assert.deepEqual([desc.writable, desc.enumerable, desc.configurable], [true, true, true]);
  const pair = m.bodyProviderPair(1, 2);
  assert.ok(pair[0] instanceof m.BodySender);
  assert.ok(pair[1] instanceof m.BodyReceiver);
});

test('argument errors are thrown before any promise', () => {
  throwsWith(() => m.rawFetch({ url: 'http://127.0.0.1/' }), 'failed to create napi ref', 'InvalidArg');
  throwsWith(() => m.rawFetch({ url: 'http://127.0.0.1/' }, null, {}),
             'Failed to recover `AbortSignal` type from napi value', 'InvalidArg');
  throwsWith(() => m.rawFetch({ url: 'http://127.0.0.1/' }, {}, new m.AbortSignal()),
             'Failed to recover `BodyReceiver` type from napi value', 'InvalidArg');
  // A class instance of another class is no receiver either.
  throwsWith(() => m.rawFetch({ url: 'http://127.0.0.1/' }, new m.AbortSignal(), new m.AbortSignal()),
             'Failed to recover `BodyReceiver` type from napi value', 'InvalidArg');
  throwsWith(() => m.rawFetch({}, null, new m.AbortSignal()), 'Missing field `url`', 'InvalidArg');
  throwsWith(() => m.rawFetch({ url: null }, null, new m.AbortSignal()), / on RequestParts\.url$/, 'StringExpected');
  throwsWith(() => m.rawFetch({ url: 'x', keepalive: 'yes' }, null, new m.AbortSignal()),
             / on RequestParts\.keepalive$/, 'BooleanExpected');
  throwsWith(() => m.rawFetch({ url: 'x', headers: [['a', 'b'], , ['c', 'd']] }, null, new m.AbortSignal()),
             /inconsistent type on RequestParts\.headers$/, 'InvalidArg');
  const [sender] = m.bodyProviderPair();
  throwsWith(() => sender.complete.call({}), 'Failed to unwrap exclusive reference of `BodySender` type from napi value',
             'InvalidArg');
  throwsWith(() => sender.sendData('text'), 'Failed to get Buffer pointer and length', 'InvalidArg');
  throwsWith(() => sender.sendError(5), /not convertible to a string/, 'StringExpected');
  throwsWith(() => m.AbortSignal.prototype.abort.call({}),
             'Failed to unwrap exclusive reference of `AbortSignal` type from napi value', 'InvalidArg');
});

test('setCloudConfig argument and text errors', () => {
  throwsWith(() => m.setCloudConfig(), /not convertible to a string/, 'StringExpected');
  throwsWith(() => m.setCloudConfig(5), /not convertible to a string/, 'StringExpected');
  throwsWith(() => m.setCloudConfig('{'), 'invalid json: EOF while parsing an object at line 1 column 1', 'GenericFailure');
  throwsWith(() => m.setCloudConfig('[{"filters": [{"name": "host", "value": []}], "actions": []}]'),
             'invalid json: unknown variant `host`, expected one of `none`, `method`, `uri_eq`, `uri_starts_with`, ' +
             '`has_header`, `header_eq` at line 1 column 29', 'GenericFailure');
  assert.equal(m.setCloudConfig('[]'), undefined);
});

test('fetch before init is not ready', async () => {
  await rejects(m.rawFetch({ url: 'http://127.0.0.1:1/' }, null, new m.AbortSignal()), 'net2 not ready init');
});

test('init configuration errors', () => {
  const base = minimalConfig();
  const rp = base.rivletParams;
  const cases = [
    [{}, 'Missing field `rivletLibPath`', 'InvalidArg'],
    [{ rivletLibPath: 5 }, /not convertible to a string on InitConfig\.rivletLibPath$/, 'StringExpected'],
    [{ ...base, rivletParams: undefined }, 'Missing field `rivletParams`', 'InvalidArg'],
    [{ ...base, params: undefined }, 'Missing field `params`', 'InvalidArg'],
    [{ ...base, proxy: 5 }, /on InitConfig\.proxy$/, 'StringExpected'],
    [{ ...base, rivletParams: null }, /on InitConfig\.rivletParams$/, 'ObjectExpected'],
    ...['domainHttpdns', 'domainNetlog', 'appId', 'deviceId', 'pmxHostFirst'].map((k) => {
      const r = { ...rp };
      delete r[k];
      return [{ ...base, rivletParams: r }, `Missing field \`${k}\` on InitConfig.rivletParams`, 'InvalidArg'];
    }),
    [{ ...base, params: {} }, 'Missing field `storagePath` on InitConfig.params', 'InvalidArg'],
    [{ ...base, params: { ...base.params, userAgent: 5 } }, / on ParamsConfig\.userAgent on InitConfig\.params$/,
     'StringExpected'],
    [{ ...base, params: { ...base.params, userAgent: null } }, / on ParamsConfig\.userAgent on InitConfig\.params$/,
     'StringExpected'],
    [{ ...base, params: { ...base.params, enableQuic: 'yes' } }, / on ParamsConfig\.enableQuic on InitConfig\.params$/,
     'BooleanExpected'],
    [{ ...base, rivletParams: { ...rp, isMainProcess: 1 } },
     / on RivletParamsConfig\.isMainProcess on InitConfig\.rivletParams$/, 'BooleanExpected'],
    // The first fault in reading order wins, also over a NUL or a proxy fault.
    [{ ...base, proxy: '{', rivletParams: { ...rp, appId: 1 } }, /RivletParamsConfig\.appId/, 'StringExpected'],
  ];
  for (const [config, message, code] of cases) throwsWith(() => m.init(config), message, code);
  // Every key of the nested records with a value of the wrong type, null included.
  const keys = {
    rivletParams: ['RivletParamsConfig', ['domainHttpdns', 'domainNetlog', 'appId', 'deviceId', 'pmxHostFirst', 'appName',
                   'pmxHostSecond', 'pmxHostThird', 'domainKep', 'updateVersionCode', 'versionCode'],
                   ['bypassProxy', 'isMainProcess', 'isDropFirstPmx']],
    params: ['ParamsConfig', ['storagePath', 'userAgent', 'experimentalOptions'],
             ['enableHttp2', 'enableBrotli', 'enableQuic', 'enableNetworkQualityEstimator', 'enableVerboseLog',
              'enableCaStore']],
  };
  for (const [record, [name, strings, bools]] of Object.entries(keys)) {
    for (const [key, bad, code] of [...strings.map((k) => [k, 7, 'StringExpected']),
                                    ...strings.map((k) => [k, null, 'StringExpected']),
                                    ...bools.map((k) => [k, 'yes', 'BooleanExpected']),
                                    ...bools.map((k) => [k, null, 'BooleanExpected'])]) {
      const config = { ...base, [record]: { ...base[record], [key]: bad } };
      throwsWith(() => m.init(config), new RegExp(` on ${name}\\.${key} on InitConfig\\.${record}$`), code);
    }
    // undefined is the same as leaving an optional key out (checked by the
    // successful init below); a required one is missing.
  }
  const getter = { get rivletLibPath() { throw new RangeError('from getter'); } };
  assert.throws(() => m.init(getter), (e) => e instanceof RangeError && e.message === 'from getter');
  throwsWith(() => m.init(base, 5), /not a function/, 'FunctionExpected');
});

test('init library, proxy text and NUL errors', () => {
  const base = minimalConfig();
  throwsWith(() => m.init({ ...base, rivletLibPath: '/nonexistent/librivlet.so' }),
             /^Failed to load rivlet library from '\/nonexistent\/librivlet.so': /, 'GenericFailure');
  const proxies = [
    ['"Fixed"', /^Invalid proxy configuration JSON: .* at line 1 column 7$/],
    ['"Other"', 'Invalid proxy configuration JSON: unknown variant `Other`, expected one of `None`, `System`, ' +
     '`Fixed` at line 1 column 7'],
    ['{"Fixed": {"host": "h", "port": 1, "username": ""}}', /missing field `password` at line 1/],
    ['{"Fixed": {"host": "h", "port": 65536, "username": "", "password": ""}}', /invalid value: integer `65536`, expected u16/],
    ['{"Fixed": {"host": "h", "port": -1, "username": "", "password": ""}}', /invalid value: integer `-1`, expected u16/],
    ['{"Fixed": {"host": "h", "host": "i", "port": 1, "username": "", "password": ""}}', /duplicate field `host`/],
    ['{"Fixed": ["h", 1, ""]}', /invalid length 3, expected struct ProxyScheme with 4 elements/],
    ['"None" x', /trailing characters at line 1 column 8$/],
  ];
  for (const [proxy, message] of proxies) throwsWith(() => m.init({ ...base, proxy }), message, 'GenericFailure');
  const rp = base.rivletParams;
  const nul = [
    [{ domainHttpdns: 'a\0b' }, "Invalid domain_httpdns value 'a\0b': nul byte found in provided data at position: 1"],
    [{ domainNetlog: '\0' }, "Invalid domain_netlog value '\0': nul byte found in provided data at position: 0"],
    [{ appId: 'xy\0' }, "Invalid app_id value 'xy\0': nul byte found in provided data at position: 2"],
    [{ deviceId: 'd\0' }, "Invalid device_id value 'd\0': nul byte found in provided data at position: 1"],
    [{ pmxHostFirst: '\0' }, "Invalid pmx_host_first value '\0': nul byte found in provided data at position: 0"],
    [{ appName: 'n\0' }, 'Invalid app_name value: nul byte found in provided data at position: 1'],
    [{ pmxHostSecond: '\0' }, 'Invalid pmx_host_second value: nul byte found in provided data at position: 0'],
    [{ pmxHostThird: '\0' }, 'Invalid pmx_host_third value: nul byte found in provided data at position: 0'],
    [{ domainKep: '\0' }, 'Invalid domain_kep value: nul byte found in provided data at position: 0'],
    [{ updateVersionCode: '\0' }, 'Invalid update_version_code value: nul byte found in provided data at position: 0'],
    [{ versionCode: '\0' }, 'Invalid version_code value: nul byte found in provided data at position: 0'],
  ];
  for (const [over, message] of nul)
    throwsWith(() => m.init({ ...base, rivletParams: { ...rp, ...over } }), message, 'GenericFailure');
  const pnul = [
    [{ storagePath: 's\0' }, "Invalid storage_path value 's\0': nul byte found in provided data at position: 1"],
    [{ userAgent: '\0' }, 'Invalid user_agent value: nul byte found in provided data at position: 0'],
    [{ experimentalOptions: '\0' }, 'Invalid experimental_options value: nul byte found in provided data at position: 0'],
  ];
  for (const [over, message] of pnul)
    throwsWith(() => m.init({ ...base, params: { ...base.params, ...over } }), message, 'GenericFailure');
  throwsWith(() => m.init({ ...base, rivletParams: { ...rp, domainHttpdns: '' } }), /^Panic during init: /,
             'GenericFailure');
  throwsWith(() => m.init({ ...base, rivletParams: { ...rp, domainNetlog: '' } }), /^Panic during init: /,
             'GenericFailure');
});

test('init with the minimal configuration, then a GET with only a URL', async () => {
  assert.equal(m.init(minimalConfig()), undefined);
  // A second init is read and checked but changes nothing.
  assert.equal(m.init({ ...minimalConfig(), rivletLibPath: '/nonexistent' }), undefined);
  assert.throws(() => m.init({ ...minimalConfig(), proxy: '{' }), /Invalid proxy configuration JSON/);
  const srv = await startServer((req, res, rec) => res.end('ok'));
  try {
    const { resp, text } = await fetchText(m, { url: `${srv.base}/only` });
    assert.equal(resp.status, 200);
    assert.equal(text, 'ok');
    const seen = srv.seen.at(-1);
    assert.equal(seen.method, 'GET');
    assert.equal(seen.body.length, 0);
    assert.equal(seen.headers.accept, '*/*');
    assert.match(seen.headers['x-request-id'], /^[A-Za-z0-9]{10}$/);
    assert.equal(seen.headers['x-rivlet-bypass-cookie'], undefined);
  } finally {
    srv.close();
  }
});

test('a library that lacks a function faults inside init', async () => {
  const r = await runChild(`
    import { loadModule, minimalConfig } from ${JSON.stringify(helpersUrl)};
    const m = loadModule();
    m.init(minimalConfig({ rivletLibPath: process.env.RIVLET_MISSING_LIB }));
    console.log('ok');`);
  // The missing function is only looked up when a request asks for its log.
  assert.equal(r.status, 0, r.stderr);
  assert.match(r.stdout, /ok/);
});
