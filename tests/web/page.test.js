'use strict';
// The page as visitors meet it: on a desktop and on a phone, with a screen
// reader, and pasting more than one message holds; all under the page's
// Content-Security-Policy.

const assert = require('node:assert/strict');
const path = require('node:path');
const { after, before, test } = require('node:test');
const {
  ARTEFACTS, HALL, compareWithPty, doorFor, launchBrowser, logged, makeWorld, openPage, readScreen, statusText,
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

// Where the page draws the terminal, and what it shows, from the DOM.
function layout(page) {
  return page.evaluate(() => {
    const term = window.undermootTerm;
    const screen = term.element.querySelector('.xterm-screen').getBoundingClientRect();
    const rows = [...term.element.querySelectorAll('.xterm-rows > div')];
    return {
      cols: term.cols,
      rows: term.rows,
      unicode: term.unicode.activeVersion,
      fontSize: term.options.fontSize,
      screen: { left: screen.left, right: screen.right, top: screen.top, bottom: screen.bottom },
      viewport: { width: window.innerWidth, height: window.innerHeight },
      scrollWidth: document.documentElement.scrollWidth,
      drawn: rows.map((row) => row.textContent.replace(/\s+$/, '')),
    };
  });
}

test('a visible 80-column screen at desktop and at phone size, with no CSP violation', async (t) => {
  // (what, the browser's settings)
  const sizes = [
    ['desktop', { viewport: { width: 1280, height: 800 } }],
    ['phone', { viewport: { width: 360, height: 740 }, deviceScaleFactor: 3, isMobile: true, hasTouch: true }],
  ];
  // The prompt and 48 characters fill a row of 80 to the last column.
  const full = `${PROMPT}${'ABCDEFGHIJKL'.repeat(4)}`;
  for (const [what, options] of sizes) {
    await t.test(what, async (t) => {
      const { image, door, context } = await setUp(t, options);
      const page = await openPage(context, door.url);
      await compareWithPty([page], [
        { who: 0, expect: WELCOME },
        { who: 0, send: 'NO{Enter}', expect: PROMPT },
        { who: 0, send: full.slice(PROMPT.length), row: full, column: 79 },
      ], image);

      const seen = await until(async () => {
        const now = await layout(page);
        return now.drawn.includes(full) && now;
      }, 'the full row drawn');
      assert.equal(seen.cols, 80);
      assert.equal(seen.rows, 24);
      assert.equal(seen.unicode, '11');
      // All 80 columns and 24 rows inside the window, with no sideways
      // scrolling, in a font that is still a font.
      assert.ok(seen.screen.left >= 0 && seen.screen.right <= seen.viewport.width, JSON.stringify(seen));
      assert.ok(seen.screen.bottom <= seen.viewport.height, JSON.stringify(seen));
      assert.ok(seen.scrollWidth <= seen.viewport.width, JSON.stringify(seen));
      assert.ok(seen.screen.right - seen.screen.left > 0.9 * Math.min(seen.viewport.width, 80 * 12),
        JSON.stringify(seen));
      assert.ok(seen.fontSize >= 6, JSON.stringify(seen));

      if (options.hasTouch) {
        // A tap on the terminal brings up the keyboard: the terminal's own
        // input field takes the focus, and the keyboard leaves words alone.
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
        assert.deepEqual(field, { focused: true, autocapitalize: 'off', autocorrect: 'off', autocomplete: 'off',
          spellcheck: false });
        await page.screenshot({ path: path.join(ARTEFACTS, 'web-door-phone.png') });
      }
      assert.deepEqual(await page.evaluate(() => window.doorTest.violations), []);
      assert.deepEqual(page.errors, []);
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
  assert.equal((await readScreen(page)).lines.length, 24);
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

test('a visit turned away: the page says so, and a key tries again', async (t) => {
  const { door, context } = await setUp(t, {}, ['--max-connections', '1']);
  const welcome = async (page) => (await readScreen(page)).lines[2] === WELCOME.trimEnd();
  const first = await openPage(context, door.url);
  await until(() => welcome(first), 'the first visit');
  const second = await openPage(context, door.url);
  await until(async () => (await statusText(second)) === 'The door could not be reached, or it turned the visit ' +
    'away (it may be full). A new connection is a new visit: press a key to start one.', 'the refusal shown',
  { describe: () => statusText(second) });
  await logged(door, /refused: full: 1 visits\n/);
  await first.close();
  await logged(door, /ended: the page closed the connection/);
  await typeKeys(second, 'x');
  await until(() => welcome(second), 'the second visit');
});
