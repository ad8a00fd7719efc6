'use strict';
// A peer gone without a word (a phone out of reach) answers no ping: the
// door drops it at the next round, 30 s on, and ends its visit; a peer that
// answers stays.

const assert = require('node:assert/strict');
const { test } = require('node:test');
const { childrenOf, doorFor, makeWorld, requireWeb, until } = require('./support');

const WebSocket = requireWeb('ws');

function open(door, options) {
  const ws = new WebSocket(`ws://127.0.0.1:${door.port}/ws`, { origin: door.url, ...options });
  ws.closed = new Promise((resolve) => ws.on('close', (code) => resolve({ code, at: Date.now() })));
  return new Promise((resolve, reject) => {
    ws.on('open', () => resolve(ws));
    ws.on('error', reject);
  });
}

test('a peer that does not answer pings is dropped and its visit ended; one that answers stays', async (t) => {
  const world = makeWorld();
  const door = await doorFor(world);
  t.after(async () => {
    await door.stop();
    world.remove();
  });
  const opened = Date.now();
  const silent = await open(door, { autoPong: false });
  const answering = await open(door);
  let pings = 0;
  answering.on('ping', () => pings++);
  await until(() => /ended: no answer to a ping; program ended by signal 1\n/.test(door.log), 'the silent peer dropped',
    { timeout: 75000, describe: () => door.log });
  const { code, at } = await silent.closed;
  // Dropped, not closed: there is nobody to say goodbye to. Pings go out
  // every 30 s, so a peer has at least 30 s to answer one.
  assert.equal(code, 1006);
  assert.ok(at - opened >= 30000, `dropped after ${at - opened} ms`);
  await until(() => pings === 2, 'the second ping of the other peer');
  assert.equal(answering.readyState, WebSocket.OPEN);
  assert.equal(childrenOf(door.process.pid).length, 1);
  answering.close();
  await until(() => childrenOf(door.process.pid).length === 0, 'the end of the other visit');
});
