// Shared helpers of the end-to-end specs: start the real program with a fresh data folder,
// drive Debian's Chromium through playwright-core, and clean up after both.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { once } from 'node:events';
import { existsSync, mkdtempSync, rmSync, readdirSync, readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { startCloudFake } from '../fakes/cloud/server.mjs';
import { unavailableCloudUrl } from '../fakes/cloud/unavailable.mjs';
import { startPrinterFake } from '../fakes/printer/server.mjs';

export const repoRoot = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
export const artifactsDir = join(repoRoot, 'tests/e2e/artifacts');

// playwright-core is an interface dependency; the specs borrow it from web/.
const requireFromWeb = createRequire(join(repoRoot, 'web/package.json'));
export const { chromium } = requireFromWeb('playwright-core');

export const TOKEN = 'e2e-launch-token-0123456789abcdef';
export const TITLE = 'Tamrix POS Billing';

export function programPath() {
  if (process.env.TAMRIX_BIN) return process.env.TAMRIX_BIN;
  const buildDir = process.env.BUILD_DIR ?? 'build';
  return resolve(repoRoot, buildDir, 'native/app/tamrix-pos');
}

export function freshDir(prefix) {
  return mkdtempSync(join(tmpdir(), `tamrix-e2e-${prefix}-`));
}

/** The program's log lines so far (all day files). */
export function readLog(appData) {
  const logs = join(appData, 'tamrix-desktop-app', 'logs');
  if (!existsSync(logs)) return '';
  return readdirSync(logs)
    .filter((name) => name.endsWith('.log'))
    .map((name) => readFileSync(join(logs, name), 'utf8'))
    .join('');
}

export async function waitFor(check, { timeout = 10000, interval = 50, what = 'condition' } = {}) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, interval));
  }
}

/**
 * Starts tamrix-pos with a fresh APPDATA (unless given), a free port and the fixed token.
 * Resolves once it has printed its launch line.
 */
/** Port 9 (discard) on loopback: nothing listens there, so a connection is refused at once. */
const CLOSED_PORT_URL = 'http://127.0.0.1:9';

