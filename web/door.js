'use strict';
// The Undermoot's web door: one page holding an 80-column terminal and, for
// each websocket connection, one run of the program on a pseudo-terminal of
// its own in the world folder, so that the line editor, the echo, the break
// key and the key wait behave as at a local terminal.
//
// On the websocket at /ws:
//   door -> page  binary frames: the program's output, raw bytes;
//   page -> door  binary frames: the visitor's keys, raw bytes (UTF-8);
//                 text frames: a decimal count of output bytes the page's
//                 terminal has processed since its last count.
// Once the program has ended and its last output is on the socket, the door
// closes it with 1000; the reason names what ended the visit when it was not
// the program itself.

const fs = require('fs');
const http = require('http');
const net = require('net');
const path = require('path');
const { parseArgs } = require('util');
const pty = require('node-pty');
const { WebSocketServer, WebSocket } = require('ws');

const USAGE = `usage: node door.js [options]
  --listen HOST:PORT      address to listen on (default 127.0.0.1:8023; port 0: any free port)
  --world DIR             the world folder, where UMOOTX lives (default /var/games/undermoot)
  --program PATH          the program (default /usr/games/undermoot)
  --origin URL            a page origin allowed to connect, as scheme://host[:port];
                          repeatable (default the listening address's own http://HOST:PORT,
                          required when HOST is not a loopback address)
  --max-connections N     visits at once (default 20)
  --max-per-address N     visits at once from one address (default 3)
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
const KILL_GRACE_MS = 5000;
const PING_MS = 30000;
const UPGRADES_PER_MINUTE = 10;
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
    idleSeconds: whole('idle', values.idle, 1),
    maxSessionSeconds: whole('max-session', values['max-session'], 1),
    trustProxy: values['trust-proxy'],
  };
}

function log(line) {
  process.stderr.write(`${line}\n`);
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

function startDoor(options) {
  const files = loadFiles();
  const visits = new Set();
  const upgrades = new Map(); // address -> times of its upgrades in the last minute
  let origins = options.origins;
  let hosts = new Set();

  const server = http.createServer((req, res) => {
    const send = (status, type, body, extra = {}) => {
      res.writeHead(status, { ...SECURITY_HEADERS, 'Content-Type': type, 'Content-Length': body.length, ...extra });
      res.end(req.method === 'HEAD' ? undefined : body);
    };
    // A page on another name that resolves here (DNS rebinding) is not ours.
    if (!hosts.has(String(req.headers.host).toLowerCase())) return send(403, 'text/plain', 'Forbidden\n');
    if (req.method !== 'GET' && req.method !== 'HEAD') {
      return send(405, 'text/plain', 'Method Not Allowed\n', { Allow: 'GET, HEAD' });
    }
    const file = files.get(req.url.split('?')[0]);
    if (!file) return send(404, 'text/plain', 'Not Found\n');
    send(200, file.type, file.body);
  });

  const wss = new WebSocketServer({ noServer: true, maxPayload: MAX_MESSAGE, clientTracking: false });

  function visitorAddress(req) {
    const peer = String(req.socket.remoteAddress).replace(/^::ffff:/, '');
    const forwarded = req.headers['x-forwarded-for'];
    if (!options.trustProxy || !isLoopback(peer) || forwarded === undefined) return peer;
    // The proxy in front appends the address it saw; earlier entries are
    // whatever the visitor sent.
    const last = forwarded.split(',').pop().trim();
    return net.isIP(last) ? last : null;
  }

  // The reason to turn an upgrade away, as [status, reason], or null.
  function refusal(req, address) {
    if (req.url.split('?')[0] !== '/ws') return [404, `no websocket at ${quoted(req.url)}`];
    if (address === null) return [400, `bad X-Forwarded-For ${quoted(req.headers['x-forwarded-for'])}`];
    if (!hosts.has(String(req.headers.host).toLowerCase())) return [403, `foreign Host ${quoted(req.headers.host)}`];
    // Binding to loopback does not keep out a hostile page in the visitor's
    // own browser: only the page's own origin may open a visit.
    const origin = req.headers.origin;
    if (origin === undefined) return [403, 'no Origin'];
    if (!origins.includes(origin)) return [403, `foreign Origin ${quoted(origin)}`];
    const now = Date.now();
    const recent = (upgrades.get(address) || []).filter((t) => now - t < 60000);
    recent.push(now);
    upgrades.set(address, recent);
    if (recent.length > UPGRADES_PER_MINUTE) return [429, `more than ${UPGRADES_PER_MINUTE} upgrades in a minute`];
    if (visits.size >= options.maxConnections) return [503, `full: ${options.maxConnections} visits`];
    let fromAddress = 0;
    for (const visit of visits) if (visit.address === address) fromAddress++;
    if (fromAddress >= options.maxPerAddress) return [429, `${options.maxPerAddress} visits from this address`];
    return null;
  }

  server.on('upgrade', (req, socket, head) => {
    socket.on('error', () => {});
    const address = visitorAddress(req);
    const refused = refusal(req, address);
    if (refused) {
      const [status, reason] = refused;
      log(`${address ?? req.socket.remoteAddress} refused: ${reason}`);
      const body = `${http.STATUS_CODES[status]}\n`;
      socket.end(`HTTP/1.1 ${status} ${http.STATUS_CODES[status]}\r\nConnection: close\r\n` +
        `Content-Type: text/plain\r\nContent-Length: ${body.length}\r\n\r\n${body}`);
      return;
    }
    wss.handleUpgrade(req, socket, head, (ws) => startVisit(ws, address));
  });

  function startVisit(ws, address) {
    const visit = {
      ws,
      address,
      started: Date.now(),
      child: null,
      exited: false,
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
    };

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
        cols: 80,
        rows: 24,
        cwd: options.world,
        env: { TERM: 'xterm-256color', LANG: 'C.UTF-8', REMOTE_ADDR: address },
        encoding: null,
      });
    } catch (err) {
      log(`${address} refused: the program could not be started: ${err.message}`);
      ws.close(1011, 'the program could not be started');
      return;
    }
    visits.add(visit);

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

    ws.on('message', (data, isBinary) => {
      if (isBinary) {
        // What the visitor types goes to the program only, never to a log.
        if (!visit.exited) visit.child.write(data);
        idleTimer.refresh();
        return;
      }
      const text = data.toString();
      if (/^\d{1,9}$/.test(text)) {
        visit.acked = Math.min(visit.sent, visit.acked + Number(text));
        balance();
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
      if (times.every((t) => now - t >= 60000)) upgrades.delete(address);
    }
  }, PING_MS);
  pinger.unref();

  server.listen(options.port, options.host, () => {
    const port = server.address().port;
    const url = `http://${options.urlHost}:${port}`;
    if (origins.length === 0) origins = [url];
    hosts = new Set(origins.map((origin) => new URL(origin).host));
    process.stdout.write(`listening on ${url}\n`);
  });
  server.on('error', (err) => {
    log(`cannot listen on ${options.urlHost}:${options.port}: ${err.message}`);
    process.exit(1);
  });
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
  // As in the other recipes: a data file the program makes is shared by the
  // world's group and closed to everybody else.
  process.umask(0o007);
  startDoor(options);
}

main();
