/**
 * Ctrl+P, through the test host against the real back end, at a roomy and
 * at the smallest window: the browser's own print never opens; in a dialog
 * with exactly one enabled print button (the preview's «طباعة», the payments
 * of a deal with one receipt and its «طباعة الوصل») the key presses it, and
 * the print runs as the button's would; in a dialog with two print buttons,
 * or with no dialog open, it presses nothing.
 */
import type { Locator, Page } from '@playwright/test';
import { expect, test, type Host } from './fixtures';
import { WINDOW_SIZES } from './layout';
import { closedSale, commissionSet, listed, openSeededOffice } from './office';
import { closeDialogs, financeDialog } from './forms';
import { countPrintsFromStart, printCount } from './printing';

test.describe.configure({ timeout: 240_000 });

/** A deal of `buyer` with a fee of 1000 and one payment of 100 for each of `payments`. */
async function paid(host: Host, district: string, buyer: string, payments: number): Promise<void> {
  const deal = await closedSale(host, district, buyer);
  await commissionSet(host, deal, '1000');
  for (let n = 0; n < payments; n++) await host.call('receipt_create', { id: deal, amount: '100', operationId: crypto.randomUUID() });
}

/** Presses Ctrl+P and answers how many prints the page asked for since `before`, once the page had time to ask. */
async function printsAfterKey(page: Page, before: number): Promise<number> {
  await page.keyboard.press('Control+KeyP');
  // A print the key should not start would have started by the time a started one is seen.
  await page.waitForTimeout(700);
  return (await printCount(page)) - before;
}

/** Confirms the print in progress as the print dialog's user would. */
const confirmPrint = (page: Page) => page.evaluate(() => window.dispatchEvent(new Event('afterprint')));

for (const size of WINDOW_SIZES) {
  const at = `${size.width}x${size.height}`;

  test(`Ctrl+P presses the one print button of the topmost dialog, and nothing where there are two or none at ${at}`, async ({ page, host }) => {
    await page.setViewportSize(size);
    await countPrintsFromStart(page);
    await openSeededOffice(page, host, async () => {
      await listed(host, 'المنصور');
      await paid(host, 'الكرادة', 'علي حسن', 1);
      await paid(host, 'زيونة', 'سارة كريم', 2);
    });

    // No dialog: nothing to press, and the browser's print is kept shut.
    expect(await printsAfterKey(page, 0), 'with no dialog open').toBe(0);

    // The preview: its «طباعة» prints the property sheet.
    await page.locator('.property-card', { hasText: 'المنصور' }).getByRole('button', { name: 'معاينة' }).click();
    const preview = page.getByRole('dialog', { name: 'معاينة العقار' });
    await expect(preview.getByRole('button', { name: 'طباعة', exact: true })).toBeVisible();
    expect(await printsAfterKey(page, 0), 'in the preview').toBe(1);
    await expect(page.locator('.print-host')).toHaveCount(1);
    await confirmPrint(page);
    await expect(page.locator('.print-host')).toHaveCount(0);
    await closeDialogs(page);

    // The payments of a deal with one receipt: «طباعة الوصل» prints it.
    const one: Locator = await financeDialog(page, 'علي حسن', 'الدفعات', 'دفعات سعي المكتب');
    await expect(one.getByRole('button', { name: 'طباعة الوصل' })).toHaveCount(1);
    expect(await printsAfterKey(page, 1), 'in the payments with one receipt').toBe(1);
    await expect(page.locator('.print-root')).toHaveAttribute('data-print', 'وصل قبض');
    await confirmPrint(page);
    await expect(page.locator('.print-root')).toHaveCount(0);
    await closeDialogs(page);

    // Two receipts, two print buttons: which one is meant cannot be told, so none is pressed.
    const two = await financeDialog(page, 'سارة كريم', 'الدفعات', 'دفعات سعي المكتب');
    await expect(two.getByRole('button', { name: 'طباعة الوصل' })).toHaveCount(2);
    expect(await printsAfterKey(page, 2), 'in the payments with two receipts').toBe(0);
    await expect(page.locator('.print-root')).toHaveCount(0);
    await expect(two).toBeVisible();
  });
}
