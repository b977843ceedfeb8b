/// <reference types="vitest/config" />
import { defineConfig, type Plugin } from 'vite';
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

/**
 * The program's version: the project's (its CMakeLists.txt), or the one a
 * release of another version builds (HESTO_VERSION, set by scripts/release.sh).
 */
function programVersion(): string {
  if (process.env.HESTO_VERSION) return process.env.HESTO_VERSION;
  const project = readFileSync(new URL('../CMakeLists.txt', import.meta.url), 'utf8');
  const found = /project\(hesto VERSION ([0-9A-Za-z.+-]+)/.exec(project);
  const version = found?.[1];
  if (!version) throw new Error('CMakeLists.txt names no project version');
  return version;
}

/**
 * The first start shows the welcome page before anything else: the entry page
 * preloads its chunk (and the link opener) beside the chunks it imports.
 */
function preloadChunks(names: readonly string[]): Plugin {
  return {
    name: 'hesto-preload-chunks',
    apply: 'build',
    transformIndexHtml: {
      order: 'post',
      handler(_html, context) {
        const bundle = context.bundle ?? {};
        return Object.values(bundle)
          .filter((chunk) => chunk.type === 'chunk' && names.includes(chunk.name))
          .map((chunk) => ({
            tag: 'link',
            attrs: { rel: 'modulepreload', crossorigin: true, href: `./${chunk.fileName}` },
            injectTo: 'head' as const,
          }));
      },
    },
  };
}

// The built files are embedded into the desktop program and served from its
// own origin, so every asset path stays relative ("./assets/...").
export default defineConfig({
  base: './',
  define: { __HESTO_VERSION__: JSON.stringify(programVersion()) },
  plugins: [preloadChunks(['Welcome', 'external'])],
  // JSX is compiled by esbuild with React's automatic runtime; no React
  // plugin is needed for a build that is embedded and never hot-reloaded.
  esbuild: { jsx: 'automatic', jsxImportSource: 'react' },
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
      onwarn(warning, warn) {
        // The icon package marks its modules "use client", which means nothing here.
        if (warning.code === 'MODULE_LEVEL_DIRECTIVE') return;
        warn(warning);
      },
      output: {
        manualChunks(id: string) {
          if (/node_modules\/(react|react-dom|scheduler)\//.test(id)) return 'react';
          if (id.endsWith('/src/backend/external.ts')) return 'external';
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
    setupFiles: ['src/testSetup.ts'],
    restoreMocks: true,
    // A page test renders the whole workspace in jsdom: on a loaded machine of
    // two cores that alone can pass the default bound of 5 s.
    testTimeout: 20_000,
  },
});
