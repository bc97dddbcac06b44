// Loopback HTTP server for the client's end-to-end tests and benchmark.
// Prints its port on the first line; reports closed connections on stdout.
'use strict';
const http = require('http');

function pattern(n) {
  const b = Buffer.alloc(n);
  for (let i = 0; i < n; i++) b[i] = i % 251;
  return b;
}
// A multiple of 251, so any window of it continues the pattern.
const block = pattern(251 * 4177);

const server = http.createServer((req, res) => {
  const url = new URL(req.url, 'http://127.0.0.1');
  const path = url.pathname;
  if (path === '/big') {
    // n bytes of the pattern i % 251, with a known length.
    const n = Number(url.searchParams.get('n') || 0);
    res.writeHead(200, {'content-type': 'application/octet-stream', 'content-length': n});
    let sent = 0;
    const more = () => {
      while (sent < n) {
        const offset = sent % 251;
        const len = Math.min(block.length - offset, n - sent);
        const chunk = block.subarray(offset, offset + len);
        sent += len;
        if (!res.write(chunk)) return res.once('drain', more);
      }
      res.end();
    };
    more();
  } else if (path === '/head') {
    res.writeHead(200, {'content-length': 5});
    res.end(req.method === 'HEAD' ? undefined : 'hello');
  } else if (path === '/204') {
    res.writeHead(204);
    res.end();
  } else if (path === '/empty') {
    res.writeHead(200, {'content-length': 0});
    res.end();
  } else if (path === '/redirect') {
    res.writeHead(302, {'location': '/head'});
    res.end();
  } else if (path === '/upload' || path === '/echo') {
    let bytes = 0;
    let sum = 0;
    req.on('data', (d) => {
      for (const x of d) sum = (sum + x) % 1000000007;
      bytes += d.length;
    });
    req.on('end', () => {
      const body = JSON.stringify({bytes, sum, method: req.method, headers: req.headers});
      res.writeHead(200, {'content-type': 'application/json', 'content-length': Buffer.byteLength(body)});
      res.end(body);
    });
  } else if (path === '/stall') {
    // Some bytes, then nothing until the client goes away.
    res.writeHead(200, {'content-type': 'application/octet-stream'});
    res.write(pattern(1000));
    req.socket.on('close', () => process.stdout.write('closed /stall\n'));
  } else {
    res.writeHead(404);
    res.end();
  }
});
server.listen(0, '127.0.0.1', () => {
  process.stdout.write(server.address().port + '\n');
});
