/**
 * The property pages through the test host against the real back end: adding
 * with the draft, finding, filtering, sorting and paging, the preview and the
 * sheet, editing behind the owner and price grants, archiving, restoring and
 * removal with its undo window.
 */
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import type { Page } from '@playwright/test';
import { isolateNumbers } from '../src/text/isolate';
import { CODE, expect, type Host, passRules, prepareOffice, signIn, test } from './fixtures';
import { countPrintsNow, printCount } from './printing';

const SHOTS = path.join(import.meta.dirname, '..', 'test-results', 'properties');

async function openOffice(page: Page, host: Host): Promise<void> {
  await prepareOffice(host);
  await page.goto('/');
  await signIn(page);
  await passRules(page);
}

let seq = 0;
function input(spec: Record<string, unknown>, offer: Record<string, unknown> = {}, extra: Record<string, unknown> = {}) {
  return {
    specifications: { propertyType: 'house', district: 'المنصور', areaSqm: '200', amenities: [], services: [], ...spec },
    offer: { transactionType: 'sale', askingPrice: '150000000.000', rentPaymentPeriod: null, ...offer },
    ownerName: 'مالك',
    ownerPhone: '07701234567',
    ...extra,
  };
}

async function save(host: Host, value: Record<string, unknown>): Promise<{ id: string; version: number }> {
  seq += 1;
  return (await host.call('property_save', { id: null, input: value, operationId: `00000000-0000-4000-8000-${String(seq).padStart(12, '0')}` })) as { id: string; version: number };
}

const DISTRICTS = ['المنصور', 'زيونة', 'الكرادة', 'اليرموك', 'الجادرية', 'الحارثية', 'الأعظمية', 'الدورة'];
const TYPES = ['house', 'apartment', 'land', 'shop', 'building'];

async function seedMany(host: Host, count: number): Promise<void> {
  for (let i = 0; i < count; i++) {
    const rent = i % 4 === 1;
    await save(
      host,
      input(
        { propertyType: TYPES[i % 5], district: DISTRICTS[i % 8], areaSqm: String(100 + i * 10), landmark: `قرب الشارع ${i + 1}`, frontageM: i % 3 === 0 ? '10' : null, depthM: '20', bedrooms: (i % 4) + 1, services: ['water'] },
        rent ? { transactionType: 'rent', askingPrice: `${500000 + i * 10000}.000`, rentPaymentPeriod: 'monthly' } : { askingPrice: `${100000000 + i * 5000000}.000` },
        { ownerPhone: `0770${String(1000000 + i).padStart(7, '0')}` },
      ),
    );
  }
}

/** Counts the page's requests for the property list from now on. */
interface ListLoads {
  /** Loads of the list asked for so far. */
  count: number;
  /** Calls to the back end not yet answered. */
  pending: number;
}

function countListLoads(page: Page): ListLoads {
  const counter = { count: 0, pending: 0 };
  const isCall = (url: string) => url.endsWith('/ipc/hesto_call');
  page.on('request', (request) => {
    if (!isCall(request.url())) return;
    counter.pending += 1;
    if (request.postData()?.includes('"command":"properties_list_compact"')) counter.count += 1;
  });
  const settled = (request: { url(): string }) => {
    if (isCall(request.url())) counter.pending -= 1;
  };
  page.on('requestfinished', settled);
  page.on('requestfailed', settled);
  return counter;
}

/** Waits until the page has loaded the list and has no call to the back end left unanswered. */
async function settledLoads(loads: ListLoads): Promise<number> {
  await expect.poll(() => loads.count > 0 && loads.pending === 0).toBe(true);
  return loads.count;
}

/** Nothing wider than the window or the main area, once the page has laid itself out for the window's size. */
async function noOverflow(page: Page): Promise<void> {
  await expect
    .poll(() =>
      page.evaluate(() => {
        const main = document.querySelector('.workspace-main') as HTMLElement | null;
        return { doc: document.documentElement.scrollWidth > document.documentElement.clientWidth, main: main ? main.scrollWidth > main.clientWidth : false };
      }),
    )
    .toEqual({ doc: false, main: false });
}

