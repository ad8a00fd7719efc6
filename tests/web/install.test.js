'use strict';
// The door as the README installs it: `cmake --install` into a temporary
// root, `npm ci --omit=dev` in the door's folder there, and the unit's own
// command line run as an unprivileged user on a world folder shared by a
// group, as the recipes set it up.

const assert = require('node:assert/strict');
const { spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { test } = require('node:test');
const { SOURCE, requireWeb, until } = require('./support');

const WebSocket = requireWeb('ws');
const BUILD = process.env.UNDERMOOT_BUILD_DIR;
const CMAKE = process.env.UNDERMOOT_CMAKE || 'cmake';
const UNIT = 'undermoot-web.service';

function unitSettings(name) {
  const settings = {};
  for (const line of fs.readFileSync(path.join(SOURCE, 'hosting', name), 'utf8').split('\n')) {
    const setting = /^(\w+)=(.*)$/.exec(line.trim());
    if (setting) settings[setting[1]] = setting[2];
  }
  return settings;
}

function run(command, args, options = {}) {
  const result = spawnSync(command, args, { encoding: 'utf8', timeout: 300000, ...options });
  assert.equal(result.status, 0, `${command} ${args.join(' ')}:\n${result.stdout}\n${result.stderr}`);
  return result;
}

test('the unit runs the installed door as the undermoot user, hardened as the telnet unit is', () => {
  const web = unitSettings(UNIT);
  const telnet = unitSettings('undermoot-telnet@.service');
  assert.match(web.ExecStart, /^\/usr\/bin\/node \/usr\/lib\/undermoot\/web\/door\.js /);
  assert.equal(web.User, 'undermoot');
  assert.equal(web.Group, 'undermoot');
  for (const setting of ['UMask', 'NoNewPrivileges', 'ProtectSystem', 'ReadWritePaths', 'ProtectHome', 'PrivateTmp']) {
    assert.equal(web[setting], telnet[setting], setting);
  }
  // Nobody else's page may connect, and the door listens on loopback only.
  assert.match(web.ExecStart, / --listen 127\.0\.0\.1:\d+ /);
  // The door's caps need room in its descriptors: no limit below systemd's
  // default (524288 hard, which node takes as its own) is set.
  assert.ok(web.LimitNOFILE === undefined || Number(web.LimitNOFILE.split(':').pop()) >= 524288, web.LimitNOFILE);
});

test('installed, its modules put in place by npm ci --omit=dev, the door serves a visit', async (t) => {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'undermoot-install-'));
  fs.chmodSync(root, 0o755);
  t.after(() => fs.rmSync(root, { recursive: true, force: true }));
  run(CMAKE, ['--install', BUILD, '--prefix', path.join(root, 'usr')]);

  const installed = path.join(root, 'usr', 'lib', 'undermoot', 'web');
  assert.deepEqual(fs.readdirSync(installed).sort(),
    ['.npmrc', 'door.js', 'index.html', 'package-lock.json', 'package.json', 'page.css', 'page.js']);
  // The unit names the door and the program of this install.
  const unit = fs.readFileSync(path.join(root, 'usr', 'lib', 'systemd', 'system', UNIT), 'utf8');
  assert.equal(unit, fs.readFileSync(path.join(SOURCE, 'hosting', UNIT), 'utf8')
    .replaceAll('/usr/lib/undermoot/', `${root}/usr/lib/undermoot/`)
    .replaceAll('/usr/games/undermoot', `${root}/usr/games/undermoot`));

  run('npm', ['ci', '--omit=dev'], { cwd: installed });
  const modules = fs.readdirSync(path.join(installed, 'node_modules'));
  assert.ok(modules.includes('ws') && modules.includes('node-pty') && modules.includes('@xterm'), modules.join(' '));
  assert.ok(!modules.includes('playwright-core'), 'a test tool was installed');
  assert.ok(fs.existsSync(path.join(installed, 'node_modules', 'node-pty', 'build', 'Release', 'pty.node')));

  // The world folder, which the installed program's user can reach.
  const user = process.getuid() === 0 ? ['nobody', 'nogroup'] : null;
  const world = path.join(root, 'world');
  fs.mkdirSync(world);
  if (user) run('chown', [user.join(':'), world]);
  fs.chmodSync(world, 0o2770);

  // The installed unit's command, on this world and any free port.
  const execStart = /^ExecStart=(.*)$/m.exec(unit)[1];
  const argv = execStart.split(' ').map((arg) => arg
    .replace('/var/games/undermoot', world)
    .replace(/^127\.0\.0\.1:\d+$/, '127.0.0.1:0'));
  if (!fs.existsSync(argv[0])) argv[0] = process.execPath;
  const asUser = user ? ['setpriv', `--reuid=${user[0]}`, `--regid=${user[1]}`, '--clear-groups'] : [];
  const [command, ...args] = [...asUser, ...argv];
  const door = spawn(command, args, { env: { PATH: process.env.PATH }, stdio: ['ignore', 'pipe', 'pipe'] });
  let log = '';
  door.stderr.on('data', (data) => {
    log += data;
  });
  t.after(() => door.kill('SIGKILL'));
  const url = await new Promise((resolve, reject) => {
    let out = '';
    door.stdout.on('data', (data) => {
      out += data;
      const listening = /^listening on (http:\/\/\S+)\n/.exec(out);
      if (listening) resolve(listening[1]);
    });
    door.on('exit', () => reject(new Error(`the door ended:\n${log}`)));
  });

  const page = await fetch(url);
  assert.equal(page.status, 200);
  assert.match(await page.text(), /<title>The Undermoot<\/title>/);
  const ws = new WebSocket(`${url.replace('http:', 'ws:')}/ws`, { origin: url });
  let received = '';
  ws.on('message', (data) => {
    received += data.toString('latin1');
  });
  const closed = new Promise((resolve) => ws.on('close', (code) => resolve(code)));
  await until(() => received.includes('(YES OR NO)? '), 'the welcome', { describe: () => received + log });
  ws.send(Buffer.from('NO\r'));
  await until(() => received.includes('WHAT WOULD YOU LIKE TO DO NEXT? '), 'the view');
  ws.send(Buffer.from('OUT\r'));
  assert.equal(await closed, 1000);
  assert.ok(received.endsWith('BRING YOUR FRIENDS BACK NEXT TIME AND SHOW THEM AROUND!\r\n\r\n'), received);
  const data = fs.statSync(path.join(world, 'UMOOTX'));
  assert.equal(data.mode & 0o777, 0o660);
  if (user) {
    assert.equal(data.uid, Number(run('id', ['-u', 'nobody']).stdout));
    assert.equal(data.gid, Number(run('getent', ['group', 'nogroup']).stdout.split(':')[2]));
  }
  await until(() => /visit of \d+ s ended: the program ended; program exit status 0\n/.test(log), 'the log line',
    { describe: () => log });
});
