'use strict';
// The Undermoot's web door: one page holding a terminal the size of the
// visitor's screen and, for each websocket connection, one run of the
// program on a pseudo-terminal of its own in the world folder, so that the
// line editor, the echo, the break key and the key wait behave as at a
// local terminal.
//
// The page opens the websocket at /ws?size=COLSxROWS, the size of its
// terminal: the pty starts at that size, so that the first screen is laid
// out for it (80x24 when it is missing or not a size the door takes: whole
// numbers, 20 to 250 columns and 5 to 200 rows). Then:
//   door -> page  binary frames: the program's output, raw bytes;
//   page -> door  binary frames: the visitor's keys, raw bytes (UTF-8);
//                 text frames: a decimal count of output bytes the page's
//                 terminal has processed since its last count, or
//                 "size COLSxROWS", the terminal's new size, which resizes
//                 the pty (the program gets SIGWINCH) until the program
//                 has ended.
// Once the program has ended and its last output is on the socket, the door
// closes it with 1000; the reason names what ended the visit when it was not
// the program itself. A visit turned away for a cap (the door full, the
// address's visits or upgrades) is closed at once with 1013 and a reason for
// the visitor to read; one whose program could not be started, with 1011.
// Other refusals are a plain HTTP status before any upgrade.

const fs = require('fs');
const http = require('http');
const net = require('net');
const path = require('path');
const { parseArgs } = require('util');
// Loaded once the flags are read, so that --help and a bad flag need no
// modules.
let pty;
let WebSocketServer;
let WebSocket;

const USAGE = `usage: node door.js [options]
  --listen HOST:PORT      address to listen on (default 127.0.0.1:8023; port 0: any free port)
  --world DIR             the world folder, where UMOOTX lives (default /var/games/undermoot)
  --program PATH          the program (default /usr/games/undermoot)
  --origin URL            a page origin allowed to connect, as scheme://host[:port];
                          repeatable (default the listening address's own http://HOST:PORT,
                          required when HOST is not a loopback address)
  --max-connections N     visits at once (default 20)
  --max-per-address N     visits at once from one address (default 3)
  --max-pending N         plain connections open at once, not yet a visit (default 256); at the
                          cap the oldest that has sent nothing is closed for a new one
  --idle SECONDS          end a visit after this long without a key (default 900)
  --max-session SECONDS   end a visit after this long in all (default 86400)
  --trust-proxy           take the visitor's address from the last X-Forwarded-For
                          entry when the connection comes from a loopback address
  --help                  show this and exit
`;

// Output the page has not yet processed: the pty is paused above the high
// watermark and read again below the low one, so a program that writes
// without pause waits for the visitor's browser instead of filling the
// door's memory.
const HIGH_WATERMARK = 256 * 1024;
const LOW_WATERMARK = 64 * 1024;
const MAX_MESSAGE = 64 * 1024;
// Keys the program has not read yet wait in node-pty's queue. Above this
// much the door stops reading the page's messages until they have gone, so
// that a page that keeps sending to a program that does not read (its
// output held back for a page that does not acknowledge) cannot fill the
// door's memory.
const MAX_QUEUED_INPUT = 256 * 1024;
const INPUT_CHECK_MS = 50;
const KILL_GRACE_MS = 5000;
const PING_MS = 30000;
const MINUTE_MS = 60000;
const UPGRADES_PER_MINUTE = 10;
// A refused socket, and one whose close frame goes unanswered, is destroyed
// this long after, whatever the peer does.
const REFUSED_SOCKET_MS = 5000;
// Plain HTTP connections open at once from one peer address, counted until
// they close or become a visit: idle sockets must not use up the door's
// descriptors. --max-pending bounds them in all.
const MAX_CONNECTIONS_PER_PEER = 32;
// What a visit holds, as measured: its socket and the pty; and the door's
// room beyond its own descriptors at the start, the counted connections
// and the visits: the listening socket, the pty's other side while a
// program starts, a connection accepted over a cap before it is closed.
const DESCRIPTORS_PER_VISIT = 2;
const SPARE_DESCRIPTORS = 16;
const HEADERS_TIMEOUT_MS = 10000;
const REQUEST_TIMEOUT_MS = 30000;
const CONNECTIONS_CHECK_MS = 1000;
const DEFAULT_SIZE = { cols: 80, rows: 24 };
const MIN_COLS = 20;
const MAX_COLS = 250;
const MIN_ROWS = 5;
const MAX_ROWS = 200;
// setTimeout's limit, in seconds.
const MAX_SECONDS = 2147483;

