/**
 * The backup and support panels against the real back end: saving a backup
 * where the (test host's) save dialog says, its status line, inspecting and
 * restoring it (the page locks and the data are the backup's), the support
 * file, and the layout at two window sizes.
 */
import { copyFileSync, mkdirSync, mkdtempSync, readFileSync, renameSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import type { Page } from '@playwright/test';
import { CODE, expect, hostOn, passRules, prepareOffice, signIn, test, type Host } from './fixtures';
import { requireOperations } from './operations';

const BACKUP_OPERATIONS = ['backup_create', 'backup_list', 'backup_status', 'backup_inspect', 'backup_restore', 'diagnostics_export', 'property_save'];

let seq = 0;
async function saveProperty(host: Host, district: string): Promise<void> {
  seq += 1;
  const input = {
    specifications: { propertyType: 'house', district, areaSqm: '200', amenities: [], services: [] },
    offer: { transactionType: 'sale', askingPrice: '150000000.000', rentPaymentPeriod: null },
    ownerName: 'مالك',
    ownerPhone: '07701234567',
  };
  await host.call('property_save', { id: null, input, operationId: `00000000-0000-4000-a000-${String(seq).padStart(12, '0')}` });
}

/** Queues the next native dialog's answer (a path, or null for a cancelled dialog). */
async function answerDialog(host: Host, answer: string | null): Promise<void> {
  const response = await fetch(`${host.url}/test/dialog`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ answer }),
  });
  expect(response.status).toBe(204);
}

async function openSettings(page: Page, host: Host, seed: () => Promise<unknown> = async () => undefined): Promise<void> {
  await requireOperations(host, BACKUP_OPERATIONS);
  await prepareOffice(host);
  await page.goto('/');
  await signIn(page);
  await passRules(page);
  await seed();
  await page.getByRole('navigation', { name: 'القائمة الرئيسية' }).getByRole('button', { name: 'الإعدادات' }).click();
  await expect(page.getByRole('heading', { name: 'الإعدادات', level: 1 })).toBeVisible();
}

const panel = (page: Page, title: string) => page.locator('section.panel').filter({ has: page.getByRole('heading', { name: title, level: 2 }) });
const strip = (page: Page) => page.locator('.message-strip [role="status"]');

async function giveCode(page: Page, title: string): Promise<void> {
  const dialog = page.getByRole('dialog', { name: title });
  await dialog.getByLabel('رمز المكتب').fill(CODE);
  await dialog.getByRole('button', { name: 'متابعة' }).click();
  await expect(dialog.getByLabel('رمز المكتب')).toHaveCount(0);
}

let folders: string[] = [];
test.afterEach(() => {
  for (const folder of folders) rmSync(folder, { recursive: true, force: true });
  folders = [];
});
function freshFolder(): string {
  const folder = mkdtempSync(path.join(tmpdir(), 'hesto-backups-'));
  folders.push(folder);
  return folder;
}