test('adding a property: field errors, the plot clash, then it is found by every kind of search', async ({ page, host }) => {
  test.setTimeout(120_000);
  // The clashing property is on the list the window loads.
  await openOffice(page, host);
  await save(host, input({ district: 'زيونة', sectionNumber: '12', plotNumber: '0345' }));
  await page.reload();
  await signIn(page);
  await passRules(page);
  await page.getByRole('button', { name: 'إضافة عقار' }).first().click();
  await expect(page.getByRole('heading', { name: 'إضافة عقار' })).toBeVisible();

  await page.getByRole('button', { name: 'حفظ العقار' }).click();
  await expect(page.getByText(isolateNumbers('اكتب اسم الحي أو المنطقة.'))).toBeVisible();
  await expect(page.getByText(isolateNumbers('اكتب المساحة بالأمتار المربعة، مثل 200 أو 250.5.'))).toBeVisible();
  await expect(page.getByText(isolateNumbers('أدخل سعراً أكبر من صفر.'))).toBeVisible();
  await expect(page.getByText(isolateNumbers('اكتب رقم هاتف المالك.'))).toBeVisible();
  await expect(page.getByRole('button', { name: /حقول تحتاج تصحيحاً/ })).toBeVisible();

  await page.getByLabel('نوع العقار').selectOption('apartment');
  await page.getByLabel('الحي / المنطقة').fill('الكرادة داخل');
  await page.getByLabel('الوصف الدقيق وأقرب نقطة دالة').fill('قرب ساحة كهرمانة');
  await page.getByLabel('المساحة (م²)').fill('250 م²');
  await page.getByLabel('الواجهة (م)').fill('abc');
  await page.getByLabel('السعر المعلن (د.ع)').fill('150');
  await page.getByLabel('اسم المالك').fill('سعد الجبوري');
  await page.getByLabel('رقم هاتف المالك').fill('0770 555 6789');
  await page.locator('summary', { hasText: 'تفاصيل إضافية (اختيارية)' }).click();
  await page.getByLabel('رقم المقاطعة').fill('12');
  await page.getByLabel('رقم القطعة').fill('345');
  await page.getByLabel('غرف النوم').fill('2.5');
  await page.getByLabel('حالة التأثيث').selectOption('full');
  await page.getByLabel('كراج').check();
  await page.getByLabel('ملاحظات داخلية').fill('المفتاح عند الجار');
  await page.getByLabel('السعر المعلن (د.ع)').focus();
  await page.getByLabel('اسم المالك').focus();
  await expect(page.getByText('هل تقصد 150,000,000 د.ع (150 مليون)؟')).toBeVisible();
  await page.getByRole('button', { name: 'حفظ العقار' }).click();
  await expect(page.getByText(isolateNumbers('اكتب القياس بالأمتار، مثل 10 أو 12.5.'))).toBeVisible();
  await expect(page.getByText(isolateNumbers('أدخل عدداً صحيحاً غير سالب.'))).toBeVisible();
  await expect(page.getByText(/القطعة 0345 في المقاطعة 12 مسجّلة للعقار .* \(دار سكنية في زيونة\)\./)).toBeVisible();
  await expect(page.getByRole('button', { name: /^فتح العقار / })).toBeVisible();

  await page.getByLabel('الواجهة (م)').fill('12.5');
  await page.getByLabel('غرف النوم').fill('3');
  await page.getByLabel('رقم القطعة').fill('346');
  await page.getByLabel('السعر المعلن (د.ع)').fill('150000000');
  await page.getByRole('button', { name: 'حفظ العقار' }).click();
  await expect(page.getByText(isolateNumbers('تمت إضافة العقار.'))).toBeVisible();
  await expect(page.getByRole('heading', { name: 'دليل العقارات' })).toBeVisible();
  const card = page.locator('.property-card', { hasText: 'شقة في الكرادة داخل' });
  await expect(card).toBeVisible();
  await expect(card).toContainText('الواجهة');

  const listed = (await host.call('properties_list')) as { properties: Array<{ specifications: Record<string, unknown>; offer: Record<string, unknown> }> };
  const stored = listed.properties.find((p) => p.specifications.district === 'الكرادة داخل');
  expect(stored?.specifications).toMatchObject({ areaSqm: '250', frontageM: '12.5', bedrooms: 3, furnitureStatus: 'full', amenities: ['garage'] });
  expect(stored?.offer).toMatchObject({ askingPrice: '150000000.000', notes: 'المفتاح عند الجار' });

  const search = page.getByRole('searchbox');
  const cases: Array<[string, boolean]> = [
    ['شقة', true],
    ['الكرادة داخل', true],
    ['250 م', true],
    ['346', true],
    ['07705556789', true],
    ['المفتاح', true],
    ['عمارة', false],
  ];
  for (const [query, found] of cases) {
    await search.fill(query);
    if (found) await expect(card, query).toBeVisible();
    else await expect(page.getByText(isolateNumbers('لا توجد نتائج بهذه الشروط'))).toBeVisible();
  }
  await search.fill('');
  const code = (await card.locator('.property-ref bdi').first().textContent())?.trim() ?? '';
  await search.fill(code);
  await expect(card).toBeVisible();
  await expect(page.locator('.property-card')).toHaveCount(1);
});