const SECURITY_HEADERS = {
  'Content-Security-Policy': "default-src 'none'; script-src 'self'; style-src 'self' 'unsafe-inline'; " +
    "connect-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'none'",
  'X-Content-Type-Options': 'nosniff',
  'Referrer-Policy': 'no-referrer',
  'Cache-Control': 'no-store',
};

class UsageError extends Error {}

function isLoopback(host) {
  return host === 'localhost' || host === '::1' || (net.isIPv4(host) && host.startsWith('127.'));
}

function whole(name, text, min) {
  if (!/^\d+$/.test(text) || Number(text) < min || Number(text) > MAX_SECONDS) {
    throw new UsageError(`--${name} takes a whole number from ${min} to ${MAX_SECONDS}, not ${JSON.stringify(text)}`);
  }
  return Number(text);
}

function parseOptions(argv) {
  let values;
  try {
    ({ values } = parseArgs({
      args: argv,
      strict: true,
      allowPositionals: false,
      options: {
        listen: { type: 'string', default: '127.0.0.1:8023' },
        world: { type: 'string', default: '/var/games/undermoot' },
        program: { type: 'string', default: '/usr/games/undermoot' },
        origin: { type: 'string', multiple: true, default: [] },
        'max-connections': { type: 'string', default: '20' },
        'max-per-address': { type: 'string', default: '3' },
        'max-pending': { type: 'string', default: '256' },
        idle: { type: 'string', default: '900' },
        'max-session': { type: 'string', default: '86400' },
        'trust-proxy': { type: 'boolean', default: false },
        help: { type: 'boolean', default: false },
      },
    }));
  } catch (err) {
    throw new UsageError(err.message);
  }
  if (values.help) return { help: true };
  const listen = /^(?:\[([0-9a-fA-F:.]+)\]|([^:[\]]+)):(\d{1,5})$/.exec(values.listen);
  if (!listen || Number(listen[3]) > 65535) {
    throw new UsageError(`--listen takes HOST:PORT, not ${JSON.stringify(values.listen)}`);
  }
  const host = listen[1] || listen[2];
  for (const origin of values.origin) {
    let url;
    try {
      url = new URL(origin);
    } catch {
      url = null;
    }
    if (!url || !['http:', 'https:'].includes(url.protocol) || url.origin !== origin) {
      throw new UsageError(`--origin takes scheme://host[:port] with http or https, not ${JSON.stringify(origin)}`);
    }
  }
  // A page elsewhere must not be able to reach the door: off the loopback
  // address, the operator names the page's origin.
  if (!isLoopback(host) && values.origin.length === 0) {
    throw new UsageError(`--origin is required when listening on ${host}, which is not a loopback address`);
  }
  return {
    host,
    urlHost: listen[1] ? `[${host}]` : host,
    port: Number(listen[3]),
    world: path.resolve(values.world),
    program: path.resolve(values.program),
    origins: values.origin,
    maxConnections: whole('max-connections', values['max-connections'], 1),
    maxPerAddress: whole('max-per-address', values['max-per-address'], 1),
    maxPending: whole('max-pending', values['max-pending'], 1),
    idleSeconds: whole('idle', values.idle, 1),
    maxSessionSeconds: whole('max-session', values['max-session'], 1),
    trustProxy: values['trust-proxy'],
  };
}

// "1 visit", "2 visits": the texts a visitor reads and the log say the
// number as it reads.
function howMany(n, what) {
  return `${n} ${what}${n === 1 ? '' : 's'}`;
}

function log(line) {
  process.stderr.write(`${line}\n`);
}

