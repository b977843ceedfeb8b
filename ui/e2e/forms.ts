/**
 * The office and the ways into its forms shared by the browser tests of
 * refused submits and of closing with unsaved changes: two closed sales in
 * the finance page and an archived property, the finance dialogs behind their
 * office code step, the request form and the settings page.
 */
import type { Locator, Page } from '@playwright/test';
import { CODE, expect, type Host } from './fixtures';
import { closedSale, commissionSet, enterFinance, listed, sidebar } from './office';

/** A code that is not the office's. */
export const WRONG_CODE = 'خطأ-1111';

/**
 * Seeds «علي حسن», a sale with 500 of its 1000 received; «سارة كريم», a sale
 * whose 1000 received is 200 above its fee of 800; and an archived property
 * in «زيونة».
 */
export async function seedForms(host: Host): Promise<void> {
  const paying = await closedSale(host, 'المنصور', 'علي حسن');
  await commissionSet(host, paying, '1000');
  await host.call('receipt_create', { id: paying, amount: '500', operationId: crypto.randomUUID() });
  const due = await closedSale(host, 'الكرادة', 'سارة كريم', '07701234568');
  await commissionSet(host, due, '1000');
  await host.call('receipt_create', { id: due, amount: '1000', operationId: crypto.randomUUID() });
  await host.call('commission_update', {
    id: due,
    input: { mode: 'amount', value: '800', base: '0', months: 1, start: '2026-01-01', reason: 'خصم', collection: 'none', paid: null, noCommission: false, acknowledgeSettlement: true },
    operationId: crypto.randomUUID(),
  });
  const archived = await listed(host, 'زيونة');
  await host.call('property_archive', { id: archived.id, reason: 'تراجع المالك', operationId: crypto.randomUUID() });
}

/** The finance table's row of the deal with `buyer`. */
export const financeRow = (page: Page, buyer: string) => page.locator('.finance-table tbody tr', { hasText: buyer });

/** Waits for `dialog`, passing the office code step when one is asked before it. */
export async function passCodeStep(page: Page, dialog: Locator): Promise<Locator> {
  const step = page.getByRole('dialog', { name: /^(التحقق|مراجعة خاصة)/ });
  await expect(dialog.or(step)).toBeVisible();
  if (await step.isVisible()) {
    await step.getByLabel('رمز المكتب').fill(CODE);
    await step.getByRole('button', { name: 'متابعة' }).click();
  }
  await expect(dialog).toBeVisible();
  return dialog;
}

/** Opens the dialog `title` with the button `button` of the row of `buyer`, entering the finance page first when needed. */
export async function financeDialog(page: Page, buyer: string, button: string, title: string): Promise<Locator> {
  if (!(await page.getByRole('heading', { name: 'العقارات المنجزة ومستحقات المكتب' }).isVisible())) await enterFinance(page);
  await financeRow(page, buyer).getByRole('button', { name: button }).click();
  return passCodeStep(page, page.getByRole('dialog', { name: title }));
}

/** The finance dialogs, each opened from the row of the deal it changes. */
export const FINANCE = {
  payment: (page: Page) => financeDialog(page, 'علي حسن', 'الدفعات', 'دفعات سعي المكتب'),
  correction: async (page: Page) => {
    const payments = await FINANCE.payment(page);
    await payments.getByRole('button', { name: 'تصحيح الدفعة' }).first().click();
    return passCodeStep(page, page.getByRole('dialog', { name: 'تصحيح دفعة مسجلة' }));
  },
  refund: (page: Page) => financeDialog(page, 'سارة كريم', 'تسجيل إرجاع مبلغ', 'تسجيل إرجاع مبلغ فعلي'),
  return: (page: Page) => financeDialog(page, 'علي حسن', 'إعادة للمعروض', 'إعادة العقار للمعروض'),
  commission: (page: Page) => financeDialog(page, 'علي حسن', 'تعديل السعي', 'ضبط سعي المكتب'),
} as const;

/** Opens the request form with its name filled in. */
export async function requestForm(page: Page): Promise<Locator> {
  await sidebar(page, 'طلبات الزبائن').click();
  await page.getByRole('button', { name: 'تسجيل طلب زبون' }).first().click();
  const dialog = page.getByRole('dialog', { name: 'تسجيل طلب زبون' });
  await dialog.getByLabel('اسم الزبون').fill('أبو علي');
  return dialog;
}

/** Opens the settings page; answers the page. */
export async function settings(page: Page): Promise<Page> {
  await sidebar(page, 'الإعدادات').click();
  await expect(page.getByRole('heading', { level: 1, name: 'الإعدادات' })).toBeVisible();
  return page;
}

/** Opens the quick-PIN form of the settings page. */
export async function quickPinForm(page: Page): Promise<Page> {
  await settings(page);
  await page.getByRole('button', { name: 'تفعيل الدخول السريع' }).click();
  await expect(page.getByLabel('رمز المكتب الحالي')).toBeVisible();
  return page;
}

/** Closes every open dialog, leaving without saving where one asks. */
export async function closeDialogs(page: Page): Promise<void> {
  const dialogs = page.getByRole('dialog');
  for (let step = 0; step < 6 && (await dialogs.count()) > 0; step++) {
    const discard = page.getByRole('dialog', { name: 'تغييرات غير محفوظة' }).getByRole('button', { name: 'إغلاق دون حفظ' });
    if (await discard.isVisible()) await discard.click();
    else await page.keyboard.press('Escape');
    await page.waitForTimeout(300);
  }
  await expect(dialogs).toHaveCount(0);
}
