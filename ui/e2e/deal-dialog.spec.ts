/**
 * The deal dialog's client requests and owner documents, through the test
 * host against the real back end: the request picker lists the requests that
 * match the property first with their tag, and a copy of an owner document
 * saved from the document viewer holds the stored bytes (the place is
 * answered through the test host's dialogs); without the owner grant the
 * copy is refused with its own message.
 */
import { createHash } from 'node:crypto';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import type { Locator, Page } from '@playwright/test';
import { CODE, expect, type Host, test } from './fixtures';
import { requireOperations } from './operations';
import { png } from './pictures';
import { openSeededOffice } from './office';

const OPERATIONS = ['properties_list', 'property_save', 'property_owner', 'client_save', 'clients_list', 'media_begin', 'media_chunk', 'media_finish', 'access_revoke'];
const SHOTS = path.join(import.meta.dirname, '..', 'test-results', 'deal-dialog');
const sha = (bytes: Buffer | Uint8Array) => createHash('sha256').update(bytes).digest('hex');

const DOCUMENT = png(300, 400, [230, 220, 180]);

test.describe.configure({ timeout: 480_000 });

/** Stores an owner document through the upload operations and answers its id. */
async function uploadDocument(host: Host): Promise<string> {
  const { id } = (await host.call('media_begin', { name: 'سند الملكية.png', mime: 'image/png', role: 'document' })) as { id: string };
  await host.call('media_chunk', { id, offset: 0, data: DOCUMENT.toString('base64') });
  await host.call('media_finish', { id });
  return id;
}

async function saveProperty(host: Host, district: string, documents: string[] = []): Promise<string> {
  const input = {
    specifications: { propertyType: 'house', district, areaSqm: '200', amenities: [], services: [] },
    offer: { transactionType: 'sale', askingPrice: '150000000.000', rentPaymentPeriod: null },
    ownerName: 'مالك العقار',
    ownerPhone: '07701234567',
    documents,
  };
  return ((await host.call('property_save', { id: null, input, operationId: crypto.randomUUID() })) as { id: string }).id;
}

async function saveClient(host: Host, patch: Record<string, unknown>): Promise<void> {
  await host.call('client_save', {
    operationId: crypto.randomUUID(),
    client: {
      id: crypto.randomUUID(), name: 'زبون', phone: '07701234567', type: 'sale', propertyType: 'house', period: 'monthly',
      min: '', max: '200000000.000', maxArea: '', criteria: {}, active: true, ...patch,
    },
  });
}

async function openOffice(page: Page, host: Host, seed: () => Promise<unknown>): Promise<void> {
  await requireOperations(host, OPERATIONS);
  await openSeededOffice(page, host, seed);
}

async function openDeal(page: Page, district: string) {
  await page.locator('.property-card', { hasText: district }).getByRole('button', { name: 'إغلاق صفقة' }).click();
  return page.getByRole('dialog', { name: /^إغلاق صفقة · / });
}

/** Nothing wider than the window, and the open dialog's content not cut sideways. */
async function nothingCut(page: Page): Promise<void> {
  const over = await page.evaluate(() => {
    const dialogs = [...document.querySelectorAll('dialog[open]')] as HTMLElement[];
    return {
      doc: document.documentElement.scrollWidth - document.documentElement.clientWidth,
      dialogs: dialogs.map((dialog) => {
        const box = dialog.getBoundingClientRect();
        return { over: dialog.scrollWidth - dialog.clientWidth, left: box.left, right: window.innerWidth - box.right };
      }),
    };
  });
  expect(over.doc).toBeLessThanOrEqual(0);
  for (const dialog of over.dialogs) {
    expect(dialog.over).toBeLessThanOrEqual(0);
    expect(dialog.left).toBeGreaterThanOrEqual(0);
    expect(dialog.right).toBeGreaterThanOrEqual(0);
  }
}

async function shots(page: Page, name: string, shown?: Locator): Promise<void> {
  for (const [width, height] of [[1920, 1080], [860, 420]] as const) {
    await page.setViewportSize({ width, height });
    await shown?.scrollIntoViewIfNeeded();
    await nothingCut(page);
    await page.screenshot({ path: path.join(SHOTS, `${name}-${width}x${height}.png`) });
  }
  await page.setViewportSize({ width: 1200, height: 740 });
}

async function answerDialog(host: Host, answer: string | null): Promise<void> {
  const response = await fetch(`${host.url}/test/dialog`, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ answer }) });
  expect(response.ok).toBe(true);
}

