'use strict';
// The door as an operator starts it and as a stranger knocks on it: its
// flags, the headers of its page, and every websocket handshake it must
// turn away. A plain websocket client stands in for pages here, since a
// browser sends the Origin and Host of the page it shows and nothing else.

const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const { test } = require('node:test');
const { BINARY, DOOR, childrenOf, doorFor, logged, makeWorld, requireWeb, sleep, until } = require('./support');

const WebSocket = requireWeb('ws');

// A world and a door on it with `args` (and doorFor's `options`), both gone
// after the test.
async function setUp(t, args = [], options = {}) {
  const world = makeWorld();
  const door = await doorFor(world, args, options);
  t.after(async () => {
    await door.stop();
    world.remove();
  });
  return door;
}

// Opens a websocket to the door; gives {status} for a refused handshake or
// {ws} for an open one, with the bytes it receives collected in ws.received
// and its close in ws.closed.
function knock(door, { origin = door.url, headers = {}, path = '/ws', ...options } = {}) {
  return new Promise((resolve, reject) => {
    const ws = new WebSocket(`ws://127.0.0.1:${door.port}${path}`,
      { ...(origin === null ? {} : { origin }), headers, ...options });
    ws.received = Buffer.alloc(0);
    ws.on('message', (data, isBinary) => {
      if (isBinary) ws.received = Buffer.concat([ws.received, data]);
    });
    ws.closed = new Promise((done) => ws.on('close', (code, reason) => done({ code, reason: String(reason) })));
    ws.on('unexpected-response', (req, res) => {
      resolve({ status: res.statusCode });
      req.destroy();
    });
    ws.on('open', () => resolve({ ws }));
    ws.on('error', (err) => {
      if (!/Unexpected server response/.test(err.message)) reject(err);
    });
  });
}

async function visit(door, options) {
  const { ws, status } = await knock(door, options);
  assert.ok(ws, `refused with ${status}`);
  await until(() => ws.received.includes('(YES OR NO)? '), 'the welcome');
  return ws;
}

function get(door, path, { method = 'GET', host } = {}) {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port: door.port, path, method, headers: host ? { host } : {} },
      (res) => {
        let body = '';
        res.on('data', (data) => {
          body += data;
        });
        res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body }));
      });
    req.on('error', reject);
    req.end();
  });
}

