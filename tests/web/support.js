'use strict';
// What the web door's tests share: the door started as an operator starts
// it, worlds spelled out byte by byte, Debian's chromium driven through
// playwright-core, the screen read from the page's terminal, the same keys
// run on a local pseudo-terminal for comparison, and the processes under the
// door read from /proc.

const assert = require('node:assert/strict');
const { spawn, spawnSync } = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { createRequire } = require('node:module');

const SOURCE = path.resolve(__dirname, '..', '..');
const WEB = path.join(SOURCE, 'web');
const DOOR = path.join(WEB, 'door.js');
const BINARY = process.env.UNDERMOOT_BINARY || '';
const ARTEFACTS = process.env.UNDERMOOT_ARTEFACTS || os.tmpdir();
const PYTHON = process.env.UNDERMOOT_PYTHON || 'python3';
// The door's own modules: ws, node-pty and, for the tests, playwright-core.
const requireWeb = createRequire(path.join(WEB, 'package.json'));

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function onPath(name) {
  for (const dir of (process.env.PATH || '').split(':')) {
    const file = path.join(dir || '.', name);
    try {
      fs.accessSync(file, fs.constants.X_OK);
      return file;
    } catch {
      // not in this folder
    }
  }
  return null;
}

function chromiumPath() {
  return process.env.UNDERMOOT_CHROMIUM || onPath('chromium') || onPath('chromium-browser');
}

// What the modules in web/node_modules were installed from: the lock file
// and the node they were built for (node-pty is a native module).
const STAMP = path.join(WEB, 'node_modules', '.undermoot-installed');
function modulesStamp() {
  const lock = fs.readFileSync(path.join(WEB, 'package-lock.json'));
  return `${crypto.createHash('sha256').update(lock).digest('hex')} node ${process.version}\n`;
}

function modulesReady() {
  try {
    return fs.readFileSync(STAMP, 'utf8') === modulesStamp();
  } catch {
    return false;
  }
}

// -- worlds -------------------------------------------------------------

// A data file's items, each in a record of 128 bytes: a text is its length
// in two bytes, low byte first, then its bytes; a number is an IEEE 754
// single-precision value, low byte first.
function textRecord(text) {
  const record = Buffer.alloc(128);
  record.writeUInt16LE(text.length, 0);
  record.write(text, 2, 'latin1');
  return record;
}

function numberRecord(value) {
  const record = Buffer.alloc(128);
  record.writeFloatLE(value, 0);
  return record;
}

// One cavern's 15 records: name, six tunnels, creator, seven wall lines.
function cavern({ name = '', tunnels = [], creator = '', wall = [] } = {}) {
  return Buffer.concat([
    textRecord(name),
    ...Array.from({ length: 6 }, (_, i) => numberRecord(tunnels[i] || 0)),
    textRecord(creator),
    ...Array.from({ length: 7 }, (_, i) => textRecord(wall[i] || '')),
  ]);
}

// Two caverns joined by a tunnel.
const HALL = [
  { name: 'THE ENTRANCE HALL', tunnels: [2], creator: 'GUS', wall: ['MIND THE GAP'] },
  { name: 'THE LONG GALLERY', tunnels: [1], creator: 'ADA', wall: ['ECHO'] },
];

function worldImage(caverns) {
  return Buffer.concat(caverns.map(cavern));
}

// A temporary world folder, holding `image` as its UMOOTX unless null.
function makeWorld(image = null) {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'undermoot-web-'));
  fs.chmodSync(folder, 0o777);
  const file = path.join(folder, 'UMOOTX');
  if (image) fs.writeFileSync(file, image);
  return {
    folder,
    file,
    read: () => fs.readFileSync(file),
    remove: () => fs.rmSync(folder, { recursive: true, force: true }),
  };
}

// -- the door -------------------------------------------------------------

