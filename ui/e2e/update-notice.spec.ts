/**
 * The update notice in the whole workspace, against the real back end: the
 * test host is given an update host of this test's own (HTTPS with a
 * certificate authority of its own, a minisign key of its own, a program
 * folder with the marker) and checks and installs through the real updater.
 */
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { createServer, type Server } from 'node:https';
import type { AddressInfo } from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { test, type Locator, type Page } from '@playwright/test';
import { expect, hostOn, passRules, prepareOffice, signIn, type Host } from './fixtures';

const BAD_SIGNATURE = 'تعذر تنزيل التحديث أو التحقق منه، ولم يتغير شيء. أعد المحاولة لاحقاً.';
const LATEST = 'هذا هو أحدث إصدار من HESTO.';
const RESTART = 'ثُبِّت إصدار جديد من HESTO بعد فتح هذه النافذة. أغلق البرنامج وافتحه من جديد لاستخدامه.';
const PUT_BACK = 'لم يعمل الإصدار الجديد بعد تثبيته، فأُعيد الإصدار السابق كما كان، وبقيت بيانات المكتب كما هي.';
const NEWER = '99.0.0';
const ARCH = process.arch === 'arm64' ? 'aarch64' : 'x86_64';
const TARGET = `linux-${ARCH}-zip`;

let scratch = '';
let server: Server | null = null;
let updateHost = '';
let publicKey = '';
/** What the update host serves, by path; changed by each test. */
const site = new Map<string, Buffer>();

const run = (command: string, args: string[], cwd = scratch) => execFileSync(command, args, { cwd, stdio: 'pipe' });

/** The minisign signature file of `file` by the test's key, as the feed carries it (base64). */
function signature(file: string): string {
  run('minisign', ['-S', '-s', 'keys/test.key', '-m', file, '-x', `${file}.minisig`, '-t', `HESTO ${NEWER} linux-${ARCH}`]);
  return readFileSync(path.join(scratch, `${file}.minisig`)).toString('base64');
}

/** Serves a feed naming `version`, with `signed` as the signature of the package served. */
function serveFeed(version: string, signed: string): void {
  const feed = { version, notes: '', platforms: { [TARGET]: { url: `https://${updateHost}/downloads/package.zip`, signature: signed } } };
  site.set('/downloads/latest.json', Buffer.from(JSON.stringify(feed)));
}

test.beforeAll(async () => {
  scratch = mkdtempSync(path.join(tmpdir(), 'hesto-update-e2e-'));
  mkdirSync(path.join(scratch, 'keys'));
  run('minisign', ['-G', '-W', '-p', 'keys/test.pub', '-s', 'keys/test.key']);
  publicKey = readFileSync(path.join(scratch, 'keys/test.pub')).toString('base64');
  run('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes', '-keyout', 'ca.key', '-out', 'ca.pem', '-days', '2',
    '-subj', '/CN=HESTO update test CA', '-addext', 'basicConstraints=critical,CA:TRUE', '-addext', 'keyUsage=critical,keyCertSign']);
  run('openssl', ['req', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes', '-keyout', 'server.key', '-out', 'server.csr', '-subj', '/CN=127.0.0.1']);
  writeFileSync(path.join(scratch, 'server.ext'), 'subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n');
  run('openssl', ['x509', '-req', '-in', 'server.csr', '-CA', 'ca.pem', '-CAkey', 'ca.key', '-CAcreateserial', '-out', 'server.pem', '-days', '2', '-extfile', 'server.ext']);
  server = createServer({ key: readFileSync(path.join(scratch, 'server.key')), cert: readFileSync(path.join(scratch, 'server.pem')) }, (request, response) => {
    const body = site.get(request.url ?? '');
    if (!body) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { 'Content-Length': body.length }).end(body);
  });
  await new Promise<void>((resolve) => server!.listen(0, '127.0.0.1', resolve));
  updateHost = `127.0.0.1:${(server.address() as AddressInfo).port}`;
});

test.afterAll(async () => {
  await new Promise<void>((resolve) => (server ? server.close(() => resolve()) : resolve()));
  rmSync(scratch, { recursive: true, force: true });
});

/**
 * A test host on a fresh data folder with the test's update host, and the
 * program folder an install would replace; `stop` ends it.
 */
async function updatingHost(name: string): Promise<{ host: Host; program: string; stop: () => Promise<void> }> {
  const data = path.join(scratch, `${name}-data`);
  const program = path.join(scratch, `${name}-program`, 'hesto');
  mkdirSync(data);
  mkdirSync(program, { recursive: true });
  writeFileSync(path.join(program, '.hesto-program'), '');
  writeFileSync(path.join(program, 'hesto'), 'the installed program\n');
  const started = await hostOn(data, [
    '--update-host', updateHost,
    '--update-pubkey', publicKey,
    '--update-test-ca', path.join(scratch, 'ca.pem'),
    '--update-program', program,
  ]);
  return { ...started, program };
}