test('flags: a bad one is a usage message and status 2; --help; the one line once listening', async (t) => {
  const run = (...args) => spawnSync(process.execPath, [DOOR, ...args], { encoding: 'utf8', timeout: 10000 });
  // (flags, what the message says)
  const bad = [
    [['--bogus'], /Unknown option '--bogus'/],
    [['--world'], /--world/],
    [['extra'], /extra/],
    [['--listen', '127.0.0.1'], /--listen takes HOST:PORT/],
    [['--listen', '127.0.0.1:65536'], /--listen takes HOST:PORT/],
    [['--max-connections', 'many'], /--max-connections takes a whole number/],
    [['--max-per-address', '0'], /--max-per-address takes a whole number/],
    [['--max-pending', '0'], /--max-pending takes a whole number/],
    [['--idle', '-5'], /--idle/],
    [['--max-session', '1.5'], /--max-session takes a whole number/],
    [['--origin', 'example.org'], /--origin takes scheme:\/\/host\[:port\]/],
    [['--origin', 'https://example.org/'], /--origin takes/],
    [['--origin', 'ftp://example.org'], /--origin takes/],
    // Off the loopback address, somebody must say which page may connect.
    [['--listen', '0.0.0.0:0'], /--origin is required when listening on 0\.0\.0\.0/],
    [['--listen', '[::]:0'], /--origin is required when listening on ::/],
  ];
  for (const [args, message] of bad) {
    const result = run(...args);
    assert.equal(result.status, 2, `${args}: ${result.stderr}`);
    assert.match(result.stderr, message, args.join(' '));
    assert.match(result.stderr, /^usage: node door\.js/m);
    assert.equal(result.stdout, '');
  }
  const help = run('--help');
  assert.equal(help.status, 0, help.stderr);
  assert.match(help.stdout, /^usage: node door\.js/);
  for (const flag of ['--listen', '--world', '--program', '--origin', '--max-connections', '--max-per-address',
    '--max-pending', '--idle', '--max-session', '--trust-proxy', '--help']) {
    assert.ok(help.stdout.includes(`  ${flag}`), flag);
  }

  // Before npm ci: the flags are read before any module is loaded.
  const bare = fs.mkdtempSync(path.join(os.tmpdir(), 'undermoot-bare-door-'));
  t.after(() => fs.rmSync(bare, { recursive: true, force: true }));
  fs.copyFileSync(DOOR, path.join(bare, 'door.js'));
  const runBare = (...args) => spawnSync(process.execPath, [path.join(bare, 'door.js'), ...args],
    { encoding: 'utf8', timeout: 10000 });
  const bareHelp = runBare('--help');
  assert.deepEqual([bareHelp.status, bareHelp.stdout, bareHelp.stderr], [0, help.stdout, '']);
  assert.equal(runBare('--bogus').status, 2);
  const bareStart = runBare('--listen', '127.0.0.1:0', '--world', bare, '--program', process.execPath);
  assert.equal(bareStart.status, 1);
  assert.match(bareStart.stderr, /the door's node modules are missing: run npm ci --omit=dev in /);

  const missing = run('--listen', '127.0.0.1:0', '--world', '/nonexistent/world');
  assert.equal(missing.status, 1);
  assert.match(missing.stderr, /cannot open the world \/nonexistent\/world/);

  const door = await setUp(t);
  assert.match(door.url, /^http:\/\/127\.0\.0\.1:\d+$/);
  assert.notEqual(door.port, 0);
  await door.stop();
  assert.equal(door.stdout, `listening on ${door.url}\n`);
});

test('the page and its files, with the security headers; nothing else is served', async (t) => {
  const door = await setUp(t);
  const csp = "default-src 'none'; script-src 'self'; style-src 'self' 'unsafe-inline'; connect-src 'self'; " +
    "frame-ancestors 'none'; base-uri 'none'; form-action 'none'";
  // (path, status, content type)
  const cases = [
    ['/', 200, 'text/html; charset=utf-8'],
    ['/page.js', 200, 'text/javascript; charset=utf-8'],
    ['/page.css', 200, 'text/css; charset=utf-8'],
    ['/xterm/xterm.mjs', 200, 'text/javascript; charset=utf-8'],
    ['/xterm/xterm.css', 200, 'text/css; charset=utf-8'],
    ['/xterm/addon-unicode11.mjs', 200, 'text/javascript; charset=utf-8'],
    ['/door.js', 404, 'text/plain'],
    ['/package.json', 404, 'text/plain'],
    ['/../door.js', 404, 'text/plain'],
    ['/xterm/../../door.js', 404, 'text/plain'],
    ['/ws', 404, 'text/plain'],
  ];
  for (const [path, status, type] of cases) {
    const response = await get(door, path);
    assert.equal(response.status, status, path);
    assert.equal(response.headers['content-type'], type, path);
    assert.equal(response.headers['content-security-policy'], csp, path);
    assert.equal(response.headers['x-content-type-options'], 'nosniff', path);
    assert.equal(response.headers['referrer-policy'], 'no-referrer', path);
    assert.equal(response.headers['cache-control'], 'no-store', path);
  }
  const page = await get(door, '/');
  // Everything the page loads comes from the door itself.
  assert.doesNotMatch(page.body, /(src|href)="(https?:)?\/\//);
  assert.equal((await get(door, '/', { method: 'POST' })).status, 405);
  // A name that merely resolves here is not the door's (DNS rebinding).
  assert.equal((await get(door, '/', { host: `evil.example:${door.port}` })).status, 403);
  await logged(door, new RegExp(`^127\\.0\\.0\\.1 refused the page: foreign Host "evil\\.example:${door.port}" ` +
    `\\(accepted: 127\\.0\\.0\\.1:${door.port}, localhost:${door.port}, \\[::1\\]:${door.port}\\)$`, 'm'));
});

test('handshakes turned away: Origin, Host and path, logged once a minute; localhost taken on loopback', async (t) => {
  const door = await setUp(t, ['--trust-proxy']);
  const port = door.port;
  const origins = `(accepted: http://127.0.0.1:${port}, http://localhost:${port}, http://[::1]:${port})`;
  const hosts = `(accepted: 127.0.0.1:${port}, localhost:${port}, [::1]:${port})`;
  // (what, the handshake's options, status, the reason logged), each from
  // an address of its own
  const cases = [
    ['no Origin', { origin: null }, 403, `no Origin ${origins}`],
    ['a foreign Origin', { origin: 'http://evil.example' }, 403, `foreign Origin "http://evil.example" ${origins}`],
    ['the Origin of another port', { origin: 'http://127.0.0.1:1' }, 403,
      `foreign Origin "http://127.0.0.1:1" ${origins}`],
    ['localhost on another port', { origin: 'http://localhost:1' }, 403, `foreign Origin "http://localhost:1"`],
    ['https for http', { origin: `https://localhost:${port}` }, 403, `foreign Origin "https://localhost:${port}"`],
    ['an Origin with a path', { origin: `${door.url}/` }, 403, 'foreign Origin'],
    ['a foreign Host', { headers: { Host: `evil.example:${port}` } }, 403,
      `foreign Host "evil.example:${port}" ${hosts}`],
    ['another path', { path: '/other' }, 404, 'no websocket at "/other"'],
  ];
  const from = (i, options) => ({
    ...options, headers: { ...options.headers, 'X-Forwarded-For': `198.51.100.${i + 1}` },
  });
  for (const [i, [what, options, status, reason]] of cases.entries()) {
    const before = door.log.length;
    assert.deepEqual(await knock(door, from(i, options)), { status }, what);
    await until(() => door.log.slice(before).includes(`198.51.100.${i + 1} refused: ${reason}`), `the log of ${what}`,
      { describe: () => door.log });
  }
  // The same again within the minute: only the path is logged again.
  for (const [i, [what, options, status]] of cases.entries()) {
    assert.deepEqual(await knock(door, from(i, options)), { status }, what);
  }
  await until(() => door.log.split('refused: no websocket').length === 3, 'the second refusal of the path',
    { describe: () => door.log });
  for (const i of cases.keys()) {
    assert.equal(door.log.split(`198.51.100.${i + 1} refused`).length - 1, i === cases.length - 1 ? 2 : 1, door.log);
  }
  assert.deepEqual(childrenOf(door.process.pid), []);

  // On loopback, each name of it is the door's own.
  for (const name of ['127.0.0.1', 'localhost', '[::1]']) {
    assert.equal((await get(door, '/', { host: `${name}:${port}` })).status, 200, name);
    const ws = await visit(door, { origin: `http://${name}:${port}`, headers: { Host: `${name}:${port}` } });
    ws.close();
    await ws.closed;
  }
});

// A handshake that completes and is closed at once with 1013 and a reason.
async function closedWith(door, options) {
  const { ws, status } = await knock(door, options);
  assert.ok(ws, `refused with ${status} before the upgrade`);
  return ws.closed;
}

test('caps: visits at once, visits from one address, upgrades per minute', async (t) => {
  await t.test('over the global cap: closed with 1013 and the reason until a visit ends', async (t) => {
    const door = await setUp(t, ['--max-connections', '2']);
    const first = await visit(door);
    await visit(door);
    assert.deepEqual(await closedWith(door),
      { code: 1013, reason: 'The door is full: 2 visits at once. Try again in a while.' });
    await logged(door, /127\.0\.0\.1 refused: full: 2 visits\n/);
    first.close();
    await logged(door, /ended: the page closed the connection/);
    await visit(door);
  });

  await t.test('over the per-address cap: 1013; behind a proxy the last X-Forwarded-For entry counts', async (t) => {
    const door = await setUp(t, ['--max-per-address', '1', '--trust-proxy']);
    const from = (forwarded) => ({ headers: { 'X-Forwarded-For': forwarded } });
    await visit(door, from('198.51.100.7'));
    // Entries before the last are the visitor's own to invent.
    assert.deepEqual(await closedWith(door, from('203.0.113.9, 198.51.100.7')),
      { code: 1013, reason: '1 visit from your address is open already.' });
    await logged(door, /198\.51\.100\.7 refused: 1 visit from this address\n/);
    const other = await visit(door, from('198.51.100.7, 203.0.113.9'));
    // The program is told the visitor's address.
    const programs = childrenOf(door.process.pid).map((p) => fs.readFileSync(`/proc/${p.pid}/environ`, 'latin1'));
    assert.equal(programs.filter((environ) => environ.includes('\0REMOTE_ADDR=203.0.113.9\0')).length, 1);
    other.close();
    assert.deepEqual(await knock(door, from('not an address')), { status: 400 });
    await logged(door, /refused: bad X-Forwarded-For "not an address"\n/);
  });

  await t.test('without --trust-proxy, X-Forwarded-For is not believed', async (t) => {
    const door = await setUp(t, ['--max-per-address', '1']);
    await visit(door, { headers: { 'X-Forwarded-For': '198.51.100.7' } });
    assert.equal((await closedWith(door, { headers: { 'X-Forwarded-For': '203.0.113.9' } })).code, 1013);
    await logged(door, /^127\.0\.0\.1 refused: 1 visit from this address$/m);
  });

  await t.test('more than 10 upgrades from one address in a minute: 1013 once, then 429', async (t) => {
    const door = await setUp(t, ['--max-per-address', '20', '--trust-proxy']);
    const from = (forwarded) => ({ headers: { 'X-Forwarded-For': forwarded } });
    for (let i = 0; i < 10; i++) (await visit(door, from('198.51.100.7'))).close();
    assert.deepEqual(await closedWith(door, from('198.51.100.7')),
      { code: 1013, reason: 'More than 10 visits from your address in a minute. Try again in a while.' });
    assert.deepEqual(await knock(door, from('198.51.100.7')), { status: 429 });
    assert.deepEqual(await knock(door, from('198.51.100.7')), { status: 429 });
    await until(() => door.log.split('198.51.100.7 refused: more than 10 upgrades in a minute\n').length === 4,
      'three refusals logged', { describe: () => door.log });
    await visit(door, from('203.0.113.9'));
  });
});

// A client that sends a handshake and then neither reads a close frame
// nor answers one, nor closes its side: gives the socket, with what it
// received in socket.received.
function rawUpgrade(door, { origin = door.url, ...options } = {}) {
  const socket = net.connect({ host: '127.0.0.1', port: door.port, allowHalfOpen: true, ...options });
  socket.received = '';
  socket.on('data', (data) => {
    socket.received += data.toString('latin1');
  });
  socket.on('error', () => {});
  socket.write(`GET /ws HTTP/1.1\r\nHost: 127.0.0.1:${door.port}\r\nOrigin: ${origin}\r\nUpgrade: websocket\r\n` +
    'Connection: Upgrade\r\nSec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n');
  return socket;
}

function socketsOf(pid) {
  return fs.readdirSync(`/proc/${pid}/fd`).filter((fd) => {
    try {
      return fs.readlinkSync(`/proc/${pid}/fd/${fd}`).startsWith('socket:');
    } catch {
      return false; // closed meanwhile
    }
  }).length;
}

test('refused sockets are the door\'s for 5 s at most, whatever the client does', async (t) => {
  const door = await setUp(t, ['--max-connections', '1']);
  const ws = await visit(door);
  const before = socketsOf(door.process.pid);
  const sockets = [
    rawUpgrade(door, { origin: 'http://evil.example' }),
    rawUpgrade(door, { origin: 'http://evil.example' }),
    rawUpgrade(door),
    rawUpgrade(door),
  ];
  const refused = Date.now();
  await until(() => sockets.every((socket) => /^HTTP\/1\.1 (403|101) /.test(socket.received)), 'the answers');
  assert.equal(sockets.filter((socket) => socket.received.startsWith('HTTP/1.1 403 ')).length, 2);
  for (const socket of sockets.slice(2)) {
    await until(() => socket.received.includes('The door is full: 1 visit at once.'), 'the close frame');
  }
  assert.equal(socketsOf(door.process.pid), before + 4);
  await until(() => socketsOf(door.process.pid) === before, 'the refused sockets closed',
    { timeout: 6000, describe: () => `${socketsOf(door.process.pid)} sockets, ${before} before` });
  assert.ok(Date.now() - refused >= 4500, `closed after ${Date.now() - refused} ms`);
  for (const socket of sockets) socket.destroy();
  ws.close();
});

test('a client that never answers the close frame: its slot is free 5 s after the program ended', async (t) => {
  const door = await setUp(t, ['--max-connections', '1', '--max-session', '1']);
  const socket = rawUpgrade(door);
  t.after(() => socket.destroy());
  await until(() => socket.received.includes('(YES OR NO)? '), 'the welcome');
  await until(() => childrenOf(door.process.pid).length === 0, 'the end of the program');
  const ended = Date.now();
  await logged(door, /ended: longer than 1 s; program ended by signal 1\n/);
  const freed = Date.now() - ended;
  assert.ok(freed >= 4000 && freed <= 6000, `the slot freed ${freed} ms after the program ended`);
  (await visit(door)).close();
});

test('idle HTTP sockets: 32 at most from one address, and a visit from another still gets in', async (t) => {
  const door = await setUp(t);
  // The door's descriptors are few enough that 40 idle sockets would take
  // the last of them.
  const base = fs.readdirSync(`/proc/${door.process.pid}/fd`).length;
  const limit = base + 38;
  assert.equal(spawnSync('prlimit', ['--pid', String(door.process.pid), `--nofile=${limit}:${limit}`]).status, 0);
  const sockets = [];
  const opened = Date.now();
  for (let i = 0; i < 40; i++) {
    const socket = net.connect({ host: '127.0.0.1', port: door.port, localAddress: '127.0.0.2' });
    socket.on('error', () => {});
    socket.on('close', () => {
      socket.closedAt = Date.now();
    });
    socket.resume();
    sockets.push(socket);
  }
  t.after(() => sockets.forEach((socket) => socket.destroy()));
  await until(() => sockets.filter((socket) => socket.closedAt).length >= 8, 'the sockets over the cap closed',
    { describe: () => `${sockets.filter((socket) => socket.closedAt).length} closed` });
  await logged(door, /^127\.0\.0\.2 refused: 32 connections open already$/m);
  const ws = await visit(door);
  assert.ok(sockets.filter((socket) => !socket.closedAt).length >= 30);
  ws.close();
  await ws.closed;
  // The rest sent no request: the headers timeout closes them.
  await until(() => sockets.every((socket) => socket.closedAt), 'the idle sockets closed', { timeout: 15000 });
  const last = Math.max(...sockets.map((socket) => socket.closedAt)) - opened;
  assert.ok(last >= 9000 && last <= 12500, `the last idle socket closed after ${last} ms`);
});

// Idle sockets (they send nothing) from `address`, each with the time it
// was closed, if it was, in socket.closedAt.
function idleSockets(door, count, address) {
  const sockets = [];
  for (let i = 0; i < count; i++) {
    const socket = net.connect({ host: '127.0.0.1', port: door.port, localAddress: address });
    socket.on('error', () => {});
    socket.on('close', () => {
      socket.closedAt = Date.now();
    });
    sockets.push(socket);
  }
  return sockets;
}

const closedOf = (sockets) => sockets.filter((socket) => socket.closedAt).length;

test('behind a trusted proxy, loopback has no cap of its own but counts in --max-pending', async (t) => {
  const door = await setUp(t, ['--trust-proxy', '--max-pending', '40']);
  const pid = door.process.pid;
  const base = socketsOf(pid);
  const all = [];
  t.after(() => all.forEach((socket) => socket.destroy()));
  // Opened in batches, each taken in by the door before the next, so that
  // which are the oldest is known.
  const batch = async (count) => {
    const sockets = idleSockets(door, count, '127.0.0.1');
    all.push(...sockets);
    await until(() => socketsOf(pid) === base + all.length - closedOf(all) && closedOf(sockets) === 0 &&
      sockets.every((socket) => socket.readyState === 'open'), 'the batch taken in',
    { describe: () => `${socketsOf(pid)} sockets, ${base} before, ${closedOf(all)} of ${all.length} closed` });
    return sockets;
  };
  const oldest = await batch(10);
  // 40 from loopback, more than the 32 another address may have.
  const older = await batch(30);
  await sleep(300);
  assert.equal(closedOf(all), 0);
  // At the cap in all, each new one closes the oldest idle one.
  const newer = idleSockets(door, 10, '127.0.0.1');
  all.push(...newer);
  await until(() => closedOf(oldest) === 10, 'the oldest ten closed', { describe: () => `${closedOf(all)} closed` });
  await sleep(300);
  assert.deepEqual([closedOf(older), closedOf(newer)], [0, 0]);
  await logged(door, /^127\.0\.0\.1 closed: idle, with 40 connections pending in all$/m);
  assert.doesNotMatch(door.log, /connections open already/);

  // A visit gets in; it counts while it is a plain connection only.
  const ws = await visit(door, { headers: { 'X-Forwarded-For': '198.51.100.7' } });
  await until(() => closedOf(older) === 1, 'an idle socket closed for the visit',
    { describe: () => `${closedOf(older)} closed` });
  all.push(...idleSockets(door, 1, '127.0.0.1'));
  await until(() => socketsOf(pid) === base + 41, 'the visit and 40 idle sockets',
    { describe: () => `${socketsOf(pid)} sockets, ${base} before` });
  await sleep(300);
  assert.equal(closedOf(all), 11);
  ws.close();
  await ws.closed;
});

test('idle sockets from nine addresses are bounded by --max-pending, and visitors still get in', async (t) => {
  // Without the bound in all, 9 x 32 idle sockets would take every
  // descriptor the door has.
  const limit = 200;
  const door = await setUp(t, ['--max-pending', '100'], { nofile: limit });
  const fds = () => fs.readdirSync(`/proc/${door.process.pid}/fd`).length;
  const ws = await visit(door);
  let most = fds();
  const sampler = setInterval(() => {
    most = Math.max(most, fds());
  }, 2);
  const sockets = [];
  t.after(() => {
    clearInterval(sampler);
    sockets.forEach((socket) => socket.destroy());
  });
  for (let address = 2; address <= 10; address++) sockets.push(...idleSockets(door, 32, `127.0.0.${address}`));
  await until(() => closedOf(sockets) === 9 * 32 - 100, 'all but 100 closed',
    { describe: () => `${closedOf(sockets)} closed` });
  await sleep(300);
  assert.equal(closedOf(sockets), 9 * 32 - 100);
  assert.ok(most < limit, `${most} descriptors open, the limit ${limit}`);
  await logged(door, /^127\.0\.0\.2 closed: idle, with 100 connections pending in all$/m);
  assert.doesNotMatch(door.log, /connections open already|refused/);

  // The visit open before goes on: it echoes a key.
  ws.send(Buffer.from('N'));
  await until(() => ws.received.toString('latin1').endsWith('(YES OR NO)? N'), 'the echo');
  // A visitor from another address gets in, in place of an idle socket.
  const next = await visit(door, { localAddress: '127.0.0.11' });
  await until(() => closedOf(sockets) === 9 * 32 - 100 + 1, 'an idle socket closed for the visitor',
    { describe: () => `${closedOf(sockets)} closed` });
  assert.ok(most < limit, `${most} descriptors open, the limit ${limit}`);
  next.close();
  ws.close();
  await Promise.all([next.closed, ws.closed]);
});

test('the door starts only when its caps fit in its descriptor limit, and says why not', async (t) => {
  const world = makeWorld();
  t.after(() => world.remove());
  // (the limit, the flags, what the door says or null when it starts)
  const cases = [
    [200, [], /^door\.js: the caps need \d+ descriptors, more than the door's limit of 200 \(256 of --max-pending, 2 for each of --max-connections 20, \d+ open at the start and \d+ spare\)/],
    [200, ['--max-pending', '100', '--max-connections', '50'], /more than the door's limit of 200 \(100 of --max-pending, 2 for each of --max-connections 50/],
    [200, ['--max-pending', '100'], null],
    [1024, [], null],
  ];
  for (const [limit, args, message] of cases) {
    const what = `${limit}: ${args.join(' ')}`;
    if (message === null) {
      const door = await doorFor(world, args, { nofile: limit });
      await door.stop();
      assert.equal(door.log, '', what);
      continue;
    }
    const result = spawnSync('prlimit', [`--nofile=${limit}:${limit}`, '--', process.execPath, DOOR,
      '--listen', '127.0.0.1:0', '--world', world.folder, '--program', BINARY, ...args],
    { encoding: 'utf8', timeout: 10000 });
    assert.equal(result.status, 1, `${what}: ${result.stderr}`);
    assert.match(result.stderr, message, what);
    assert.equal(result.stdout, '', what);
  }
});

test('the pty starts at the size in the URL and follows the size messages', async (t) => {
  // Says its terminal's size as stty sees it, at the start and at every
  // SIGWINCH.
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'undermoot-stty-'));
  const program = path.join(folder, 'stty-size');
  fs.writeFileSync(program, "#!/bin/sh\nstty size\ntrap 'stty size' WINCH\nwhile :; do sleep 0.05; done\n",
    { mode: 0o755 });
  t.after(() => fs.rmSync(folder, { recursive: true, force: true }));
  const door = await setUp(t, ['--program', program]);
  const said = (ws) => ws.received.toString('latin1').split('\r\n').filter(Boolean);
  // (the URL's query, the size the program starts with, whether it is
  // logged); with the visit after them, ten upgrades, as many as a minute has
  const starts = [
    ['', '24 80', false],
    ['?size=100x30', '30 100', false],
    ['?size=20x5', '5 20', false],
    ['?size=250x200', '200 250', false],
    ['?size=19x30', '24 80', true],
    ['?size=80x4', '24 80', true],
    ['?size=251x30', '24 80', true],
    ['?size=80x201', '24 80', true],
    ['?size=0080x24', '24 80', true],
  ];
  for (const [query, size, logs] of starts) {
    const before = door.log.length;
    const { ws } = await knock(door, { path: `/ws${query}` });
    await until(() => said(ws).length > 0, `the size for ${query}`);
    assert.deepEqual(said(ws), [size], query);
    ws.close();
    await ws.closed;
    if (logs) await until(() => door.log.slice(before).includes('visit: size '), `the log for ${query}`);
    else assert.doesNotMatch(door.log.slice(before), /size/, query);
  }

  const { ws } = await knock(door, { path: '/ws?size=50x20' });
  await until(() => said(ws).length === 1, 'the first size');
  const before = door.log.length;
  ws.send('size 120x40');
  await until(() => said(ws).length === 2, 'the second size');
  // Sizes the door does not take change nothing; the first is logged, once.
  for (const bad of ['size 10x40', 'size 120x400', 'size x', 'size 120x40 ', '120x40']) ws.send(bad);
  ws.send('size 60x10');
  await until(() => said(ws).length === 3, 'the third size');
  assert.deepEqual(said(ws), ['20 50', '40 120', '10 60']);
  assert.equal(door.log.slice(before).split('\n').filter(Boolean).join('\n'),
    '127.0.0.1 visit: size "10x40" ignored, not COLSxROWS with 20 to 250 columns and 5 to 200 rows');
  ws.close();
  await ws.closed;
});

test('a size message after the pty\'s output has ended, before the program is reaped, changes nothing', async (t) => {
  // Lets go of its terminal, which ends the pty's output, and runs on a
  // while (the hangup that follows ignored), as a program does for a moment
  // between its last write and its reaping.
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'undermoot-letgo-'));
  const program = path.join(folder, 'let-go');
  fs.writeFileSync(program, "#!/bin/sh\ntrap '' HUP\necho bye\nexec </dev/null >/dev/null 2>&1\nsleep 1\n", { mode: 0o755 });
  t.after(() => fs.rmSync(folder, { recursive: true, force: true }));
  const door = await setUp(t, ['--program', program]);
  const { ws } = await knock(door);
  await until(() => ws.received.includes('bye'), 'the program\'s output');
  await sleep(300);
  ws.send('size 60x20');
  assert.equal((await ws.closed).code, 1000);
  await logged(door, /visit of \d+ s ended: the program ended; program exit status 0\n/);
  assert.equal(door.process.exitCode, null, `the door ended:\n${door.log}`);
  const { ws: next } = await knock(door);
  next.close();
  await next.closed;
});

test('a message over 64 KiB closes the connection with 1009 and ends the visit', async (t) => {
  const door = await setUp(t);
  const ws = await visit(door);
  // The largest message is taken: the program sees 64 KiB of keys, shows
  // the 255 an answer holds and rings the bell for the rest.
  ws.send(Buffer.alloc(64 * 1024, 'A'));
  const count = (byte) => ws.received.toString('latin1').split('(YES OR NO)? ')[1].split(byte).length - 1;
  await until(() => count('A') === 255 && count('\x07') === 64 * 1024 - 255, 'the long answer',
    { describe: () => `${count('A')} A, ${count('\x07')} bells` });
  assert.equal(ws.readyState, WebSocket.OPEN);
  ws.send(Buffer.alloc(64 * 1024 + 1, 'A'));
  assert.equal((await ws.closed).code, 1009);
  await until(() => childrenOf(door.process.pid).length === 0, 'the end of the program');
  await logged(door, /ended: a message over 65536 bytes; program ended by signal 1\n/);
});