export async function startProgram({ args = ['--headless'], env = {}, appData } = {}) {
  const dataParent = appData ?? freshDir('appdata');
  const cloudUrl = await unavailableCloudUrl();
  const child = spawn(programPath(), args, {
    env: {
      ...process.env,
      APPDATA: dataParent,
      TAMRIX_UI_PORT: '0',
      TAMRIX_LAUNCH_TOKEN: TOKEN,
      TAMRIX_LOCAL_SUBNET: '127.0.0',
      // Everything the specs aim the program at is on loopback.
      NO_PROXY: '127.0.0.1,localhost',
      no_proxy: '127.0.0.1,localhost',
      // A spec that names no cloud gets one on loopback that answers 503 to everything, so no
      // spec reaches the real services, and none goes offline by itself: a cloud that does not
      // answer at all counts as gone, and the owner's terminal would start the LAN hub. The bot
      // and the update feed are a closed loopback port.
      TAMRIX_API_URL: cloudUrl,
      TAMRIX_SYNC_URL: cloudUrl,
      BOT_SERVER_URL: CLOSED_PORT_URL,
      TAMRIX_UPDATE_FEED_URL: CLOSED_PORT_URL,
      ...env,
    },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let stdout = '';
  let stderr = '';
  child.stdout.setEncoding('utf8');
  child.stderr.setEncoding('utf8');
  child.stderr.on('data', (chunk) => (stderr += chunk));
  const exited = new Promise((resolveExit) => {
    child.on('exit', (code, signal) => resolveExit({ code, signal }));
  });

  let timer;
  const launchUrl = await new Promise((resolveUrl, reject) => {
    const onData = (chunk) => {
      stdout += chunk;
      const match = /^Tamrix POS Billing at (\S+)$/m.exec(stdout);
      if (match) {
        child.stdout.off('data', onData);
        resolveUrl(match[1]);
      }
    };
    child.stdout.on('data', onData);
    exited.then(({ code, signal }) =>
      reject(new Error(`tamrix-pos ended before it was ready (code ${code}, signal ${signal}): ${stderr}`)),
    );
    timer = setTimeout(() => reject(new Error(`tamrix-pos printed no launch line: ${stdout} ${stderr}`)), 30000);
  }).finally(() => clearTimeout(timer));
  child.stdout.on('data', (chunk) => (stdout += chunk));

  const origin = new URL(launchUrl).origin;
  return {
    child,
    launchUrl,
    origin,
    appData: dataParent,
    exited,
    output: () => ({ stdout, stderr }),
    /** SIGTERM and wait for the end. */
    async stop() {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
      return exited;
    },
    cleanup() {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
      if (!appData) rmSync(dataParent, { recursive: true, force: true });
    },
  };
}

// Port 8090 (the LAN hub) is machine-wide: a case whose program runs the hub, or that looks for
// one on the loopback subnet, holds this lock while it does, so specs running side by side (and
// side-by-side runs of the suite) never meet another's hub there. A test file that the runner
// started in a network namespace of its own (TAMRIX_E2E_OWN_NETWORK=1) has a port 8090 no other
// test file can reach, and takes no lock.
const HUB_PORT_LOCK = '/tmp/tamrix-8090.lock';
const hasFlock = spawnSync('sh', ['-c', 'command -v flock'], { stdio: 'ignore' }).status === 0;

/**
 * Waits for the port-8090 lock and holds it until the returned release is called (or this
 * process ends: the holder exits when its input closes). Without flock, or in a network namespace
 * of the test file's own, there is nothing to hold.
 */
export async function lockHubPort() {
  if (!hasFlock || process.env.TAMRIX_E2E_OWN_NETWORK === '1') return async () => {};
  const holder = spawn('flock', [HUB_PORT_LOCK, 'sh', '-c', 'echo held; read _'], { stdio: ['pipe', 'pipe', 'inherit'] });
  const exited = once(holder, 'exit');
  holder.stdout.setEncoding('utf8');
  let heard = '';
  await new Promise((resolveHeld, rejectHeld) => {
    holder.stdout.on('data', (chunk) => {
      heard += chunk;
      if (heard.includes('held')) resolveHeld();
    });
    holder.once('exit', (code) => rejectHeld(new Error(`the port-8090 lock holder ended with ${code} before taking the lock`)));
  });
  return async () => {
    holder.stdin.end();
    await exited;
  };
}

/**
 * Starts what a spec's case runs against and tears it all down when `t` ends (`t` is a test's
 * context, or anything with `after(fn)`; pass null to stop it yourself with `stack.stop()`):
 * - `printers`: that many printer stand-ins (`stack.printers`; the first is also `stack.printer`);
 * - `cloud`: true starts the cloud stand-in (`stack.cloud`) and aims the program's API and sync
 *   URLs at it; `beforeProgram(stack)` runs before the program starts (to seed the cloud);
 * - `env`, `args`, `appData`: as for `startProgram`;
 * - `browser`: false leaves the browser out; `browserArgs` adds flags to it; `motion` as for
 *   `launchBrowser`;
 * - `hubPort`: true holds the port-8090 lock (`lockHubPort`) from before the program starts until
 *   after it has stopped, for a case whose program runs the LAN hub or looks for one.
 * A start-up that fails part way stops what had started. Teardown ends the program (SIGTERM,
 * then its data folder goes), closes the browser and then the stand-ins (and the lock).
 */
export async function startStack(t, { printers = 0, cloud = false, env = {}, args, appData, browser = true, browserArgs = [], motion, beforeProgram, hubPort = false } = {}) {
  const teardown = [];
  const stack = {
    printers: [],
    printer: null,
    cloud: null,
    program: null,
    browser: null,
    async stop() {
      while (teardown.length > 0) await teardown.pop()();
    },
  };
  t?.after(() => stack.stop());
  try {
    // Taken first, so released last: after the program (and any hub it runs) has stopped.
    if (hubPort) teardown.push(await lockHubPort());
    stack.printers = await Promise.all(Array.from({ length: printers }, () => startPrinterFake()));
    for (const printer of stack.printers) teardown.push(() => printer.close());
    stack.printer = stack.printers[0] ?? null;
    if (cloud) {
      stack.cloud = await startCloudFake({ port: 0 });
      teardown.push(() => stack.cloud.close());
    }
    await beforeProgram?.(stack);
    const cloudEnv = stack.cloud ? { TAMRIX_API_URL: stack.cloud.url, TAMRIX_SYNC_URL: stack.cloud.url } : {};
    stack.program = await startProgram({ args, appData, env: { ...cloudEnv, ...env } });
    teardown.push(async () => {
      await stack.program.stop();
      stack.program.cleanup();
    });
    if (browser) {
      stack.browser = await launchBrowser({ extraArgs: browserArgs, motion });
      // The browser closes after the program has stopped: its page answers the close's flush
      // request at once, where without a page the program waits out its 3 s for that answer.
      teardown.splice(teardown.length - 1, 0, () => stack.browser.close());
    }
  } catch (error) {
    if (!t) await stack.stop();
    throw error;
  }
  return stack;
}

/** A script's call: the token in its header, no browser involved. */
export async function ipc(program, command, args = {}, headers = {}) {
  const response = await fetch(`${program.origin}/ipc/${command}`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', 'X-Tamrix-Token': TOKEN, ...headers },
    body: JSON.stringify(args),
  });
  return { status: response.status, body: await response.json() };
}

/** One SQL statement through the data bridge, as a script sends it; fails the test on a refusal. */
export async function sqlRows(program, sql, params = []) {
  const answer = await ipc(program, 'db_execute_raw', { sql, params });
  assert.equal(answer.status, 200, JSON.stringify(answer.body));
  return answer.body;
}

/**
 * Inserts rows for one restaurant through the data bridge: each row carries `restaurantId` and the
 * time of its insert (`updated_at`, and `created_at` unless `createdAt` is false) unless it names
 * its own; fails the test on a refusal.
 */
export function rowInserter(restaurantId, { createdAt = true } = {}) {
  return async (program, table, data) => {
    const now = Date.now();
    const stamped = { restaurant_id: restaurantId, ...(createdAt ? { created_at: now } : {}), updated_at: now, ...data };
    const answer = await ipc(program, 'db_insert', { table, data: stamped });
    assert.equal(answer.status, 200, JSON.stringify(answer.body));
  };
}

const CHROMIUM_ARGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  // The browser's own address-bar popup is a page of its own that new headless Chromium loads
  // and keeps busy in every browser started, though no test can show it.
  '--disable-features=WebUIOmniboxPopup,WebUIOmniboxAimPopup',
];