test('a draft survives a reload and can be discarded', async ({ page, host }) => {
  await openOffice(page, host);
  await page.getByRole('button', { name: 'إضافة عقار' }).first().click();
  await page.getByLabel('الحي / المنطقة').fill('حي الجامعة');
  await expect(page.getByText(isolateNumbers('حُفظت المسودة على هذا الجهاز'))).toBeVisible();
  await page.reload();
  await signIn(page);
  await passRules(page);
  await page.getByRole('button', { name: 'إضافة عقار' }).first().click();
  await expect(page.getByRole('heading', { name: 'لديك مسودة عقار غير مكتملة' })).toBeVisible();
  await expect(page.getByText(/^آخر حفظ: /)).toBeVisible();
  await page.getByRole('button', { name: 'استكمال المسودة' }).click();
  await expect(page.getByLabel('الحي / المنطقة')).toHaveValue('حي الجامعة');

  await page.getByRole('button', { name: 'دليل العقارات' }).click();
  await page.getByRole('dialog', { name: 'العقار لم يُضف بعد' }).getByRole('button', { name: 'متابعة لاحقاً' }).click();
  await page.getByRole('button', { name: 'إضافة عقار' }).first().click();
  await page.getByRole('button', { name: 'حذف المسودة وبدء جديد' }).click();
  await expect(page.getByLabel('الحي / المنطقة')).toHaveValue('');
  await page.getByRole('button', { name: 'دليل العقارات' }).click();
  await page.getByRole('button', { name: 'إضافة عقار' }).first().click();
  await expect(page.getByRole('heading', { name: 'إضافة عقار' })).toBeVisible();
});

