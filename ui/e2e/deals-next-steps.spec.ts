/**
 * The steps that follow a deal, through the test host against the real back
 * end: the notice after closing a sale leads to the finance page with the
 * commission dialog of that deal, and a property returned to the listings
 * with "إعادة وتعديل المالك والسعر" lands in the editor with its notice
 * instead of the offer to reopen the party's request. Each new state is
 * photographed at a wide and a small window and checked for anything cut.
 */
import { mkdirSync } from 'node:fs';
import type { Locator, Page } from '@playwright/test';
import { CODE, expect, type Host, test } from './fixtures';
import { overflowing } from './layout';
import { openSeededOffice } from './office';

const OUT = 'test-results/deals-next-steps';
mkdirSync(OUT, { recursive: true });

const SIZES = [
  { width: 1920, height: 1080 },
  { width: 860, height: 420 },
] as const;

async function listed(host: Host, district: string, extra: Record<string, unknown> = {}): Promise<{ id: string; version: number }> {
  const input = {
    specifications: { propertyType: 'house', district, areaSqm: '200', amenities: [], services: [] },
    offer: { transactionType: 'sale', askingPrice: '150000000.000', rentPaymentPeriod: null },
    ownerName: 'مالك',
    ownerPhone: '07701234567',
    ...extra,
  };
  return (await host.call('property_save', { id: null, input, operationId: crypto.randomUUID() })) as { id: string; version: number };
}

async function enterCode(page: Page, title: string): Promise<void> {
  const access = page.getByRole('dialog', { name: title });
  await access.getByLabel('رمز المكتب').fill(CODE);
  await access.getByRole('button', { name: 'متابعة' }).click();
  await expect(access).toBeHidden();
}

function row(page: Page, buyer: string): Locator {
  return page.locator('.finance-table tbody tr', { hasText: buyer });
}