// In a spec file (a `node --test` process), one Chromium serves every case that needs no flags of
// its own: starting Chromium costs about four times the CPU of a new context in one already
// running, and each case still gets a context of its own (its own cookies, storage and pages),
// closed when the case ends. The browser closes after the file's last case. Scripts outside the
// test runner (the benchmarks) start a browser per call, as before.
let sharedChromium = null;
if (process.env.NODE_TEST_CONTEXT) {
  // Named at run time: the interface's Vitest suites import this file too, and their bundler
  // refuses node:test even where it is never loaded.
  const testRunner = 'node:test';
  const { after } = await import(/* @vite-ignore */ testRunner);
  after(async () => {
    const browser = await sharedChromium?.catch(() => null);
    await browser?.close();
  });
}

const startChromium = () => chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: CHROMIUM_ARGS });

/** The file's browser, started on first use and again if it has gone away. */
async function runningChromium() {
  const current = (sharedChromium ??= startChromium());
  const browser = await current.catch(() => null);
  if (browser?.isConnected()) return browser;
  if (sharedChromium === current) sharedChromium = startChromium();
  return sharedChromium;
}

/**
 * Debian's Chromium, headless, in a context of its own; `extraArgs` adds flags for one spec (and
 * then starts a browser of its own, with a fresh profile).
 * `motion`: 'reduce' (the default) has the browser ask pages for less motion, which the interface
 * honours by ending every animation and transition at once. A test then never waits on one, and
 * no endless animation (the unsynced-queue dot pulses as long as the cloud is out of reach) has
 * the browser composite a frame 60 times a second for the rest of the case: on a busy machine
 * that drawing took an eighth of the suite's CPU. 'full' keeps the motion a user sees by default,
 * for a spec that walks the main flow that way and for benchmarks.
 */