// The door on a free loopback port; resolves once it has said where it
// listens. Its log (standard error) collects in `door.log`. With `nohup`,
// the door is started by nohup(1), SIGHUP ignored, as a host may start it;
// with `nofile`, prlimit starts it with that descriptor limit (soft and
// hard).
async function startDoor(args, { env = {}, nohup = false, nofile = null } = {}) {
  const command = [process.execPath, DOOR, '--listen', '127.0.0.1:0', ...args];
  if (nohup) command.unshift('nohup');
  if (nofile !== null) command.unshift('prlimit', `--nofile=${nofile}:${nofile}`, '--');
  const child = spawn(command[0], command.slice(1), {
    env: { PATH: process.env.PATH, ...env },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  const door = { process: child, log: '', stdout: '' };
  door.exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  child.stderr.on('data', (data) => {
    door.log += data;
  });
  door.url = await new Promise((resolve, reject) => {
    child.stdout.on('data', (data) => {
      door.stdout += data;
      const listening = /^listening on (http:\/\/\S+)\n/.exec(door.stdout);
      if (listening) resolve(listening[1]);
    });
    child.on('exit', () => reject(new Error(`the door ended before it listened:\n${door.log}`)));
  });
  door.port = Number(new URL(door.url).port);
  door.stop = async () => {
    if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
    return door.exited;
  };
  return door;
}

function doorFor(world, args = [], options = {}) {
  return startDoor(['--world', world.folder, '--program', BINARY, ...args], options);
}

// Waits for `check` to give a true value, polling; `describe` tells what
// was seen instead when it never does.
async function until(check, what, { timeout = 10000, describe = () => '' } = {}) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) assert.fail(`no ${what} within ${timeout} ms\n${await describe()}`);
    await sleep(50);
  }
}

// The door writes its log line for a connection as it answers it, so a
// client may hear the answer first.
function logged(door, pattern) {
  return until(() => pattern.test(door.log), `a log line matching ${pattern}`, { describe: () => door.log });
}

// -- processes ------------------------------------------------------------

function processInfo(pid) {
  let stat;
  try {
    stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
  } catch {
    return null; // gone
  }
  // The command name sits in parentheses and may hold anything.
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  let exe = null;
  try {
    exe = fs.readlinkSync(`/proc/${pid}/exe`);
  } catch {
    // a zombie has none
  }
  return { pid, state: fields[0], ppid: Number(fields[1]), exe };
}

function childrenOf(pid) {
  const children = [];
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    const info = processInfo(Number(name));
    if (info && info.ppid === pid) children.push(info);
  }
  return children;
}

// Every process below `pid`, children first.
function descendantsOf(pid) {
  const all = [];
  for (const child of childrenOf(pid)) all.push(child, ...descendantsOf(child.pid));
  return all;
}

// -- the browser ----------------------------------------------------------

const BROWSER_FLAGS = ['--disable-gpu', '--disable-background-networking', '--disable-component-update',
  '--disable-sync', '--no-first-run', '--disable-quic'];

// Each launch has a fresh profile of its own; as root, playwright turns the
// sandbox off itself.
function launchBrowser() {
  const { chromium } = requireWeb('playwright-core');
  return chromium.launch({
    executablePath: chromiumPath(),
    args: BROWSER_FLAGS,
    chromiumSandbox: process.getuid() !== 0,
  });
}

// Runs in the page before its own scripts: notes the binary messages
// received (how many, how many bytes), each websocket's closing (with the
// tail of what it received by then), the sizes of binary messages sent, the
// size messages sent, and every Content-Security-Policy violation.
function watchPage() {
  const seen = { sockets: 0, messages: 0, received: 0, closes: [], sent: [], sizes: [], violations: [] };
  window.doorTest = seen;
  const decoder = new TextDecoder('latin1');
  const Native = window.WebSocket;
  window.WebSocket = class extends Native {
    constructor(...args) {
      super(...args);
      seen.sockets++;
      let tail = '';
      this.addEventListener('message', (event) => {
        if (typeof event.data === 'string') return;
        seen.messages++;
        seen.received += event.data.byteLength;
        tail = (tail + decoder.decode(event.data)).slice(-4096);
      });
      this.addEventListener('close', (event) => seen.closes.push({ code: event.code, reason: event.reason, tail }));
    }

    send(data) {
      if (typeof data !== 'string') seen.sent.push(data.byteLength);
      else if (data.startsWith('size ')) seen.sizes.push(data);
      super.send(data);
    }
  };
  document.addEventListener('securitypolicyviolation', (event) => {
    seen.violations.push(`${event.violatedDirective} ${event.blockedURI}`);
  });
}

