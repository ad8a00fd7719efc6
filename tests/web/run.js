'use strict';
// Runs one file of the web door's tests with node's test runner, or says
// why it cannot: exit status 77 is a skip for CTest.
//
//   node run.js [--browser] FILE
const { spawnSync } = require('node:child_process');
const path = require('node:path');
const { chromiumPath, modulesReady, onPath } = require('./support');

const args = process.argv.slice(2);
const browser = args[0] === '--browser';
const file = path.resolve(__dirname, args[browser ? 1 : 0]);

function skip(reason) {
  console.log(`skipped: ${reason}`);
  process.exit(77);
}

if (!modulesReady()) {
  if (!onPath('npm')) skip("npm is not installed, so the door's node modules are not either");
  console.log("the door's node modules are missing or out of date: the web_modules test installs them");
  process.exit(1);
}
if (browser && !chromiumPath()) skip('chromium is not installed (or set UNDERMOOT_CHROMIUM to a browser)');
const result = spawnSync(process.execPath, ['--test', '--test-reporter=spec', file], { stdio: 'inherit' });
process.exit(result.status ?? 1);