test('saves a backup, inspects and restores it: the page locks and the data are the backup’s', async ({ page, host }) => {
  await openSettings(page, host, () => saveProperty(host, 'المنصور'));
  const backups = panel(page, 'النسخ الاحتياطي');
  await expect(backups.getByText('لم تُحفظ نسخة يدوية بعد. اضغط «حفظ نسخة احتياطية الآن» واختر ذاكرة USB مكاناً للحفظ.')).toBeVisible();

  // A cancelled save dialog ends quietly.
  await answerDialog(host, null);
  await backups.getByRole('button', { name: 'حفظ نسخة احتياطية الآن' }).click();
  await giveCode(page, 'حفظ نسخة احتياطية');
  await expect(backups.getByRole('button', { name: 'حفظ نسخة احتياطية الآن' })).not.toHaveAttribute('aria-busy', 'true');
  await expect(backups.getByRole('alert')).toHaveCount(0);

  const target = path.join(freshFolder(), 'hesto-backup-e2e.hestobak');
  await answerDialog(host, target);
  await backups.getByRole('button', { name: 'حفظ نسخة احتياطية الآن' }).click();
  await giveCode(page, 'حفظ نسخة احتياطية');
  await expect(strip(page)).toHaveText('حُفظت النسخة الاحتياطية \u2068hesto-backup-e2e.hestobak\u2069.');
  expect(statSync(target).size).toBeGreaterThan(0);
  expect(readFileSync(target).subarray(0, 2).toString('latin1')).toBe('PK');
  await expect(backups.getByText(/^آخر نسخة يدوية: \d+\/\d+\/\d{4} \d+:\d{2} [صم]$/)).toBeVisible();

  // A change after the backup, which the restore takes away.
  await saveProperty(host, 'الكرادة');

  await backups.getByRole('button', { name: 'استرجاع من ملف' }).click();
  await giveCode(page, 'استرجاع نسخة احتياطية');
  const dialog = page.getByRole('dialog', { name: 'استرجاع نسخة احتياطية' });
  await expect(dialog.getByText('اختر ملف النسخة الاحتياطية؛ يعرض البرنامج تاريخه وما فيه قبل الاسترجاع.')).toBeVisible();
  await answerDialog(host, target);
  await dialog.getByRole('button', { name: 'اختيار الملف' }).click();
  await expect(dialog.getByText(/^نسخة \d+\/\d+\/\d{4} \d+:\d{2} [صم]$/)).toBeVisible();
  await expect(dialog.getByText('عقار واحد، لا طلبات، لا معاملات')).toBeVisible();
  await expect(dialog.getByText('hesto-backup-e2e.hestobak')).toBeVisible();
  await dialog.getByRole('button', { name: 'استرجاع هذه النسخة' }).click();

  await expect(page.getByText(/^تم استرجاع النسخة الاحتياطية \(\u2066\d+\/\d+\/\d{4}\u2069\)\. سجّل الدخول برمز المكتب لمتابعة العمل\.$/)).toBeVisible({ timeout: 60_000 });
  await expect(page.getByRole('button', { name: 'الدخول إلى البرنامج' })).toBeVisible();
  await expect(host.call('properties_list')).rejects.toThrow(/SESSION_LOCKED/);

  await signIn(page);
  await passRules(page);
  await expect(page.locator('.property-card', { hasText: 'المنصور' })).toBeVisible();
  await expect(page.locator('.property-card', { hasText: 'الكرادة' })).toHaveCount(0);

  // The copy kept before the restore is listed with its kind and no-photos note.
  await page.getByRole('navigation', { name: 'القائمة الرئيسية' }).getByRole('button', { name: 'الإعدادات' }).click();
  const list = page.getByRole('table', { name: 'النسخ المحفوظة على هذا الجهاز' });
  await expect(list.getByRole('row').filter({ hasText: 'قبل الاسترجاع' })).toContainText('بلا صور · تبقى على هذا الجهاز');
});

test('a restore from a listed backup previews it first, and “تراجع” changes nothing', async ({ page, host }) => {
  await openSettings(page, host, async () => {
    await saveProperty(host, 'زيونة');
    // A restore of its own backup leaves a pre-restore copy in the backups folder.
    const target = path.join(freshFolder(), 'hesto-backup-first.hestobak');
    await answerDialog(host, target);
    await host.call('access_authorize', { password: CODE, scope: 'backup' });
    await host.call('backup_create', { path: '' });
    await host.call('access_authorize', { password: CODE, scope: 'backup' });
    await answerDialog(host, target);
    await host.call('backup_inspect', { path: '' });
    await host.call('backup_restore', { path: target });
  });
  // The restore locked the session: sign in again and open the settings.
  await page.reload();
  await signIn(page);
  await passRules(page);
  await page.getByRole('navigation', { name: 'القائمة الرئيسية' }).getByRole('button', { name: 'الإعدادات' }).click();
  const backups = panel(page, 'النسخ الاحتياطي');
  const row = backups.getByRole('table', { name: 'النسخ المحفوظة على هذا الجهاز' }).getByRole('row').filter({ hasText: 'قبل الاسترجاع' });
  await row.getByRole('button', { name: /^استرجاع نسخة / }).click();
  await giveCode(page, 'استرجاع نسخة احتياطية');
  const dialog = page.getByRole('dialog', { name: 'استرجاع نسخة احتياطية' });
  await expect(dialog.getByText('عقار واحد، لا طلبات، لا معاملات')).toBeVisible();
  await expect(dialog.getByRole('button', { name: 'اختيار ملف آخر' })).toHaveCount(0);
  await dialog.getByRole('button', { name: 'تراجع' }).click();
  await expect(dialog).toHaveCount(0);
  await expect(page.locator('.property-card')).toHaveCount(0);
});

