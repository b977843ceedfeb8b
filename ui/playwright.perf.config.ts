import baseConfig from './playwright.config';
import { defineConfig } from '@playwright/test';

// The timed browser runs (perf/*.perf.ts): the same browser and settings as
// the browser tests, one worker, long time limits. Run by hand after a build.
export default defineConfig({
  ...baseConfig,
  testDir: './perf',
  testMatch: '*.perf.ts',
  workers: 1,
  timeout: 1_800_000,
});
