import { defineConfig } from 'vitest/config';
import { BOOT_CHUNK_GROUPS, preloadBootChunks } from './config/bootChunks';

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
    rolldownOptions: { output: { codeSplitting: { groups: BOOT_CHUNK_GROUPS } } },
  },
  test: {
    environment: 'jsdom',
    globals: true,
    include: ['src/**/*.test.{ts,tsx}'],
    setupFiles: ['src/test/setup.ts'],
    // A fixed zone with a non-whole-hour offset, so local-time code cannot pass by luck in UTC.
    env: { TZ: 'Asia/Kolkata' },
  },
});