test('editing with the owner and price grants, archiving with a reason, restoring, and removal with undo', async ({ page, host }) => {
  test.setTimeout(180_000);
  await openOffice(page, host);
  const { id } = await save(host, input({ district: 'اليرموك', landmark: 'قرب الجامع' }, {}, { floorPrice: '140000000.000', commissionRate: '2' }));
  await page.reload();
  await signIn(page);
  await passRules(page);
  const card = page.locator('.property-card', { hasText: 'دار سكنية في اليرموك' });
  await card.getByRole('button', { name: 'تعديل' }).click();
  await expect(page.getByRole('heading', { name: 'تعديل العقار' })).toBeVisible();
  await expect(page.getByLabel('نسبة المكتب (%)')).toHaveValue('2');

  await page.getByRole('button', { name: 'عرض بيانات المالك' }).click();
  const access = page.getByRole('dialog', { name: 'بيانات المالك' });
  await access.getByLabel('رمز المكتب').fill('wrong-code');
  await access.getByRole('button', { name: 'متابعة' }).click();
  await expect(access.getByRole('alert')).toBeVisible();
  await access.getByLabel('رمز المكتب').fill(CODE);
  await access.getByRole('button', { name: 'متابعة' }).click();
  await expect(page.getByLabel('اسم المالك')).toHaveValue('مالك');
  await page.getByLabel('اسم المالك').fill('مالك جديد');

  await page.getByLabel('نوع المعاملة').selectOption('rent');
  const prices = page.getByRole('dialog', { name: 'التحقق لتغيير المعاملة وإعادة ضبط الأسعار' });
  await prices.getByLabel('رمز المكتب').fill(CODE);
  await prices.getByRole('button', { name: 'متابعة' }).click();
  await expect(page.getByLabel('نظام تسديد الإيجار')).toBeVisible();
  await expect(page.getByText(isolateNumbers('تغيّر نوع المعاملة أو فترة التسديد؛ أدخل المبلغ الجديد.'), { exact: false })).toBeVisible();
  await page.getByLabel('الإيجار (د.ع) / شهري').fill('750000');
  for (const [w, h] of [[1920, 1080], [860, 420]] as const) {
    await page.setViewportSize({ width: w, height: h });
    await noOverflow(page);
    await page.screenshot({ path: path.join(SHOTS, `editor-${w}x${h}.png`) });
  }
  await page.setViewportSize({ width: 1200, height: 740 });
  await page.getByRole('button', { name: 'حفظ التعديلات' }).click();
  await expect(page.getByText(isolateNumbers('تم حفظ التعديلات.'))).toBeVisible();
  await expect(card).toContainText('للإيجار');
  const owner = (await host.call('property_editor', { id })) as { property: { version: number; offer: Record<string, unknown> } };
  expect(owner.property.offer).toMatchObject({ transactionType: 'rent', askingPrice: '750000.000', rentPaymentPeriod: 'monthly' });

  await card.getByRole('button', { name: 'أرشفة' }).click();
  const archive = page.getByRole('dialog', { name: 'أرشفة العقار' });
  await archive.getByRole('button', { name: 'تأكيد الأرشفة' }).click();
  await expect(archive.getByText(isolateNumbers('اكتب سبب الأرشفة.'))).toBeVisible();
  await archive.getByLabel('سبب الأرشفة').fill('تراجع المالك');
  // The page and the workspace share one load of the list after each change.
  const loads = countListLoads(page);
  await archive.getByRole('button', { name: 'تأكيد الأرشفة' }).click();
  await expect(page.getByText(isolateNumbers('تمت أرشفة العقار، ويمكن استرجاعه لاحقاً.'))).toBeVisible();
  await expect(card).toHaveCount(0);
  expect(await settledLoads(loads)).toBe(1);

  await page.getByRole('button', { name: 'الأرشيف' }).click();
  const archived = page.locator('.property-card', { hasText: 'دار سكنية في اليرموك' });
  await expect(archived).toContainText('السبب: تراجع المالك');
  loads.count = 0;
  await archived.getByRole('button', { name: 'إعادة للمعروض' }).click();
  await expect(page.getByText(isolateNumbers('أُعيد العقار للمعروض.'))).toBeVisible();
  await expect(page.getByText(isolateNumbers('الأرشيف فارغ'))).toBeVisible();
  expect(await settledLoads(loads)).toBe(1);

  await page.getByRole('button', { name: 'دليل العقارات' }).click();
  await card.getByRole('button', { name: 'أرشفة' }).click();
  await archive.getByLabel('سبب الأرشفة').fill('للحذف');
  await archive.getByRole('button', { name: 'تأكيد الأرشفة' }).click();
  await expect(card).toHaveCount(0);
  await page.getByRole('button', { name: 'الأرشيف' }).click();
  await expect(archived).toBeVisible();
  await archived.getByRole('button', { name: 'حذف نهائي' }).click();
  const del = page.getByRole('dialog', { name: 'حذف العقار نهائياً' });
  await expect(del.getByRole('button', { name: 'حذف نهائي' })).toBeDisabled();
  await del.getByLabel('رمز المكتب').fill(CODE);
  await del.getByText(isolateNumbers('أفهم أن الحذف نهائي ولا يمكن التراجع عنه')).click();
  await del.getByRole('button', { name: 'حذف نهائي' }).click();
  await expect(page.getByText(isolateNumbers('تم حذف العقار نهائياً.'))).toBeVisible();
  await expect(archived).toHaveCount(0);
  await page.locator('.message-strip').getByRole('button', { name: 'تراجع' }).click();
  await expect(page.getByText(isolateNumbers('أُلغي الحذف، وبقي العقار في الأرشيف.'))).toBeVisible();
  await expect(archived).toBeVisible();
  expect(((await host.call('properties_list')) as { properties: unknown[] }).properties).toHaveLength(1);
  await page.locator('.message-strip').getByRole('button', { name: 'إغلاق الإشعار' }).click();

  await archived.getByRole('button', { name: 'حذف نهائي' }).click();
  await del.getByLabel('رمز المكتب').fill(CODE);
  await del.getByText(isolateNumbers('أفهم أن الحذف نهائي ولا يمكن التراجع عنه')).click();
  await del.getByRole('button', { name: 'حذف نهائي' }).click();
  await page.locator('.message-strip').getByRole('button', { name: 'إغلاق الإشعار' }).click();
  await expect(page.getByText(isolateNumbers('الأرشيف فارغ'))).toBeVisible();
  // Closing the notice sends the removal; the list is asked until it has gone through.
  await expect
    .poll(async () => ((await host.call('properties_list')) as { properties: unknown[] }).properties.length)
    .toBe(0);
});

