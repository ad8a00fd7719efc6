'use strict';
// A visit from a phone, typed through the page with the touch screen's key
// bar for the keys its keyboard lacks; visits turned away that say why; and
// no error in the browser's console on the way.

const assert = require('node:assert/strict');
const path = require('node:path');
const { after, before, test } = require('node:test');
const {
  ARTEFACTS, compareWithPty, doorFor, launchBrowser, makeWorld, openPage, ptyScreens, readScreen, readTranscript,
  statusText, textRecord, until, worldImage,
} = require('./support');

const WELCOME = 'WOULD YOU LIKE AN INTRODUCTION (YES OR NO)? ';
const PROMPT = 'WHAT WOULD YOU LIKE TO DO NEXT? ';
const HIT_ANY_KEY = 'Hit any key to return to system';
const RECORD = 128;
const PHONE = { viewport: { width: 390, height: 844 }, deviceScaleFactor: 3, isMobile: true, hasTouch: true };
// 56 characters, so that MOVE's line for it reaches 63 columns.
const LONG_NAME = 'THE VERY LONG AND WINDING GALLERY UNDER THE NORTHERN MOO';
// Typed as it comes, in either case: the page changes nothing.
const LINE = 'HELLO from a phone';

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

async function setUp(t, doorArgs = []) {
  const image = worldImage([
    { name: 'THE ENTRANCE HALL', tunnels: [2, 3], creator: 'GUS', wall: ['MIND THE GAP'] },
    { name: LONG_NAME, tunnels: [1], creator: 'ADA', wall: ['ECHO'] },
    { name: 'THE DARK POOL', tunnels: [1], creator: 'ADA' },
  ]);
  const world = makeWorld(image);
  const door = await doorFor(world, doorArgs);
  const context = await browser.newContext(PHONE);
  t.after(async () => {
    await context.close();
    await door.stop();
    world.remove();
  });
  return { image, world, door, context };
}

// The rows read as the transcript's lines when each break between rows
// stands for the blanks of the line at that place.
function assertRowsJoin(rows, transcript) {
  let at = 0;
  for (const line of transcript) {
    let column = 0;
    for (;;) {
      const row = rows[at++] ?? '';
      assert.equal(row, line.slice(column, column + row.length),
        `row ${at - 1} ${JSON.stringify(row)} in the line ${JSON.stringify(line)}\n${rows.join('\n')}`);
      column += row.length;
      if (column === line.length) break;
      assert.equal(line[column], ' ', `a row that ends mid-word in ${JSON.stringify(line)}\n${rows.join('\n')}`);
      while (line[column] === ' ') column++;
    }
  }
  assert.equal(at, rows.length, rows.slice(at).join('\n'));
}

