/**
 * Closing deals from the directory and the finance page, through the test
 * host against the real back end: a sale with its field errors and the
 * five-times warning, the below-floor notice, a rent, a swap with its
 * counterpart property and a mortgage; then the finance page behind the
 * office code with its figures, filters, search and paging.
 */
import type { Page } from '@playwright/test';
import { CODE, expect, type Host, test } from './fixtures';
import { overflowing } from './layout';
import { openSeededOffice } from './office';

let seq = 0;
async function save(host: Host, district: string, offer: Record<string, unknown>, extra: Record<string, unknown> = {}): Promise<{ id: string; version: number }> {
  seq += 1;
  const input = {
    specifications: { propertyType: 'house', district, areaSqm: '200', amenities: [], services: [] },
    offer: { transactionType: 'sale', askingPrice: '150000000.000', rentPaymentPeriod: null, ...offer },
    ownerName: 'مالك',
    ownerPhone: '07701234567',
    ...extra,
  };
  return (await host.call('property_save', { id: null, input, operationId: `00000000-0000-4000-9000-${String(seq).padStart(12, '0')}` })) as { id: string; version: number };
}


function card(page: Page, district: string) {
  return page.locator('.property-card', { hasText: district });
}

async function openDeal(page: Page, district: string) {
  await card(page, district).getByRole('button', { name: 'إغلاق صفقة' }).click();
  return page.getByRole('dialog', { name: /^إغلاق صفقة · / });
}

async function confirm(page: Page): Promise<void> {
  const confirmation = page.getByRole('dialog', { name: 'تأكيد إغلاق الصفقة' });
  await expect(confirmation).toBeVisible();
  await confirmation.getByRole('button', { name: 'تأكيد الصفقة' }).click();
  await expect(confirmation).toBeHidden();
}

