/**
 * Every amount field of the pages, typed into with real key presses through
 * the test host against the real back end: sixteen 9s typed one by one stand
 * in the field as the digits they are and, once Tab leaves it, the field
 * tells the limit, as the same digits put in at once do; a 9 taken away
 * brings the grouping back and the message goes. Backspace and Delete in a
 * run of equal digits take the digit at the caret, grouped or not.
 */
import type { Locator, Page } from '@playwright/test';
import { CODE, expect, type Host, test } from './fixtures';
import { closedSale, commissionSet, enterFinance, listed, openSeededOffice } from './office';

test.describe.configure({ timeout: 300_000 });

const TOO_LARGE = 'المبلغ أكبر من الحد المدعوم.';
const NINES = '9'.repeat(16);

/** The message under an amount field, or the empty text. */
const messageOf = (field: Locator) => field.locator('xpath=ancestor::div[contains(concat(" ", @class, " "), " amount-field ")][1]').locator('.field-error');

/**
 * Types sixteen 9s into `field` one key at a time (after clearing it by the
 * keyboard), leaves it with Tab and checks what it shows and tells; then the
 * same digits put in at once, and, where `regroup` asks, a 9 taken away.
 */
async function typePastLimit(page: Page, field: Locator, name: string, regroup = false): Promise<void> {
  await field.click();
  await page.keyboard.press('ControlOrMeta+A');
  await page.keyboard.press('Backspace');
  for (let n = 0; n < 16; n++) await page.keyboard.press('9');
  await expect(field, `${name}: typed one by one`).toHaveValue(NINES);
  await page.keyboard.press('Tab');
  await expect(messageOf(field), `${name}: left by Tab`).toHaveText(TOO_LARGE);
  await expect(field).toHaveAttribute('aria-invalid', 'true');

  await field.click();
  await page.keyboard.press('ControlOrMeta+A');
  await page.keyboard.insertText(NINES);
  await page.keyboard.press('Tab');
  await expect(messageOf(field), `${name}: put in at once`).toHaveText(TOO_LARGE);
  if (!regroup) return;

  await field.click();
  await page.keyboard.press('End');
  await page.keyboard.press('Backspace');
  await expect(field, `${name}: a 9 taken away`).toHaveValue('999,999,999,999,999');
  await page.keyboard.press('Tab');
  await expect(messageOf(field)).toHaveCount(0);
}

/** Enters the office code in the dialog that asks for it. */
async function enterCode(page: Page): Promise<void> {
  const access = page.getByRole('dialog').filter({ has: page.getByLabel('رمز المكتب') });
  await access.getByLabel('رمز المكتب').fill(CODE);
  await access.getByRole('button', { name: 'متابعة' }).click();
  await expect(access).toBeHidden();
}

/** Closes every open dialog by its close button, leaving without saving where one asks. */
async function closeDialogs(page: Page): Promise<void> {
  for (let i = 0; i < 6 && (await page.locator('dialog[open]').count()) > 0; i++) {
    const discard = page.getByRole('button', { name: 'إغلاق دون حفظ' });
    if (await discard.isVisible()) await discard.click();
    else await page.locator('dialog[open]').last().locator('.dialog-close').click();
  }
  await expect(page.locator('dialog[open]')).toHaveCount(0);
}

const card = (page: Page, district: string) => page.locator('.property-card', { hasText: district });

async function mortgageDeal(host: Host, district: string, buyer: string): Promise<void> {
  const { id, version } = await listed(host, district, { transactionType: 'mortgage', mortgageYears: 3 });
  await host.call('deal_close_public', {
    input: { mortgageYears: 3, propertyId: id, expectedVersion: version, type: 'mortgage', amount: '50000000.000', period: 'monthly', buyer, phone: '07712345678' },
    operationId: crypto.randomUUID(),
  });
}