export async function launchBrowser({ extraArgs = [], motion = 'reduce' } = {}) {
  const reducedMotion = motion === 'full' ? 'no-preference' : 'reduce';
  let context;
  let close;
  if (process.env.NODE_TEST_CONTEXT && extraArgs.length === 0) {
    context = await (await runningChromium()).newContext({ reducedMotion });
    close = () => context.close();
  } else {
    const profile = freshDir('chromium');
    context = await chromium.launchPersistentContext(profile, {
      executablePath: '/usr/bin/chromium',
      headless: true,
      reducedMotion,
      args: [...CHROMIUM_ARGS, ...extraArgs],
    });
    close = async () => {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    };
  }
  // TAMRIX_E2E_TRANSPORT=post: the page's socket never opens, so every call takes the shell's
  // other road, POST /ipc (the specs then prove both transports).
  if (process.env.TAMRIX_E2E_TRANSPORT === 'post') {
    await context.addInitScript(() => {
      const Native = window.WebSocket;
      window.WebSocket = class extends Native {
        constructor(url, ...rest) {
          super(new URL(String(url), location.href).pathname === '/__shell/ws' ? 'ws://localhost:1/' : url, ...rest);
        }
      };
    });
  }
  return { context, close };
}

/**
 * Waits until no finite animation or transition runs in the page (endless ones, such as a spinner,
 * are left out), so a screenshot shows each toast, dialog and panel where its entry ends.
 */
export function animationsSettled(page) {
  return page.waitForFunction(() =>
    document.getAnimations().every((animation) => animation.playState !== 'running' || animation.effect?.getComputedTiming().iterations === Infinity),
  );
}

/**
 * Resolves once the core's events reach the page: a listen answers only when events can arrive,
 * so the subscriptions the page made before this one hear every event sent after it.
 */
export function eventsReachPage(page) {
  return page.evaluate(async () => {
    const shell = window.__TAMRIX_INTERNALS__;
    const eventId = await shell.invoke('plugin:event|listen', { event: 'e2e-probe', handler: shell.transformCallback(() => {}) });
    await shell.invoke('plugin:event|unlisten', { event: 'e2e-probe', eventId });
  });
}

/** The warning the close logs when it stopped waiting for the page's sync flush. */
export const UNANSWERED_FLUSH_LOG = /did not answer the sync queue flush within \d+ ms/;

/**
 * Dismisses every toast as a click on it does, until none is left, so a screenshot shows the
 * screen without waiting for each toast to run out its time.
 */
export function dismissToasts(page) {
  return waitFor(
    () =>
      page.evaluate(() => {
        const toasts = document.querySelectorAll('.tx-toast');
        for (const toast of toasts) toast.click();
        return toasts.length === 0;
      }),
    { what: 'the toasts dismissed' },
  );
}

/**
 * Records, from now on, every toast the page's toast store takes (title and message), so a case can
 * tell one was shown even after its 3 s on screen have run out: on a busy machine the check can come
 * later than that. `toastShown` waits for one whose text holds the given words.
 */
export function recordToasts(page) {
  return evaluateWithExports(page, (exports) => {
    const store = exports.find((value) => typeof value?.getState?.()?.addToast === 'function');
    if (!store) throw new Error('the page does not load the toast store');
    window.__toastsShown = [];
    store.subscribe((state, previous) => {
      for (const toast of state.toasts) if (!previous.toasts.includes(toast)) window.__toastsShown.push(`${toast.title ?? ''} ${toast.message}`);
    });
  });
}

export function toastShown(page, text) {
  return waitFor(() => page.evaluate((text) => (window.__toastsShown ?? []).some((shown) => shown.includes(text)), text), {
    what: `the toast "${text}"`,
  });
}

/** Opens the launch URL and waits for the interface's document. */
export async function openInterface(context, program) {
  const page = await context.newPage();
  reportCrash(page);
  await page.goto(program.launchUrl, { waitUntil: 'load' });
  await page.waitForFunction(() => typeof window.__TAMRIX_INTERNALS__?.invoke === 'function');
  return page;
}