// "COLSxROWS" as {cols, rows}, or null when it is not a size the door takes.
function parseSize(text) {
  const size = /^(\d{1,3})x(\d{1,3})$/.exec(text);
  if (!size) return null;
  const [cols, rows] = [Number(size[1]), Number(size[2])];
  if (cols < MIN_COLS || cols > MAX_COLS || rows < MIN_ROWS || rows > MAX_ROWS) return null;
  return { cols, rows };
}

// Header values are shown in the log quoted and cut short, so a peer cannot
// write lines of its own into the journal.
function quoted(text) {
  return JSON.stringify(String(text).slice(0, 100));
}

// The page and the terminal's files, read once at the start.
function loadFiles() {
  const here = (name) => path.join(__dirname, name);
  const module = (name) => require.resolve(name);
  const table = {
    '/': [here('index.html'), 'text/html; charset=utf-8'],
    '/page.js': [here('page.js'), 'text/javascript; charset=utf-8'],
    '/page.css': [here('page.css'), 'text/css; charset=utf-8'],
    '/xterm/xterm.mjs': [module('@xterm/xterm/lib/xterm.mjs'), 'text/javascript; charset=utf-8'],
    '/xterm/xterm.css': [module('@xterm/xterm/css/xterm.css'), 'text/css; charset=utf-8'],
    '/xterm/addon-unicode11.mjs':
      [module('@xterm/addon-unicode11/lib/addon-unicode11.mjs'), 'text/javascript; charset=utf-8'],
  };
  const files = new Map();
  for (const [url, [file, type]] of Object.entries(table)) files.set(url, { body: fs.readFileSync(file), type });
  return files;
}