test('a whole visit at phone size, with the key bar for the keys a touch screen lacks', async (t) => {
  const { image, world, door, context } = await setUp(t);
  const page = await openPage(context, door.url);
  const steps = [
    { who: 0, expect: WELCOME },
    { who: 0, send: 'NO{Enter}', expect: PROMPT },
    { who: 0, send: 'WRITE{Enter}', expect: 'TYPE THE WORD  END  .\r\n\r\n? ' },
    // Left and Ins put the missing L in; End goes back to the end.
    { who: 0, send: 'HELO{Left}{Ins}L{End} from a phone', touch: true, row: `? ${LINE}`, column: 2 + LINE.length },
    { who: 0, send: '{Enter}', expect: '\r\n? ' },
    { who: 0, send: 'END{Enter}', expect: PROMPT },
    { who: 0, send: 'MOVE{Enter}', expect: 'WHICH NUMBER? ' },
    { who: 0, send: '1{Enter}', expect: PROMPT },
    { who: 0, send: 'OUT{Enter}', exit: true },
  ];
  await compareWithPty([page], steps, image);
  assert.deepEqual(world.read().subarray(9 * RECORD, 10 * RECORD), textRecord(LINE));
  const rows = await readTranscript(page);

  await t.test('the rows joined at each break are the lines of an 80-column terminal', () => {
    const copy = makeWorld(image);
    let transcript;
    try {
      transcript = ptyScreens(copy.folder, [[80, 24]], steps).at(-1).transcript;
    } finally {
      copy.remove();
    }
    assertRowsJoin(rows, transcript);
  });

  // The visit over, the button starts the next; Break in a WRITE ends it.
  assert.equal(await statusText(page), 'The visit has ended. A new connection is a new visit.');
  await page.screenshot({ path: path.join(ARTEFACTS, 'web-door-phone-visit-ended.png') });
  const again = page.getByRole('button', { name: 'Start a new visit' });
  assert.ok(await again.evaluate((button) => document.activeElement === button));
  await again.tap();
  const second = await compareWithPty([page], [
    { who: 0, expect: WELCOME },
    { who: 0, send: 'NO{Enter}', expect: PROMPT },
    { who: 0, send: 'WRITE{Enter}', expect: 'TYPE THE WORD  END  .\r\n\r\n? ' },
    { who: 0, send: 'HALF A LI{Ctrl-C}', touch: true, expect: HIT_ANY_KEY },
    // The key wait takes no key typed during its short pause.
    { who: 0, hold: 0.6 },
    { who: 0, send: 'k', exit: true },
  ], world.read());
  assert.ok(second.at(-1).tail.endsWith(`HALF A LI*Break*\r\n${HIT_ANY_KEY}\r\n`), JSON.stringify(second.at(-1).tail));
  assert.deepEqual(world.read().subarray(10 * RECORD, 11 * RECORD), textRecord(''));
  assert.deepEqual((await page.evaluate(() => window.doorTest.closes)).map((close) => close.code), [1000, 1000]);
  assert.deepEqual(page.consoleErrors, []);
  assert.deepEqual(page.errors, []);
});

test('a tap on the terminal brings up the keyboard, in capitals, correcting nothing', async (t) => {
  const { door, context } = await setUp(t);
  const page = await openPage(context, door.url);
  await until(async () => (await readScreen(page)).lines[2] === WELCOME.trimEnd(), 'the welcome');
  await page.evaluate(() => document.activeElement.blur());
  await page.tap('#terminal');
  const field = await page.evaluate(() => {
    const textarea = window.undermootTerm.textarea;
    return {
      focused: document.activeElement === textarea,
      autocapitalize: textarea.getAttribute('autocapitalize'),
      autocorrect: textarea.getAttribute('autocorrect'),
      autocomplete: textarea.getAttribute('autocomplete'),
      spellcheck: textarea.spellcheck,
    };
  });
  assert.deepEqual(field, { focused: true, autocapitalize: 'characters', autocorrect: 'off', autocomplete: 'off',
    spellcheck: false });
  // A key of the bar leaves the focus there.
  await page.getByRole('button', { name: 'Left', exact: true }).tap();
  assert.ok(await page.evaluate(() => document.activeElement === window.undermootTerm.textarea));
});

test('a fourth page from one address, at localhost, is told why it is turned away', async (t) => {
  const { door, context } = await setUp(t);
  const url = door.url.replace('127.0.0.1', 'localhost');
  const pages = [];
  for (let i = 0; i < 4; i++) pages.push(await openPage(context, url));
  for (const page of pages.slice(0, 3)) {
    await until(async () => (await readScreen(page)).lines[2] === WELCOME.trimEnd(), 'the welcome');
  }
  await until(async () => (await statusText(pages[3])) ===
    '3 visits from your address are open already. A new connection is a new visit.', 'the reason',
  { describe: () => statusText(pages[3]) });
  await pages[0].close();
  await pages[3].getByRole('button', { name: 'Start a new visit' }).tap();
  await until(async () => (await readScreen(pages[3])).lines[2] === WELCOME.trimEnd(), 'the new visit');
  for (const page of pages.slice(1)) assert.deepEqual(page.consoleErrors, []);
});