test('thirty properties: filter, sort, page, preview and the A4 sheet; no overflow', async ({ page, host, browserName }) => {
  test.setTimeout(240_000);
  mkdirSync(SHOTS, { recursive: true });
  await openOffice(page, host);
  await seedMany(host, 30);
  await host.call('office_save', { office: { name: 'مكتب النور العقاري', phone: '07700000000', address: 'بغداد - المنصور', footer: 'نسعد بخدمتكم' }, operationId: crypto.randomUUID() }).catch(() => undefined);
  await page.reload();
  await signIn(page);
  await passRules(page);
  await expect(page.getByText(isolateNumbers('30 عقاراً في المعروضات'))).toBeVisible();
  await expect(page.locator('.property-card')).toHaveCount(6);
  await expect(page.getByText(isolateNumbers('صفحة 1 من 5'))).toBeVisible();
  for (const [w, h] of [[1920, 1080], [860, 420]] as const) {
    await page.setViewportSize({ width: w, height: h });
    await noOverflow(page);
    await page.screenshot({ path: path.join(SHOTS, `directory-${w}x${h}.png`) });
  }
  await page.setViewportSize({ width: 1200, height: 740 });
  await page.getByRole('button', { name: 'الصفحة التالية' }).click();
  await expect(page.getByText(isolateNumbers('صفحة 2 من 5'))).toBeVisible();
  await expect(page.getByText(isolateNumbers('7–12 من 30'))).toBeVisible();

  await page.getByLabel('ترتيب العرض').selectOption('price');
  await expect(page.locator('.property-card .property-badges .badge').first()).toHaveText('للبيع');

  await page.getByRole('button', { name: 'تصفية' }).click();
  const filter = page.getByRole('dialog', { name: 'تصفية العروض' });
  await filter.getByLabel('نوع المعاملة').selectOption('rent');
  await filter.getByLabel('الإيجار من (د.ع)').fill('100000');
  await filter.getByRole('button', { name: 'تطبيق التصفية' }).click();
  await expect(filter.getByText(isolateNumbers('حدد نوع المعاملة، وفترة التسديد عند تصفية أسعار الإيجار.'))).toBeVisible();
  await filter.getByLabel('نظام تسديد الإيجار').selectOption('monthly');
  await filter.getByLabel('الإيجار من (د.ع)').fill('100000');
  await filter.getByRole('button', { name: 'تطبيق التصفية' }).click();
  await expect(page.getByText(isolateNumbers('النتائج: 8 عقارات'))).toBeVisible();
  await expect(page.getByText(isolateNumbers('التصفية: 3 معايير'))).toBeVisible();
  await page.getByRole('button', { name: 'مسح التصفية' }).click();
  await expect(page.getByText(isolateNumbers('30 عقاراً في المعروضات'))).toBeVisible();

  const first = page.locator('.property-card').first();
  await first.getByRole('button', { name: 'معاينة' }).click();
  const preview = page.getByRole('dialog', { name: 'معاينة العقار' });
  await expect(preview).toBeVisible();
  for (const [w, h] of [[1920, 1080], [860, 420]] as const) {
    await page.setViewportSize({ width: w, height: h });
    await noOverflow(page);
    await page.screenshot({ path: path.join(SHOTS, `preview-${w}x${h}.png`) });
  }
  await page.setViewportSize({ width: 1200, height: 740 });
  await preview.getByRole('button', { name: 'نسخ إعلان' }).click();
  await expect(preview.getByText(/تم نسخ الإعلان\.|حدد النص التالي وانسخه يدوياً\./)).toBeVisible();

  await countPrintsNow(page);
  await preview.getByRole('button', { name: 'طباعة' }).click();
  await expect(page.locator('.print-host .property-sheet')).toBeVisible({ visible: false });
  await expect.poll(() => printCount(page)).toBe(1);
  await page.emulateMedia({ media: 'print' });
  const pdf = path.join(SHOTS, 'sheet.pdf');
  // The sheet's own page: A4, whatever paper the browser would choose.
  await page.pdf({ path: pdf, preferCSSPageSize: true, printBackground: true });
  await page.emulateMedia({ media: 'screen' });
  expect(execFileSync('pdfinfo', [pdf]).toString()).toMatch(/Page size:.*\(A4\)/);
  const sheetText = execFileSync('pdftotext', ['-layout', pdf, '-']).toString().replace(/[\u200e\u200f\u202a-\u202e\u2066-\u2069]/g, '');
  expect(sheetText).toContain('رقم العقار');
  expect(sheetText).toContain('السعر المعلن');
  try {
    execFileSync('pdftoppm', ['-png', '-r', '60', '-f', '1', '-l', '1', pdf, path.join(SHOTS, 'sheet')]);
  } catch {
    // pdftoppm is optional for the test itself.
  }
  void browserName;
});
