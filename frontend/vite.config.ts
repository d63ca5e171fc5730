import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';

export default defineConfig({
  plugins: [react()],
  base: '/',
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