// A renderer that dies (out of memory, say) only shows later as "Target page, context or browser
// has been closed" at the next call; say so when it happens.
function reportCrash(page) {
  page.on('crash', () => console.error(`the page's renderer crashed (${page.url()})`));
}

/**
 * Opens a page of the program's origin that runs the shell's script and no interface. A test that
 * drives bundled page modules (`bundlePageModules`) through their own data bridge uses it: beside
 * the interface, whose bridge shares the page's session with the bundle's, the interface's
 * background writes (sync, clean-up) would run inside the test's transactions, and a release of
 * theirs would commit what the test's write then rolls back.
 */
export async function openBarePage(context, program) {
  const page = await context.newPage();
  reportCrash(page);
  // The launch answer's cookie, taken without following it to the interface (the context's request
  // client shares the browser's cookies).
  const launched = await context.request.get(program.launchUrl, { maxRedirects: 0 });
  if (launched.status() !== 303) throw new Error(`the launch URL answered ${launched.status()}`);
  // A document the program itself serves (the browser lets only such a one reach the loopback
  // socket) that runs no script: the socket address's own answer to a plain GET. The shell's script
  // is then added to it.
  await page.goto(`${program.origin}/__shell/ws`, { waitUntil: 'load' });
  await page.addScriptTag({ url: '/__shell/internals.js' });
  await page.waitForFunction(() => typeof window.__TAMRIX_INTERNALS__?.invoke === 'function');
  if (await page.evaluate(() => window.electronAPI != null || document.querySelector('script[type="module"]') != null)) {
    throw new Error('the bare page runs the interface');
  }
  return page;
}

/**
 * Opens the interface in a browser shared by several programs of one spec file: a later program may
 * get the port, and so the origin, of an earlier one, so whatever the origin stored is cleared first.
 */
export async function openInterfaceAfresh(context, program) {
  const page = await context.newPage();
  reportCrash(page);
  const session = await context.newCDPSession(page);
  await session.send('Storage.clearDataForOrigin', { origin: program.origin, storageTypes: 'all' });
  await session.detach();
  await page.goto(program.launchUrl, { waitUntil: 'load' });
  await page.waitForFunction(() => typeof window.__TAMRIX_INTERNALS__?.invoke === 'function');
  return page;
}

/**
 * Bundles page modules that no screen loads yet with Vite into one script (an IIFE that puts its
 * exports on `window[globalName]`), to be run in the program's own page with `page.evaluate`, on
 * the page's bridge and deployment settings. `exports` maps each export name to a module path,
 * relative to web/ ("src/menu/menuService.ts") or a package ("react"); `exports` may also be a
 * single module path whose exports are taken whole. The script's styles come back as `css`.
 */
export async function bundlePageModules(globalName, exports) {
  const { build } = await import(pathToFileURL(join(repoRoot, 'web/node_modules/vite/dist/node/index.js')).href);
  const webRoot = join(repoRoot, 'web');
  const spec = (path) => (path.startsWith('src/') ? join(webRoot, path) : path);
  const entryId = '\0tamrix-page-bundle';
  const shellId = '\0tamrix-page-bundle-shell';
  // First of the bundle's modules to run: on a bare page (`openBarePage`) it installs the bridge
  // the interface's entry would have; beside the interface it leaves the interface's in place.
  const shellSource = `import { installElectronApiShim } from ${JSON.stringify(spec('src/shell/bridge/nativeBridge.ts'))};\ninstallElectronApiShim();`;
  const source =
    `import ${JSON.stringify(shellId)};\n` +
    (typeof exports === 'string'
      ? `export * from ${JSON.stringify(spec(exports))};`
      : Object.entries(exports)
          .map(([name, path]) => {
            const [module, member = name] = path.split('#');
            return `export { ${member} as ${name} } from ${JSON.stringify(spec(module))};`;
          })
          .join('\n'));
  const outDir = mkdtempSync(join(tmpdir(), 'tamrix-page-bundle-'));
  try {
    await build({
      configFile: false,
      root: webRoot,
      logLevel: 'warn',
      define: { 'process.env.NODE_ENV': '"production"' },
      plugins: [
        {
          name: 'tamrix:page-bundle-entry',
          enforce: 'pre',
          resolveId: (id) => (id.endsWith('tamrix-page-bundle') ? entryId : id === shellId ? shellId : null),
          load: (id) => (id === entryId ? source : id === shellId ? shellSource : null),
        },
      ],
      build: {
        outDir,
        emptyOutDir: true,
        minify: true,
        rolldownOptions: { output: { exports: 'named' } },
        lib: { entry: 'tamrix-page-bundle', formats: ['iife'], name: globalName, fileName: () => 'bundle.js' },
      },
    });
    const files = readdirSync(outDir);
    const read = (suffix) => files.filter((name) => name.endsWith(suffix)).map((name) => readFileSync(join(outDir, name), 'utf8')).join('\n');
    return { script: read('.js'), css: read('.css') };
  } finally {
    rmSync(outDir, { recursive: true, force: true });
  }
}

