import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';
import { readFileSync } from 'node:fs';

// The version is written once, as the CMake project's version; the page shows it as APP_VERSION.
const cmake_lists = readFileSync(new URL('../CMakeLists.txt', import.meta.url), 'utf8');
const version = /^project\(keldrin VERSION ([0-9.]+) /m.exec(cmake_lists)?.[1];
if (!version) throw new Error('CMakeLists.txt names no project version');

export default defineConfig({
  plugins: [react()],
  base: '/',
  define: { __KELDRIN_VERSION__: JSON.stringify(version) },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    // The executable embeds every file of dist by path: keep images as files, never data: URLs.
    assetsInlineLimit: 0,
  },
  test: {
    environment: 'jsdom',
    globals: true,
    setupFiles: ['./src/testing/setup.ts'],
    // The style sheet's own text, for the tests that check its rules on the page's markup.
    css: { include: [/style\.css/] },
    restoreMocks: true,
    // The machine is shared and busy; a slow run must not fail as a time-out.
    testTimeout: 30000,
    // Failures the fake channel was told to produce surface as unhandled rejections, exactly as
    // the views leave them; every other unhandled error still fails the run.
    onUnhandledError(error) {
      if (String(error.message).startsWith('fake failure:')) return false;
    },
  },
});
