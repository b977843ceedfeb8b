/**
 * Every dialog of the deal and finance pages, opened through the test host
 * against the real back end at the smallest and a usual window size, in the
 * light and the dark theme: no form control keeps the browser's own look
 * (its small font, inset border and tight padding), no link its colour and
 * no list in a dialog its bullets, and no number, amount with its currency,
 * telephone number, date or code breaks over two lines.
 */
import path from 'node:path';
import type { Locator, Page } from '@playwright/test';
import { CODE, expect, type Host, test } from './fixtures';
import { LOOK_SIZES, lookFaults, lookShots } from './layout';
import { listed, openSeededOffice } from './office';
import { png } from './pictures';

const OUT = lookShots();
const THEMES = ['light', 'dark'] as const;

test.describe.configure({ timeout: 240_000 });

interface Walk {
  page: Page;
  tag: string;
  faults: string[];
}

/** Saves a picture of the window and keeps what looks wrong in it, named by the view. */
async function look(walk: Walk, view: string, shown?: Locator): Promise<void> {
  if (shown) await shown.scrollIntoViewIfNeeded();
  await walk.page.screenshot({ path: path.join(OUT, `${view}-${walk.tag}.png`) });
  for (const fault of await lookFaults(walk.page)) walk.faults.push(`${view}: ${fault}`);
}


async function closedSale(host: Host, district: string, buyer: string, phone: string, extra: Record<string, unknown> = {}): Promise<string> {
  const { id, version } = await listed(host, district, {}, extra);
  await host.call('deal_close_public', {
    input: { mortgageYears: null, propertyId: id, expectedVersion: version, type: 'sale', amount: '1250000000.000', period: 'monthly', buyer, phone },
    operationId: crypto.randomUUID(),
  });
  const deals = (await host.call('deals_list')) as { id: string; propertyId: string }[];
  return deals.find((deal) => deal.propertyId === id)!.id;
}

/** A swap closed with a price difference and a counterpart property (its own second deal). */
async function closedSwap(host: Host, district: string, buyer: string, phone: string): Promise<void> {
  const swap = { mode: 'difference', difference: '5000000.000', payer: 'owner' };
  const own = await listed(host, district, { transactionType: 'swap', askingPrice: '300000000.000', swap });
  const other = await listed(host, 'الغزالية');
  await host.call('deal_close_public', {
    input: {
      swap,
      mortgageYears: null,
      propertyId: own.id,
      expectedVersion: own.version,
      counterpart: { propertyId: other.id, expectedVersion: other.version, buyer: 'مالك الغزالية', phone: '07705554433' },
      type: 'swap',
      amount: '300000000.000',
      period: 'monthly',
      buyer,
      phone,
    },
    operationId: crypto.randomUUID(),
  });
}

async function commission(host: Host, dealId: string, fee: string, paid: string | null, extra: Record<string, unknown> = {}): Promise<void> {
  await host.call('commission_update', {
    id: dealId,
    input: { mode: 'amount', value: fee, base: '0', months: 1, start: '2026-01-01', reason: 'اتفاق', collection: paid ? 'partial' : 'none', paid, noCommission: false, ...extra },
    operationId: crypto.randomUUID(),
  });
}

/**
 * A sale whose commission was lowered below what was received, whose payment
 * was then corrected, and part of whose excess was handed back: the deal behind
 * each history fold of the commission and payments dialogs.
 */
async function correctedSale(host: Host, district: string, buyer: string, phone: string): Promise<void> {
  const dealId = await closedSale(host, district, buyer, phone);
  await commission(host, dealId, '20000000', '20000000');
  await commission(host, dealId, '18000000', null, { reason: 'خصم للمشتري', acknowledgeSettlement: true });
  const deal = async () => ((await host.call('deals_list')) as { id: string; version: number; receipts: { id: string }[] }[]).find((found) => found.id === dealId)!;
  let current = await deal();
  await host.call('receipt_correct', {
    id: dealId,
    receiptId: current.receipts[0]!.id,
    amount: '20500000.000',
    reason: 'خطأ في التسجيل',
    expectedVersion: current.version,
    operationId: crypto.randomUUID(),
  });
  current = await deal();
  await host.call('refund_create', { id: dealId, amount: '1000000.000', reason: 'سُلّم نقداً', expectedVersion: current.version, operationId: crypto.randomUUID() });
}

