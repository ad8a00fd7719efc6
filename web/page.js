// The page of The Undermoot's web door: a terminal the size of the screen,
// the size of the program's pseudo-terminal on the door, joined to it by a
// websocket (door.js says what travels over it).
import { Terminal } from './xterm/xterm.mjs';
import { Unicode11Addon } from './xterm/addon-unicode11.mjs';

// The door takes messages of up to 64 KiB; a longer paste goes in pieces.
const MAX_MESSAGE = 64 * 1024;
// What the terminal has processed is counted back to the door in steps of
// this much, and whenever it has caught up, so the door can hold the program
// back while the page is behind.
const ACK_STEP = 32 * 1024;
// The columns are as many as fit at the base font, within these bounds
// (the program's lines are laid out for 80); then the font grows as far as
// they still fit.
const BASE_FONT = 14;
const LARGEST_FONT = 20;
const SMALLEST_FONT = 6;
const FONT_STEP = 0.25;
const MIN_COLS = 40;
const MAX_COLS = 80;
// At least this many rows, whole: where they do not fit at the font the
// width gives, the font shrinks until they do.
const MIN_ROWS = 5;
// Below this height (a phone on its side with its keyboard up) the heading
// gives its row to the terminal.
const SHORT_SCREEN = 300;
// Turning a phone and its keyboard's animation fire many resize events: the
// size is taken once they have stopped.
const RESIZE_SETTLE_MS = 200;
const SCREEN_READER_SETTING = 'undermoot.screenReader';
// A keyboard's bytes for the keys a touch screen's keyboard lacks.
const KEY_BYTES = {
  escape: '\x1b',
  left: '\x1b[D',
  right: '\x1b[C',
  home: '\x1b[H',
  end: '\x1b[F',
  insert: '\x1b[2~',
  break: '\x03',
};
const MODIFIERS = new Set(['Shift', 'Control', 'Alt', 'Meta', 'AltGraph', 'CapsLock']);

const header = document.querySelector('header');
const container = document.getElementById('terminal');
const keyBar = document.getElementById('keys');
const statusBar = document.getElementById('status-bar');
const statusLine = document.getElementById('status');
const again = document.getElementById('again');
const readerBox = document.getElementById('screen-reader');

function setting(name) {
  try {
    return localStorage.getItem(name);
  } catch {
    return null; // storage turned off in this browser
  }
}

function remember(name, value) {
  try {
    localStorage.setItem(name, value);
  } catch {
    // storage turned off: the choice lasts as long as the page
  }
}

const term = new Terminal({
  cols: MAX_COLS,
  rows: 24,
  fontFamily: 'monospace',
  fontSize: BASE_FONT,
  allowProposedApi: true, // the unicode widths
  screenReaderMode: setting(SCREEN_READER_SETTING) === 'on',
});
term.loadAddon(new Unicode11Addon());
term.unicode.activeVersion = '11';
term.open(container);
// The tests read the screen through this, as a person's eyes would.
window.undermootTerm = term;

// The program's words are capitals: a phone's keyboard starts in capitals
// (the visitor may switch it back), and corrects nothing. What it types is
// sent as it comes.
term.textarea.setAttribute('autocapitalize', 'characters');
term.textarea.setAttribute('autocorrect', 'off');
term.textarea.setAttribute('autocomplete', 'off');
term.textarea.spellcheck = false;

const touch = matchMedia('(pointer: coarse)');
const scrollable = term.element.querySelector('.xterm-scrollable-element');

function screenBox() {
  return term.element.querySelector('.xterm-screen').getBoundingClientRect();
}

function setFont(size) {
  term.options.fontSize = size;
  statusBar.style.fontSize = `${size}px`;
}

const encoder = new TextEncoder();
let socket = null;
let ended = false;
let sentSize = '';

// Columns, font and rows for the room there is; cell sizes are whole device
// pixels, so the font is checked against the width it gives. The status
// line and the key bar change with the visit, so this runs again whenever
// they do.
function fit() {
  const height = window.visualViewport ? window.visualViewport.height : window.innerHeight;
  document.body.classList.toggle('short', height < SHORT_SCREEN);
  // Once a visit has ended, its keys would only focus the terminal.
  keyBar.hidden = !touch.matches || ended;
  // The strip page.css keeps beside the text for xterm.js's scrollbar.
  const room = container.clientWidth - parseFloat(getComputedStyle(scrollable).paddingRight);
  setFont(BASE_FONT);
  const cols = Math.max(MIN_COLS, Math.min(MAX_COLS, Math.floor(room / (screenBox().width / term.cols))));
  if (cols !== term.cols) term.resize(cols, term.rows);
  let font = Math.min(LARGEST_FONT, Math.floor((BASE_FONT * room) / screenBox().width / FONT_STEP) * FONT_STEP);
  setFont(font);
  while (font > FONT_STEP && screenBox().width > room) setFont((font -= FONT_STEP));
  // The status line's font is the terminal's, so what the rest of the page
  // takes is measured at each font tried, to the fraction of a pixel.
  const taken = () => [header, keyBar, statusBar].reduce((sum, part) => sum + part.getBoundingClientRect().height, 0);
  const rowsThatFit = () => Math.floor((height - taken()) / (screenBox().height / term.rows));
  while (font > SMALLEST_FONT && rowsThatFit() < MIN_ROWS) setFont((font -= FONT_STEP));
  const rows = Math.max(MIN_ROWS, rowsThatFit());
  if (rows !== term.rows) term.resize(cols, rows);
}