test('the request picker lists the requests matching the property first, each tagged', async ({ page, host }) => {
  await openOffice(page, host, async () => {
    await saveProperty(host, 'المنصور');
    // The list answers the last saved request first: the matching ones are not first as received.
    await saveClient(host, { name: 'سارة المطابقة', phone: '07711110000' });
    await saveClient(host, { name: 'حيدر في حي آخر', phone: '07722220000', criteria: { district: 'الكرادة' } });
    await saveClient(host, { name: 'زهراء بالحي', phone: '07733330000', criteria: { district: 'المنصور' } });
    await saveClient(host, { name: 'مهدي بميزانية أقل', phone: '07744440000', max: '90000000.000' });
    await saveClient(host, { name: 'مستأجر', phone: '07755550000', type: 'rent' });
    await saveClient(host, { name: 'طلب منتهٍ', phone: '07766660000', active: false });
  });
  const received = ((await host.call('clients_list')) as Array<{ name: string }>).map((client) => client.name);
  expect(received.indexOf('زهراء بالحي')).toBeGreaterThan(received.indexOf('مهدي بميزانية أقل'));

  const dialog = await openDeal(page, 'المنصور');
  await dialog.getByRole('button', { name: 'اختيار من طلبات الزبائن' }).click();
  const rows = dialog.locator('.deal-request-list > li');
  await expect(rows).toHaveCount(4);
  await expect(rows.locator('strong')).toHaveText(['زهراء بالحي', 'سارة المطابقة', 'مهدي بميزانية أقل', 'حيدر في حي آخر']);
  for (const [index, tagged] of [true, true, false, false].entries()) {
    await expect(rows.nth(index).getByText('مطابق لهذا العقار', { exact: true })).toHaveCount(tagged ? 1 : 0);
  }
  await shots(page, 'requests', rows.first());

  // The search keeps the tag; choosing copies the party.
  await dialog.getByLabel('ابحث في الطلبات بالاسم أو الهاتف').fill('07711');
  await expect(rows).toHaveCount(1);
  await expect(rows.first()).toContainText('مطابق لهذا العقار');
  await dialog.getByRole('button', { name: 'اختيار طلب سارة المطابقة' }).click();
  await expect(dialog.getByLabel('اسم المشتري')).toHaveValue('سارة المطابقة');
  await expect(dialog.getByLabel('رقم الهاتف')).toHaveValue('07711110000');
});

test('a copy of an owner document saved from the viewer holds its bytes; without the grant it is refused', async ({ page, host }) => {
  let propertyId = '';
  await openOffice(page, host, async () => {
    propertyId = await saveProperty(host, 'اليرموك', [await uploadDocument(host)]);
  });
  const out = mkdtempSync(path.join(tmpdir(), 'hesto-deal-copy-'));
  try {
    const dialog = await openDeal(page, 'اليرموك');
    await dialog.getByRole('button', { name: 'بيانات المالك' }).click();
    const access = page.getByRole('dialog', { name: 'بيانات المالك' });
    await access.getByLabel('رمز المكتب').fill(CODE);
    await access.getByRole('button', { name: 'متابعة' }).click();
    const owner = dialog.getByRole('region', { name: 'بيانات المالك' });
    await expect(owner).toContainText('مالك العقار');
    await owner.getByRole('button', { name: 'استعراض' }).click();
    const viewer = page.getByRole('dialog', { name: 'سند الملكية.png' });
    const picture = viewer.getByRole('img', { name: 'صورة مستند المالك' });
    await expect.poll(() => picture.evaluate((img: HTMLImageElement) => img.complete && img.naturalWidth)).toBe(300);
    await shots(page, 'document-viewer', viewer.getByRole('link', { name: 'حفظ نسخة' }));

    const copy = path.join(out, 'نسخة السند.png');
    await answerDialog(host, copy);
    await viewer.getByRole('link', { name: 'حفظ نسخة' }).click();
    await expect(viewer.getByRole('status')).toHaveText('حُفظت نسخة من الملف.');
    expect(sha(readFileSync(copy))).toBe(sha(DOCUMENT));

    // The grant ends elsewhere: the copy is refused and nothing is written.
    await host.call('access_revoke', { scope: `owner:${propertyId}` });
    const refused = path.join(out, 'مرفوض.png');
    await answerDialog(host, refused);
    await viewer.getByRole('link', { name: 'حفظ نسخة' }).click();
    await expect(viewer.getByRole('alert')).toHaveText('أدخل رمز المكتب لحفظ نسخة من المستند.');
    expect(existsSync(refused)).toBe(false);
    await shots(page, 'document-refused', viewer.getByRole('alert'));
  } finally {
    rmSync(out, { recursive: true, force: true });
  }
});