test('saves the support file where the dialog says', async ({ page, host }) => {
  await openSettings(page, host);
  const support = panel(page, 'الدعم');
  await expect(support.getByText(`الإصدار ${host.version}`)).toBeVisible();
  const target = path.join(freshFolder(), 'hesto-support.zip');
  await answerDialog(host, target);
  await support.getByRole('button', { name: 'حفظ ملف للدعم' }).click();
  await expect(support.getByText('حُفظ ملف الدعم \u2068hesto-support.zip\u2069.')).toBeVisible();
  expect(readFileSync(target).subarray(0, 2).toString('latin1')).toBe('PK');
  // A cancelled dialog says nothing more.
  await answerDialog(host, null);
  await support.getByRole('button', { name: 'حفظ ملف للدعم' }).click();
  await expect(support.getByRole('alert')).toHaveCount(0);
});

for (const size of [
  { width: 1920, height: 1080 },
  { width: 860, height: 420 },
]) {
  test(`the panels and the restore dialog fit right to left at ${size.width}x${size.height}`, async ({ page, host }) => {
    await page.setViewportSize(size);
    const target = path.join(freshFolder(), 'hesto-backup-fit.hestobak');
    await openSettings(page, host, async () => {
      await saveProperty(host, 'اليرموك');
      await answerDialog(host, target);
      await host.call('access_authorize', { password: CODE, scope: 'backup' });
      await host.call('backup_create', { path: '' });
    });
    const backups = panel(page, 'النسخ الاحتياطي');
    await backups.scrollIntoViewIfNeeded();
    await expect(backups.getByText(/^آخر نسخة يدوية: /)).toBeVisible();
    const overflow = () =>
      page.evaluate(() => {
        const wide: string[] = [];
        for (const element of document.querySelectorAll<HTMLElement>('.settings-page *, dialog *')) {
          const box = element.getBoundingClientRect();
          if (box.width === 0) continue;
          if (box.left < -1 || box.right > window.innerWidth + 1) {
            if (!element.closest('.backup-table-wrap')) wide.push(`${element.tagName}.${element.className}`);
          }
        }
        return { dir: document.documentElement.dir, wide };
      });
    expect(await overflow()).toEqual({ dir: 'rtl', wide: [] });
    await page.screenshot({ path: test.info().outputPath(`backup-panel-${size.width}x${size.height}.png`), fullPage: true });
    await backups.getByRole('button', { name: 'استرجاع من ملف' }).click();
    await giveCode(page, 'استرجاع نسخة احتياطية');
    const dialog = page.getByRole('dialog', { name: 'استرجاع نسخة احتياطية' });
    await answerDialog(host, target);
    await dialog.getByRole('button', { name: 'اختيار الملف' }).click();
    await expect(dialog.getByRole('button', { name: 'استرجاع هذه النسخة' })).toBeVisible();
    expect(await overflow()).toEqual({ dir: 'rtl', wide: [] });
    await page.screenshot({ path: test.info().outputPath(`restore-dialog-${size.width}x${size.height}.png`) });
  });
}