export { once };

/**
 * Runs `body(exports, arg)` in the page, where `exports` lists every export of the page's loaded
 * script modules (entry, preloaded and fetched chunks), so a spec can reach a store or service of
 * the built interface by its shape. `body` must not close over anything: it is sent as text.
 */
export function evaluateWithExports(page, body, arg) {
  return page.evaluate(
    async ({ body, arg }) => {
      const urls = [
        ...document.querySelectorAll('script[type="module"][src]'),
        ...document.querySelectorAll('link[rel="modulepreload"]'),
      ].map((element) => element.src || element.href);
      for (const entry of performance.getEntriesByType('resource')) {
        if (/\/assets\/[^?]*\.js$/.test(entry.name)) urls.push(entry.name);
      }
      const exports = [];
      for (const url of new Set(urls)) exports.push(...Object.values(await import(url)));
      return new Function('exports', 'arg', `return (${body})(exports, arg);`)(exports, arg);
    },
    { body: body.toString(), arg },
  );
}

/** Runs `body(store, arg)` in the page with one of its stores, found by a method it has. */
export function withStore(page, method, body, arg) {
  const find = (exports, { method, body, arg }) => {
    const store = exports.find((value) => typeof value?.getState?.()?.[method] === 'function');
    if (!store) throw new Error(`the page has not loaded a store with ${method}`);
    return new Function('store', 'arg', `return (${body})(store, arg);`)(store, arg);
  };
  return evaluateWithExports(page, find, { method, body: body.toString(), arg });
}

/**
 * Signs a staff member in on an opened page: an owner session (`token`, of `restaurant` when one is
 * given) is stored, the page reloads to the staff sign-in screen, and the session store's own
 * action (through its preloaded module) takes the role and name, since every load asks for a PIN.
 */
export async function signInStaff(page, { restaurant, token = 'e2e-owner-token', role = 'MANAGER', name = 'Asha Kumar', staffId = 'staff-e2e' }) {
  await page.evaluate(
    ({ restaurant, token }) => {
      localStorage.setItem('auth.token', token);
      if (restaurant !== undefined) {
        localStorage.setItem('auth.restaurant_id', restaurant);
        localStorage.setItem('restaurant.id', restaurant);
      }
      history.replaceState(null, '', '#/');
    },
    { restaurant, token },
  );
  await page.reload({ waitUntil: 'load' });
  await page.waitForFunction(() => location.hash === '#/auth');
  await page.evaluate(
    async ({ role, name, staffId }) => {
      const link = document.querySelector('link[rel="modulepreload"][href*="authStore"]');
      if (!link) throw new Error('the page does not preload the auth store');
      const module = await import(link.href);
      const store = Object.values(module).find((value) => typeof value?.getState?.()?.setCurrentStaff === 'function');
      if (!store) throw new Error('the auth store module exports no store');
      // The address can be one the page before the reload moved on to by itself (its start-up may
      // reach the staff sign-in after the address was reset), so it does not say that this page's
      // session has loaded; loading it signs any staff member out, so wait for it.
      if (!store.getState().isInitialized) {
        await new Promise((resolve) => {
          const stop = store.subscribe((state) => {
            if (!state.isInitialized) return;
            stop();
            resolve();
          });
        });
      }
      store.getState().setCurrentStaff(role, name, staffId);
    },
    { role, name, staffId },
  );
}
