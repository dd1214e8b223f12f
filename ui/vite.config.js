import { readFileSync, writeFileSync } from 'node:fs';
import { availableParallelism } from 'node:os';
import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vite';
import { svelte } from '@sveltejs/vite-plugin-svelte';
import tailwindcss from '@tailwindcss/vite';

// Where the built page goes; the native build points this into its own tree.
const outDir = process.env.ZANTREL_UI_OUT_DIR || 'dist';

// The native build passes the project's version; a run of its own takes the
// package's, which the native build checks against it.
const packageVersion = JSON.parse(readFileSync(new URL('./package.json', import.meta.url), 'utf8')).version;

// Error-reporting settings are fixed at build time. Empty values leave the
// client's own defaults in place.
const buildSettings = {
  __ZANTREL_APP_VERSION__: JSON.stringify(process.env.ZANTREL_APP_VERSION || packageVersion),
  __ZANTREL_ROLLBAR_ACCESS_TOKEN__: JSON.stringify(process.env.ZANTREL_ROLLBAR_ACCESS_TOKEN || ''),
  __ZANTREL_ROLLBAR_ENDPOINT__: JSON.stringify(process.env.ZANTREL_ROLLBAR_ENDPOINT || ''),
};

// The npm packages whose code the built page's scripts hold, written to
// ZANTREL_UI_PACKAGES_FILE (outside the page) for the check that the
// third-party notices name every one of them.
function bundledPackages(file) {
  const packageOf = (id) => id.match(/node_modules\/((?:@[^/]+\/)?[^/]+)\//)?.[1];
  return {
    name: 'zantrel-bundled-packages',
    apply: 'build',
    generateBundle(_options, bundle) {
      const names = new Set();
      for (const output of Object.values(bundle)) {
        if (output.type !== 'chunk') continue;
        for (const [id, module] of Object.entries(output.modules)) {
          if (module.renderedLength > 0 && packageOf(id)) names.add(packageOf(id));
        }
      }
      writeFileSync(file, JSON.stringify([...names].sort(), null, 1) + '\n');
    },
  };
}

// The checks of the built page in a real browser.
const BROWSER_TESTS = ['src/page.test.js', 'src/screens-browser.test.js'];

export default defineConfig({
  plugins: [
    tailwindcss(),
    svelte(),
    ...(process.env.ZANTREL_UI_PACKAGES_FILE ? [bundledPackages(process.env.ZANTREL_UI_PACKAGES_FILE)] : []),
  ],
  define: buildSettings,
  clearScreen: false,
  server: { host: '127.0.0.1', port: 1420, strictPort: true },
  build: {
    outDir,
    emptyOutDir: true,
    // Every file keeps a fixed path of its own; nothing is inlined as data.
    assetsInlineLimit: 0,
    // The web view is WebKit; this target keeps :root.dark rules as written.
    target: 'safari18',
    cssTarget: 'safari18',
    // The polyfill would add nothing useful in WebKit and must not inline a script.
    modulePreload: { polyfill: false },
  },
  resolve: process.env.VITEST ? { conditions: ['browser'] } : undefined,
  test: {
    environment: 'jsdom',
    restoreMocks: true,
    setupFiles: ['src/test/setup.js'],
    // At least two workers, even on two cores: the real-browser checks spend
    // most of their time in the browser, and the jsdom files can run meanwhile.
    maxWorkers: Math.max(2, availableParallelism() - 1),
    // Module loading under the test runner is slow on a cold cache.
    testTimeout: 20000,
    // The error-reporting client has a server and a browser build; the page
    // uses the browser one, and so must its tests.
    alias: {
      rollbar: fileURLToPath(new URL('./node_modules/rollbar/src/browser/rollbar.js', import.meta.url)),
    },
    server: { deps: { inline: ['rollbar'] } },
    projects: [
      {
        extends: true,
        test: {
          name: 'dom',
          include: ['src/**/*.test.js'],
          exclude: BROWSER_TESTS,
          // One window per worker instead of one per file; src/test/setup.js
          // gives each file fresh modules and a blank document.
          isolate: false,
        },
      },
      {
        extends: true,
        test: {
          name: 'browser',
          include: BROWSER_TESTS,
          // The checks run side by side in one browser; on a busy machine too
          // many at once starve each other past their time-out, so only a few
          // run together, one per page that screens-browser.test.js keeps.
          maxConcurrency: 3,
          globalSetup: ['src/test/build-page.js'],
        },
      },
    ],
  },
});
