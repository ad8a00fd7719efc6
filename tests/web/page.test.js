'use strict';
// The page as visitors meet it: on a desktop and on a phone, with a screen
// reader, and pasting more than one message holds; all under the page's
// Content-Security-Policy.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { after, before, test } = require('node:test');
const {
  ARTEFACTS, HALL, compareWithPty, doorFor, launchBrowser, logged, makeWorld, openPage, readScreen, sleep, statusText,
  typeKeys, until, worldImage,
} = require('./support');

const WELCOME = 'WOULD YOU LIKE AN INTRODUCTION (YES OR NO)? ';
const PROMPT = 'WHAT WOULD YOU LIKE TO DO NEXT? ';

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

async function setUp(t, contextOptions = {}, doorArgs = []) {
  const image = worldImage(HALL);
  const world = makeWorld(image);
  const door = await doorFor(world, doorArgs);
  const context = await browser.newContext(contextOptions);
  t.after(async () => {
    await context.close();
    await door.stop();
    world.remove();
  });
  return { image, door, context };
}

// Where the page draws the terminal and the rest, from the DOM.
function layout(page) {
  return page.evaluate(() => {
    const term = window.undermootTerm;
    const box = (element) => {
      const rect = element.getBoundingClientRect();
      return { left: rect.left, right: rect.right, top: rect.top, bottom: rect.bottom };
    };
    const keys = document.getElementById('keys');
    const status = document.getElementById('status-bar');
    const screen = box(term.element.querySelector('.xterm-screen'));
    const room = box(document.getElementById('terminal'));
    const label = (button) => {
      const range = document.createRange();
      range.selectNodeContents(button);
      return box(range);
    };
    return {
      cols: term.cols,
      rows: term.rows,
      unicode: term.unicode.activeVersion,
      fontSize: term.options.fontSize,
      statusFont: parseFloat(getComputedStyle(document.getElementById('status')).fontSize),
      cellHeight: (screen.bottom - screen.top) / term.rows,
      cellWidth: (screen.right - screen.left) / term.cols,
      screen,
      room,
      rowBoxes: [...term.element.querySelectorAll('.xterm-rows > div')].map(box),
      scrollbar: box(term.element.querySelector('.scrollbar.vertical')),
      scrollback: term.buffer.active.length - term.rows,
      keys: keys.hidden ? null : box(keys),
      keyBoxes: [...keys.querySelectorAll('button')].map((button) => ({ box: box(button), label: label(button) })),
      status: box(status),
      autocapitalize: term.textarea.getAttribute('autocapitalize'),
      viewport: { width: window.innerWidth, height: window.innerHeight },
      scroll: { width: document.documentElement.scrollWidth, height: document.documentElement.scrollHeight },
    };
  });
}

const within = (inner, outer) => inner.left >= outer.left - 0.01 && inner.right <= outer.right + 0.01 &&
  inner.top >= outer.top - 0.01 && inner.bottom <= outer.bottom + 0.01;

// The terminal fills the screen without scrolling the page: every part of
// it in view, every row whole, one row more would not fit, the scrollbar
// beside the last column, and each key of the bar whole with its label.
function assertFits(seen, what) {
  const shown = `${what}: ${JSON.stringify(seen)}`;
  const viewport = { left: 0, top: 0, right: seen.viewport.width, bottom: seen.viewport.height };
  assert.ok(seen.screen.left >= 0 && seen.screen.right <= seen.viewport.width, shown);
  assert.ok(seen.scroll.width <= seen.viewport.width && seen.scroll.height <= seen.viewport.height, shown);
  const below = seen.keys ?? seen.status;
  assert.ok(seen.screen.bottom <= below.top, shown);
  assert.ok(seen.status.bottom <= seen.viewport.height + 0.5, shown);
  assert.ok(seen.screen.top >= seen.room.top && seen.screen.bottom <= seen.room.bottom, shown);
  assert.equal(seen.rowBoxes.length, seen.rows, shown);
  for (const [i, row] of seen.rowBoxes.entries()) {
    assert.ok(row.top >= seen.room.top - 0.01 && row.bottom <= below.top + 0.01, `row ${i} cut: ${shown}`);
  }
  assert.ok(seen.room.bottom - seen.room.top - (seen.screen.bottom - seen.screen.top) < seen.cellHeight,
    `room for a row: ${shown}`);
  assert.ok(seen.scrollbar.right > seen.scrollbar.left && within(seen.scrollbar, viewport), `the scrollbar: ${shown}`);
  assert.ok(seen.scrollbar.left >= seen.screen.left + seen.cols * seen.cellWidth - 0.01,
    `the scrollbar over the last column: ${shown}`);
  if (seen.keys) {
    for (const [i, key] of seen.keyBoxes.entries()) {
      assert.ok(within(key.box, viewport), `key ${i} off the screen: ${shown}`);
      assert.ok(within(key.label, key.box), `the label of key ${i} out of it: ${shown}`);
      assert.ok(key.box.bottom - key.box.top >= 44, `key ${i} under 44 px tall: ${shown}`);
    }
    // Break stands apart from the editing keys.
    const gaps = seen.keyBoxes.slice(1).map((key, i) => key.box.left - seen.keyBoxes[i].box.right);
    for (const gap of gaps.slice(0, -1)) assert.ok(gaps.at(-1) > gap, `the gaps ${gaps}: ${shown}`);
  }
  assert.ok(seen.cols >= 40 && seen.cols <= 80 && seen.rows >= 5, shown);
  assert.equal(seen.statusFont, seen.fontSize, shown);
  assert.equal(seen.unicode, '11');
  assert.equal(seen.autocapitalize, 'characters', shown);
}