// The status line is the page's live region: a screen reader says what it
// shows. The terminal takes the room it leaves.
function showStatus(text) {
  statusLine.textContent = text;
  fit();
  sendSize();
}

const sizeText = () => `${term.cols}x${term.rows}`;

function sendSize() {
  if (!socket || socket.readyState !== WebSocket.OPEN || sizeText() === sentSize) return;
  sentSize = sizeText();
  socket.send(`size ${sentSize}`);
}

let settling = null;
function resized() {
  clearTimeout(settling);
  settling = setTimeout(() => {
    // A pinch zoom changes what is seen, not the room there is.
    if (window.visualViewport && window.visualViewport.scale !== 1) return;
    fit();
    sendSize();
  }, RESIZE_SETTLE_MS);
}

window.addEventListener('resize', resized);
window.visualViewport?.addEventListener('resize', resized);
touch.addEventListener('change', resized);
document.fonts.ready.then(resized);
container.addEventListener('click', () => term.focus());

readerBox.checked = term.options.screenReaderMode;
readerBox.addEventListener('change', () => {
  term.options.screenReaderMode = readerBox.checked;
  remember(SCREEN_READER_SETTING, readerBox.checked ? 'on' : 'off');
  term.focus();
});

function send(text) {
  if (!socket || socket.readyState !== WebSocket.OPEN) return;
  const bytes = encoder.encode(text);
  for (let at = 0; at < bytes.length; at += MAX_MESSAGE) socket.send(bytes.subarray(at, at + MAX_MESSAGE));
}

// One connection is one run of the program: a new connection starts a new
// visit from the welcome, so the page never opens one by itself.
function startVisit() {
  ended = false;
  again.hidden = true;
  term.reset();
  term.focus();
  // The program starts at the size the terminal has once the visit has
  // opened and the status line says nothing again.
  showStatus('');
  sentSize = sizeText();
  showStatus('Opening a visit\u2026');
  const url = new URL('ws', location.href);
  url.protocol = location.protocol === 'https:' ? 'wss:' : 'ws:';
  url.searchParams.set('size', sentSize);
  const ws = new WebSocket(url);
  ws.binaryType = 'arraybuffer';
  socket = ws;
  let processed = 0;
  let writing = 0;
  let opened = false;
  ws.onopen = () => {
    opened = true;
    showStatus('');
  };
  ws.onmessage = (event) => {
    if (typeof event.data === 'string') return;
    const bytes = new Uint8Array(event.data);
    writing++;
    term.write(bytes, () => {
      writing--;
      processed += bytes.length;
      if ((processed >= ACK_STEP || writing === 0) && ws.readyState === WebSocket.OPEN) {
        ws.send(String(processed));
        processed = 0;
      }
    });
  };
  ws.onclose = (event) => {
    ended = true;
    socket = null;
    let what = 'The connection to the world was lost.';
    // A visit turned away, or one that could not start, says why.
    if ((event.code === 1013 || event.code === 1011) && event.reason) what = event.reason;
    else if (!opened) what = 'The door could not be reached, or it turned the visit away.';
    else if (event.code === 1000 && event.reason) what = `The visit was ended: ${event.reason}.`;
    else if (event.code === 1000) what = 'The visit has ended.';
    again.hidden = false;
    showStatus(`${what} A new connection is a new visit.`);
    again.focus();
  };
}

term.onData((text) => {
  if (!ended) send(text);
});

// Once a visit has ended, the button or any key starts the next.
again.addEventListener('click', () => {
  if (ended) startVisit();
});
document.addEventListener('keydown', (event) => {
  if (!ended || MODIFIERS.has(event.key)) return;
  event.preventDefault();
  startVisit();
}, true);

// The key bar's buttons never take the focus from the terminal, so that a
// phone's keyboard stays open.
keyBar.addEventListener('pointerdown', (event) => event.preventDefault());
keyBar.addEventListener('mousedown', (event) => event.preventDefault());
for (const button of keyBar.querySelectorAll('button')) {
  button.addEventListener('click', () => {
    if (!ended) send(KEY_BYTES[button.dataset.key]);
    term.focus();
  });
}

startVisit();