/** Serves the package of the newer version and a feed naming it, with the signature of `signedFile` as the package's. */
function servePackage(signedFile = 'package.zip'): void {
  writeFileSync(path.join(scratch, 'package.zip'), 'the package of 99.0.0');
  site.set('/downloads/package.zip', readFileSync(path.join(scratch, 'package.zip')));
  serveFeed(NEWER, signature(signedFile));
}

/** Signs in; answers the update notice once it has popped up naming the newer version. */
async function popupShown(page: Page, host: Host): Promise<Locator> {
  await prepareOffice(host);
  await page.goto(host.url);
  await signIn(page);
  await passRules(page);
  const popup = page.getByRole('status', { name: 'إشعار جديد' });
  await expect(popup.getByRole('heading', { name: /^يتوفر تحديث لـ HESTO/ })).toContainText(NEWER);
  return popup;
}

/** Signs in; the update notice pops up and is let go (`letGo`); answers the bell. */
async function afterThePopUp(page: Page, host: Host, letGo: (popup: Locator) => Promise<void>) {
  const popup = await popupShown(page, host);
  await letGo(popup);
  await expect(popup).toHaveCount(0);
  return page.locator('.notice-centre .bell');
}

/** The program folder holds what it held, and nothing was left beside it. */
function untouched(program: string): void {
  expect(readFileSync(path.join(program, 'hesto'), 'utf8')).toBe('the installed program\n');
  expect(existsSync(path.join(program, '.hesto-program'))).toBe(true);
  expect(readdirSync(path.dirname(program))).toEqual(['hesto']);
}

/** The install was refused with `message` in the list, which stays with «تحديث الآن» focused; the program folder is untouched. */
async function refusedInList(list: Locator, message: string, program: string): Promise<void> {
  await expect(list.getByRole('alert')).toHaveText(message);
  await expect(list.getByRole('button', { name: 'تحديث الآن' })).toBeFocused();
  await expect(list).toBeVisible();
  untouched(program);
}

test('by clicks in the list after the pop-up has gone: each step takes the focus, the list stays, and a bad signature shows its own message', async ({ page }) => {
  test.setTimeout(120_000);
  // The package's signature is of another file, by the right key.
  writeFileSync(path.join(scratch, 'other.zip'), 'another file');
  servePackage('other.zip');
  const { host, program, stop } = await updatingHost('clicks');
  try {
    // The pop-up goes by itself after its time.
    const bell = await afterThePopUp(page, host, async (popup) => {
      await expect(popup).toBeHidden({ timeout: 40_000 });
    });
    await bell.click();
    const list = page.getByRole('region', { name: 'الإشعارات' });
    await expect(list.getByRole('heading', { name: /^يتوفر تحديث لـ HESTO/ })).toBeVisible();

    await list.getByRole('button', { name: 'تحديث الآن' }).click();
    await expect(list).toContainText('يُغلق البرنامج ويُعاد فتحه بعد التثبيت. احفظ أي عمل مفتوح أولاً.');
    await expect(list.getByRole('button', { name: 'ابدأ التحديث' })).toBeFocused();
    await list.getByRole('button', { name: 'لاحقاً' }).click();
    await expect(list.getByRole('button', { name: 'تحديث الآن' })).toBeFocused();

    await list.getByRole('button', { name: 'تحديث الآن' }).click();
    await list.getByRole('button', { name: 'ابدأ التحديث' }).click();
    await refusedInList(list, BAD_SIGNATURE, program);
  } finally {
    await stop();
  }
});

test('by keys in the list after the pop-up has gone: each step takes the focus, and a version withdrawn before the install shows its own message', async ({ page }) => {
  test.setTimeout(120_000);
  servePackage();
  const { host, program, stop } = await updatingHost('keys');
  try {
    const bell = await afterThePopUp(page, host, async () => {
      await page.keyboard.press('Escape');
    });
    await bell.focus();
    await page.keyboard.press('Enter');
    const list = page.getByRole('region', { name: 'الإشعارات' });
    await expect(list).toBeVisible();
    await page.keyboard.press('Tab');
    await expect(list.getByRole('button', { name: 'تحديث الآن' })).toBeFocused();

    await page.keyboard.press('Enter');
    await expect(list.getByRole('button', { name: 'ابدأ التحديث' })).toBeFocused();
    await page.keyboard.press('Tab');
    await expect(list.getByRole('button', { name: 'لاحقاً' })).toBeFocused();
    await page.keyboard.press('Enter');
    await expect(list.getByRole('button', { name: 'تحديث الآن' })).toBeFocused();

    await page.keyboard.press('Enter');
    await expect(list.getByRole('button', { name: 'ابدأ التحديث' })).toBeFocused();
    // The release is withdrawn between the check and the install.
    serveFeed('0.0.1', signature('package.zip'));
    await page.keyboard.press('Enter');
    await refusedInList(list, LATEST, program);
  } finally {
    await stop();
  }
});

