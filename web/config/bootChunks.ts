/*
 * How the built page is cut into files, and which of them the document preloads. The libraries
 * and the modules every start needs get files of their own, named here, so the web view fetches
 * them in parallel with the entry instead of discovering them one import at a time. A named file
 * that the entry does not import directly (the charts library, used by lazy screens) is preloaded
 * too, so the first chart does not wait for it.
 */
import type { Plugin } from 'vite';

interface ChunkGroup {
  name: string;
  test: RegExp;
  priority: number;
}

// Libraries first (higher priority), so a module group never swallows a library it imports.
export const BOOT_CHUNK_GROUPS: ChunkGroup[] = [
  { name: 'vendor-react', test: /node_modules[\\/](react|react-dom|react-router|scheduler)[\\/]/, priority: 30 },
  { name: 'vendor-zustand', test: /node_modules[\\/](zustand|use-sync-external-store)[\\/]/, priority: 30 },
  { name: 'vendor-charts', test: /node_modules[\\/]recharts[\\/]/, priority: 20 },
  { name: 'api', test: /src[\\/]sync[\\/](apiClient|d1Client)\.ts$/, priority: 10 },
  { name: 'dbBridge', test: /src[\\/]shell[\\/]bridge[\\/]dbBridge\.ts$/, priority: 10 },
  { name: 'toastStore', test: /src[\\/]shell[\\/]kit[\\/]toastStore\.ts$/, priority: 10 },
  { name: 'authStore', test: /src[\\/]session[\\/]authStore\.ts$/, priority: 10 },
  // The printer configuration loads and the print queue starts on every start.
  { name: 'print', test: /src[\\/]print[\\/](printerStore|printQueueService)\.ts$/, priority: 10 },
];

/** Adds a module-preload link for every named chunk the bundler did not already link. */
export function preloadBootChunks(): Plugin {
  const names = new Set(BOOT_CHUNK_GROUPS.map((group) => group.name));
  return {
    name: 'tamrix:preload-boot-chunks',
    apply: 'build',
    transformIndexHtml: {
      order: 'post',
      handler(html, context) {
        if (!context.bundle) return html;
        const tags = [];
        for (const output of Object.values(context.bundle)) {
          if (output.type !== 'chunk' || output.isEntry || !names.has(output.name)) continue;
          if (html.includes(output.fileName)) continue;
          tags.push({
            tag: 'link',
            attrs: { rel: 'modulepreload', crossorigin: true, href: `./${output.fileName}` },
            injectTo: 'head' as const,
          });
        }
        return { html, tags };
      },
    },
  };
}
