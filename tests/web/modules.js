'use strict';
// Installs the web door's node modules with `npm ci` when they are missing,
// or were installed from another package-lock.json or for another node
// (node-pty is built for the node that runs it).
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const { STAMP, WEB, modulesReady, modulesStamp, onPath } = require('./support');

if (modulesReady()) {
  console.log("the door's node modules are up to date");
  process.exit(0);
}
const npm = onPath('npm');
if (!npm) {
  console.log("skipped: npm is not installed, so the door's node modules cannot be");
  process.exit(77);
}
const result = spawnSync(npm, ['ci'], { cwd: WEB, stdio: 'inherit' });
if (result.status !== 0) process.exit(1);
fs.writeFileSync(STAMP, modulesStamp());