/** Opens the fold of `dialog` whose summary starts with `title`; answers its content. */
async function unfold(dialog: Locator, title: string): Promise<Locator> {
  const fold = dialog.locator('details', { has: dialog.page().locator('summary', { hasText: title }) });
  await fold.locator('summary').click();
  await expect(fold).toHaveAttribute('open', '');
  return fold;
}

async function request(host: Host, name: string, phone: string, type: string, active = true): Promise<void> {
  await host.call('client_save', {
    operationId: crypto.randomUUID(),
    client: { id: crypto.randomUUID(), name, phone, type, propertyType: 'house', period: 'monthly', min: '0.000', max: '900000000.000', maxArea: '', criteria: {}, active },
  });
}

async function ownerDocument(host: Host): Promise<string> {
  const bytes = png(240, 320, [200, 190, 160]);
  const { id } = (await host.call('media_begin', { name: 'سند 2024/117.png', mime: 'image/png', role: 'document' })) as { id: string };
  await host.call('media_chunk', { id, offset: 0, data: bytes.toString('base64') });
  await host.call('media_finish', { id });
  return id;
}

async function enterCode(page: Page, title: string, walk?: Walk, view?: string): Promise<void> {
  const access = page.getByRole('dialog', { name: title });
  await expect(access.getByLabel('رمز المكتب')).toBeVisible();
  if (walk && view) await look(walk, view);
  await access.getByLabel('رمز المكتب').fill(CODE);
  await access.getByRole('button', { name: 'متابعة' }).click();
  await expect(access).toBeHidden();
}

function dealDialog(page: Page): Locator {
  return page.getByRole('dialog', { name: /^إغلاق صفقة · / });
}

async function openDeal(page: Page, district: string): Promise<Locator> {
  await page.locator('.property-card', { hasText: district }).getByRole('button', { name: 'إغلاق صفقة' }).click();
  const dialog = dealDialog(page);
  await expect(dialog).toBeVisible();
  return dialog;
}

/**
 * Closes a dialog by its button, leaving without saving through the
 * unsaved-changes question when it asks (its look is kept under `view`).
 */
async function closeDialog(page: Page, dialog: Locator, button: string, walk?: Walk, view?: string): Promise<void> {
  await dialog.getByRole('button', { name: button, exact: true }).click();
  const unsaved = page.getByRole('dialog', { name: 'تغييرات غير محفوظة' });
  await expect.poll(async () => (await unsaved.isVisible()) || !(await dialog.isVisible())).toBe(true);
  if (await unsaved.isVisible()) {
    if (walk && view) await look(walk, view);
    await unsaved.getByRole('button', { name: 'إغلاق دون حفظ' }).click();
  }
  await expect(dialog).toBeHidden();
}

async function leaveDeal(page: Page, walk?: Walk, view?: string): Promise<void> {
  await closeDialog(page, dealDialog(page), 'تراجع', walk, view);
}