function startDoor(options, files) {
  const visits = new Set();
  const upgrades = new Map(); // address -> times of its last upgrades within a minute
  const rateClosed = new Map(); // address -> when its last upgrade over the rate was closed with a reason
  const lastLogged = new Map(); // address and kind of refusal -> when one was last logged
  const counted = new Map(); // plain HTTP connection -> its peer address
  const openFrom = new Map(); // peer address -> its counted connections
  let origins = options.origins;
  let hosts = new Set();

  // A peer that keeps knocking gets one line a minute in the log.
  function logOncePerMinute(address, kind, line) {
    const key = `${address} ${kind}`;
    const now = Date.now();
    if (now - (lastLogged.get(key) ?? -Infinity) < MINUTE_MS) return;
    lastLogged.set(key, now);
    log(line);
  }

  const peerOf = (socket) => String(socket.remoteAddress).replace(/^::ffff:/, '');

  function dropLater(socket) {
    setTimeout(() => socket.destroy(), REFUSED_SOCKET_MS).unref();
  }

  function release(socket) {
    const peer = counted.get(socket);
    if (peer === undefined) return;
    counted.delete(socket);
    const open = openFrom.get(peer) - 1;
    if (open > 0) openFrom.set(peer, open);
    else openFrom.delete(peer);
  }

  function visitorAddress(req) {
    const peer = peerOf(req.socket);
    const forwarded = req.headers['x-forwarded-for'];
    if (!options.trustProxy || !isLoopback(peer) || forwarded === undefined) return peer;
    // The proxy in front appends the address it saw; earlier entries are
    // whatever the visitor sent.
    const last = forwarded.split(',').pop().trim();
    return net.isIP(last) ? last : null;
  }

  const foreignHost = (req) => (hosts.has(String(req.headers.host).toLowerCase()) ? null :
    `foreign Host ${quoted(req.headers.host)} (accepted: ${[...hosts].join(', ')})`);

  const server = http.createServer({
    headersTimeout: HEADERS_TIMEOUT_MS,
    requestTimeout: REQUEST_TIMEOUT_MS,
    connectionsCheckingInterval: CONNECTIONS_CHECK_MS,
  }, (req, res) => {
    const send = (status, type, body, extra = {}) => {
      res.writeHead(status, { ...SECURITY_HEADERS, 'Content-Type': type, 'Content-Length': body.length, ...extra });
      res.end(req.method === 'HEAD' ? undefined : body);
    };
    // A page on another name that resolves here (DNS rebinding) is not ours.
    const host = foreignHost(req);
    if (host) {
      const address = visitorAddress(req) ?? peerOf(req.socket);
      logOncePerMinute(address, 'host or origin', `${address} refused the page: ${host}`);
      dropLater(req.socket);
      return send(403, 'text/plain', 'Forbidden\n', { Connection: 'close' });
    }
    if (req.method !== 'GET' && req.method !== 'HEAD') {
      return send(405, 'text/plain', 'Method Not Allowed\n', { Allow: 'GET, HEAD' });
    }
    const file = files.get(req.url.split('?')[0]);
    if (!file) return send(404, 'text/plain', 'Not Found\n');
    send(200, file.type, file.body);
  });

  // At the cap in all, the oldest connection that has sent nothing makes
  // room, so that a crowd of idle sockets cannot keep a visitor out.
  function makeRoom() {
    for (const [socket, peer] of counted) {
      if (socket.bytesRead > 0) continue;
      release(socket);
      socket.destroy();
      logOncePerMinute(peer, 'idle', `${peer} closed: idle, with ${howMany(options.maxPending, 'connection')} ` +
        'pending in all');
      return true;
    }
    return false;
  }

  // Counted from the accept to the close, or until the connection becomes a
  // visit. Behind a trusted proxy every visitor arrives from loopback, which
  // has no cap of its own.
  server.on('connection', (socket) => {
    const peer = peerOf(socket);
    const open = openFrom.get(peer) ?? 0;
    if (open >= MAX_CONNECTIONS_PER_PEER && !(options.trustProxy && isLoopback(peer))) {
      logOncePerMinute(peer, 'connections', `${peer} refused: ${MAX_CONNECTIONS_PER_PEER} connections open already`);
      socket.destroy();
      return;
    }
    if (counted.size >= options.maxPending && !makeRoom()) {
      logOncePerMinute(peer, 'pending', `${peer} refused: ${howMany(options.maxPending, 'connection')} ` +
        'pending in all, none idle');
      socket.destroy();
      return;
    }
    openFrom.set(peer, open + 1);
    counted.set(socket, peer);
    socket.once('close', () => release(socket));
  });

  const wss = new WebSocketServer({
    noServer: true, maxPayload: MAX_MESSAGE, clientTracking: false, closeTimeout: REFUSED_SOCKET_MS,
  });

  // Why an upgrade is turned away, or null: {status, reason} for a plain
  // HTTP answer (`quiet` for a Host or Origin, logged once a minute), or
  // {close, reason} for a websocket closed at once with 1013 and `close`
  // for the visitor to read. `reason` is for the log.
  function refusal(req, address) {
    if (req.url.split('?')[0] !== '/ws') return { status: 404, reason: `no websocket at ${quoted(req.url)}` };
    if (address === null) {
      return { status: 400, reason: `bad X-Forwarded-For ${quoted(req.headers['x-forwarded-for'])}` };
    }
    const host = foreignHost(req);
    if (host) return { status: 403, quiet: true, reason: host };
    // Binding to loopback does not keep out a hostile page in the visitor's
    // own browser: only the page's own origin may open a visit.
    const origin = req.headers.origin;
    const accepted = `(accepted: ${origins.join(', ')})`;
    if (origin === undefined) return { status: 403, quiet: true, reason: `no Origin ${accepted}` };
    if (!origins.includes(origin)) {
      return { status: 403, quiet: true, reason: `foreign Origin ${quoted(origin)} ${accepted}` };
    }
    const now = Date.now();
    const recent = (upgrades.get(address) || []).filter((t) => now - t < MINUTE_MS).slice(-UPGRADES_PER_MINUTE);
    recent.push(now);
    upgrades.set(address, recent);
    if (recent.length > UPGRADES_PER_MINUTE) {
      const reason = `more than ${UPGRADES_PER_MINUTE} upgrades in a minute`;
      // Said once a minute; a client that keeps trying gets the cheaper answer.
      if (now - (rateClosed.get(address) ?? -Infinity) < MINUTE_MS) return { status: 429, reason };
      rateClosed.set(address, now);
      return { close: `More than ${UPGRADES_PER_MINUTE} visits from your address in a minute. Try again in a while.`,
        reason };
    }
    if (visits.size >= options.maxConnections) {
      const most = howMany(options.maxConnections, 'visit');
      return { close: `The door is full: ${most} at once. Try again in a while.`, reason: `full: ${most}` };
    }
    let fromAddress = 0;
    for (const visit of visits) if (visit.address === address) fromAddress++;
    if (fromAddress >= options.maxPerAddress) {
      const most = howMany(options.maxPerAddress, 'visit');
      return { close: `${most} from your address ${options.maxPerAddress === 1 ? 'is' : 'are'} open already.`,
        reason: `${most} from this address` };
    }
    return null;
  }

  server.on('upgrade', (req, socket, head) => {
    socket.on('error', () => {});
    const address = visitorAddress(req);
    const refused = refusal(req, address);
    if (!refused) {
      const size = new URLSearchParams(req.url.split('?').slice(1).join('?')).get('size');
      wss.handleUpgrade(req, socket, head, (ws) => {
        release(socket);
        startVisit(ws, address, size);
      });
      return;
    }
    const who = address ?? peerOf(req.socket);
    const line = `${who} refused: ${refused.reason}`;
    if (refused.quiet) logOncePerMinute(who, 'host or origin', line);
    else log(line);
    dropLater(socket);
    if (refused.close) {
      wss.handleUpgrade(req, socket, head, (ws) => {
        ws.on('error', () => {});
        ws.close(1013, refused.close);
      });
      return;
    }
    const body = `${http.STATUS_CODES[refused.status]}\n`;
    socket.end(`HTTP/1.1 ${refused.status} ${http.STATUS_CODES[refused.status]}\r\nConnection: close\r\n` +
      `Content-Type: text/plain\r\nContent-Length: ${body.length}\r\n\r\n${body}`);
  });

  // `sizeText` is the size the page asked for, or null.
  function startVisit(ws, address, sizeText) {
    const visit = {
      ws,
      address,
      started: Date.now(),
      child: null,
      exited: false,
      ptyClosed: false,
      status: '',
      socketClosed: false,
      reason: '', // what ended the visit, when it was not the program
      hungUp: false,
      killed: false,
      killTimer: null,
      sent: 0,
      acked: 0,
      paused: false,
      alive: true,
      badSize: false,
    };

    // The first size of a visit that the door does not take is logged.
    function sizeFrom(text) {
      const size = parseSize(text);
      if (!size && !visit.badSize) {
        visit.badSize = true;
        log(`${address} visit: size ${quoted(text)} ignored, not COLSxROWS with ${MIN_COLS} to ${MAX_COLS} ` +
          `columns and ${MIN_ROWS} to ${MAX_ROWS} rows`);
      }
      return size;
    }
    const size = (sizeText !== null && sizeFrom(sizeText)) || DEFAULT_SIZE;

    // Exactly once, and never once the child has been reaped: a reaped
    // child's pid may already belong to another process.
    function hangUp(reason) {
      if (visit.exited) return;
      if (!visit.reason) visit.reason = reason;
      if (visit.hungUp) return;
      visit.hungUp = true;
      visit.child.kill('SIGHUP');
      visit.killTimer = setTimeout(() => {
        if (visit.exited) return;
        visit.killed = true;
        visit.child.kill('SIGKILL');
      }, KILL_GRACE_MS);
    }

    function finish() {
      if (!visit.exited || !visit.socketClosed || !visits.has(visit)) return;
      visits.delete(visit);
      const seconds = Math.round((Date.now() - visit.started) / 1000);
      log(`${address} visit of ${seconds} s ended: ${visit.reason || 'the program ended'}; ` +
        `program ${visit.status}${visit.killed ? ' (killed after the hangup)' : ''}`);
    }

    // The page's backlog, and the bytes ws has not yet handed to the
    // kernel: a page that counts more than it got cannot make the door
    // buffer without end.
    function balance() {
      const backlog = Math.max(visit.sent - visit.acked, ws.bufferedAmount);
      if (!visit.paused && backlog > HIGH_WATERMARK) {
        visit.paused = true;
        visit.child.pause();
      } else if (visit.paused && backlog < LOW_WATERMARK) {
        visit.paused = false;
        visit.child.resume();
      }
    }

    try {
      // Directly, with a fixed argv and an environment of its own: nothing of
      // the door's environment, nor of the request, reaches the program but
      // the visitor's address for its log (node-pty adds PWD, the world
      // folder).
      visit.child = pty.spawn(options.program, [], {
        name: 'xterm-256color',
        cols: size.cols,
        rows: size.rows,
        cwd: options.world,
        env: { TERM: 'xterm-256color', LANG: 'C.UTF-8', REMOTE_ADDR: address },
        encoding: null,
      });
    } catch (err) {
      log(`${address} refused: the program could not be started: ${err.message}`);
      ws.on('error', () => {});
      ws.close(1011, 'The program could not be started.');
      return;
    }
    visits.add(visit);
    // The pty's descriptor is closed once its output has ended, which may be
    // a while before the program is reaped: a resize then would fail (and
    // throw), or reach whatever took the descriptor's number since.
    visit.child.on('close', () => {
      visit.ptyClosed = true;
    });

    const idleTimer = setTimeout(() => hangUp(`idle for ${options.idleSeconds} s`), options.idleSeconds * 1000);
    const sessionTimer = setTimeout(() => hangUp(`longer than ${options.maxSessionSeconds} s`),
      options.maxSessionSeconds * 1000);

    visit.child.onData((data) => {
      if (ws.readyState !== WebSocket.OPEN) return;
      visit.sent += data.length;
      ws.send(data, { binary: true }, balance);
      balance();
    });

    // node-pty reports the exit once the pty's output has ended, so the
    // farewell is already on the socket ahead of the close frame. (Should the
    // output not end, as when the door holds it back for a page far behind,
    // node-pty drops what is left 200 ms after the reap.)
    visit.child.onExit(({ exitCode, signal }) => {
      visit.exited = true;
      visit.status = signal ? `ended by signal ${signal}` : `exit status ${exitCode}`;
      clearTimeout(visit.killTimer);
      clearTimeout(idleTimer);
      clearTimeout(sessionTimer);
      if (ws.readyState === WebSocket.OPEN) ws.close(1000, visit.reason);
      finish();
    });

    // node-pty 1.1 keeps what it could not yet write to the pty in the
    // queue of its own write stream; the version is pinned by the lock file.
    const queuedInput = () => {
      const queue = visit.child._writeStream && visit.child._writeStream._writeQueue;
      if (!Array.isArray(queue)) return 0;
      return queue.reduce((sum, task) => sum + task.buffer.byteLength - task.offset, 0);
    };
    const holdInputBack = () => {
      if (ws.isPaused || visit.exited) return;
      ws.pause();
      const check = setInterval(() => {
        if (visit.exited || ws.readyState !== WebSocket.OPEN || queuedInput() < MAX_QUEUED_INPUT / 4) {
          clearInterval(check);
          ws.resume();
        }
      }, INPUT_CHECK_MS);
    };

    ws.on('message', (data, isBinary) => {
      if (isBinary) {
        // What the visitor types goes to the program only, never to a log.
        if (!visit.exited) visit.child.write(data);
        if (queuedInput() > MAX_QUEUED_INPUT) holdInputBack();
        idleTimer.refresh();
        return;
      }
      const text = data.toString();
      if (/^\d{1,9}$/.test(text)) {
        visit.acked = Math.min(visit.sent, visit.acked + Number(text));
        balance();
      } else if (text.startsWith('size ') && !visit.ptyClosed) {
        const next = sizeFrom(text.slice('size '.length));
        if (next) visit.child.resize(next.cols, next.rows);
      }
    });
    ws.on('pong', () => {
      visit.alive = true;
    });
    ws.on('error', (err) => {
      visit.reason = visit.reason ||
        (err.code === 'WS_ERR_UNSUPPORTED_MESSAGE_LENGTH' ? `a message over ${MAX_MESSAGE} bytes` : err.message);
    });
    ws.on('close', () => {
      visit.socketClosed = true;
      hangUp('the page closed the connection');
      finish();
    });
  }

  // A peer that has gone without closing (a phone out of reach) answers no
  // ping; its visit ends at the next round.
  const pinger = setInterval(() => {
    for (const visit of visits) {
      if (visit.socketClosed) continue;
      const ws = visit.ws;
      if (!visit.alive) {
        visit.reason = visit.reason || 'no answer to a ping';
        ws.terminate();
        continue;
      }
      visit.alive = false;
      ws.ping();
    }
    const now = Date.now();
    for (const [address, times] of upgrades) {
      if (times.every((t) => now - t >= MINUTE_MS)) upgrades.delete(address);
    }
    for (const table of [rateClosed, lastLogged]) {
      for (const [key, at] of table) if (now - at >= MINUTE_MS) table.delete(key);
    }
  }, PING_MS);
  pinger.unref();

  server.listen(options.port, options.host, () => {
    const port = server.address().port;
    const url = `http://${options.urlHost}:${port}`;
    // Without --origin the door is on loopback, where the browser may name
    // it in any of these ways.
    if (origins.length === 0) {
      const names = new Set([options.urlHost, 'localhost', '127.0.0.1', '[::1]']);
      origins = [...names].map((name) => `http://${name}:${port}`);
    }
    hosts = new Set(origins.map((origin) => new URL(origin).host));
    process.stdout.write(`listening on ${url}\n`);
  });
  server.on('error', (err) => {
    log(`cannot listen on ${options.urlHost}:${options.port}: ${err.message}`);
    process.exit(1);
  });
}

