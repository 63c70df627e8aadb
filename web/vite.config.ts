import { defineConfig } from 'vitest/config';

// Logic tests read dates and numbers in one fixed zone and locale, whatever the machine's.
// Set here, before the test workers start, so they inherit it.
process.env.TZ = 'America/Chicago';
process.env.LANG = 'en_US.UTF-8';
process.env.LC_ALL = 'en_US.UTF-8';

export default defineConfig({
  base: '/',
  // JSX is compiled by the bundler's own transform with the automatic runtime; no dev-time
  // refresh preamble is injected, so the page's script policy holds in development too.
  oxc: { jsx: { runtime: 'automatic' } },
  build: {
    outDir: '../dist',
    emptyOutDir: true,
    assetsDir: 'assets',
    sourcemap: false,
    rolldownOptions: {
      onwarn(warning, warn) {
        // Client-component markers in the icon and widget packages mean nothing in one bundle.
        if (warning.code === 'MODULE_LEVEL_DIRECTIVE') return;
        warn(warning);
      },
    },
  },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.{ts,tsx}'],
    restoreMocks: true,
    // Generous: a busy machine took over 5 s (the default) to render a test's page; no test
    // here measures time, and those that wait on a timer drive fake clocks.
    testTimeout: 60_000,
    hookTimeout: 60_000,
    // A worker has a fixed minute to start; eight booting their page environment at once on a
    // loaded machine took longer, so half as many start at a time.
    maxWorkers: '50%',
  },
});
