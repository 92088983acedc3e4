// The page's TypeScript modules for a bench run in Node: Vite in middleware mode, loading each
// module with `vite.ssrLoadModule('/src/...')`. The caller closes it.
import { createRequire } from 'node:module';
import { join } from 'node:path';
import { repoRoot } from '../tests/e2e/support.mjs';

export async function startPageModuleServer() {
  const { createServer } = createRequire(join(repoRoot, 'web/package.json'))('vite');
  return createServer({
    root: join(repoRoot, 'web'),
    configFile: false,
    logLevel: 'silent',
    appType: 'custom',
    server: { middlewareMode: true, hmr: false, ws: false },
  });
}
