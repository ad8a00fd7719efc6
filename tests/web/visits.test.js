'use strict';
// Visits through the web door in a real browser: what the page shows is what
// the program shows on a local terminal, line for line; every way a visit
// ends leaves no program behind; the program gets only what the door means
// to give it.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { after, before, test } = require('node:test');
const {
  BINARY, HALL, childrenOf, compareWithPty, descendantsOf, doorFor, launchBrowser, logged, makeWorld, openPage,
  processInfo, readScreen, statusText, textRecord, typeKeys, until, worldImage,
} = require('./support');

const WELCOME = 'WOULD YOU LIKE AN INTRODUCTION (YES OR NO)? ';
const PROMPT = 'WHAT WOULD YOU LIKE TO DO NEXT? ';
const FAREWELL_END = 'BRING YOUR FRIENDS BACK NEXT TIME AND SHOW THEM AROUND!\r\n\r\n';
const HIT_ANY_KEY = 'Hit any key to return to system';
const RECORD = 128;
const CAVERN = 15 * RECORD;

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

// A world (HALL, unless told otherwise; null for none yet), a door on it and
// a browser context, all gone after the test.
async function setUp(t, doorArgs = [], { image = worldImage(HALL), ...doorOptions } = {}) {
  const world = makeWorld(image);
  const door = await doorFor(world, doorArgs, doorOptions);
  const context = await browser.newContext();
  t.after(async () => {
    await context.close();
    await door.stop();
    world.remove();
  });
  return { image, world, door, context };
}

function programsOf(door) {
  return childrenOf(door.process.pid);
}

test('two pages at once on one world: one WRITEs a line, the other MOVEs away and back and sees it', async (t) => {
  const { image, world, door, context } = await setUp(t);
  const pages = [await openPage(context, door.url), await openPage(context, door.url)];
  const screens = await compareWithPty(pages, [
    { who: 0, expect: WELCOME },
    { who: 1, expect: WELCOME },
    { who: 0, send: 'NO{Enter}', expect: PROMPT },
    { who: 1, send: 'NO{Enter}', expect: PROMPT },
    { who: 0, send: 'WRITE{Enter}', expect: 'TYPE THE WORD  END  .\r\n\r\n? ' },
    { who: 0, send: 'HELLO FROM A{Enter}', expect: '\r\n? ' },
    { who: 0, send: 'END{Enter}', expect: PROMPT },
    { who: 1, send: 'MOVE{Enter}', expect: PROMPT },
    { who: 1, send: 'MOVE{Enter}', expect: PROMPT },
    { who: 0, send: 'OUT{Enter}', exit: true },
    { who: 1, send: 'OUT{Enter}', exit: true },
  ], image);

  // The second page's view of the hall after coming back.
  const view = screens[8].lines;
  const walls = view.lastIndexOf('THIS IS WRITTEN ON THE WALLS:');
  assert.deepEqual(view.slice(walls - 5, walls + 5), [
    'YOU ARE NOW IN ...', "'THE ENTRANCE HALL'", '', 'WHICH WAS CREATED BY GUS', '',
    'THIS IS WRITTEN ON THE WALLS:', '', 'MIND THE GAP', 'HELLO FROM A', '']);
  // Both farewells were on the page when the socket closed.
  for (const step of [9, 10]) assert.ok(screens[step].tail.endsWith(FAREWELL_END), screens[step].tail);
  assert.deepEqual(world.read().subarray(9 * RECORD, 10 * RECORD), textRecord('HELLO FROM A'));
  assert.deepEqual(world.read().subarray(CAVERN), image.subarray(CAVERN));
  await until(() => programsOf(door).length === 0, 'end of both programs');
  assert.equal(door.log.match(/visit of \d+ s ended: the program ended; program exit status 0\n/g).length, 2, door.log);
});