// The caps must fit in the door's descriptors, or at the cap a visitor
// would meet a connection the door cannot accept rather than one it turns
// away.
function checkDescriptors(options) {
  let limit;
  let own;
  try {
    const line = /^Max open files\s+(\d+|unlimited)\s/m.exec(fs.readFileSync('/proc/self/limits', 'latin1'));
    if (!line) throw new Error('no "Max open files" line in /proc/self/limits');
    limit = line[1] === 'unlimited' ? Infinity : Number(line[1]);
    own = fs.readdirSync('/proc/self/fd').length;
  } catch (err) {
    log(`door.js: the caps are not checked against the descriptor limit: ${err.message}`);
    return;
  }
  const need = own + options.maxPending + options.maxConnections * DESCRIPTORS_PER_VISIT + SPARE_DESCRIPTORS;
  if (need <= limit) return;
  log(`door.js: the caps need ${need} descriptors, more than the door's limit of ${limit} ` +
    `(${options.maxPending} of --max-pending, ${DESCRIPTORS_PER_VISIT} for each of --max-connections ` +
    `${options.maxConnections}, ${own} open at the start and ${SPARE_DESCRIPTORS} spare): ` +
    'lower the caps or raise the limit (ulimit -n, or LimitNOFILE= in the unit)');
  process.exit(1);
}

function main() {
  let options;
  try {
    options = parseOptions(process.argv.slice(2));
  } catch (err) {
    if (!(err instanceof UsageError)) throw err;
    process.stderr.write(`door.js: ${err.message}\n${USAGE}`);
    process.exit(2);
  }
  if (options.help) {
    process.stdout.write(USAGE);
    return;
  }
  try {
    if (!fs.statSync(options.world).isDirectory()) throw new Error('not a folder');
    fs.accessSync(options.program, fs.constants.X_OK);
  } catch (err) {
    log(`door.js: cannot open the world ${options.world} with ${options.program}: ${err.message}`);
    process.exit(1);
  }
  let files;
  try {
    pty = require('node-pty');
    ({ WebSocketServer, WebSocket } = require('ws'));
    files = loadFiles();
  } catch (err) {
    if (err.code !== 'MODULE_NOT_FOUND') throw err;
    log(`door.js: the door's node modules are missing: run npm ci --omit=dev in ${__dirname}\n${err.message}`);
    process.exit(1);
  }
  checkDescriptors(options);
  // As in the other recipes: a data file the program makes is shared by the
  // world's group and closed to everybody else.
  process.umask(0o007);
  startDoor(options, files);
}

main();