for (const days of [29, 30]) {
  test(`the backup reminder ${days === 30 ? 'comes' : 'does not come'} ${days} days after the last complete backup`, async ({ page, host }) => {
    const day = 86_400_000;
    await page.clock.install({ time: new Date(Date.now() + days * day) });
    await requireOperations(host, BACKUP_OPERATIONS);
    await prepareOffice(host);
    await page.goto('/');
    await signIn(page);
    await passRules(page);
    for (const district of ['المنصور', 'الكرادة', 'زيونة']) await saveProperty(host, district);
    await answerDialog(host, path.join(freshFolder(), 'hesto-backup-reminder.hestobak'));
    await host.call('access_authorize', { password: CODE, scope: 'backup' });
    await host.call('backup_create', { path: '' });
    const status = (await host.call('backup_status')) as { lastManualOk: string };
    const made = new Date(status.lastManualOk);
    const madeText = new Intl.DateTimeFormat('en-GB', { timeZone: 'Asia/Baghdad', day: 'numeric', month: 'numeric', year: 'numeric' }).format(made);
    await page.reload();
    await signIn(page);
    await passRules(page);
    await expect(page.locator('.property-card')).toHaveCount(3);
    await page.getByRole('button', { name: /^الإشعارات/ }).click();
    const list = page.getByRole('region', { name: 'الإشعارات' });
    const reminder = list.getByText('حان وقت النسخة الاحتياطية');
    if (days === 30) {
      await expect(reminder).toBeVisible();
      await expect(list.getByText(`آخر نسخة احتياطية كاملة قبل 30 يوماً (\u2066${madeText}\u2069). احفظ نسخة جديدة على ذاكرة USB.`)).toBeVisible();
      await list.getByRole('button', { name: 'حفظ نسخة احتياطية الآن' }).click();
      await expect(page.getByRole('heading', { name: 'الإعدادات', level: 1 })).toBeVisible();
      await expect(panel(page, 'النسخ الاحتياطي').getByRole('button', { name: 'حفظ نسخة احتياطية الآن' })).toBeFocused();
    } else {
      await expect(list).toBeVisible();
      await expect(reminder).toHaveCount(0);
    }
  });
}

test('the notice after a start that rolled back an interrupted restore, until it is dismissed', async ({ page }) => {
  const data = freshFolder();
  const first = await hostOn(data);
  await prepareOffice(first.host);
  await first.stop();
  // A restore cut short after the live photos were set aside: the journal
  // names its folders, the backup's database waits in the work folder.
  mkdirSync(path.join(data, 'restore-work-bb22'), { recursive: true });
  mkdirSync(path.join(data, 'restore-old-aa11'), { recursive: true });
  copyFileSync(path.join(data, 'hesto.sqlite'), path.join(data, 'restore-work-bb22', 'hesto.sqlite'));
  renameSync(path.join(data, 'media'), path.join(data, 'restore-old-aa11', 'media'));
  writeFileSync(path.join(data, 'restore.journal'), '{"old":"restore-old-aa11","work":"restore-work-bb22"}');

  const second = await hostOn(data);
  try {
    await page.goto(second.host.url);
    await signIn(page);
    await passRules(page);
    const notice = page.getByRole('status', { name: 'أُلغي استرجاع سابق توقف قبل نهايته' });
    await expect(notice).toContainText('انقطع الاسترجاع الأخير قبل أن يكتمل، فأعاد البرنامج البيانات والصور كما كانت قبله. لم يُسترجع شيء من النسخة.');
    await notice.getByRole('button', { name: 'إخفاء تنبيه الاسترجاع' }).click();
    await expect(notice).toHaveCount(0);
    // Dismissed for this window's session: a new page load does not bring it back.
    await page.reload();
    await signIn(page);
    await passRules(page);
    await expect(page.getByRole('button', { name: 'قفل البرنامج' })).toBeVisible();
    await expect(page.getByText('أُلغي استرجاع سابق توقف قبل نهايته')).toHaveCount(0);
    expect(statSync(path.join(data, 'media')).isDirectory()).toBe(true);
  } finally {
    await second.stop();
  }
});