test('in the pop-up as in the list: each step takes the focus and the pop-up stays', async ({ page }) => {
  servePackage();
  const { host, program, stop } = await updatingHost('popup');
  try {
    const popup = await popupShown(page, host);
    await popup.getByRole('button', { name: 'تحديث الآن' }).click();
    await expect(popup.getByRole('button', { name: 'ابدأ التحديث' })).toBeFocused();
    await page.keyboard.press('Tab');
    await expect(popup.getByRole('button', { name: 'لاحقاً' })).toBeFocused();
    await page.keyboard.press('Enter');
    await expect(popup.getByRole('button', { name: 'تحديث الآن' })).toBeFocused();
    await expect(popup).toBeVisible();
    untouched(program);
  } finally {
    await stop();
  }
});

test('after another window put a new version into the program folder: the notice asks for a restart and offers no install', async ({ page }) => {
  servePackage();
  const { host, program, stop } = await updatingHost('elsewhere');
  try {
    // Another window's update: a new program in the place of the one this host stands for.
    writeFileSync(path.join(program, 'hesto.new'), 'the program another window installed\n');
    renameSync(path.join(program, 'hesto.new'), path.join(program, 'hesto'));
    await prepareOffice(host);
    await page.goto(host.url);
    await signIn(page);
    await passRules(page);
    const popup = page.getByRole('status', { name: 'إشعار جديد' });
    await expect(popup.getByRole('heading', { name: 'أعد تشغيل HESTO' })).toBeVisible();
    await expect(popup).toContainText(RESTART);
    await expect(popup.getByRole('button', { name: 'تحديث الآن' })).toHaveCount(0);
    await expect(page.getByText(/^يتوفر تحديث لـ HESTO/)).toHaveCount(0);

    // Asked anyway, the install says the same and changes nothing.
    const answer = await page.evaluate(async () => {
      const response = await fetch('/ipc/hesto_update_install', { method: 'POST', body: '{}' });
      return { status: response.status, body: await response.text() };
    });
    expect(answer.status).toBe(500);
    expect(answer.body).toContain(RESTART);
    expect(readFileSync(path.join(program, 'hesto'), 'utf8')).toBe('the program another window installed\n');
    expect(readdirSync(path.dirname(program))).toEqual(['hesto']);
  } finally {
    await stop();
  }
});

test('after the newer version was put back: the pop-up says so and offers no install, until the user asks', async ({ page }) => {
  servePackage();
  const { host, program, stop } = await updatingHost('put-back');
  try {
    // The guard's record beside the program folder: the newer version did not come up and this one was put back.
    const record = path.join(path.dirname(program), '.hesto.put-back.json');
    writeFileSync(record, JSON.stringify({ version: NEWER, reason: 'it ended', at: '2026-12-17T10:04:34.120Z' }));
    await prepareOffice(host);
    await page.goto(host.url);
    await signIn(page);
    await passRules(page);
    const popup = page.getByRole('status', { name: 'إشعار جديد' });
    await expect(popup.getByRole('heading', { name: /^تعذر تشغيل تحديث HESTO/ })).toContainText(NEWER);
    await expect(popup).toContainText(PUT_BACK);
    await expect(page.getByRole('button', { name: 'تحديث الآن' })).toHaveCount(0);
    await expect(page.getByText(/^يتوفر تحديث لـ HESTO/)).toHaveCount(0);

    await popup.getByRole('button', { name: 'عرض التحديث من جديد' }).click();
    const list = page.getByRole('region', { name: 'الإشعارات' });
    await expect(list.getByRole('heading', { name: /^يتوفر تحديث لـ HESTO/ })).toContainText(NEWER);
    await expect(list.getByRole('button', { name: 'تحديث الآن' })).toBeVisible();
    await expect(list.getByRole('heading', { name: 'الإشعارات', level: 2 })).toBeFocused();
    await expect(page.getByText(PUT_BACK)).toHaveCount(0);
    // Still older than the version put back: the record stays for the next start.
    expect(existsSync(record)).toBe(true);
  } finally {
    await stop();
  }
});
