/**
 * Each test gets its own test host (the real back end and the embedded
 * pages) on a fresh, empty data folder. The test host is built by CMake; when
 * it is missing, or the back end answers UNKNOWN_COMMAND for an operation the
 * frame needs, every test fails saying so.
 */
import { spawn, type ChildProcess } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { expect, test as base, type Locator, type Page } from '@playwright/test';

export const TEST_HOST = process.env.HESTO_TESTHOST ?? fileURLToPath(new URL('../../build/bin/hesto-testhost', import.meta.url));
export const hostBuilt = existsSync(TEST_HOST);

/** Fails the calling test when the test host is not built. */
export function requireTestHost(): void {
  if (!hostBuilt) throw new Error(`the test host is not built (${TEST_HOST}); build it with scripts/build.sh before the browser tests`);
}

/** Answers the operations among `operations` that the back end does not know (UNKNOWN_COMMAND, or no refusal object). */
export async function unknownOperations(host: Pick<Host, 'call'>, probes: ReadonlyArray<readonly [string, Record<string, unknown>]>): Promise<string[]> {
  const missing: string[] = [];
  for (const [command, payload] of probes) {
    try {
      await host.call(command, payload);
    } catch (error) {
      const value = (error as { value?: unknown }).value;
      if (typeof value !== 'object' || value === null || (value as { code?: unknown }).code === 'UNKNOWN_COMMAND') {
        missing.push(command);
      }
    }
  }
  return missing;
}

/** The failure of a test that needs operations the back end does not serve. */
export function missingOperationsError(missing: readonly string[]): Error {
  return new Error(`the back end answers UNKNOWN_COMMAND for ${missing.join(', ')}, which this browser test needs`);
}

export interface Host {
  url: string;
  /** Sends one operation through `hesto_call`; answers the value, or throws the refusal. */
  call(command: string, payload?: Record<string, unknown>): Promise<unknown>;
  /** Settles with the exit code once the test host process has ended (null when a signal ended it). */
  exited: Promise<number | null>;
  /** The program's version, as the test host's start line names it ("HESTO {} starting (...)"). */
  version: string;
}

/**
 * The version the test host's start line names: in the data folder's log, or
 * on its standard error when it has no log file (read as it arrives, which
 * may be after the line on standard output). Throws when there is none.
 */
async function startedVersion(dataDir: string, stderr: () => string): Promise<string> {
  const logFile = path.join(dataDir, 'logs', 'hesto.log');
  for (let waited = 0; waited < 10_000; waited += 50) {
    const log = existsSync(logFile) ? readFileSync(logFile, 'utf8') : '';
    const version = /INFO HESTO (\S+) starting \(/.exec(`${log}\n${stderr()}`)?.[1];
    if (version) return version;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  throw new Error(`the test host wrote no start line (${logFile}, standard error):\n${stderr()}`);
}

async function startHost(dataDir: string, args: readonly string[] = []): Promise<{ child: ChildProcess; url: string; version: string }> {
  const child = spawn(TEST_HOST, ['--data-dir', dataDir, ...args], {
    stdio: ['ignore', 'pipe', 'pipe'],
    env: { ...process.env, XDG_DATA_HOME: dataDir, TZ: 'UTC' },
  });
  let stderr = '';
  child.stderr?.on('data', (chunk: Buffer) => {
    stderr += chunk.toString();
  });
  const url = await new Promise<string>((resolve, reject) => {
    let stdout = '';
    const timer = setTimeout(() => reject(new Error(`the test host did not start:\n${stderr}`)), 30_000);
    child.stdout?.on('data', (chunk: Buffer) => {
      stdout += chunk.toString();
      const match = /^listening on (http:\/\/127\.0\.0\.1:\d+)$/m.exec(stdout);
      if (match?.[1]) {
        clearTimeout(timer);
        resolve(match[1]);
      }
    });
    child.on('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`the test host ended with ${code}:\n${stderr}`));
    });
  });
  try {
    return { child, url, version: await startedVersion(dataDir, () => stderr) };
  } catch (error) {
    child.kill('SIGTERM');
    throw error;
  }
}

/**
 * Operations the frame needs, each probed with a call that changes nothing
 * (reading, or refused for its payload or the locked session).
 */
const PROBES: ReadonlyArray<[string, Record<string, unknown>]> = [
  ['bootstrap', {}],
  ['pin_status', {}],
  ['office_code_create', {}],
  ['session_login', {}],
  ['session_login_pin', {}],
  ['session_lock', {}],
  ['rules_status', {}],
  ['autolock_get', {}],
  ['access_status', { scope: 'finance' }],
  ['access_authorize', {}],
];


function hostOf(child: ChildProcess, url: string, version: string): Host {
  const exited = new Promise<number | null>((resolve) => {
    if (child.exitCode !== null) resolve(child.exitCode);
    else child.on('exit', (code) => resolve(code));
  });
  return {
    url,
    exited,
    version,
    async call(command, payload = {}) {
      const response = await fetch(`${url}/ipc/hesto_call`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ command, payload }),
      });
      const value = (await response.json()) as unknown;
      if (response.headers.get('X-Hesto-Failed') === '1') throw Object.assign(new Error(JSON.stringify(value)), { value });
      return value;
    },
  };
}

