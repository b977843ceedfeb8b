/// <reference types="vitest/config" />
import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';
import { fileURLToPath } from 'node:url';

// The built files are embedded into the desktop program and served from its
// own origin, so every asset path stays relative ("./assets/...").
export default defineConfig({
  base: './',
  plugins: [react()],
  resolve: {
    alias: {
      // Font files referenced by the style sheet (only the subsets the pages need).
      '@font-files': fileURLToPath(new URL('./node_modules/@fontsource-variable', import.meta.url)),
    },
  },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2022',
    assetsInlineLimit: 0,
    rollupOptions: {
      output: {
        manualChunks(id: string) {
          if (/node_modules\/(react|react-dom|scheduler)\//.test(id)) return 'react';
          if (/\/src\/(backend|components|text)\//.test(id)) return 'ui';
          return undefined;
        },
      },
    },
  },
  server: {
    // The dev server forwards the back-end routes to a running test host.
    proxy: process.env.HESTO_BACKEND
      ? {
          '/ipc': process.env.HESTO_BACKEND,
          '/events': process.env.HESTO_BACKEND,
          '/media': process.env.HESTO_BACKEND,
        }
      : undefined,
  },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.{ts,tsx}'],
    restoreMocks: true,
  },
});
