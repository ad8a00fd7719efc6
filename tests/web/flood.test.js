'use strict';
// The door's byte stream, with stand-in programs that the tests write: raw
// bytes both ways, and a program that writes without pause, which must
// wait for the page instead of filling the door's memory.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { after, before, test } = require('node:test');
const { childrenOf, launchBrowser, makeWorld, openPage, readScreen, requireWeb, sleep, startDoor, typeKeys, until } =
  require('./support');

const WebSocket = requireWeb('ws');

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

// A stand-in program (node source) and a door that runs it.
async function standIn(t, source, { withPage = true } = {}) {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'undermoot-stand-in-'));
  const program = path.join(folder, 'stand-in');
  fs.writeFileSync(program, `#!${process.execPath}\n'use strict';\n${source}`, { mode: 0o755 });
  const world = makeWorld();
  const door = await startDoor(['--world', world.folder, '--program', program]);
  const context = withPage ? await browser.newContext() : null;
  t.after(async () => {
    await context?.close();
    await door.stop();
    world.remove();
    fs.rmSync(folder, { recursive: true, force: true });
  });
  return { door, page: withPage ? await openPage(context, door.url) : null };
}

function residentKiB(pid) {
  return Number(/^VmRSS:\s+(\d+) kB$/m.exec(fs.readFileSync(`/proc/${pid}/status`, 'latin1'))[1]);
}

test('raw bytes both ways: a character split across two writes shows once; typed UTF-8 arrives whole',
  async (t) => {
    // Writes é in two halves, apart, so that the door reads them apart; then
    // shows the bytes of each key it gets, in hex.
    const { page } = await standIn(t, `
process.stdin.setRawMode(true);
process.stdout.write(Buffer.from([0xc3]));
setTimeout(() => process.stdout.write(Buffer.from([0xa9, 0x21, 0x0d, 0x0a])), 300);
process.stdin.on('data', (data) => process.stdout.write('GOT ' + data.toString('hex') + '\\r\\n'));
`);
    await until(async () => (await readScreen(page)).lines[0] === '\u00e9!', 'the split character',
      { describe: async () => JSON.stringify((await readScreen(page)).lines[0]) });
    assert.equal(await page.evaluate(() => window.doorTest.messages), 2);
    await typeKeys(page, '\u00e9');
    await until(async () => (await readScreen(page)).lines[1] === 'GOT c3a9', 'the typed character',
      { describe: async () => JSON.stringify((await readScreen(page)).lines) });
  });

test('a flood keeps the door\'s memory flat and the page responsive', async (t) => {
  const line = 'THE FLOOD RISES THROUGH THE TUNNELS OF THE UNDERMOOT, CAVERN AFTER CAVERN.\r\n';
  const { door, page } = await standIn(t, `
const chunk = Buffer.from(${JSON.stringify(line)}.repeat(800));
for (;;) require('fs').writeSync(1, chunk);
`);
  const received = () => page.evaluate(() => window.doorTest.received);
  await until(async () => (await received()) > 4e6, 'the flood under way', { timeout: 20000 });
  const start = { bytes: await received(), rss: residentKiB(door.process.pid) };
  let peak = start.rss;
  let slowest = 0;
  const end = Date.now() + 8000;
  while (Date.now() < end) {
    // The page answers at once while it takes in the flood.
    const asked = Date.now();
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(resolve)));
    slowest = Math.max(slowest, Date.now() - asked);
    peak = Math.max(peak, residentKiB(door.process.pid));
    await sleep(100);
  }
  const flowed = (await received()) - start.bytes;
  t.diagnostic(`${flowed} bytes in 8 s; the door from ${start.rss} to ${peak} KiB; slowest frame ${slowest} ms`);
  // Without flow control the door grows by hundreds of megabytes here.
  assert.ok(flowed > 8e6, `only ${flowed} bytes in 8 s`);
  assert.ok(peak - start.rss < 30 * 1024, `the door grew from ${start.rss} to ${peak} KiB`);
  assert.ok(slowest < 2000, `the page took ${slowest} ms to draw a frame`);
  // What the terminal holds is the flood itself.
  const screen = await readScreen(page);
  assert.ok(screen.lines.filter((row) => row === line.trimEnd()).length >= 20, screen.lines.join('\n'));
  assert.equal(childrenOf(door.process.pid).length, 1);
});

test('keys sent to a program that does not read them keep the door\'s memory flat', async (t) => {
  // The stand-in never reads, and its terminal is raw: a terminal in line
  // mode takes and drops keys without end while no line is complete, so only
  // a raw one pushes back on the door.
  const { door } = await standIn(t, `
process.stdin.setRawMode(true);
process.stdout.write('READY\\r\\n');
setInterval(() => {}, 1000);
`, { withPage: false });
  const ws = new WebSocket(`ws://127.0.0.1:${door.port}/ws`, { origin: door.url });
  t.after(() => ws.terminate());
  await new Promise((resolve, reject) => {
    ws.on('open', resolve);
    ws.on('error', reject);
  });
  const start = residentKiB(door.process.pid);
  const message = Buffer.alloc(60 * 1024, 'x'.charCodeAt(0));
  const cap = 8 * 1024 * 1024;
  let sent = 0;
  const end = Date.now() + 6000;
  while (Date.now() < end) {
    // As fast as the socket takes them, far more than the pty holds.
    if (ws.bufferedAmount < cap) {
      ws.send(message, { binary: true });
      sent += message.length;
    }
    await sleep(1);
  }
  const peak = residentKiB(door.process.pid);
  t.diagnostic(`${sent} bytes offered; the door from ${start} to ${peak} KiB; ${ws.bufferedAmount} left unsent`);
  // The door stopped reading what it could not pass on, so the socket's
  // buffers filled and the page's own queue reached its cap; and it kept little.
  assert.ok(ws.bufferedAmount >= cap, `the door read on: ${ws.bufferedAmount} of ${sent} bytes left unsent`);
  assert.ok(peak - start < 40 * 1024, `the door grew from ${start} to ${peak} KiB`);
});