for (const size of SIZES) {
  const tag = `${size.width}x${size.height}`;
  const shot = async (page: Page, name: string, root: string) => {
    await page.screenshot({ path: `${OUT}/${name}-${tag}.png` });
    expect(await page.evaluate(() => getComputedStyle(document.documentElement).direction)).toBe('rtl');
    expect(await overflowing(page, root), name).toEqual([]);
  };

  test(`a sale closed from the directory leads to its commission on the finance page (${tag})`, async ({ page, host }) => {
    test.setTimeout(180_000);
    await page.setViewportSize(size);
    await openSeededOffice(page, host, async () => {
      await listed(host, 'المنصور', { commissionRate: '2' });
      await listed(host, 'زيونة');
    });

    await page.locator('.property-card', { hasText: 'المنصور' }).getByRole('button', { name: 'إغلاق صفقة' }).click();
    const deal = page.getByRole('dialog', { name: /^إغلاق صفقة · / });
    await deal.getByLabel('اسم المشتري').fill('علي حسن');
    await deal.getByLabel('رقم الهاتف').fill('07712345678');
    await deal.getByRole('button', { name: 'مراجعة وتثبيت الصفقة' }).click();
    await page.getByRole('dialog', { name: 'تأكيد إغلاق الصفقة' }).getByRole('button', { name: 'تأكيد الصفقة' }).click();
    await expect(deal).toBeHidden();

    const strip = page.locator('.message-strip');
    await expect(strip.getByRole('status')).toHaveText('أُغلقت الصفقة.');
    const action = strip.getByRole('button', { name: 'ضبط السعي الآن' });
    await expect(action).toBeVisible();
    await shot(page, 'deal-closed-notice', '.message-strip');
    await action.click();
    await enterCode(page, 'الدخول إلى السعي والمقبوضات');

    // The finance page starts the commission step of the closed deal, with the rate recorded at closing.
    const dialog = page.getByRole('dialog', { name: 'ضبط سعي المكتب' });
    await expect(dialog).toBeVisible();
    await expect(dialog.locator('.dialog-lead')).toContainText('المنصور');
    await expect(dialog.getByText(/النسبة المسجلة جاهزة للمراجعة/)).toBeVisible();
    await expect(dialog.getByLabel('نسبة المكتب (%)')).toHaveValue('2');
    await expect(dialog.getByLabel(/مبلغ السعي/)).toHaveValue('3,000,000');
    await expect(dialog.getByLabel('حالة القبض الآن')).toHaveValue('none');
    await shot(page, 'commission-from-notice', '.finance-dialog');
    await dialog.getByRole('button', { name: 'حفظ السعي' }).click();
    await expect(dialog).toBeHidden();
    await expect(page.locator('.message-strip').getByRole('status')).toHaveText('تم حفظ سعي المكتب.');
    await expect(row(page, 'علي حسن')).toContainText('نسبة المكتب: 2%');
    const deals = (await host.call('deals_list')) as { buyer: string; commissionPending?: boolean; fee: string }[];
    expect(deals.map((d) => [d.buyer, d.commissionPending ?? false, d.fee])).toEqual([['علي حسن', false, '3000000.000']]);

    // Later reloads of the page do not act on the same focus again.
    await page.getByLabel('تصفية حسب المعاملة').selectOption('sale');
    await expect(page.getByText('النتائج: معاملة واحدة')).toBeVisible();
    await page.getByLabel('تصفية حسب المعاملة').selectOption('');
    await expect(row(page, 'علي حسن')).toBeVisible();
    await expect(dialog).toHaveCount(0);
  });

  test(`a return chosen to edit the owner and price opens the editor with its notice (${tag})`, async ({ page, host }) => {
    test.setTimeout(180_000);
    await page.setViewportSize(size);
    await openSeededOffice(page, host, async () => {
      const { id, version } = await listed(host, 'الكرادة');
      await host.call('deal_close_public', {
        input: { mortgageYears: null, propertyId: id, expectedVersion: version, type: 'sale', amount: '150000000.000', period: 'monthly', buyer: 'حسن كاظم', phone: '07712345678' },
        operationId: crypto.randomUUID(),
      });
      // The buyer's request ended with the deal: a plain return would offer to reopen it.
      await host.call('client_save', {
        operationId: crypto.randomUUID(),
        client: { id: crypto.randomUUID(), name: 'حسن كاظم', phone: '0771 234 5678', type: 'sale', propertyType: 'house', period: 'monthly', min: '0.000', max: '900000000.000', maxArea: '', criteria: {}, active: false },
      });
    });
    await page.getByRole('button', { name: /^السعي والمقبوضات/ }).click();
    await enterCode(page, 'الدخول إلى السعي والمقبوضات');

    // The return's scope shares the finance grant just given: no code is asked again.
    await row(page, 'حسن كاظم').getByRole('button', { name: 'إعادة للمعروض' }).click();
    const dialog = page.getByRole('dialog', { name: 'إعادة العقار للمعروض' });
    await expect(dialog.getByRole('button', { name: 'إعادة وتعديل المالك والسعر' })).toHaveCount(0);
    await dialog.getByLabel('نوع الإعادة').selectOption('available');
    await expect(dialog.getByText(/بعد البيع يصبح المالك عادةً «حسن كاظم»/)).toBeVisible();
    await dialog.getByLabel('سبب الإعادة').fill('باعه المشتري عن طريقنا');
    await dialog.getByLabel(/راجعت المقبوض والمتبقي، والمالك والسعر المعلن/).check();
    const toEditor = dialog.getByRole('button', { name: 'إعادة وتعديل المالك والسعر' });
    await toEditor.scrollIntoViewIfNeeded();
    await shot(page, 'return-to-editor-choice', '.finance-dialog');
    await toEditor.click();

    // The directory's editor, on the property as it is listed again; no offer to reopen the request.
    await expect(page.getByText('دليل العقارات / تعديل العقار')).toBeVisible();
    const notice = page.locator('.form-footer').getByRole('status');
    await expect(notice).toHaveText('أُعيد العقار للمعروض. حدّث المالك والسعر ثم احفظ.');
    await expect(page.getByRole('dialog', { name: 'إعادة فتح طلب الزبون؟' })).toHaveCount(0);
    await expect(page.locator('[aria-current="page"]')).toContainText('دليل العقارات');
    await shot(page, 'editor-after-return', '.properties-page');

    // The new price is saved on the returned property.
    const price = page.getByLabel(/^السعر المعلن/);
    await price.fill('175000000');
    await page.getByRole('button', { name: 'حفظ التعديلات' }).click();
    await expect(page.locator('.message-strip').getByRole('status')).toHaveText('تم حفظ التعديلات.');
    await expect(page.locator('.property-card', { hasText: 'الكرادة' })).toContainText('175,000,000');
    const clients = (await host.call('clients_list')) as { name: string; active: boolean }[];
    expect(clients.map((c) => [c.name, c.active])).toEqual([['حسن كاظم', false]]);
  });
}
