// The page of The Undermoot's web door: a terminal of 80 x 24, the size of
// the program's pseudo-terminal on the door, joined to it by a websocket
// (door.js says what travels over it).
import { Terminal } from './xterm/xterm.mjs';
import { Unicode11Addon } from './xterm/addon-unicode11.mjs';

// The door takes messages of up to 64 KiB; a longer paste goes in pieces.
const MAX_MESSAGE = 64 * 1024;
// What the terminal has processed is counted back to the door in steps of
// this much, and whenever it has caught up, so the door can hold the program
// back while the page is behind.
const ACK_STEP = 32 * 1024;
const LARGEST_FONT = 20;
const SCREEN_READER_SETTING = 'undermoot.screenReader';

const container = document.getElementById('terminal');
const statusLine = document.getElementById('status');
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
  cols: 80,
  rows: 24,
  fontFamily: 'monospace',
  fontSize: 16,
  allowProposedApi: true, // the unicode widths
  screenReaderMode: setting(SCREEN_READER_SETTING) === 'on',
});
term.loadAddon(new Unicode11Addon());
term.unicode.activeVersion = '11';
term.open(container);
// The tests read the screen through this, as a person's eyes would.
window.undermootTerm = term;

// A phone's keyboard must not change what is typed.
term.textarea.setAttribute('autocapitalize', 'off');
term.textarea.setAttribute('autocorrect', 'off');
term.textarea.setAttribute('autocomplete', 'off');
term.textarea.spellcheck = false;

// The program's lines are up to 80 columns wide and the pty is not resized,
// so the font shrinks (or grows) until 80 columns fill the width. Cell sizes
// are whole pixels, so one step may not land exactly.
function fitWidth() {
  const screen = term.element.querySelector('.xterm-screen');
  for (let step = 0; step < 4; step++) {
    const room = container.clientWidth;
    const width = screen.getBoundingClientRect().width;
    let size = Math.min(LARGEST_FONT, Math.floor((term.options.fontSize * room) / width * 4) / 4);
    if (width > room && size === term.options.fontSize) size -= 0.25;
    if (size === term.options.fontSize) return;
    term.options.fontSize = size;
  }
}
fitWidth();
document.fonts.ready.then(fitWidth);
window.addEventListener('resize', fitWidth);
container.addEventListener('click', () => term.focus());

readerBox.checked = term.options.screenReaderMode;
readerBox.addEventListener('change', () => {
  term.options.screenReaderMode = readerBox.checked;
  remember(SCREEN_READER_SETTING, readerBox.checked ? 'on' : 'off');
  term.focus();
});

const encoder = new TextEncoder();
let socket = null;
let ended = false;

// One connection is one run of the program: a new connection starts a new
// visit from the welcome, so the page never opens one by itself.
function startVisit() {
  ended = false;
  term.reset();
  statusLine.textContent = 'Opening a visit\u2026';
  const url = new URL('ws', location.href);
  url.protocol = location.protocol === 'https:' ? 'wss:' : 'ws:';
  const ws = new WebSocket(url);
  ws.binaryType = 'arraybuffer';
  socket = ws;
  let processed = 0;
  let writing = 0;
  let opened = false;
  ws.onopen = () => {
    opened = true;
    statusLine.textContent = '';
  };
  ws.onmessage = (event) => {
    if (typeof event.data === 'string') return;
    const bytes = new Uint8Array(event.data);
    writing++;
    term.write(bytes, () => {
      writing--;
      processed += bytes.length;
      if (processed >= ACK_STEP || writing === 0) {
        ws.send(String(processed));
        processed = 0;
      }
    });
  };
  ws.onclose = (event) => {
    ended = true;
    socket = null;
    let what = 'The connection to the world was lost.';
    if (!opened) what = 'The door could not be reached, or it turned the visit away (it may be full).';
    else if (event.code === 1000 && event.reason) what = `The visit was ended: ${event.reason}.`;
    else if (event.code === 1000) what = 'The visit has ended.';
    statusLine.textContent = `${what} A new connection is a new visit: press a key to start one.`;
  };
}

term.onData((text) => {
  if (ended) {
    startVisit();
    return;
  }
  if (!socket || socket.readyState !== WebSocket.OPEN) return;
  const bytes = encoder.encode(text);
  for (let at = 0; at < bytes.length; at += MAX_MESSAGE) socket.send(bytes.subarray(at, at + MAX_MESSAGE));
});

startVisit();
term.focus();