// Errors thrown in the page and CSP violations collect in page.errors;
// everything the console says is an error, in page.consoleErrors.
async function openPage(context, url) {
  const page = await context.newPage();
  page.errors = [];
  page.consoleErrors = [];
  page.on('console', (message) => {
    if (message.type() === 'error') page.consoleErrors.push(message.text());
  });
  page.on('pageerror', (err) => page.errors.push(err.message));
  page.on('console', (message) => {
    if (/Content.Security.Policy/i.test(message.text())) page.errors.push(message.text());
  });
  await page.addInitScript(watchPage);
  await page.goto(url);
  return page;
}

// The terminal's rows as the visitor sees them (trailing blanks dropped,
// whether written or never touched) and the cursor. At the last column xterm.js keeps the cursor past it until
// the next character, where the pty's screen keeps it on the column.
function readScreen(page) {
  return page.evaluate(() => {
    const term = window.undermootTerm;
    const buffer = term.buffer.active;
    const lines = [];
    for (let y = 0; y < term.rows; y++) lines.push(buffer.getLine(buffer.baseY + y).translateToString(true).trimEnd());
    return { lines, cursor: [buffer.cursorY, Math.min(buffer.cursorX, term.cols - 1)] };
  });
}

// Every row the page's terminal has written, those scrolled off included,
// down to the last that is not empty.
function readTranscript(page) {
  return page.evaluate(() => {
    const buffer = window.undermootTerm.buffer.active;
    const rows = [];
    for (let y = 0; y < buffer.length; y++) rows.push(buffer.getLine(y).translateToString(true).trimEnd());
    while (rows.length && rows.at(-1) === '') rows.pop();
    return rows;
  });
}

function screenDump(screen) {
  return `${screen.lines.map((line, i) => `${String(i).padStart(2)}|${line}|`).join('\n')}\ncursor ${screen.cursor}`;
}

async function waitForScreen(page, expected, what) {
  let last;
  try {
    await until(async () => {
      last = await readScreen(page);
      return JSON.stringify(last) === JSON.stringify(expected);
    }, what);
  } catch {
    assert.deepEqual(last, expected,
      `${what}: the page's screen\n${screenDump(last)}\nthe pty's\n${screenDump(expected)}`);
  }
}

// Keys are written as text with named keys in braces: 'NO{Enter}'. Each
// named key is the key a person presses in the page and the bytes a
// terminal sends for it.
const KEYS = {
  Enter: ['Enter', '\r'],
  Backspace: ['Backspace', '\x7f'],
  Esc: ['Escape', '\x1b'],
  Left: ['ArrowLeft', '\x1b[D'],
  Home: ['Home', '\x1b[H'],
  End: ['End', '\x1b[F'],
  Ins: ['Insert', '\x1b[2~'],
  'Ctrl-C': ['Control+c', '\x03'],
};

// The touch screen's key bar has the same keys, by their accessible names.
const TOUCH_KEYS = {
  Esc: 'Escape: clear the answer',
  Left: 'Left',
  Right: 'Right',
  Home: 'Home',
  End: 'End',
  Ins: 'Insert: overwrite or insert',
  'Ctrl-C': 'Break: end the visit',
};