for (const size of LOOK_SIZES) {
  for (const theme of THEMES) {
    const tag = `${size.width}x${size.height}-${theme}`;

    test(`the deal dialog and its dialogs at ${size.width}x${size.height}, ${theme}: finished controls, numbers on one line`, async ({ page, host }) => {
      await page.setViewportSize(size);
      await page.addInitScript((value) => localStorage.setItem('hesto-theme', value), theme);
      const walk: Walk = { page, tag, faults: [] };
      await openSeededOffice(page, host, async () => {
        await listed(host, 'المنصور', {}, { floorPrice: '140000000.000', documents: [await ownerDocument(host)] });
        await listed(host, 'زيونة', { transactionType: 'rent', askingPrice: '750000.000', rentPaymentPeriod: 'monthly' });
        await listed(host, 'الكرادة', { transactionType: 'swap', askingPrice: '210000000.000', swap: { mode: 'direct' } });
        await listed(host, 'اليرموك');
        await listed(host, 'الجادرية', { transactionType: 'mortgage', mortgageYears: 3 });
        await request(host, 'زينب علي', '0782 222 3333', 'sale');
      });
      expect(await page.evaluate(() => document.documentElement.dataset.theme)).toBe(theme);

      // A sale: the final price as typed short, its scale word and the price hint.
      let dialog = await openDeal(page, 'المنصور');
      const price = dialog.getByLabel(/سعر البيع النهائي/);
      await price.fill('150');
      await price.press('Tab');
      await expect(dialog.getByText(/هل تقصد/)).toBeVisible();
      await look(walk, 'deal-sale-price', price);
      await dialog.getByRole('button', { name: 'اختيار من طلبات الزبائن' }).click();
      await expect(dialog.getByRole('button', { name: 'اختيار طلب زينب علي' })).toBeVisible();
      await look(walk, 'deal-requests', dialog.locator('.deal-requests'));

      // The owner data and the lowest price behind the office code; an owner document.
      await dialog.getByRole('button', { name: 'بيانات المالك' }).click();
      await enterCode(page, 'بيانات المالك', walk, 'deal-owner-access');
      const owner = dialog.getByRole('region', { name: 'بيانات المالك' });
      await expect(owner).toContainText('07701234567');
      await look(walk, 'deal-owner', owner);
      await owner.getByRole('button', { name: 'استعراض' }).click();
      const viewer = page.getByRole('dialog', { name: 'سند 2024/117.png' });
      await expect(viewer.getByRole('link', { name: 'حفظ نسخة' })).toBeVisible();
      await look(walk, 'deal-document');
      await viewer.getByRole('button', { name: 'إغلاق النافذة' }).click();
      await expect(viewer).toBeHidden();
      await dialog.getByRole('button', { name: 'أدنى سعر مقبول' }).click();
      await enterCode(page, 'أدنى سعر مقبول');
      const prices = dialog.getByRole('region', { name: 'الأسعار الخاصة' });
      await expect(prices).toContainText('140,000,000');
      await look(walk, 'deal-prices', prices);

      // The confirmation with its summary and the five-times warning.
      await dialog.getByRole('button', { name: 'اختيار طلب زينب علي' }).click();
      await dialog.getByRole('button', { name: 'مراجعة وتثبيت الصفقة' }).click();
      let confirmation = page.getByRole('dialog', { name: 'تأكيد إغلاق الصفقة' });
      await expect(confirmation.getByText(/المبلغ النهائي بعيد جداً/)).toBeVisible();
      await look(walk, 'deal-confirm-warning');
      await confirmation.getByRole('button', { name: 'الرجوع للمراجعة' }).click();
      await expect(confirmation).toBeHidden();
      await leaveDeal(page, walk, 'deal-unsaved');

      // A swap with a price difference and a counterpart with its owner fields.
      dialog = await openDeal(page, 'الكرادة');
      await dialog.getByLabel('نوع البدل').selectOption('difference');
      await dialog.getByLabel(/الفارق السعري/).fill('25000000');
      await dialog.getByLabel('من يدفع الفارق').selectOption('owner');
      await dialog.locator('.deal-counterparts li', { hasText: 'اليرموك' }).getByRole('button', { name: 'اختيار العقار' }).click();
      await dialog.getByLabel('اسم الطرف المقابل').fill('كريم');
      await dialog.getByLabel('رقم الهاتف').first().fill('0790 123 4567');
      await dialog.getByLabel('اسم مالك هذا العقار').fill('مالك اليرموك');
      await dialog.getByLabel('رقم هاتف المالك').fill('07705554433');
      await look(walk, 'deal-swap-difference', dialog.getByLabel(/الفارق السعري/));
      await look(walk, 'deal-swap-counterpart', dialog.locator('.deal-counterparts'));
      await dialog.getByRole('button', { name: 'مراجعة وتثبيت الصفقة' }).click();
      confirmation = page.getByRole('dialog', { name: 'تأكيد إغلاق الصفقة' });
      await expect(confirmation.getByText(/بدل مع فارق سعري/)).toBeVisible();
      await look(walk, 'deal-confirm-swap');
      await confirmation.getByRole('button', { name: 'الرجوع للمراجعة' }).click();
      await leaveDeal(page);

      // A rent and a mortgage.
      dialog = await openDeal(page, 'زيونة');
      await expect(dialog.getByLabel(/قيمة الإيجار حسب فترة التسديد/)).toHaveValue('750,000');
      await look(walk, 'deal-rent');
      await leaveDeal(page);
      dialog = await openDeal(page, 'الجادرية');
      await expect(dialog.getByLabel('مدة الرهن (سنوات)')).toHaveValue('3');
      await look(walk, 'deal-mortgage');
      await leaveDeal(page);

      // A sale for a client request, confirmed: the question of ending the request.
      dialog = await openDeal(page, 'المنصور');
      await dialog.getByRole('button', { name: 'اختيار من طلبات الزبائن' }).click();
      await dialog.getByRole('button', { name: 'اختيار طلب زينب علي' }).click();
      await dialog.getByLabel(/سعر البيع النهائي/).fill('148000000');
      await dialog.getByRole('button', { name: 'مراجعة وتثبيت الصفقة' }).click();
      confirmation = page.getByRole('dialog', { name: 'تأكيد إغلاق الصفقة' });
      await expect(confirmation.locator('.deal-confirm-details')).toContainText('148,000,000');
      await look(walk, 'deal-confirm');
      await confirmation.getByRole('button', { name: 'تأكيد الصفقة' }).click();
      const ending = page.getByRole('dialog', { name: 'إنهاء طلب الزبون؟' });
      await expect(ending).toBeVisible();
      await look(walk, 'deal-end-request');
      await ending.getByRole('button', { name: 'إبقاء الطلب مفتوحاً' }).click();
      await expect(ending).toBeHidden();

      expect(walk.faults).toEqual([]);
    });

    test(`the finance page and its dialogs at ${size.width}x${size.height}, ${theme}: finished controls, numbers on one line`, async ({ page, host }) => {
      await page.setViewportSize(size);
      await page.addInitScript((value) => localStorage.setItem('hesto-theme', value), theme);
      await page.addInitScript(() => {
        window.print = () => undefined;
      });
      const walk: Walk = { page, tag, faults: [] };
      await openSeededOffice(page, host, async () => {
        await commission(host, await closedSale(host, 'المنصور', 'علي حسن', '0770 123 4567'), '37500000', '12500000');
        const lowered = await closedSale(host, 'زيونة', 'سارة كريم', '07801112233');
        await commission(host, lowered, '20000000', '20000000');
        await commission(host, lowered, '15000000', null, { reason: 'خصم', acknowledgeSettlement: true });
        await closedSale(host, 'الكرادة', 'حسن كاظم', '0781 234 5678', { commissionRate: '2.5' });
        await request(host, 'حسن كاظم', '0781 234 5678', 'sale', false);
        await closedSwap(host, 'الأعظمية', 'كريم جواد', '0790 123 4567');
        await correctedSale(host, 'اليرموك', 'مها سعد', '07714445566');
      });
      await page.getByRole('button', { name: /^السعي والمقبوضات/ }).click();
      await enterCode(page, 'الدخول إلى السعي والمقبوضات', walk, 'finance-access');
      await expect(page.getByRole('heading', { name: 'العقارات المنجزة ومستحقات المكتب' })).toBeVisible();
      const row = (buyer: string) => page.locator('.finance-table tbody tr', { hasText: buyer });
      await expect(row('علي حسن')).toContainText('07701234567');
      await look(walk, 'finance-table', page.locator('.finance-table'));
      await look(walk, 'finance-top', page.locator('.finance-page'));

      // A swap's folded terms and counterpart, opened.
      const swapRow = row('كريم جواد');
      for (const fold of ['اتفاق البدل', 'العقار المقابل · صفقة ثانية']) {
        await swapRow.locator('summary', { hasText: fold }).click();
        await expect(swapRow.locator('details', { has: page.locator('summary', { hasText: fold }) })).toHaveAttribute('open', '');
      }
      const terms = swapRow.locator('details[open]').first();
      await expect(terms).toContainText('5,000,000');
      await look(walk, 'finance-swap', terms);

      // The commission, by hand and collected whole.
      await row('علي حسن').getByRole('button', { name: 'تعديل السعي' }).click();
      let dialog = page.getByRole('dialog', { name: 'ضبط سعي المكتب' });
      await expect(dialog.getByLabel(/مبلغ السعي/)).toHaveValue('37,500,000');
      await look(walk, 'finance-commission');
      await closeDialog(page, dialog, 'تراجع');
      await row('حسن كاظم').getByRole('button', { name: 'تسجيل قبض كامل السعي' }).click();
      dialog = page.getByRole('dialog', { name: 'ضبط سعي المكتب' });
      await expect(dialog.getByLabel('نسبة المكتب (%)')).toHaveValue('2.5');
      await look(walk, 'finance-collect-all');
      await closeDialog(page, dialog, 'تراجع');

      // Payments and a correction.
      await row('علي حسن').getByRole('button', { name: 'الدفعات' }).click();
      dialog = page.getByRole('dialog', { name: 'دفعات سعي المكتب' });
      await expect(dialog.locator('.finance-receipts > li')).toHaveCount(1);
      await look(walk, 'finance-payments');
      await dialog.getByRole('button', { name: 'تصحيح الدفعة' }).click();
      dialog = page.getByRole('dialog', { name: 'تصحيح دفعة مسجلة' });
      await expect(dialog.getByLabel(/المبلغ الصحيح للدفعة/)).toBeVisible();
      await look(walk, 'finance-correction');
      await closeDialog(page, dialog, 'تراجع');

      // The histories, unfolded: the commission's earlier fees, a payment's
      // corrections and the refunds handed back.
      await row('مها سعد').getByRole('button', { name: 'تعديل السعي' }).click();
      dialog = page.getByRole('dialog', { name: 'ضبط سعي المكتب' });
      const fees = await unfold(dialog, 'سجل التعديلات السابقة');
      await expect(fees.getByRole('listitem').filter({ hasText: '20,000,000' })).toBeVisible();
      await look(walk, 'finance-commission-history', fees);
      await closeDialog(page, dialog, 'تراجع');
      await row('مها سعد').getByRole('button', { name: 'الدفعات' }).click();
      dialog = page.getByRole('dialog', { name: 'دفعات سعي المكتب' });
      const corrections = await unfold(dialog, 'سجل التصحيح');
      await expect(corrections.getByRole('listitem').filter({ hasText: 'خطأ في التسجيل' })).toContainText('20,500,000');
      const refunds = await unfold(dialog, 'سجل المبالغ المردودة');
      await expect(refunds.getByRole('listitem').filter({ hasText: 'سُلّم نقداً' })).toContainText('1,000,000');
      await look(walk, 'finance-payment-history', corrections);
      await look(walk, 'finance-refund-history', refunds);
      await closeDialog(page, dialog, 'إغلاق');

      // A refund of what is due back.
      await row('سارة كريم').getByRole('button', { name: 'تسجيل إرجاع مبلغ' }).click();
      dialog = page.getByRole('dialog', { name: 'تسجيل إرجاع مبلغ فعلي' });
      await expect(dialog).toContainText('5,000,000');
      await look(walk, 'finance-refund');
      await closeDialog(page, dialog, 'تراجع');

      // Returning a property with its deal cancelled.
      await row('علي حسن').getByRole('button', { name: 'إعادة للمعروض' }).click();
      dialog = page.getByRole('dialog', { name: 'إعادة العقار للمعروض' });
      await dialog.getByLabel('نوع الإعادة').selectOption('cancelled');
      await dialog.getByLabel('مصير السعي المقبوض').selectOption('keep');
      await expect(dialog.locator('.finance-return-figures')).toBeVisible();
      await look(walk, 'finance-return');
      await closeDialog(page, dialog, 'تراجع');

      // A payment after the finance grant ended asks for the code again.
      await row('علي حسن').getByRole('button', { name: 'الدفعات' }).click();
      dialog = page.getByRole('dialog', { name: 'دفعات سعي المكتب' });
      await dialog.getByLabel(/مبلغ الدفعة/).fill('250000');
      await host.call('access_revoke', { scope: 'finance' });
      await dialog.getByRole('button', { name: 'تسجيل الدفعة' }).click();
      await enterCode(page, 'انتهت مهلة السعي والمقبوضات', walk, 'finance-reauth');
      await expect(dialog).toBeHidden();

      // A plain return whose buyer's request has ended offers to reopen it.
      await row('حسن كاظم').getByRole('button', { name: 'إعادة للمعروض' }).click();
      dialog = page.getByRole('dialog', { name: 'إعادة العقار للمعروض' });
      await dialog.getByLabel('نوع الإعادة').selectOption('available');
      await dialog.getByLabel('سبب الإعادة').fill('أخلى المشتري');
      await dialog.getByLabel(/راجعت المقبوض والمتبقي، والمالك والسعر المعلن/).check();
      await dialog.getByRole('button', { name: 'تأكيد الإعادة' }).click();
      const reopen = page.getByRole('dialog', { name: 'إعادة فتح طلب الزبون؟' });
      await expect(reopen).toBeVisible();
      await look(walk, 'finance-reopen');

      expect(walk.faults).toEqual([]);
    });
  }
}
