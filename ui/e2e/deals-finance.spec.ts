/**
 * The finance dialogs through the test host against the real back end: the
 * commission by rate and by amount, payments, corrections and refunds with
 * their field errors, returning a property as available and with its deal
 * cancelled, the office code asked again when the finance grant has ended,
 * and the receipt print sheet on each paper, printed to PDF by Chromium.
 */
import { execFileSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import type { Locator, Page } from '@playwright/test';
import { CODE, expect, type Host, passRules, prepareOffice, signIn, test } from './fixtures';
import { overflowing } from './layout';
import { enterFinance, listed, openSeededOffice } from './office';
import { countPrintsFromStart, printCount } from './printing';

const OUT = 'test-results/deals-finance';
mkdirSync(OUT, { recursive: true });


/** A sale of a listed property closed for `buyer`; answers the deal id. */
async function sale(host: Host, district: string, buyer: string, extra: Record<string, unknown> = {}): Promise<string> {
  const { id, version } = await listed(host, district, {}, extra);
  await host.call('deal_close_public', {
    input: { mortgageYears: null, propertyId: id, expectedVersion: version, type: 'sale', amount: '150000000.000', period: 'monthly', buyer, phone: '07712345678' },
    operationId: crypto.randomUUID(),
  });
  const deals = (await host.call('deals_list')) as { id: string; propertyId: string }[];
  return deals.find((deal) => deal.propertyId === id)!.id;
}

async function setCommission(host: Host, dealId: string, fee: string, paid?: string): Promise<void> {
  await host.call('commission_update', {
    id: dealId,
    input: { mode: 'amount', value: fee, base: '0', months: 1, start: '2026-01-01', reason: 'اتفاق', collection: paid ? 'partial' : 'none', paid: paid ?? null, noCommission: false },
    operationId: crypto.randomUUID(),
  });
}

/** Opens a fresh office seeded by `seed`, then the finance page behind the office code. */
async function openFinance(page: Page, host: Host, seed: () => Promise<unknown>): Promise<void> {
  await openSeededOffice(page, host, seed);
  await enterFinance(page);
}

function row(page: Page, buyer: string): Locator {
  return page.locator('.finance-table tbody tr', { hasText: buyer });
}

async function expectNotice(page: Page, text: string): Promise<void> {
  await expect(page.getByText(text, { exact: true }).first()).toBeVisible();
}

test('commission by rate and by amount; payments, a correction and a refund with their field errors', async ({ page, host }) => {
  test.setTimeout(180_000);
  await openFinance(page, host, () => sale(host, 'المنصور', 'علي حسن'));

  // First setting: by rate. The amount field follows the rate.
  await row(page, 'علي حسن').getByRole('button', { name: 'ضبط السعي' }).click();
  let dialog = page.getByRole('dialog', { name: 'ضبط سعي المكتب' });
  await expect(dialog.getByText(/لم تُسجَّل نسبة للمكتب على هذا العقار/)).toBeVisible();
  await dialog.getByRole('button', { name: 'حفظ السعي' }).click();
  await expect(dialog.getByText('اكتب نسبة المكتب أو مبلغ السعي، أو اختر «بدون سعي».')).toBeVisible();
  await expect(dialog.getByRole('alert').filter({ hasText: 'راجع الحقل المحدد.' })).toBeVisible();
  await dialog.getByLabel('نسبة المكتب (%)').fill('101');
  await dialog.getByRole('button', { name: 'حفظ السعي' }).click();
  await expect(dialog.getByText('النسبة لا تتجاوز 100%.')).toBeVisible();
  await dialog.getByLabel('نسبة المكتب (%)').fill('2');
  await expect(dialog.getByLabel(/مبلغ السعي/)).toHaveValue('3,000,000');
  await dialog.getByRole('button', { name: 'حفظ السعي' }).click();
  await expect(dialog).toBeHidden();
  await expectNotice(page, 'تم حفظ سعي المكتب.');
  await expect(row(page, 'علي حسن')).toContainText('3,000,000');
  await expect(row(page, 'علي حسن')).toContainText('نسبة المكتب: 2%');

  // A change: by amount. The rate field shows the rate it comes to.
  await row(page, 'علي حسن').getByRole('button', { name: 'تعديل السعي' }).click();
  dialog = page.getByRole('dialog', { name: 'ضبط سعي المكتب' });
  await dialog.getByLabel(/مبلغ السعي/).fill('2500000');
  await expect(dialog.getByLabel('نسبة المكتب (%)')).toHaveValue('1.666667');
  await dialog.getByLabel('سبب الحفظ أو التعديل').fill('خصم للزبون');
  await dialog.getByRole('button', { name: 'حفظ السعي' }).click();
  await expect(dialog).toBeHidden();
  await expect(row(page, 'علي حسن')).toContainText('2,500,000');
  await expect(row(page, 'علي حسن')).toContainText('نسبة المكتب: 1.666667%');

  // Payments: the page's own field errors, then the back end's refusal kept in the dialog.
  await row(page, 'علي حسن').getByRole('button', { name: 'الدفعات' }).click();
  dialog = page.getByRole('dialog', { name: 'دفعات سعي المكتب' });
  await expect(dialog.getByText('لم تُسجل دفعات بعد.')).toBeVisible();
  await dialog.getByLabel('تاريخ القبض').fill('1/1/2100');
  await dialog.getByRole('button', { name: 'تسجيل الدفعة' }).click();
  await expect(dialog.getByText('أدخل مبلغاً أكبر من صفر.')).toBeVisible();
  await expect(dialog.getByText('تاريخ القبض لا يكون في المستقبل.')).toBeVisible();
  await dialog.getByLabel('تاريخ القبض').fill('');
  await dialog.getByLabel(/مبلغ الدفعة/).fill('3000000');
  await dialog.getByRole('button', { name: 'تسجيل الدفعة' }).click();
  await expect(dialog.getByRole('alert').filter({ hasText: 'أدخل مبلغاً موجباً لا يتجاوز المتبقي.' })).toBeVisible();
  await dialog.getByLabel(/مبلغ الدفعة/).fill('1000000');
  await dialog.getByRole('button', { name: 'تسجيل الدفعة' }).click();
  await expect(dialog).toBeHidden();
  await expectNotice(page, 'تم تسجيل الدفعة.');
  await expect(row(page, 'علي حسن')).toContainText('المتبقي: 1,500,000');

  // A correction behind its own step: the confirmation and the amount are required.
  await row(page, 'علي حسن').getByRole('button', { name: 'الدفعات' }).click();
  dialog = page.getByRole('dialog', { name: 'دفعات سعي المكتب' });
  await dialog.getByRole('button', { name: 'تصحيح الدفعة' }).click();
  dialog = page.getByRole('dialog', { name: 'تصحيح دفعة مسجلة' });
  await dialog.getByLabel(/المبلغ الصحيح للدفعة/).fill('');
  await dialog.getByRole('button', { name: 'حفظ تصحيح الدفعة' }).click();
  await expect(dialog.getByText('اكتب المبلغ الصحيح للدفعة، أو صفراً إذا لم تُستلم.')).toBeVisible();
  await expect(dialog.getByText('أكد مراجعة المبلغ الصحيح قبل الحفظ.')).toBeVisible();
  // The amount already in force is the back end's refusal, kept in the dialog.
  await dialog.getByLabel(/المبلغ الصحيح للدفعة/).fill('1000000');
  await dialog.getByLabel('سبب تصحيح الدفعة').fill('المبلغ المستلم فعلاً');
  await dialog.getByLabel('راجعت المبلغ الفعلي وأؤكد تصحيح خطأ التسجيل').check();
  await dialog.getByRole('button', { name: 'حفظ تصحيح الدفعة' }).click();
  await expect(dialog.getByRole('alert').filter({ hasText: 'المبلغ لم يتغير.' })).toBeVisible();
  await dialog.getByLabel(/المبلغ الصحيح للدفعة/).fill('2000000');
  await expect(dialog.getByLabel('راجعت المبلغ الفعلي وأؤكد تصحيح خطأ التسجيل')).not.toBeChecked();
  await expect(dialog.locator('.finance-summary')).toContainText('المتبقي للمكتب 500,000');
  await dialog.getByLabel('راجعت المبلغ الفعلي وأؤكد تصحيح خطأ التسجيل').check();
  await dialog.getByRole('button', { name: 'حفظ تصحيح الدفعة' }).click();
  await expect(dialog).toBeHidden();
  await expectNotice(page, 'تم تصحيح الدفعة وحفظ قيمتها السابقة.');
  await expect(row(page, 'علي حسن')).toContainText('المتبقي: 500,000');

  // Lowering the commission below what was received asks for the settlement to be confirmed.
  await row(page, 'علي حسن').getByRole('button', { name: 'تعديل السعي' }).click();
  dialog = page.getByRole('dialog', { name: 'ضبط سعي المكتب' });
  await dialog.getByLabel(/مبلغ السعي/).fill('1500000');
  await dialog.getByLabel('سبب الحفظ أو التعديل').fill('تسوية');
  await expect(dialog.getByText(/بعد التصحيح يصبح واجب الإرجاع 500,000/)).toBeVisible();
  await dialog.getByRole('button', { name: 'حفظ السعي' }).click();
  await expect(dialog.getByText('أكد تعديل الاتفاق قبل الحفظ.')).toBeVisible();
  await dialog.getByLabel('أؤكد تعديل الاتفاق وإنشاء تسوية بالفرق').check();
  await dialog.getByRole('button', { name: 'حفظ السعي' }).click();
  await expect(dialog).toBeHidden();
  await expect(row(page, 'علي حسن')).toContainText('واجب الإرجاع: 500,000');

  // A refund of the excess: the page's errors, then the whole refund due.
  await row(page, 'علي حسن').getByRole('button', { name: 'تسجيل إرجاع مبلغ' }).click();
  dialog = page.getByRole('dialog', { name: 'تسجيل إرجاع مبلغ فعلي' });
  await dialog.getByRole('button', { name: 'تأكيد تسجيل الإرجاع الفعلي' }).click();
  await expect(dialog.getByText('أدخل مبلغاً أكبر من صفر.')).toBeVisible();
  await expect(dialog.getByText('اكتب سبب الإرجاع وتفاصيله.')).toBeVisible();
  await dialog.getByRole('button', { name: 'إرجاع كامل المبلغ الواجب' }).click();
  await dialog.getByLabel('سبب وتفاصيل الإرجاع').fill('سُلّم الفرق نقداً');
  await dialog.getByRole('button', { name: 'تأكيد تسجيل الإرجاع الفعلي' }).click();
  await expect(dialog).toBeHidden();
  await expectNotice(page, 'تم تسجيل المبلغ المردود وحفظ أثره.');
  await expect(row(page, 'علي حسن')).toContainText('أُرجع 500,000');
  await expect(row(page, 'علي حسن')).toContainText('المستحقات: مكتمل');
});

test('a correction may take what was received past the fee: the excess is then due back', async ({ page, host }) => {
  test.setTimeout(90_000);
  let dealId = '';
  await openFinance(page, host, async () => {
    dealId = await sale(host, 'المنصور', 'علي حسن');
    await setCommission(host, dealId, '1000');
    for (let i = 0; i < 2; i += 1) await host.call('receipt_create', { id: dealId, amount: '500', operationId: crypto.randomUUID() });
  });
  const before = ((await host.call('deals_list')) as { id: string; version: number }[]).find((deal) => deal.id === dealId)!;
  await expect(row(page, 'علي حسن')).toContainText('المستحقات: مكتمل');

  await row(page, 'علي حسن').getByRole('button', { name: 'الدفعات' }).click();
  let dialog = page.getByRole('dialog', { name: 'دفعات سعي المكتب' });
  await dialog.getByRole('button', { name: 'تصحيح الدفعة' }).first().click();
  dialog = page.getByRole('dialog', { name: 'تصحيح دفعة مسجلة' });
  await dialog.getByLabel(/المبلغ الصحيح للدفعة/).fill('700');
  await dialog.getByLabel('سبب تصحيح الدفعة').fill('المبلغ المستلم فعلاً');
  await expect(dialog.locator('.finance-summary')).toContainText('صافي المقبوض بعد التصحيح');
  await expect(dialog.locator('.finance-summary')).toContainText('1,200');
  await expect(dialog.locator('.finance-summary')).toContainText('واجب الإرجاع 200');
  await dialog.getByLabel('راجعت المبلغ الفعلي وأؤكد تصحيح خطأ التسجيل').check();
  await dialog.getByRole('button', { name: 'حفظ تصحيح الدفعة' }).click();
  await expect(dialog).toBeHidden();
  await expectNotice(page, 'تم تصحيح الدفعة وحفظ قيمتها السابقة.');

  // The row shows 1,200 received and the 200 due back.
  await expect(row(page, 'علي حسن')).toContainText('1,200');
  await expect(row(page, 'علي حسن')).toContainText('واجب الإرجاع: 200');
  await expect(row(page, 'علي حسن')).toContainText('المستحقات: يحتاج تسوية');
  const after = ((await host.call('deals_list')) as { id: string; version: number; receipts: { amount: string; correctedAmount?: string }[] }[]).find((deal) => deal.id === dealId)!;
  expect(after.version).toBe(before.version + 1);
  expect(after.receipts.map((receipt) => receipt.correctedAmount ?? receipt.amount).sort()).toEqual(['500.000', '700.000']);
});

test('returning a property as available, and with its deal cancelled and the money due back', async ({ page, host }) => {
  test.setTimeout(180_000);
  await openFinance(page, host, async () => {
    await setCommission(host, await sale(host, 'المنصور', 'علي حسن'), '3000000');
    await setCommission(host, await sale(host, 'زيونة', 'سارة كريم'), '2000000', '700000');
  });

  let dialog: Locator;
  await row(page, 'علي حسن').getByRole('button', { name: 'إعادة للمعروض' }).click();
  dialog = page.getByRole('dialog', { name: 'إعادة العقار للمعروض' });
  await dialog.getByRole('button', { name: 'تأكيد الإعادة' }).click();
  await expect(dialog.getByText('اختر نوع الإعادة.')).toBeVisible();
  await expect(dialog.getByText('اكتب سبب الإعادة.')).toBeVisible();
  await expect(dialog.getByText('أكد مراجعة المقبوض والمتبقي قبل الإعادة.')).toBeVisible();
  await expect(dialog.getByRole('alert').filter({ hasText: 'أكمل الحقول المحددة.' })).toBeVisible();
  await dialog.getByLabel('نوع الإعادة').selectOption('available');
  await expect(dialog.getByText(/بعد البيع يصبح المالك عادةً «علي حسن»/)).toBeVisible();
  await expect(dialog.getByText(/السعر المعلن 150,000,000/)).toBeVisible();
  const today = await dialog.getByLabel('تاريخ الإعادة').inputValue();
  await dialog.getByLabel('تاريخ الإعادة').fill('1/1/2100');
  await expect(dialog.getByRole('alert').filter({ hasText: 'اكتب تاريخ إعادة صحيحاً لا يكون في المستقبل.' })).toBeVisible();
  await expect(dialog.getByRole('button', { name: 'تأكيد الإعادة' })).toBeDisabled();
  await dialog.getByLabel('تاريخ الإعادة').fill(today);
  await dialog.getByLabel('سبب الإعادة').fill('أخلى المشتري');
  await dialog.getByLabel(/راجعت المقبوض والمتبقي، والمالك والسعر المعلن/).check();
  await dialog.getByRole('button', { name: 'تأكيد الإعادة' }).click();
  await expect(dialog).toBeHidden();
  await expectNotice(page, 'أُعيد العقار للمعروض وحُفظت معاملته السابقة.');
  await expect(row(page, 'علي حسن')).toContainText('أعيد للمعروض — الصفقة محفوظة');
  await expect(row(page, 'علي حسن').getByRole('button', { name: 'إعادة للمعروض' })).toHaveCount(0);

  await row(page, 'سارة كريم').getByRole('button', { name: 'إعادة للمعروض' }).click();
  dialog = page.getByRole('dialog', { name: 'إعادة العقار للمعروض' });
  await dialog.getByLabel('نوع الإعادة').selectOption('cancelled');
  await dialog.getByLabel('سبب الإعادة').fill('تراجع المشتري');
  await dialog.getByLabel(/راجعت المقبوض والمتبقي وفرق التسوية/).check();
  await dialog.getByRole('button', { name: 'تأكيد الإعادة' }).click();
  await expect(dialog.getByText('اختر مصير السعي المقبوض.')).toBeVisible();
  await dialog.getByLabel('مصير السعي المقبوض').selectOption('refund');
  const figures = dialog.locator('.finance-return-figures');
  await expect(figures).toContainText('المستحق بعد الإعادة0 د.ع');
  await expect(figures).toContainText('فرق تسوية بحاجة لمعالجة700,000 د.ع');
  await dialog.getByRole('button', { name: 'تأكيد الإعادة' }).click();
  await expect(dialog).toBeHidden();
  await expectNotice(page, 'أُلغيت الصفقة وأُعيد العقار؛ حُفظت حركة الأموال للمراجعة.');
  await expect(row(page, 'سارة كريم')).toContainText('صفقة ملغاة');
  await expect(row(page, 'سارة كريم')).toContainText('واجب الإرجاع: 700,000');
  await expect(row(page, 'سارة كريم').getByRole('button', { name: /تعديل السعي|ضبط السعي/ })).toHaveCount(0);

  // Both properties are listed again.
  await page.getByRole('link', { name: 'دليل العقارات' }).or(page.getByRole('button', { name: 'دليل العقارات' })).first().click();
  await expect(page.locator('.property-card')).toHaveCount(2);
});

test('the office code is asked again when the finance grant has ended, and the payment is then saved', async ({ page, host }) => {
  test.setTimeout(180_000);
  await openFinance(page, host, async () => setCommission(host, await sale(host, 'المنصور', 'علي حسن'), '3000000'));
  await row(page, 'علي حسن').getByRole('button', { name: 'الدفعات' }).click();
  const dialog = page.getByRole('dialog', { name: 'دفعات سعي المكتب' });
  await dialog.getByLabel(/مبلغ الدفعة/).fill('250000');
  // The grant ends (as after ten idle minutes) while the dialog is open.
  await host.call('access_revoke', { scope: 'finance' });
  await dialog.getByRole('button', { name: 'تسجيل الدفعة' }).click();
  const again = page.getByRole('dialog', { name: 'انتهت مهلة السعي والمقبوضات' });
  await expect(again).toBeVisible();
  await again.getByLabel('رمز المكتب').fill(CODE);
  await again.getByRole('button', { name: 'متابعة' }).click();
  await expect(dialog).toBeHidden();
  await expectNotice(page, 'تم تسجيل الدفعة.');
  await expect(row(page, 'علي حسن')).toContainText('المتبقي: 2,750,000');
  const deals = (await host.call('deals_list')) as { receipts: { amount: string }[] }[];
  expect(deals[0]!.receipts.map((receipt) => receipt.amount)).toEqual(['250000.000']);
});

/** Page sizes in PDF points: A5, A4 and the 80 mm roll's width. */
const PAPER_POINTS = { a5: [419.53, 595.28], a4: [595.28, 841.89], '80mm': [226.77, null] } as const;

function pdfInfo(file: string): { width: number; height: number; pages: number } {
  const info = execFileSync('pdfinfo', [file]).toString();
  const size = /Page size:\s+([\d.]+) x ([\d.]+)/.exec(info)!;
  return { width: Number(size[1]), height: Number(size[2]), pages: Number(/Pages:\s+(\d+)/.exec(info)![1]) };
}

test('the receipt sheet on each paper, printed to PDF; the copy mark only on later prints; a print is counted once confirmed', async ({ page, host }) => {
  test.setTimeout(240_000);
  await countPrintsFromStart(page);
  await openFinance(page, host, async () => {
    await host.call('office_save', { office: { name: 'مكتب النور للعقارات', address: 'بغداد - المنصور، شارع 14 رمضان', phone: '07701112233', footer: 'شكراً لتعاملكم معنا', initialized: true }, operationId: crypto.randomUUID() });
    await setCommission(host, await sale(host, 'المنصور', 'علي حسن'), '3000000', '2500');
  });
  const office = (await host.call('office_get')) as { name: string };
  expect(office.name).toBe('مكتب النور للعقارات');

  let prints = 0;
  for (const paper of ['a5', 'a4', '80mm'] as const) {
    await page.evaluate((value) => localStorage.setItem('hesto-receipt-paper', value), paper);
    await row(page, 'علي حسن').getByRole('button', { name: 'الدفعات' }).click();
    const dialog = page.getByRole('dialog', { name: 'دفعات سعي المكتب' });
    await dialog.getByRole('button', { name: 'طباعة الوصل' }).click();
    prints += 1;
    await expect.poll(() => printCount(page)).toBe(prints);
    const sheet = page.locator(`.print-root.print-${paper}`);
    await expect(sheet).toHaveAttribute('data-print', 'وصل قبض');
    await expect(sheet.locator('.print-copy')).toHaveCount(paper === 'a5' ? 0 : 1);
    await expect(sheet.locator('.print-amount')).toContainText('فقط ألفان وخمسمائة دينار عراقي لا غير');
    const file = `${OUT}/receipt-${paper}.pdf`;
    await page.pdf({ path: file, preferCSSPageSize: true, printBackground: true });
    const info = pdfInfo(file);
    const [width, height] = PAPER_POINTS[paper];
    expect(info.pages).toBe(1);
    expect(Math.abs(info.width - width)).toBeLessThan(1.5);
    if (height !== null) expect(Math.abs(info.height - height)).toBeLessThan(1.5);
    else expect(info.height).toBeGreaterThan(200);
    const text = execFileSync('pdftotext', ['-layout', file, '-']).toString();
    for (const expected of ['مكتب النور للعقارات', '2,500', '07701112233']) expect(text).toContain(expected);
    expect(/نسخة/.test(text)).toBe(paper !== 'a5');
    execFileSync('pdftoppm', ['-png', '-r', '110', '-singlefile', file, `${OUT}/receipt-${paper}`]);
    // The user confirms the print: it is counted in the office data.
    await page.evaluate(() => window.dispatchEvent(new Event('afterprint')));
    await expect(sheet).toHaveCount(0);
    await expect
      .poll(async () => ((await host.call('deals_list')) as { receipts: { prints?: number }[] }[])[0]!.receipts[0]!.prints ?? 0)
      .toBe(prints);
    await dialog.getByRole('button', { name: 'إغلاق', exact: true }).click();
  }
  expect(await page.evaluate(() => localStorage.getItem('hesto-printed-receipts'))).toMatch(/^\["[0-9a-f-]{36}"\]$/);
});

for (const size of [{ width: 1920, height: 1080 }, { width: 860, height: 420 }]) {
  test(`the finance dialogs and the receipt sheet at ${size.width}x${size.height}: right to left, nothing cut`, async ({ page, host }) => {
    test.setTimeout(180_000);
    await page.setViewportSize(size);
    await page.addInitScript(() => {
      window.print = () => undefined;
    });
    await openFinance(page, host, async () => {
      await host.call('office_save', { office: { name: 'مكتب النور للعقارات', address: 'بغداد - المنصور، شارع 14 رمضان', phone: '07701112233', footer: 'شكراً لتعاملكم معنا', initialized: true }, operationId: crypto.randomUUID() });
      await setCommission(host, await sale(host, 'المنصور', 'علي حسن'), '3000000', '1250000');
      const second = await sale(host, 'زيونة', 'سارة كريم');
      await setCommission(host, second, '2000000', '2000000');
      await host.call('commission_update', {
        id: second,
        input: { mode: 'amount', value: '1500000', base: '0', months: 1, start: '2026-01-01', reason: 'خصم', collection: 'none', acknowledgeSettlement: true, noCommission: false },
        operationId: crypto.randomUUID(),
      });
    });
    expect(await page.evaluate(() => document.documentElement.dir)).toBe('rtl');
    const shot = async (name: string, root = 'dialog[open]') => {
      await page.screenshot({ path: `${OUT}/${name}-${size.width}x${size.height}.png` });
      expect(await overflowing(page, root), name).toEqual([]);
    };

    await row(page, 'علي حسن').getByRole('button', { name: 'تعديل السعي' }).click();
    let dialog = page.getByRole('dialog', { name: 'ضبط سعي المكتب' });
    await dialog.getByLabel(/مبلغ السعي/).fill('1000000');
    await expect(dialog.getByText(/بعد التصحيح يصبح واجب الإرجاع/)).toBeVisible();
    await shot('commission');
    await dialog.getByLabel(/مبلغ السعي/).fill('3000000');
    await dialog.getByRole('button', { name: 'تراجع' }).click();
    await page.getByRole('button', { name: 'إغلاق دون حفظ' }).click();
    await expect(dialog).toBeHidden();

    await row(page, 'علي حسن').getByRole('button', { name: 'الدفعات' }).click();
    dialog = page.getByRole('dialog', { name: 'دفعات سعي المكتب' });
    await shot('payments');
    await dialog.getByRole('button', { name: 'تصحيح الدفعة' }).click();
    dialog = page.getByRole('dialog', { name: 'تصحيح دفعة مسجلة' });
    await shot('correction');
    await dialog.getByRole('button', { name: 'تراجع' }).click();

    await row(page, 'سارة كريم').getByRole('button', { name: 'تسجيل إرجاع مبلغ' }).click();
    dialog = page.getByRole('dialog', { name: 'تسجيل إرجاع مبلغ فعلي' });
    await expect(dialog).toContainText('واجب الإرجاع: 500,000');
    await shot('refund');
    await dialog.getByRole('button', { name: 'تراجع' }).click();

    await row(page, 'علي حسن').getByRole('button', { name: 'إعادة للمعروض' }).click();
    dialog = page.getByRole('dialog', { name: 'إعادة العقار للمعروض' });
    await dialog.getByLabel('نوع الإعادة').selectOption('cancelled');
    await dialog.getByLabel('مصير السعي المقبوض').selectOption('keep');
    await shot('return');
    // Choices made: the dialog asks before dropping them.
    await dialog.getByRole('button', { name: 'تراجع' }).click();
    await page.getByRole('button', { name: 'إغلاق دون حفظ' }).click();
    await expect(dialog).toBeHidden();

    await row(page, 'علي حسن').getByRole('button', { name: 'الدفعات' }).click();
    await page.getByRole('dialog', { name: 'دفعات سعي المكتب' }).getByRole('button', { name: 'طباعة الوصل' }).click();
    await expect(page.locator('.print-root .print-sheet')).toBeAttached();
    await page.emulateMedia({ media: 'print' });
    await page.screenshot({ path: `${OUT}/receipt-sheet-${size.width}x${size.height}.png`, fullPage: true });
    expect(await overflowing(page, '.print-root')).toEqual([]);
    await page.emulateMedia({ media: 'screen' });
    await page.evaluate(() => window.dispatchEvent(new Event('afterprint')));
    await expect(page.locator('.print-root')).toHaveCount(0);
  });
}

test('the deal dialog: the party taken from a client request, the owner data behind the code, and the request ended after the deal', async ({ page, host }) => {
  test.setTimeout(180_000);
  await prepareOffice(host);
  await page.goto('/');
  await signIn(page);
  await passRules(page);
  const client = (name: string, phone: string, type: string) => ({
    id: crypto.randomUUID(), name, phone, type, propertyType: 'house', period: 'monthly', min: '0.000', max: '900000000.000', maxArea: '', criteria: {}, active: true,
  });
  await host.call('client_save', { operationId: crypto.randomUUID(), client: client('حيدر سالم', '07811112222', 'swap') });
  await host.call('client_save', { operationId: crypto.randomUUID(), client: client('زينب علي', '07822223333', 'swap') });
  await host.call('client_save', { operationId: crypto.randomUUID(), client: client('مستأجر آخر', '07833334444', 'rent') });
  await listed(host, 'الكرادة', { transactionType: 'swap', swap: { mode: 'direct' } }, { ownerName: 'مالك الكرادة', ownerPhone: '07705556666' });
  await listed(host, 'اليرموك', {});
  await page.reload();
  await signIn(page);
  await passRules(page);

  await page.locator('.property-card', { hasText: 'الكرادة' }).getByRole('button', { name: 'إغلاق صفقة' }).click();
  const dialog = page.getByRole('dialog', { name: /^إغلاق صفقة · / });
  await dialog.getByRole('button', { name: 'اختيار من طلبات الزبائن' }).click();
  // Only the open swap requests are offered; the search narrows them by phone.
  await expect(dialog.getByRole('button', { name: /^اختيار طلب / })).toHaveCount(2);
  await page.screenshot({ path: `${OUT}/deal-dialog-requests.png` });
  expect(await overflowing(page, '.deal-dialog')).toEqual([]);
  await dialog.getByLabel('ابحث في الطلبات بالاسم أو الهاتف').fill('0782 222');
  await expect(dialog.getByRole('button', { name: /^اختيار طلب / })).toHaveCount(1);
  await dialog.getByLabel('ابحث في الطلبات بالاسم أو الهاتف').fill('لا أحد');
  await expect(dialog.getByText('لا يوجد طلب بهذا الاسم أو الرقم.')).toBeVisible();
  await dialog.getByLabel('ابحث في الطلبات بالاسم أو الهاتف').fill('زينب');
  await dialog.getByRole('button', { name: 'اختيار طلب زينب علي' }).click();
  await expect(dialog.getByText('من طلبات الزبائن:')).toBeVisible();
  await expect(dialog.getByLabel('اسم الطرف المقابل')).toHaveValue('زينب علي');
  await expect(dialog.getByLabel('رقم الهاتف').first()).toHaveValue('07822223333');

  // A counterpart property: its owner fields come from this property's saved owner data.
  await dialog.locator('.deal-counterparts li', { hasText: 'اليرموك' }).getByRole('button', { name: 'اختيار العقار' }).click();
  await dialog.getByRole('button', { name: 'بيانات المالك' }).click();
  const access = page.getByRole('dialog', { name: 'بيانات المالك' });
  await access.getByLabel('رمز المكتب').fill(CODE);
  await access.getByRole('button', { name: 'متابعة' }).click();
  const ownerSection = dialog.getByRole('region', { name: 'بيانات المالك' });
  await expect(ownerSection).toContainText('اسم المالك: مالك الكرادة');
  await expect(ownerSection).toContainText('لا توجد مستندات مرفقة.');
  await ownerSection.scrollIntoViewIfNeeded();
  await page.screenshot({ path: `${OUT}/deal-dialog-owner.png` });
  expect(await overflowing(page, '.deal-dialog')).toEqual([]);
  await dialog.getByRole('button', { name: 'استخدام بيانات المالك المحفوظة' }).click();
  await expect(dialog.getByLabel('اسم مالك هذا العقار')).toHaveValue('مالك الكرادة');
  await expect(dialog.getByLabel('رقم هاتف المالك')).toHaveValue('07705556666');
  await dialog.getByRole('button', { name: 'إخفاء بيانات المالك' }).click();
  await expect(ownerSection).toHaveCount(0);

  await dialog.getByRole('button', { name: 'مراجعة وتثبيت الصفقة' }).click();
  await page.getByRole('dialog', { name: 'تأكيد إغلاق الصفقة' }).getByRole('button', { name: 'تأكيد الصفقة' }).click();
  const ending = page.getByRole('dialog', { name: 'إنهاء طلب الزبون؟' });
  await expect(ending).toContainText('أُغلقت الصفقة. طلب زينب علي ما زال مفتوحاً');
  await ending.getByRole('button', { name: 'إنهاء الطلب' }).click();
  await expect(ending).toBeHidden();
  const clients = (await host.call('clients_list')) as { name: string; active: boolean }[];
  expect(clients.map((c) => [c.name, c.active]).sort()).toEqual([['حيدر سالم', true], ['زينب علي', false], ['مستأجر آخر', true]]);
  await host.call('access_authorize', { password: CODE, scope: 'finance' });
  const deals = (await host.call('deals_list')) as { buyer: string }[];
  expect(deals.map((deal) => deal.buyer).sort()).toEqual(['زينب علي', 'مالك الكرادة']);
});
