/**
 * Each dialog that names the control focused when it opens puts the focus
 * there, through the test host against the real back end, at a roomy and at
 * the smallest window: the deal dialog's amount (for a sale, a rent and a
 * mortgage; a swap, whose amount is not asked first, rests on its heading),
 * the archive's reason, the office code of the access dialog, and «متابعة
 * التعديل» of the questions asked before unsaved changes are dropped (on
 * closing a form, on leaving the editor, on locking), and «متابعة العمل» of
 * the auto-lock's warning.
 */
import type { Locator, Page } from '@playwright/test';
import { autoLockWarningShown, expect, signInWithAutoLock, test } from './fixtures';
import { hiddenFocus, WINDOW_SIZES } from './layout';
import { closedSale, commissionSet, listed, openSeededOffice, sidebar } from './office';
import { closeDialogs, financeDialog } from './forms';

test.describe.configure({ timeout: 240_000 });

const card = (page: Page, district: string) => page.locator('.property-card', { hasText: district });

interface Opening {
  name: string;
  /** Opens the dialog; answers it. */
  open: (page: Page) => Promise<Locator>;
  /** The control that must have the focus once it opened. */
  focused: (dialog: Locator) => Locator;
}

const dealDialog = (district: string, kind: string) => async (page: Page) => {
  await card(page, district).getByRole('button', { name: 'إغلاق صفقة' }).click();
  return page.getByRole('dialog', { name: `إغلاق صفقة · ${kind}` });
};

/** The editor of the property in `district` with its district changed. */
async function changedEditor(page: Page, district: string): Promise<void> {
  await card(page, district).getByRole('button', { name: 'تعديل' }).click();
  await page.getByLabel('الحي / المنطقة').fill(`${district} الجديدة`);
}

const OPENINGS: Opening[] = [
  { name: 'the deal dialog of a sale', open: dealDialog('المنصور', 'بيع'), focused: (dialog) => dialog.getByLabel(/^سعر البيع النهائي/) },
  { name: 'the deal dialog of a rent', open: dealDialog('الكرادة', 'إيجار'), focused: (dialog) => dialog.getByLabel(/^قيمة الإيجار حسب فترة التسديد/) },
  { name: 'the deal dialog of a mortgage', open: dealDialog('الجادرية', 'رهن'), focused: (dialog) => dialog.getByLabel(/^قيمة المعاملة النهائية/) },
  { name: 'the deal dialog of a swap', open: dealDialog('زيونة', 'بدل / مقايضة'), focused: (dialog) => dialog.getByRole('heading', { name: 'إغلاق صفقة · بدل / مقايضة' }) },
  {
    name: 'the archive dialog',
    open: async (page) => {
      await card(page, 'المنصور').getByRole('button', { name: 'أرشفة' }).click();
      return page.getByRole('dialog', { name: 'أرشفة العقار' });
    },
    focused: (dialog) => dialog.getByLabel(/^سبب الأرشفة/),
  },
  {
    name: 'the access dialog of the finance page',
    open: async (page) => {
      await sidebar(page, 'السعي والمقبوضات').click();
      return page.getByRole('dialog', { name: 'الدخول إلى السعي والمقبوضات' });
    },
    focused: (dialog) => dialog.getByLabel('رمز المكتب'),
  },
  {
    name: 'closing the payments with an amount typed',
    open: async (page) => {
      const payments = await financeDialog(page, 'علي حسن', 'الدفعات', 'دفعات سعي المكتب');
      await payments.getByLabel(/مبلغ الدفعة/).fill('50');
      await page.keyboard.press('Escape');
      return page.getByRole('dialog', { name: 'تغييرات غير محفوظة' });
    },
    focused: (dialog) => dialog.getByRole('button', { name: 'متابعة التعديل' }),
  },
  {
    name: 'leaving the editor with a change',
    open: async (page) => {
      await changedEditor(page, 'المنصور');
      await sidebar(page, 'دليل العقارات').click();
      return page.getByRole('dialog', { name: 'تغييرات غير محفوظة' });
    },
    focused: (dialog) => dialog.getByRole('button', { name: 'متابعة التعديل' }),
  },
  {
    name: 'locking with a change in the editor',
    open: async (page) => {
      await changedEditor(page, 'المنصور');
      await page.getByRole('button', { name: 'قفل البرنامج' }).click();
      return page.getByRole('dialog', { name: 'تغييرات غير محفوظة' });
    },
    focused: (dialog) => dialog.getByRole('button', { name: 'متابعة التعديل' }),
  },
];

/** Back to the directory with nothing open and nothing unsaved. */
async function backToDirectory(page: Page): Promise<void> {
  await closeDialogs(page);
  await sidebar(page, 'دليل العقارات').click();
  const leave = page.getByRole('dialog', { name: 'تغييرات غير محفوظة' }).getByRole('button', { name: 'مغادرة دون حفظ' });
  if (await leave.isVisible()) await leave.click();
  await expect(card(page, 'المنصور')).toBeVisible();
}

for (const size of WINDOW_SIZES) {
  const at = `${size.width}x${size.height}`;

  test(`each dialog puts the focus on the control it names on opening, in view, at ${at}`, async ({ page, host }) => {
    await page.setViewportSize(size);
    await openSeededOffice(page, host, async () => {
      await listed(host, 'المنصور');
      await listed(host, 'الكرادة', { transactionType: 'rent', askingPrice: '750000.000', rentPaymentPeriod: 'monthly' });
      await listed(host, 'الجادرية', { transactionType: 'mortgage', mortgageYears: 3 });
      await listed(host, 'زيونة', { transactionType: 'swap', askingPrice: '300000000.000', swap: { mode: 'direct' } });
      await commissionSet(host, await closedSale(host, 'الأعظمية', 'علي حسن'), '1000');
    });
    const failed: string[] = [];
    for (const opening of OPENINGS) {
      await test.step(opening.name, async () => {
        const dialog = await opening.open(page);
        await expect(dialog).toBeVisible();
        try {
          await expect(opening.focused(dialog)).toBeFocused({ timeout: 5000 });
          expect(await hiddenFocus(page)).toEqual([]);
        } catch (fault) {
          failed.push(`${opening.name}: ${String(fault).split('\n')[0]} (the focus on ${await page.evaluate(() => document.activeElement?.outerHTML.slice(0, 120))})`);
        }
        await backToDirectory(page);
      });
    }
    expect(failed).toEqual([]);
  });
}

for (const size of WINDOW_SIZES) {
  const at = `${size.width}x${size.height}`;

  test(`the auto-lock's warning opens with «متابعة العمل» focused, in view, at ${at}`, async ({ page, host }) => {
    await page.setViewportSize(size);
    await signInWithAutoLock(page, host);
    const warning = await autoLockWarningShown(page);
    await expect(warning.getByRole('button', { name: 'متابعة العمل' })).toBeFocused();
    expect(await hiddenFocus(page)).toEqual([]);
  });
}