test('the amount fields of the directory, the deal dialog and the editor tell the limit of digits typed one by one', async ({ page, host }) => {
  await openSeededOffice(page, host, async () => {
    await listed(host, 'الكرادة', {}, { floorPrice: '140000000.000' });
    await listed(host, 'الجادرية', { transactionType: 'swap', askingPrice: '300000000.000', swap: { mode: 'difference', difference: '25000000.000', payer: 'owner' } });
  });

  // The deal dialog of a sale opens on its amount; of a swap, its price difference.
  await card(page, 'الكرادة').getByRole('button', { name: 'إغلاق صفقة' }).click();
  let dialog = page.getByRole('dialog', { name: /^إغلاق صفقة · / });
  await typePastLimit(page, dialog.getByLabel(/^سعر البيع النهائي/), 'the final price of a sale', true);
  await closeDialogs(page);
  await card(page, 'الجادرية').getByRole('button', { name: 'إغلاق صفقة' }).click();
  dialog = page.getByRole('dialog', { name: /^إغلاق صفقة · / });
  await dialog.getByLabel('نوع البدل').selectOption('difference');
  await typePastLimit(page, dialog.getByLabel(/^الفارق السعري/), 'the price difference of a swap deal');
  await closeDialogs(page);

  // The directory's filter: the price from and to.
  await page.getByRole('button', { name: 'تصفية' }).click();
  dialog = page.getByRole('dialog', { name: 'تصفية العروض' });
  await dialog.getByLabel('نوع المعاملة').selectOption('sale');
  await typePastLimit(page, dialog.getByLabel(/ من \(د\.ع\)$/), 'the filter price from');
  await typePastLimit(page, dialog.getByLabel(/ إلى \(د\.ع\)$/), 'the filter price to');
  await closeDialogs(page);

  // The editor: the asking price, the lowest price behind the office code, and a swap's difference.
  await card(page, 'الكرادة').getByRole('button', { name: 'تعديل' }).click();
  await expect(page.getByRole('heading', { name: 'تعديل العقار' })).toBeVisible();
  await typePastLimit(page, page.getByLabel(/^السعر المعلن/), 'the asking price', true);
  await page.getByRole('button', { name: 'أدنى سعر مقبول' }).click();
  await enterCode(page);
  await typePastLimit(page, page.getByLabel(/^أدنى سعر مقبول/), 'the lowest price');
  await page.getByRole('button', { name: 'تراجع' }).click();
  await page.getByRole('button', { name: 'إغلاق دون حفظ' }).or(page.getByRole('button', { name: 'مغادرة دون حفظ' })).first().click();
  await card(page, 'الجادرية').getByRole('button', { name: 'تعديل' }).click();
  await typePastLimit(page, page.getByLabel(/^الفارق السعري/), 'the price difference of a swap listing');
});