test('closes a sale, a rent, a swap with its counterpart and a mortgage from the directory', async ({ page, host }) => {
  test.setTimeout(180_000);
  await openSeededOffice(page, host, async () => {
    await save(host, 'المنصور', {});
    await save(host, 'زيونة', { transactionType: 'rent', askingPrice: '750000.000', rentPaymentPeriod: 'monthly' });
    await save(host, 'الكرادة', { transactionType: 'swap', swap: { mode: 'direct' } });
    await save(host, 'اليرموك', {});
    await save(host, 'الجادرية', { transactionType: 'mortgage', mortgageYears: 3 });
  });

  // A sale: the field messages first, then the five-times warning against the asking price.
  let dialog = await openDeal(page, 'المنصور');
  await dialog.getByRole('button', { name: 'مراجعة وتثبيت الصفقة' }).click();
  await expect(dialog.getByText('اكتب اسم المشتري.')).toBeVisible();
  await expect(dialog.getByText('اكتب رقم الهاتف.')).toBeVisible();
  // The review moves the focus to the first field with a message on the next
  // frame: typing waits for it, or a late move would take the keys elsewhere.
  await expect(dialog.getByLabel('اسم المشتري')).toBeFocused();
  await dialog.getByLabel('اسم المشتري').fill('علي حسن');
  await dialog.getByLabel('رقم الهاتف').fill('12');
  await dialog.getByRole('button', { name: 'مراجعة وتثبيت الصفقة' }).click();
  await expect(dialog.getByText(/رقم الهاتف غير صحيح/)).toBeVisible();
  await expect(dialog.getByLabel('رقم الهاتف')).toBeFocused();
  await dialog.getByLabel('رقم الهاتف').fill('07712345678');
  await dialog.getByLabel(/سعر البيع النهائي/).fill('150');
  await dialog.getByLabel(/سعر البيع النهائي/).press('Tab');
  await expect(dialog.getByText(/هل تقصد/)).toBeVisible();
  await dialog.getByRole('button', { name: 'مراجعة وتثبيت الصفقة' }).click();
  await expect(page.getByText(/المبلغ النهائي بعيد جداً عن السعر المعلن/)).toBeVisible();
  await page.getByRole('button', { name: 'الرجوع للمراجعة' }).click();
  await dialog.getByLabel(/سعر البيع النهائي/).fill('148000000');
  await dialog.getByRole('button', { name: 'مراجعة وتثبيت الصفقة' }).click();
  await confirm(page);
  await expect(dialog).toBeHidden();
  await expect(card(page, 'المنصور')).toHaveCount(0);

  // A rent: the period resets the amount.
  dialog = await openDeal(page, 'زيونة');
  await dialog.getByLabel('فترة تسديد الإيجار').selectOption('yearly');
  await expect(dialog.getByLabel(/قيمة الإيجار حسب فترة التسديد/)).toHaveValue('');
  await dialog.getByLabel(/قيمة الإيجار حسب فترة التسديد/).fill('9000000');
  await dialog.getByLabel('اسم المستأجر').fill('سارة');
  await dialog.getByLabel('رقم الهاتف').fill('07801112233');
  await dialog.getByRole('button', { name: 'مراجعة وتثبيت الصفقة' }).click();
  await confirm(page);

  // A swap with a counterpart: the owner fields are required once a property is chosen.
  dialog = await openDeal(page, 'الكرادة');
  await dialog.getByLabel('اسم الطرف المقابل').fill('كريم');
  await dialog.getByLabel('رقم الهاتف').first().fill('07901234567');
  const candidate = dialog.locator('.deal-counterparts li', { hasText: 'اليرموك' });
  await candidate.getByRole('button', { name: 'اختيار العقار' }).click();
  await expect(candidate.getByRole('button', { name: 'تم الاختيار' })).toBeDisabled();
  await dialog.getByRole('button', { name: 'مراجعة وتثبيت الصفقة' }).click();
  await expect(dialog.getByText('اكتب اسم مالك هذا العقار.')).toBeVisible();
  await expect(dialog.getByText('اكتب رقم هاتف المالك.')).toBeVisible();
  await expect(dialog.getByLabel('اسم مالك هذا العقار')).toBeFocused();
  await dialog.getByLabel('اسم مالك هذا العقار').fill('مالك اليرموك');
  await dialog.getByLabel('رقم هاتف المالك').fill('07705554433');
  await dialog.getByRole('button', { name: 'مراجعة وتثبيت الصفقة' }).click();
  await expect(page.getByText(/يُغلق معه في صفقة ثانية طرفها مالك اليرموك/)).toBeVisible();
  await confirm(page);
  await expect(card(page, 'اليرموك')).toHaveCount(0);

  // A mortgage with its years.
  dialog = await openDeal(page, 'الجادرية');
  await expect(dialog.getByLabel('مدة الرهن (سنوات)')).toHaveValue('3');
  await dialog.getByLabel('اسم الطرف المقابل').fill('نور');
  await dialog.getByLabel('رقم الهاتف').fill('07712340000');
  await dialog.getByRole('button', { name: 'مراجعة وتثبيت الصفقة' }).click();
  await confirm(page);

  await expect(page.locator('.property-card')).toHaveCount(0);
  await expect(page.getByText('المعروض: 0')).toBeAttached();
});

test('a price below the floor shows the notice and the floor behind the office code', async ({ page, host }) => {
  await openSeededOffice(page, host, () => save(host, 'المنصور', {}, { floorPrice: '140000000.000' }));
  const dialog = await openDeal(page, 'المنصور');
  await dialog.getByLabel(/سعر البيع النهائي/).fill('120000000');
  await dialog.getByLabel('اسم المشتري').fill('علي');
  await dialog.getByLabel('رقم الهاتف').fill('07712345678');
  await dialog.getByRole('button', { name: 'مراجعة وتثبيت الصفقة' }).click();
  await confirm(page);
  await expect(dialog.getByText(/المبلغ المتفق عليه أقل من أدنى سعر مقبول لهذا العقار/)).toBeVisible();
  await dialog.getByRole('button', { name: 'عرض أدنى سعر مقبول' }).click();
  const access = page.getByRole('dialog', { name: 'أدنى سعر مقبول' });
  await access.getByLabel('رمز المكتب').fill(CODE);
  await access.getByRole('button', { name: 'متابعة' }).click();
  await expect(dialog.getByText(/المبيّن في «الأسعار الخاصة»/)).toBeVisible();
  await expect(dialog.getByRole('region', { name: 'الأسعار الخاصة' })).toContainText('140,000,000');
});

