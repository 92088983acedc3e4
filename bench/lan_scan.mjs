// The LAN client's subnet scan on the real program with no hub on the subnet: 254 pings on port
// 8090 of "127.0.0.X" through the core's relay, in batches of 20 with a 120 ms time-out each. The
// page's own modules run in Node through Vite, over the core's /ipc commands. Prints the time of
// one full scan and the number of pings sent.
// Usage: node bench/lan_scan.mjs   (BUILD_DIR or TAMRIX_BIN picks the program; nothing may listen on 8090)
import { startPageModuleServer } from './pageModules.mjs';

// The page's globals, stood in for Node: the window is the global object, web storage a map.
const stored = new Map();
globalThis.window = globalThis;
globalThis.localStorage = {
  getItem: (key) => (stored.has(key) ? stored.get(key) : null),
  setItem: (key, value) => void stored.set(key, String(value)),
  removeItem: (key) => void stored.delete(key),
  clear: () => stored.clear(),
};

const vite = await startPageModuleServer();
let core;
try {
  const { startRealCore } = await vite.ssrLoadModule('/src/test/realCore.ts');
  core = await startRealCore(); // the test start sets TAMRIX_LOCAL_SUBNET to "127.0.0"
  const local = await vite.ssrLoadModule('/src/sync/localSyncService.ts');
  const quiet = console.log;
  console.log = () => undefined;
  const start = performance.now();
  const found = await local.findLocalHub();
  const elapsed = performance.now() - start;
  console.log = quiet;
  if (found !== null) throw new Error(`a hub answered at ${found}; stop whatever listens on 8090`);
  const pings = core.argsOf('net_request').length;

  console.log('findLocalHub: full scan of 127.0.0.1-254 on port 8090, no hub, real core relay');
  console.log(`  scan time             ${elapsed.toFixed(1)} ms`);
  console.log(`  pings sent            ${pings} (batches of 20)`);
} finally {
  await core?.stop();
  await vite.close();
}
