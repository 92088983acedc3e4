import { availableParallelism } from 'node:os';
import { defineConfig } from 'vitest/config';
import { BOOT_CHUNK_GROUPS, preloadBootChunks } from './config/bootChunks.ts';

// The built files are embedded into the native program, which serves them on its loopback origin.
export default defineConfig({
  base: './',
  plugins: [preloadBootChunks()],
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    sourcemap: false,
    // Font files stay files: the page's policy takes fonts from its own origin only, not data: URLs.
    assetsInlineLimit: (file) => (/\.woff2?$/.test(file) ? false : undefined),
    rolldownOptions: {
      output: { codeSplitting: { groups: BOOT_CHUNK_GROUPS } },
      checks: {
        // The start-up sequence imports a few boot modules on demand to order their loading, not
        // to split them off: they stay in the boot files on purpose.
        ineffectiveDynamicImport: false,
        // React Router marks its modules "use client" for server rendering; this page renders on
        // the client only, so the mark means nothing here.
        moduleLevelDirective: false,
        // A loaded machine makes any plugin look slow; how long the build takes is not a fault.
        bundlerTimings: false,
      },
    },
  },
  test: {
    environment: 'jsdom',
    globals: true,
    include: ['src/**/*.test.{ts,tsx}'],
    setupFiles: ['src/test/setup.ts'],
    // Each file still gets a fresh module graph and window, in a VM context of a worker that lives
    // on, rather than a new process with its own jsdom and runtime: a third of the CPU time.
    pool: 'vmForks',
    // A fixed zone with a non-whole-hour offset, so local-time code cannot pass by luck in UTC, and
    // a fixed locale, so collation and number formats do not follow the machine's settings.
    env: { TZ: 'Asia/Kolkata', LANG: 'en_IN.UTF-8', LC_ALL: 'en_IN.UTF-8' },
    // Suites that drive the real program make many round trips; on a two-core CI machine the
    // default 5 s per test is too little for them and for the first render of a large screen.
    testTimeout: 20000,
    hookTimeout: 30000,
    // A third of the files drive the real program and spend most of their time waiting on it, so
    // a worker per core leaves the cores half idle (on two cores, 40 % busy over 12 minutes).
    maxWorkers: Math.max(2, availableParallelism() * 2),
  },
});