test('the editor keys and the break key typed in the page work as at a local terminal', async (t) => {
  const { image, door, context } = await setUp(t);
  const page = await openPage(context, door.url);
  // Esc erases the line; Backspace takes a character back; Left, Ins, Home
  // and End move and insert: the answer ends up as OUT. Each key's effect is
  // awaited before the next, so that a lone Esc is told from a key sequence
  // by the pause after it, as when a person types.
  const first = await compareWithPty([page], [
    { who: 0, expect: WELCOME },
    { who: 0, send: 'NO{Enter}', expect: PROMPT },
    { who: 0, send: 'XYZ', expect: 'XYZ' },
    { who: 0, send: '{Esc}', row: PROMPT.trimEnd(), column: PROMPT.length },
    { who: 0, send: 'OTT{Backspace}{Backspace}', row: `${PROMPT}O`, column: PROMPT.length + 1 },
    { who: 0, send: 'UX{Left}', row: `${PROMPT}OUX`, column: PROMPT.length + 2 },
    { who: 0, send: '{Ins}T', row: `${PROMPT}OUTX`, column: PROMPT.length + 3 },
    { who: 0, send: '{Home}', row: `${PROMPT}OUTX`, column: PROMPT.length },
    { who: 0, send: '{End}{Backspace}', row: `${PROMPT}OUT`, column: PROMPT.length + 3 },
    { who: 0, send: '{Enter}', exit: true },
  ], image);
  assert.ok(first.at(-1).tail.endsWith(FAREWELL_END), first.at(-1).tail);
  assert.equal(await statusText(page), 'The visit has ended. A new connection is a new visit.');
  // The page does not open a visit by itself.
  assert.ok(!(await page.evaluate(() => new Promise((resolve) => {
    setTimeout(() => resolve(window.doorTest.sockets > 1), 1000);
  }))), 'the page reconnected by itself');

  // A key starts the next visit, from the welcome.
  await typeKeys(page, 'x');
  await until(() => page.evaluate(() => window.doorTest.sockets === 2), 'a second visit');
  const second = await compareWithPty([page], [
    { who: 0, expect: WELCOME },
    { who: 0, send: 'NO{Enter}', expect: PROMPT },
    { who: 0, send: 'WRI{Ctrl-C}', expect: HIT_ANY_KEY },
    // The key wait waits, past its short pause.
    { who: 0, hold: 0.6 },
    { who: 0, send: 'k', exit: true },
  ], image);
  // The run's last words, the line end after the key, came before the close.
  assert.ok(second.at(-1).tail.endsWith(`WRI*Break*\r\n${HIT_ANY_KEY}\r\n`), JSON.stringify(second.at(-1).tail));
  const rows = second[2].lines;
  const broken = rows.indexOf(`${PROMPT}WRI*Break*`);
  assert.ok(broken >= 0, rows.join('\n'));
  assert.equal(rows[broken + 1], HIT_ANY_KEY);
  const closes = await page.evaluate(() => window.doorTest.closes);
  assert.deepEqual(closes.map((close) => close.code), [1000, 1000]);
  assert.equal(await statusText(page), 'The visit has ended. A new connection is a new visit.');
});

test('a visit that ends without OUT leaves no program and no zombie, and the file as it was', async (t) => {
  // A program that shrugs off the hangup, for the kill after it.
  const stubborn = path.join(makeWorld().folder, 'stubborn');
  fs.writeFileSync(stubborn, `#!${process.execPath}\n` +
    "process.on('SIGHUP', () => {});\nprocess.stdout.write('STUBBORN\\r\\n');\nsetInterval(() => {}, 1000);\n",
  { mode: 0o755 });
  t.after(() => fs.rmSync(path.dirname(stubborn), { recursive: true, force: true }));

  // (what, the door's flags, what ends the visit, the reason in the log,
  // how the door is started): a door started under nohup ends its visits
  // with SIGHUP all the same, the program started with it at its default.
  const cases = [
    ['a closed tab', [], (page) => page.close(), 'the page closed the connection', {}],
    ['the idle limit', ['--idle', '3'], () => {}, 'idle for 3 s', {}],
    ['the session limit', ['--max-session', '5'], () => {}, 'longer than 5 s', {}],
    ['a closed tab, the door under nohup', [], (page) => page.close(), 'the page closed the connection',
      { nohup: true }],
  ];
  for (const [what, args, end, reason, options] of cases) {
    await t.test(what, async (t) => {
      const { image, world, door, context } = await setUp(t, args, options);
      const page = await openPage(context, door.url);
      // A first WRITE is stored; the second is cut off after one entry.
      await until(async () => (await readScreen(page)).lines[2] === WELCOME.trimEnd(), 'the welcome');
      await typeKeys(page, 'NO{Enter}WRITE{Enter}KEPT LINE{Enter}END{Enter}WRITE{Enter}LOST LINE{Enter}');
      await until(async () => {
        const screen = await readScreen(page);
        return screen.lines.includes('? LOST LINE') && screen.lines[screen.cursor[0]] === '?';
      }, 'the second WRITE after its first entry');
      const [program] = programsOf(door);
      assert.equal(program.exe, fs.realpathSync(BINARY));
      await end(page);
      await until(() => programsOf(door).length === 0, 'the end of the program, reaped',
        { describe: () => JSON.stringify(programsOf(door)), timeout: 15000 });
      await logged(door, new RegExp(`ended: ${reason}; program ended by signal 1\n`));
      const kept = Buffer.from(image);
      textRecord('KEPT LINE').copy(kept, 9 * RECORD);
      assert.deepEqual(world.read(), kept);
      if (!page.isClosed()) {
        const closes = await page.evaluate(() => window.doorTest.closes);
        assert.deepEqual(closes.map((close) => close.code), [1000]);
        assert.equal(await statusText(page),
          `The visit was ended: ${reason}. A new connection is a new visit.`);
      }
    });
  }

  await t.test('a program that ignores the hangup is killed 5 s after it', async (t) => {
    const { door, context } = await setUp(t, ['--program', stubborn], { image: null });
    const page = await openPage(context, door.url);
    await until(async () => (await readScreen(page)).lines[0] === 'STUBBORN', 'the stand-in running');
    const closed = Date.now();
    await page.close();
    await until(() => programsOf(door).length === 0, 'the end of the program', { timeout: 15000 });
    assert.ok(Date.now() - closed >= 4500, `killed after ${Date.now() - closed} ms`);
    await logged(door,
      /ended: the page closed the connection; program ended by signal 9 \(killed after the hangup\)\n/);
  });

  await t.test('the door killed: the hangup ends every visit', async (t) => {
    const { door, context } = await setUp(t);
    const pages = [await openPage(context, door.url), await openPage(context, door.url)];
    for (const page of pages) {
      await until(async () => (await readScreen(page)).lines[2] === WELCOME.trimEnd(), 'the welcome');
    }
    const programs = programsOf(door).map((program) => program.pid);
    assert.equal(programs.length, 2);
    door.process.kill('SIGKILL');
    await door.exited;
    // Orphans are reaped by whoever adopts them; none may go on running.
    await until(() => programs.every((pid) => [null, 'Z'].includes(processInfo(pid)?.state ?? null)),
      'the end of both programs', { describe: () => JSON.stringify(programs.map(processInfo)) });
  });
});