/**
 * Starts a test host of its own on a data folder the test prepared (for a
 * test of what a start finds there), with the further command-line options
 * `args`; `stop` ends it and waits.
 */
export async function hostOn(dataDir: string, args: readonly string[] = []): Promise<{ host: Host; stop: () => Promise<void> }> {
  requireTestHost();
  const { child, url, version } = await startHost(dataDir, args);
  const host = hostOf(child, url, version);
  return {
    host,
    stop: async () => {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
      await host.exited;
    },
  };
}

export const test = base.extend<{ host: Host }>({
  host: async ({}, use) => {
    requireTestHost();
    const dataDir = mkdtempSync(path.join(tmpdir(), 'hesto-e2e-'));
    const { child, url, version } = await startHost(dataDir);
    const host = hostOf(child, url, version);
    const missing = await unknownOperations(host, PROBES);
    if (missing.length > 0) {
      child.kill('SIGTERM');
      rmSync(dataDir, { recursive: true, force: true });
      throw missingOperationsError(missing);
    }
    await use(host);
    // A test may have ended the host already (hesto_exit); kill() then does nothing.
    if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
    rmSync(dataDir, { recursive: true, force: true });
  },
  baseURL: async ({ host }, use) => {
    await use(host.url);
  },
});

export { expect };

export const CODE = 'مكتب-2580';

/** Signs in on the login screen with the office code. */
export async function signIn(page: Page, code = CODE): Promise<void> {
  await page.getByLabel('رمز المكتب').fill(code);
  await page.getByRole('button', { name: 'الدخول إلى البرنامج' }).click();
}

/** Accepts the rules card when it shows, and waits for the workspace. */
export async function passRules(page: Page): Promise<void> {
  const accept = page.getByRole('button', { name: 'موافق، ابدأ' });
  const lock = page.getByRole('button', { name: 'قفل البرنامج' });
  await expect(accept.or(lock)).toBeVisible();
  if (await accept.isVisible()) await accept.click();
  await expect(lock).toBeVisible();
}

/** An office with its code and accepted rules, locked: the state of every later start. */
export async function prepareOffice(host: Host): Promise<void> {
  await host.call('office_code_create', { code: CODE });
  await host.call('rules_accept', { version: 2, operationId: crypto.randomUUID() });
  await host.call('session_lock');
}

/**
 * An office whose auto-lock is set to 5 minutes, signed in on a page whose
 * clock the test drives, once the page has read the period. Answers what
 * `autolock_set` answered.
 */
export async function signInWithAutoLock(page: Page, host: Host): Promise<unknown> {
  await host.call('office_code_create', { code: CODE });
  await host.call('rules_accept', { version: 2, operationId: crypto.randomUUID() });
  const set = await host.call('autolock_set', { minutes: 5 });
  await host.call('session_lock');

  await page.clock.install();
  await page.goto('/');
  const periodRead = page.waitForResponse((response) => (response.request().postData() ?? '').includes('"autolock_get"'));
  await signIn(page);
  await expect(page.getByRole('button', { name: 'قفل البرنامج' })).toBeVisible();
  await periodRead;
  return set;
}

/** Moves the clock on until the auto-lock's warning shows; answers the warning. */
export async function autoLockWarningShown(page: Page): Promise<Locator> {
  // The timer starts counting once the page has taken the period in, which
  // on a loaded machine may come after the first jump of the clock: the
  // clock then moves on in steps shorter than the warning's 30 seconds,
  // each given time to show the warning, so it is never jumped past.
  await page.clock.fastForward('04:00');
  const warning = page.getByRole('dialog', { name: /^سيُقفل البرنامج بعد/ });
  for (let step = 0; ; step += 1) {
    const shown = await warning.waitFor({ state: 'visible', timeout: 750 }).then(
      () => true,
      () => false,
    );
    if (shown) break;
    expect(step, 'the warning shows within six minutes without use').toBeLessThan(36);
    await page.clock.fastForward('00:10');
  }
  return warning;
}
