import { existsSync } from 'node:fs';
import { defineConfig } from '@playwright/test';

// Browser tests drive the built pages served by the real back end (the test
// host, started per test file by e2e/fixtures.ts) in Debian's Chromium; no
// browser is downloaded. A missing browser fails the whole run at once
// rather than each test on its own.
const CHROMIUM = process.env.HESTO_CHROMIUM ?? '/usr/bin/chromium';
if (!existsSync(CHROMIUM)) {
  throw new Error(`Chromium is not installed at ${CHROMIUM}; install the Debian package chromium (scripts/deps.sh) or set HESTO_CHROMIUM`);
}
export default defineConfig({
  testDir: './e2e',
  outputDir: './test-results',
  fullyParallel: false,
  workers: 2,
  // Sized for a loaded machine with two cores (the CI runners): every wait is
  // on a state the page reaches, and these bound how long it may take.
  timeout: 60_000,
  expect: { timeout: 15_000 },
  reporter: [['list']],
  use: {
    locale: 'ar-IQ',
    timezoneId: 'Asia/Baghdad',
    viewport: { width: 1200, height: 740 },
    launchOptions: {
      executablePath: CHROMIUM,
      headless: true,
      args: [
        '--no-sandbox',
        '--disable-gpu',
        '--disable-background-networking',
        '--disable-component-update',
        '--disable-sync',
        '--no-first-run',
      ],
    },
    trace: 'off',
    screenshot: 'off',
  },
});