test("the program's environment, folder and umask are the door's choice, and no shell runs", async (t) => {
  const { world, door, context } = await setUp(t, [], {
    image: null,
    env: { UNDERMOOT_DOOR_SECRET: 'do not pass me on' },
  });
  const page = await openPage(context, door.url);
  await until(async () => (await readScreen(page)).lines[2] === WELCOME.trimEnd(), 'the welcome');

  // The program, started directly: its only process, with a fixed argv.
  const tree = descendantsOf(door.process.pid);
  assert.equal(tree.length, 1, JSON.stringify(tree));
  const [program] = tree;
  assert.equal(program.exe, fs.realpathSync(BINARY));
  assert.deepEqual(fs.readFileSync(`/proc/${program.pid}/cmdline`, 'latin1').split('\0'), [path.resolve(BINARY), '']);
  const environ = fs.readFileSync(`/proc/${program.pid}/environ`, 'latin1').split('\0').filter(Boolean).sort();
  // PWD is node-pty's, which sets it to the working folder on every spawn.
  assert.deepEqual(environ, ['LANG=C.UTF-8', `PWD=${world.folder}`, 'REMOTE_ADDR=127.0.0.1', 'TERM=xterm-256color']);
  assert.equal(fs.readlinkSync(`/proc/${program.pid}/cwd`), fs.realpathSync(world.folder));
  assert.match(fs.readFileSync(`/proc/${program.pid}/status`, 'latin1'), /^Umask:\t0007$/m);

  // A second visit holds no terminal but its own: node-pty leaves the
  // first visit's pty master open in the children it starts, and the
  // program closes what it was started with beyond 0 to 2.
  const second = await openPage(context, door.url);
  await until(async () => (await readScreen(second)).lines[2] === WELCOME.trimEnd(), 'the second welcome');
  const other = programsOf(door).find((child) => child.pid !== program.pid);
  const held = fs.readdirSync(`/proc/${other.pid}/fd`).map((fd) => {
    try {
      return fs.readlinkSync(`/proc/${other.pid}/fd/${fd}`);
    } catch {
      return '';
    }
  });
  assert.ok(!held.includes('/dev/ptmx'), `the second program holds ${JSON.stringify(held)}`);
  await second.close();
  await until(() => programsOf(door).length === 1, 'the end of the second visit');

  // The data file the program made is the group's and nobody else's; what
  // was typed is in no log.
  await typeKeys(page, 'A SECRET ANSWER{Enter}');
  await until(async () => (await readScreen(page)).lines.includes(PROMPT.trimEnd()), 'the view');
  await typeKeys(page, 'OUT{Enter}');
  await until(() => programsOf(door).length === 0, 'the end of the visit');
  assert.equal(fs.statSync(world.file).mode & 0o777, 0o660);
  await logged(door, /ended: the program ended/);
  assert.doesNotMatch(door.log, /SECRET|OUT/);
});