const touch = { deviceScaleFactor: 3, isMobile: true, hasTouch: true };
// (what, the browser's settings, the columns it must have, or null for as
// many as fit, the smallest font it may have). Phones with their keyboard
// up are the shorter ones; 40 columns do not fit at 14 px in 320 px.
const SIZES = [
  ['small-phone', { viewport: { width: 320, height: 568 }, ...touch }, 40, 12],
  ['phone', { viewport: { width: 390, height: 844 }, ...touch }, null, 14],
  ['phone-with-keyboard', { viewport: { width: 390, height: 400 }, ...touch }, null, 14],
  ['phone-on-its-side', { viewport: { width: 844, height: 390 }, ...touch }, 80, 14],
  ['phone-on-its-side-with-keyboard', { viewport: { width: 844, height: 200 }, ...touch }, 80, 14],
  ['tablet', { viewport: { width: 768, height: 1024 }, ...touch, deviceScaleFactor: 2 }, 80, 14],
  ['desktop', { viewport: { width: 1280, height: 800 } }, 80, 14],
];
const KEY_NAMES = ['Escape: clear the answer', 'Left', 'Right', 'Home', 'End', 'Insert: overwrite or insert',
  'Break: end the visit'];

// A program that says its terminal's size as stty sees it, at the start and
// at every SIGWINCH.
function sttyProgram(t) {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'undermoot-stty-'));
  const program = path.join(folder, 'stty-size');
  fs.writeFileSync(program, "#!/bin/sh\nstty size\ntrap 'stty size' WINCH\nwhile :; do sleep 0.05; done\n",
    { mode: 0o755 });
  t.after(() => fs.rmSync(folder, { recursive: true, force: true }));
  return program;
}