test('the finance page: figures, quick filters, type filter, search and paging', async ({ page, host }) => {
  await openSeededOffice(page, host, async () => {
  for (let i = 0; i < 12; i++) {
    const rent = i % 3 === 0;
    const { id, version } = await save(host, `حي ${i + 1}`, rent ? { transactionType: 'rent', askingPrice: '500000.000', rentPaymentPeriod: 'monthly' } : {});
    await host.call('deal_close_public', {
      input: { mortgageYears: null, propertyId: id, expectedVersion: version, type: rent ? 'rent' : 'sale', amount: rent ? '500000.000' : '150000000.000', period: 'monthly', buyer: `زبون ${i + 1}`, phone: `0770000${String(1000 + i)}` },
      operationId: crypto.randomUUID(),
    });
  }
  });
  await page.getByRole('link', { name: 'السعي والمقبوضات' }).or(page.getByRole('button', { name: 'السعي والمقبوضات' })).first().click();
  const access = page.getByRole('dialog', { name: 'الدخول إلى السعي والمقبوضات' });
  await access.getByLabel('رمز المكتب').fill(CODE);
  await access.getByRole('button', { name: 'متابعة' }).click();

  await expect(page.getByRole('heading', { name: 'العقارات المنجزة ومستحقات المكتب' })).toBeVisible();
  await expect(page.getByRole('button', { name: 'الكل (12)' })).toBeVisible();
  await expect(page.locator('.finance-table tbody tr')).toHaveCount(10);
  await expect(page.getByText('صافي المقبوض خلال الفترة')).toBeVisible();
  await expect(page.getByRole('columnheader', { name: 'ما استلمه المكتب والمتبقي (د.ع)' })).toBeVisible();

  await page.getByRole('button', { name: /التالي|الصفحة التالية/ }).first().click();
  await expect(page.locator('.finance-table tbody tr')).toHaveCount(2);

  await page.getByLabel('تصفية حسب المعاملة').selectOption('rent');
  await expect(page.locator('.finance-table tbody tr')).toHaveCount(4);
  await expect(page.getByText('النتائج: 4 معاملات')).toBeAttached();

  await page.getByLabel('تصفية حسب المعاملة').selectOption('');
  await page.getByPlaceholder('ابحث بالعقار أو اسم الطرف أو رقمه').fill('زبون 11');
  await expect(page.locator('.finance-table tbody tr')).toHaveCount(1);
  await expect(page.locator('.finance-table tbody tr')).toContainText('زبون 11');

  await page.getByPlaceholder('ابحث بالعقار أو اسم الطرف أو رقمه').fill('لا أحد');
  await expect(page.getByText('لا توجد معاملات بهذه التصفية')).toBeVisible();
});

for (const size of [{ width: 1920, height: 1080 }, { width: 860, height: 420 }]) {
  test(`the finance page and the deal dialog at ${size.width}x${size.height}: right to left, nothing cut`, async ({ page, host }) => {
    await page.setViewportSize(size);
    await openSeededOffice(page, host, async () => {
      const { id, version } = await save(host, 'المنصور', {});
      await save(host, 'زيونة', {});
      await host.call('deal_close_public', {
        input: { mortgageYears: null, propertyId: id, expectedVersion: version, type: 'sale', amount: '150000000.000', period: 'monthly', buyer: 'علي حسن', phone: '07701234567' },
        operationId: crypto.randomUUID(),
      });
    });
    expect(await page.evaluate(() => document.documentElement.dir)).toBe('rtl');

    const dialog = await openDeal(page, 'زيونة');
    await expect(dialog).toBeVisible();
    await page.screenshot({ path: `test-results/deals/deal-dialog-${size.width}x${size.height}.png` });
    expect(await overflowing(page, '.deal-dialog', '.finance-table-wrap, .finance-chart, [hidden], .visually-hidden')).toEqual([]);
    await dialog.getByRole('button', { name: 'تراجع' }).click();

    await page.getByRole('link', { name: 'السعي والمقبوضات' }).or(page.getByRole('button', { name: 'السعي والمقبوضات' })).first().click();
    const access = page.getByRole('dialog', { name: 'الدخول إلى السعي والمقبوضات' });
    await access.getByLabel('رمز المكتب').fill(CODE);
    await access.getByRole('button', { name: 'متابعة' }).click();
    await expect(page.locator('.finance-table tbody tr')).toHaveCount(1);
    await page.screenshot({ path: `test-results/deals/finance-${size.width}x${size.height}.png`, fullPage: true });
    expect(await overflowing(page, '.finance-page', '.finance-table-wrap, .finance-chart, [hidden], .visually-hidden')).toEqual([]);
  });
}