function keyTokens(keys) {
  return [...keys.matchAll(/\{([\w-]+)\}|[^{]+/g)].map(([text, name]) => {
    if (name === undefined) return { text };
    assert.ok(KEYS[name], `no key ${name}`);
    return { name, press: KEYS[name][0], bytes: KEYS[name][1] };
  });
}

function keyBytes(keys) {
  return keyTokens(keys).map((token) => token.text ?? token.bytes).join('');
}

// With `touch`, the named keys are tapped on the page's key bar.
async function typeKeys(page, keys, { touch = false } = {}) {
  for (const token of keyTokens(keys)) {
    if (token.text !== undefined) await page.keyboard.type(token.text);
    else if (touch) await page.getByRole('button', { name: TOUCH_KEYS[token.name], exact: true }).tap();
    else await page.keyboard.press(token.press);
  }
}

// The screens the program shows on local pseudo-terminals for `steps`, in a
// world folder of their own (see pty_screens.py for the steps).
function ptyScreens(folder, sizes, steps) {
  const script = {
    world: folder,
    sizes,
    steps: steps.map(({ send, ...rest }) => (send === undefined ? rest : { ...rest, send: keyBytes(send) })),
  };
  const result = spawnSync(PYTHON, [path.join(__dirname, 'pty_screens.py')], {
    input: JSON.stringify(script),
    env: { ...process.env, PYTHONPATH: path.join(SOURCE, 'tests', 'support'), PYTHONDONTWRITEBYTECODE: '1' },
    timeout: 120000,
  });
  assert.equal(result.status, 0, `pty_screens.py: ${result.stderr}`);
  return JSON.parse(result.stdout);
}

// The columns and rows of a page's terminal.
function terminalSize(page) {
  return page.evaluate(() => [window.undermootTerm.cols, window.undermootTerm.rows]);
}

// Runs `steps` on the pages (visitor n on pages[n]) and, before that, on
// local ptys of the pages' sizes in a copy of the world as it was; after each step the page's
// screen must come to equal the pty's, line for line. A step that holds
// checks that the visit stays open; one that exits, that the socket closed
// with 1000 after the last of the program's output had arrived. Gives the
// screens.
async function compareWithPty(pages, steps, image) {
  // A page's terminal takes the status line's room once its visit has
  // opened (the line then says nothing), and keeps its size from then on.
  for (const page of pages) {
    await until(async () => (await statusText(page)) === '', 'the visit opened', { describe: () => statusText(page) });
  }
  const copy = makeWorld(image);
  let screens;
  try {
    screens = ptyScreens(copy.folder, await Promise.all(pages.map(terminalSize)), steps);
  } finally {
    copy.remove();
  }
  // Closes of earlier visits on the same pages are not this script's.
  const earlier = [];
  for (const page of pages) earlier.push(await page.evaluate(() => window.doorTest.closes.length));
  for (const [i, step] of steps.entries()) {
    const page = pages[step.who];
    const closes = () => page.evaluate(() => window.doorTest.closes).then((all) => all.slice(earlier[step.who]));
    const what = `step ${i + 1} (${JSON.stringify(step)})`;
    if (step.send !== undefined) await typeKeys(page, step.send, { touch: step.touch });
    if (step.hold) {
      const end = Date.now() + step.hold * 1000;
      while (Date.now() < end) {
        assert.deepEqual(await closes(), [], `${what}: the visit ended`);
        await sleep(50);
      }
    }
    if (step.exit) {
      const [close, ...more] = await until(async () => (await closes()).length && closes(),
        `close of the websocket at ${what}`);
      assert.deepEqual(more, []);
      assert.equal(close.code, 1000, `${what}: close code`);
      screens[i].tail = close.tail;
      // The page takes rows from the terminal for the end of the visit:
      // every row written must be there, the rows scrolled off included.
      let last;
      try {
        await until(async () => {
          last = await readTranscript(page);
          return JSON.stringify(last) === JSON.stringify(screens[i].transcript);
        }, what);
      } catch {
        assert.deepEqual(last, screens[i].transcript, `${what}: every row the page's terminal wrote, and the pty's`);
      }
      continue;
    }
    await waitForScreen(page, { lines: screens[i].lines, cursor: screens[i].cursor }, what);
  }
  return screens;
}

// What a page shows below the terminal.
function statusText(page) {
  return page.locator('#status').innerText();
}

module.exports = {
  ARTEFACTS,
  BINARY,
  DOOR,
  HALL,
  SOURCE,
  STAMP,
  WEB,
  childrenOf,
  chromiumPath,
  compareWithPty,
  descendantsOf,
  doorFor,
  launchBrowser,
  logged,
  makeWorld,
  modulesReady,
  modulesStamp,
  onPath,
  openPage,
  processInfo,
  ptyScreens,
  readScreen,
  readTranscript,
  requireWeb,
  sleep,
  startDoor,
  statusText,
  terminalSize,
  textRecord,
  typeKeys,
  until,
  worldImage,
};