test('the terminal fits the screen at phone, tablet and desktop size, and the pty has its size', async (t) => {
  const stty = sttyProgram(t);
  for (const [what, options, cols, smallestFont] of SIZES) {
    await t.test(what, async (t) => {
      const { image, door, context } = await setUp(t, options);
      const page = await openPage(context, door.url);
      // The page's own program first: its screen is the one a local pty of
      // the page's size shows, with rows scrolled off the top by then.
      await compareWithPty([page], [
        { who: 0, expect: 'NO)? ' },
        { who: 0, send: 'NO{Enter}', expect: PROMPT },
        ...Array(4).fill({ who: 0, send: 'MOVE{Enter}', expect: PROMPT }),
      ], image);
      const seen = await layout(page);
      assertFits(seen, what);
      if (cols) assert.equal(seen.cols, cols, what);
      assert.ok(seen.fontSize >= smallestFont, `${what}: font ${seen.fontSize}`);
      assert.ok(seen.scrollback > 0, `${what}: no scrollback`);
      // The empty status line takes no room, but stays where a screen
      // reader hears it; a short screen has no heading, but keeps the
      // screen reader checkbox.
      assert.equal(seen.status.bottom - seen.status.top, 0, what);
      assert.equal(await page.getByRole('status').count(), 1, what);
      assert.equal(await page.getByRole('heading', { name: 'The Undermoot' }).isVisible(),
        options.viewport.height >= 300, what);
      assert.ok(await page.getByLabel('Screen reader mode').isVisible(), what);
      await page.screenshot({ path: path.join(ARTEFACTS, `web-door-${what}.png`) });

      // The key bar on a touch screen only, each key named for a screen reader.
      const keyBar = page.getByRole('navigation', { name: 'Keys' });
      if (options.hasTouch) {
        assert.ok(await keyBar.isVisible(), what);
        const names = await keyBar.getByRole('button').evaluateAll((buttons) => buttons.map((b) => b.ariaLabel));
        assert.deepEqual(names, KEY_NAMES);
      } else {
        assert.equal(await keyBar.isVisible(), false, what);
      }

      // The visit ended: the key bar goes, the status line and its button
      // take rows, whole ones, from the terminal; with the next visit the
      // bar is back.
      await typeKeys(page, 'OUT{Enter}');
      await until(async () => (await statusText(page)) === 'The visit has ended. A new connection is a new visit.',
        'the end of the visit', { describe: () => statusText(page) });
      const ended = await layout(page);
      assert.equal(ended.keys, null, what);
      assertFits(ended, `${what}, the visit ended`);
      await page.screenshot({ path: path.join(ARTEFACTS, `web-door-${what}-ended.png`) });
      const again = page.getByRole('button', { name: 'Start a new visit' });
      if (options.hasTouch) await again.tap();
      else await again.click();
      await until(async () => (await readScreen(page)).lines.join(' ').includes('NO)?'), 'the next visit');
      await until(async () => (await statusText(page)) === '', 'the next visit opened');
      const next = await layout(page);
      assertFits(next, `${what}, the next visit`);
      assert.equal(next.keys !== null, Boolean(options.hasTouch), what);
      assert.deepEqual(await page.evaluate(() => window.doorTest.violations), []);
      assert.deepEqual(page.errors, []);

      // The size the program is started with is the page's, from the first
      // screen on, and stays so while nothing changes.
      const sttyWorld = makeWorld();
      const door2 = await doorFor(sttyWorld, ['--program', stty]);
      t.after(async () => {
        await door2.stop();
        sttyWorld.remove();
      });
      const sized = await openPage(context, door2.url);
      const sizeRow = async () => {
        const { cols: c, rows: r } = await layout(sized);
        return `${r} ${c}`;
      };
      await until(async () => (await readScreen(sized)).lines[0] === await sizeRow(), 'the first size',
        { describe: async () => `${JSON.stringify((await readScreen(sized)).lines[0])} for ${await sizeRow()}` });
      await sleep(600);
      assert.deepEqual((await readScreen(sized)).lines.filter(Boolean), [await sizeRow()]);
      assert.deepEqual(await sized.evaluate(() => window.doorTest.sizes), []);
      if (what !== 'phone') return;

      // Turning the phone: the page's terminal and the program's change.
      const upright = await layout(sized);
      await sized.setViewportSize({ width: 844, height: 390 });
      const turned = await until(async () => {
        const now = await layout(sized);
        return now.cols === 80 && now;
      }, 'the terminal turned');
      assertFits(turned, 'turned');
      assert.ok(turned.rows < upright.rows, JSON.stringify([upright.rows, turned.rows]));
      await until(async () => (await readScreen(sized)).lines.filter(Boolean).at(-1) === `${turned.rows} 80`,
        'the new size in the program', { describe: async () => (await readScreen(sized)).lines.join('\n') });
      // One size message, once the resize events have stopped.
      assert.deepEqual(await sized.evaluate(() => window.doorTest.sizes), [`size 80x${turned.rows}`]);
      await sized.screenshot({ path: path.join(ARTEFACTS, 'web-door-phone-turned.png') });
    });
  }
});

