/**
 * Dialogs opened from inside another, through the test host against the real
 * back end, by keyboard: Escape closes the dialog on top and nothing under it,
 * and the focus goes back to the control that opened that dialog. The pairs:
 * the deal dialog, the clients page's request form and the commission dialog
 * of the finance page, each with its unsaved-changes question; the deal
 * confirmation and the owner's code dialog over the deal form; the full-size
 * viewer over the preview.
 */
import type { Locator, Page } from '@playwright/test';
import { expect, type Host, test } from './fixtures';
import { WINDOW_SIZES } from './layout';
import { clientRequest, closedSale, commissionSet, enterFinance, listed, openSeededOffice, publicPhoto, sidebar } from './office';
import { requireOperations } from './operations';

const OPERATIONS = ['property_save', 'property_owner', 'deal_close_public', 'deals_list', 'commission_update', 'client_save', 'media_begin', 'media_chunk', 'media_finish'];
const UNSAVED = 'تغييرات غير محفوظة';

async function openOffice(page: Page, host: Host, size: { width: number; height: number }, seed: () => Promise<unknown>): Promise<void> {
  await requireOperations(host, OPERATIONS);
  await page.setViewportSize(size);
  await openSeededOffice(page, host, seed);
}

/**
 * Escape with `top` open over `under`: `top` closes, `under` stays and is the
 * only dialog left open (no question takes its place), and `opener` has the focus.
 */
async function escapeTop(page: Page, top: Locator, under: Locator, opener: Locator): Promise<void> {
  await expect(top).toBeVisible();
  await page.keyboard.press('Escape');
  await expect(top).toBeHidden();
  await expect(under).toBeVisible();
  await expect(page.locator('dialog[open]')).toHaveCount(1);
  await expect(opener).toBeFocused();
}

async function openDeal(page: Page, district: string): Promise<Locator> {
  await page.locator('.property-card', { hasText: district }).getByRole('button', { name: 'إغلاق صفقة' }).click();
  const dialog = page.getByRole('dialog', { name: /^إغلاق صفقة · / });
  await expect(dialog).toBeVisible();
  return dialog;
}

for (const size of WINDOW_SIZES) {
  const at = `at ${size.width}x${size.height}`;

  test(`Escape on the deal dialog's unsaved question returns to the deal form ${at}`, async ({ page, host }) => {
    await openOffice(page, host, size, () => listed(host, 'المنصور'));
    const deal = await openDeal(page, 'المنصور');
    const name = deal.getByLabel('اسم المشتري');
    await name.fill('علي حسن');
    await page.keyboard.press('Escape');
    await escapeTop(page, page.getByRole('dialog', { name: UNSAVED }), deal, name);
    // The deal dialog itself still asks, and its own opener takes the focus back when it goes.
    await page.keyboard.press('Escape');
    const question = page.getByRole('dialog', { name: UNSAVED });
    await question.getByRole('button', { name: 'إغلاق دون حفظ' }).click();
    await expect(deal).toBeHidden();
    await expect(page.locator('.property-card', { hasText: 'المنصور' }).getByRole('button', { name: 'إغلاق صفقة' })).toBeFocused();
  });

  test(`Escape on the deal confirmation returns to the deal form ${at}`, async ({ page, host }) => {
    await openOffice(page, host, size, () => listed(host, 'المنصور'));
    const deal = await openDeal(page, 'المنصور');
    await deal.getByLabel('اسم المشتري').fill('علي حسن');
    await deal.getByLabel('رقم الهاتف').fill('07701234567');
    const review = deal.getByRole('button', { name: 'مراجعة وتثبيت الصفقة' });
    await review.click();
    await escapeTop(page, page.getByRole('dialog', { name: 'تأكيد إغلاق الصفقة' }), deal, review);
  });

  test(`Escape on the owner's code dialog returns to the deal form ${at}`, async ({ page, host }) => {
    await openOffice(page, host, size, () => listed(host, 'المنصور'));
    const deal = await openDeal(page, 'المنصور');
    const owner = deal.getByRole('button', { name: 'بيانات المالك', exact: true });
    await owner.click();
    const code = page.getByRole('dialog', { name: 'بيانات المالك' });
    await expect(code.getByLabel('رمز المكتب')).toBeFocused();
    await escapeTop(page, code, deal, owner);
  });

  test(`Escape on the full-size viewer returns to the preview ${at}`, async ({ page, host }) => {
    await openOffice(page, host, size, async () => listed(host, 'المنصور', {}, { media: [await publicPhoto(host)] }));
    await page.locator('.property-card', { hasText: 'المنصور' }).getByRole('button', { name: 'معاينة' }).click();
    const preview = page.getByRole('dialog', { name: 'معاينة العقار' });
    const enlarge = preview.getByRole('button', { name: 'عرض مكبّر' });
    await enlarge.click();
    await escapeTop(page, page.getByRole('dialog', { name: 'عرض الصورة بالحجم الكامل' }), preview, enlarge);
  });

  test(`Escape on the request form's unsaved question returns to the form ${at}`, async ({ page, host }) => {
    await openOffice(page, host, size, () => clientRequest(host));
    await sidebar(page, 'طلبات الزبائن').click();
    await page.getByRole('button', { name: 'تسجيل طلب زبون' }).first().click();
    const form = page.getByRole('dialog', { name: 'تسجيل طلب زبون' });
    const name = form.getByLabel('اسم الزبون');
    await name.fill('سارة كريم');
    await page.keyboard.press('Escape');
    await escapeTop(page, page.getByRole('dialog', { name: UNSAVED }), form, name);
  });

  test(`Escape on the commission dialog's unsaved question returns to the dialog ${at}`, async ({ page, host }) => {
    await openOffice(page, host, size, async () => commissionSet(host, await closedSale(host, 'المنصور', 'علي حسن'), '3000000.000'));
    await enterFinance(page);
    await page.locator('.finance-table tbody tr', { hasText: 'علي حسن' }).getByRole('button', { name: 'تعديل السعي' }).click();
    const commission = page.getByRole('dialog', { name: 'ضبط سعي المكتب' });
    const rate = commission.getByLabel('نسبة المكتب (%)');
    await rate.fill('2.5');
    await page.keyboard.press('Escape');
    await escapeTop(page, page.getByRole('dialog', { name: UNSAVED }), commission, rate);
  });
}