test('the amount fields of the finance dialogs tell the limit of digits typed one by one', async ({ page, host }) => {
  await openSeededOffice(page, host, async () => {
    const paid = await closedSale(host, 'المنصور', 'علي حسن');
    await commissionSet(host, paid, '1000');
    await host.call('receipt_create', { id: paid, amount: '500', operationId: crypto.randomUUID() });
    // A commission lowered below what was received: the excess is due back.
    const over = await closedSale(host, 'زيونة', 'سارة كريم');
    await host.call('commission_update', {
      id: over,
      input: { mode: 'amount', value: '2000', base: '0', months: 1, start: '2026-01-01', reason: 'اتفاق', collection: 'partial', paid: '2000', noCommission: false },
      operationId: crypto.randomUUID(),
    });
    await host.call('commission_update', {
      id: over,
      input: { mode: 'amount', value: '1000', base: '0', months: 1, start: '2026-01-01', reason: 'خصم', collection: 'none', paid: null, noCommission: false, acknowledgeSettlement: true },
      operationId: crypto.randomUUID(),
    });
    await mortgageDeal(host, 'الجادرية', 'كريم');
  });
  await enterFinance(page);
  const row = (buyer: string) => page.locator('.finance-table tbody tr', { hasText: buyer });

  // The commission: its amount, what was received now, and a mortgage's base.
  await row('علي حسن').getByRole('button', { name: 'تعديل السعي' }).click();
  let dialog = page.getByRole('dialog', { name: 'ضبط سعي المكتب' });
  await typePastLimit(page, dialog.getByLabel(/^مبلغ السعي/), 'the commission', true);
  await dialog.getByLabel('حالة القبض الآن').selectOption('partial');
  await typePastLimit(page, dialog.getByLabel(/^المبلغ المستلم الآن/), 'the commission received now');
  await closeDialogs(page);
  await row('كريم').getByRole('button', { name: 'ضبط السعي' }).click();
  dialog = page.getByRole('dialog', { name: 'ضبط سعي المكتب' });
  await typePastLimit(page, dialog.getByLabel(/^مبلغ الأساس لحساب السعي/), 'the base of a mortgage commission');
  await closeDialogs(page);

  // A payment, the correction of one, and a refund of what is due back.
  await row('علي حسن').getByRole('button', { name: 'الدفعات' }).click();
  dialog = page.getByRole('dialog', { name: 'دفعات سعي المكتب' });
  await typePastLimit(page, dialog.getByLabel(/^مبلغ الدفعة/), 'a payment', true);
  await dialog.getByRole('button', { name: 'تصحيح الدفعة' }).first().click();
  dialog = page.getByRole('dialog', { name: 'تصحيح دفعة مسجلة' });
  await typePastLimit(page, dialog.getByLabel(/^المبلغ الصحيح للدفعة/), 'a corrected payment');
  await closeDialogs(page);
  await row('سارة كريم').getByRole('button', { name: 'تسجيل إرجاع مبلغ' }).click();
  dialog = page.getByRole('dialog', { name: 'تسجيل إرجاع مبلغ فعلي' });
  await typePastLimit(page, dialog.getByLabel(/^المبلغ المردود الآن/), 'a refund');
  await closeDialogs(page);
});

/** Digits typed, the keys pressed after them, and what the field then shows. */
const DELETIONS: ReadonlyArray<readonly [string, readonly string[], string]> = [
  ['100000000', ['Home', 'ArrowRight', 'ArrowRight', 'Backspace', '5'], '150,000,000'],
  ['9'.repeat(15), ['Home', 'Delete', '1'], '199,999,999,999,999'],
  ['1000000', ['End', 'ArrowLeft', 'ArrowLeft', 'ArrowLeft', 'Backspace', '5'], '1,005,000'],
  ['1000000', ['Home', 'ArrowRight', 'ArrowRight', 'ArrowRight', 'ArrowRight', 'ArrowRight', 'Delete', '5'], '1,000,500'],
  ['1000000', ['End', 'ArrowLeft', 'ArrowLeft', 'Backspace', '5'], '1,000,500'],
  ['1'.padEnd(16, '0'), ['Home', 'ArrowRight', 'ArrowRight', 'Backspace'], '100,000,000,000,000'],
  ['1'.padEnd(16, '0'), ['Home', 'ArrowRight', 'ArrowRight', 'Backspace', '5'], '1500000000000000'],
  ['9'.repeat(16), ['Home', 'Delete', '1'], '1999999999999999'],
];

test('Backspace and Delete in a run of equal digits of the asking price take the digit at the caret', async ({ page, host }) => {
  await openSeededOffice(page, host, async () => {
    await listed(host, 'الكرادة');
  });
  await card(page, 'الكرادة').getByRole('button', { name: 'تعديل' }).click();
  await expect(page.getByRole('heading', { name: 'تعديل العقار' })).toBeVisible();
  const field = page.getByLabel(/^السعر المعلن/);
  for (const [typed, keys, shown] of DELETIONS) {
    await field.click();
    await page.keyboard.press('ControlOrMeta+A');
    await page.keyboard.press('Backspace');
    for (const digit of typed) await page.keyboard.press(digit);
    for (const key of keys) await page.keyboard.press(key);
    await expect(field, `${typed}, then ${keys.join(' ')}`).toHaveValue(shown);
  }
});
