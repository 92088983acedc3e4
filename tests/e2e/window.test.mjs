// The desktop window under Xvfb: it opens, shows the interface from the loopback host, and its
// close button (the WM_DELETE_WINDOW request a window manager's button sends) runs the close
// sequence. A screenshot of the window is saved in tests/e2e/artifacts/.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, statSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { test } from 'node:test';

import { TITLE, artifactsDir, programPath, readLog, repoRoot, startProgram, waitFor } from './support.mjs';

const probePath = resolve(repoRoot, process.env.BUILD_DIR ?? 'build', 'native/platform/tamrix_x11_probe');

function which(program) {
  return spawnSync('sh', ['-c', `command -v ${program}`]).status === 0;
}

// Xvfb picks a free display itself and says which on the descriptor we hand it.
async function startXvfb() {
  const server = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1366x768x24', '-nolisten', 'tcp'], {
    stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
  });
  const display = await new Promise((resolveDisplay, reject) => {
    let text = '';
    server.stdio[3].on('data', (chunk) => {
      text += chunk;
      if (text.includes('\n')) resolveDisplay(`:${text.trim()}`);
    });
    server.on('exit', (code) => reject(new Error(`Xvfb ended with ${code}`)));
  });
  return { display, stop: () => server.kill('SIGTERM') };
}

function probe(display, ...args) {
  return spawnSync(probePath, args, { env: { ...process.env, DISPLAY: display }, encoding: 'utf8' });
}

// Texts WebKitGTK writes when this machine cannot run its page processes.
const WEBKIT_CANNOT_RUN = /bwrap|bubblewrap|dbus-proxy|WebKitWebProcess|Failed to create GBM|EGL_NOT_INITIALIZED/i;

test('the desktop window shows the interface and its close button runs the close sequence', async (t) => {
  if (!which('Xvfb')) return t.skip('Xvfb is not installed (scripts/bootstrap installs it)');
  if (!existsSync(probePath)) return t.skip(`the window probe is not built (${probePath})`);

  const xvfb = await startXvfb();
  const program = await startProgram({ args: [], env: { DISPLAY: xvfb.display, WAYLAND_DISPLAY: '' } });
  t.after(() => {
    program.cleanup();
    xvfb.stop();
  });

  const loaded = await waitFor(
    () => {
      const log = readLog(program.appData);
      if (log.includes('[Window] Interface loaded')) return 'loaded';
      if (log.includes('[Window] Interface failed to load')) return log;
      if (program.child.exitCode !== null) return `ended: ${program.output().stderr}`;
      return '';
    },
    { timeout: 30000, what: 'the window to load the interface' },
  ).catch((error) => `${error.message}: ${program.output().stderr}`);
  if (loaded !== 'loaded') {
    if (WEBKIT_CANNOT_RUN.test(loaded)) return t.skip(`WebKitGTK cannot run here: ${loaded.slice(0, 300)}`);
    assert.fail(`the window did not show the interface: ${loaded}`);
  }
  assert.equal(probe(xvfb.display, 'find', TITLE).status, 0, 'a mapped window titled "Tamrix POS Billing"');

  // A second start raises this window and ends.
  const second = spawnSync(programPath(), [], {
    env: { ...process.env, APPDATA: program.appData, DISPLAY: xvfb.display, TAMRIX_UI_PORT: '0' },
    timeout: 15000,
  });
  assert.equal(second.status, 0);
  await waitFor(() => readLog(program.appData).includes('[Shell] Another start asked to bring the window to the front'));

  // Let the page paint, then keep a picture of it.
  await new Promise((r) => setTimeout(r, 1000));
  mkdirSync(artifactsDir, { recursive: true });
  const shot = join(artifactsDir, 'desktop-window.png');
  const taken = probe(xvfb.display, 'screenshot', TITLE, shot);
  assert.equal(taken.status, 0, taken.stderr);
  assert.ok(statSync(shot).size > 1000);

  assert.equal(probe(xvfb.display, 'close', TITLE).status, 0);
  const { code, signal } = await program.exited;
  assert.deepEqual({ code, signal }, { code: 0, signal: null });

  // The close handler stored the window's state, and the close recorded a clean exit.
  const folder = join(program.appData, 'tamrix-desktop-app');
  const store = JSON.parse(readFileSync(join(folder, 'tamrix_store.json'), 'utf8'));
  assert.deepEqual(Object.keys(store.windowState).sort(), ['height', 'isMaximized', 'width']);
  const watchdog = JSON.parse(readFileSync(join(folder, 'hardened_boot_watchdog.json'), 'utf8'));
  assert.equal(watchdog.cleanExit, true);
});