test('the screen reader toggle: remembered, and the program\'s lines reach the live region', async (t) => {
  const { image, door, context } = await setUp(t);
  const page = await openPage(context, door.url);
  const toggle = page.getByLabel('Screen reader mode');
  assert.ok(await toggle.isVisible());
  assert.equal(await toggle.isChecked(), false);
  assert.equal(await page.evaluate(() => window.undermootTerm.options.screenReaderMode), false);
  await toggle.check();
  assert.equal(await page.evaluate(() => window.undermootTerm.options.screenReaderMode), true);

  // A new page, a new visit: the setting is still on.
  await page.reload();
  await until(() => page.evaluate(() => window.undermootTerm.options.screenReaderMode), 'the mode on after a reload');
  assert.equal(await toggle.isChecked(), true);
  // Everything that goes into the live region, as a screen reader hears it.
  await page.evaluate(() => {
    window.announced = [];
    const region = document.querySelector('.xterm-accessibility .live-region');
    new MutationObserver(() => window.announced.push(region.textContent))
      .observe(region, { childList: true, characterData: true, subtree: true });
  });
  const screens = await compareWithPty([page], [
    { who: 0, expect: WELCOME },
    { who: 0, send: 'NO{Enter}', expect: PROMPT },
  ], image);
  // The same 80-column screen is shown, and the view's lines are announced.
  assert.equal((await readScreen(page)).lines.length, screens[1].lines.length);
  const announced = await until(async () => {
    const text = (await page.evaluate(() => window.announced)).join('\n');
    return text.includes('MIND THE GAP') && text;
  }, 'the view announced', { describe: () => page.evaluate(() => JSON.stringify(window.announced)) });
  for (const line of ['YOU ARE NOW IN ...', "'THE ENTRANCE HALL'", 'WHICH WAS CREATED BY GUS']) {
    assert.ok(announced.includes(line), `${line} in ${JSON.stringify(announced)}`);
  }
  // The accessibility tree holds the screen's text, row by row.
  const tree = await page.locator('.xterm-accessibility-tree').ariaSnapshot();
  for (const line of screens[1].lines.filter(Boolean)) assert.ok(tree.includes(line), `${line} in\n${tree}`);

  await toggle.uncheck();
  await page.reload();
  await until(async () => (await readScreen(page)).lines[2] === WELCOME.trimEnd(), 'the welcome');
  assert.equal(await page.evaluate(() => window.undermootTerm.options.screenReaderMode), false);
  assert.deepEqual(await page.evaluate(() => window.doorTest.violations), []);
});

test('a paste longer than a message goes in pieces, and the visit goes on', async (t) => {
  const { door, context } = await setUp(t);
  const page = await openPage(context, door.url);
  await until(async () => (await readScreen(page)).lines[2] === WELCOME.trimEnd(), 'the welcome');
  const pasted = 'X'.repeat(200 * 1024);
  await page.evaluate((text) => window.undermootTerm.paste(text), pasted);
  // The program keeps 255 characters of it and rings the bell for the rest;
  // Esc clears the answer.
  await until(async () => (await readScreen(page)).lines.join('').split('X').length - 1 === 255,
    'the pasted answer', { timeout: 20000 });
  const sent = await page.evaluate(() => window.doorTest.sent);
  assert.ok(sent.length >= 4 && Math.max(...sent) <= 64 * 1024, JSON.stringify(sent));
  assert.equal(sent.reduce((a, b) => a + b, 0), pasted.length);
  await typeKeys(page, '{Esc}');
  await until(async () => (await readScreen(page)).lines[2] === WELCOME.trimEnd(), 'the answer erased');
  await typeKeys(page, 'NO{Enter}');
  await until(async () => (await readScreen(page)).lines.includes('MIND THE GAP'), 'the view');
  assert.deepEqual(await page.evaluate(() => window.doorTest.closes), []);
});

test('a visit turned away: the page shows the reason, and its button starts a new visit', async (t) => {
  // (the cap at 1, what the page says, what the log says)
  const caps = [
    ['--max-connections', 'The door is full: 1 visit at once. Try again in a while.', /refused: full: 1 visit\n/],
    ['--max-per-address', '1 visit from your address is open already.', /refused: 1 visit from this address\n/],
  ];
  for (const [cap, text, reason] of caps) {
    await t.test(cap, async (t) => {
      const { door, context } = await setUp(t, {}, [cap, '1']);
      const welcome = async (page) => (await readScreen(page)).lines[2] === WELCOME.trimEnd();
      const first = await openPage(context, door.url);
      await until(() => welcome(first), 'the first visit');
      const second = await openPage(context, door.url);
      await until(async () => (await statusText(second)) === `${text} A new connection is a new visit.`,
        'the refusal shown', { describe: () => statusText(second) });
      await logged(door, reason);
      const again = second.getByRole('button', { name: 'Start a new visit' });
      assert.ok(await again.isVisible());
      assert.ok(await again.evaluate((button) => document.activeElement === button));
      await first.close();
      await logged(door, /ended: the page closed the connection/);
      await again.click();
      await until(() => welcome(second), 'the second visit');
      assert.equal(await again.isVisible(), false);
      assert.equal(await second.evaluate(() => window.doorTest.sockets), 2);
    });
  }
});
