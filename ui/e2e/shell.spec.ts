/**
 * The shell's own contract as the page meets it under the test host: the
 * embedded entry page with its security policy, and one hesto_call round trip
 * through the page's transport that needs no operation of the office to exist
 * (an unknown operation, answered by the command service's error object).
 */
import { spawn, type ChildProcess } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { expect, test } from '@playwright/test';
import { TEST_HOST, requireTestHost } from './fixtures';

let child: ChildProcess | undefined;
let dataDir = '';
let url = '';

test.beforeAll(async () => {
  requireTestHost();
  dataDir = mkdtempSync(path.join(tmpdir(), 'hesto-shell-e2e-'));
  child = spawn(TEST_HOST, ['--data-dir', dataDir], { stdio: ['ignore', 'pipe', 'inherit'] });
  url = await new Promise<string>((resolve, reject) => {
    let stdout = '';
    const timer = setTimeout(() => reject(new Error('the test host did not start')), 30_000);
    child?.stdout?.on('data', (chunk: Buffer) => {
      stdout += chunk.toString();
      const match = /^listening on (http:\/\/127\.0\.0\.1:\d+)$/m.exec(stdout);
      if (match?.[1]) {
        clearTimeout(timer);
        resolve(match[1]);
      }
    });
  });
});

test.afterAll(() => {
  child?.kill('SIGTERM');
  if (dataDir) rmSync(dataDir, { recursive: true, force: true });
});

test('the entry page carries the security policy and completes one hesto_call round trip', async ({ page }) => {
  const response = await page.goto(`${url}/clients`);
  expect(response?.status()).toBe(200);
  expect(response?.headers()['content-security-policy']).toContain("default-src 'self'");
  await expect(page.locator('html')).toHaveAttribute('dir', 'rtl');

  const answer = await page.evaluate(async () => {
    const reply = await fetch('/ipc/hesto_call', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ command: 'no_such_operation', payload: {} }),
    });
    return { status: reply.status, failed: reply.headers.get('X-Hesto-Failed'), text: await reply.text() };
  });
  expect(answer).toEqual({
    status: 200,
    failed: '1',
    text: '{"code":"UNKNOWN_COMMAND","message":"أمر غير معروف لهذا الإصدار من البرنامج."}',
  });
});
