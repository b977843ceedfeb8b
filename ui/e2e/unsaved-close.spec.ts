/**
 * Nothing typed is thrown away without asking, through the test host against
 * the real back end, at a roomy and the smallest window: the finance dialogs
 * ask the shared question before Escape, the close button or "تراجع" drop
 * what was typed, and a form typed in and erased again, a dialog or a
 * settings form, has nothing unsaved.
 */
import type { Locator, Page } from '@playwright/test';
import { expect, test } from './fixtures';
import { WINDOW_SIZES } from './layout';
import { listed, openSeededOffice, sidebar } from './office';
import { FINANCE, quickPinForm, seedForms, settings } from './forms';

test.describe.configure({ timeout: 240_000 });

interface Typed {
  name: string;
  /** Opens the form; answers it (a dialog or the page). */
  open: (page: Page) => Promise<Locator | Page>;
  /** The field typed in, and what is typed. */
  field: RegExp | string;
  value: string;
}

const DIALOGS: Typed[] = [
  { name: 'the payment', open: FINANCE.payment, field: /مبلغ الدفعة/, value: '100' },
  { name: 'the correction', open: FINANCE.correction, field: 'سبب تصحيح الدفعة', value: 'خطأ كتابة' },
  { name: 'the refund', open: FINANCE.refund, field: /المبلغ المردود الآن/, value: '100' },
  { name: 'the return', open: FINANCE.return, field: 'سبب الإعادة', value: 'تراجع المشتري' },
  { name: 'the commission', open: FINANCE.commission, field: 'سبب الحفظ أو التعديل', value: 'خصم متفق عليه' },
];

const SETTINGS_FORMS: Typed[] = [
  { name: 'the office code', open: settings, field: 'الرمز الحالي', value: 'م' },
  { name: 'the quick PIN', open: quickPinForm, field: 'رمز المكتب الحالي', value: 'م' },
];

const CLOSES: { name: string; close: (page: Page, dialog: Locator) => Promise<void> }[] = [
  { name: 'Escape', close: (page) => page.keyboard.press('Escape') },
  { name: 'the close button', close: (_page, dialog) => dialog.getByRole('button', { name: 'إغلاق النافذة' }).first().click() },
  { name: 'تراجع', close: (_page, dialog) => dialog.getByRole('button', { name: /^(تراجع|إغلاق)$/ }).last().click() },
];

const question = (page: Page) => page.getByRole('dialog', { name: 'تغييرات غير محفوظة' });

/** Closes the dialogs still open (those under a finance dialog) with Escape: nothing in them asks. */
async function closeUnchanged(page: Page): Promise<void> {
  const open = page.getByRole('dialog');
  for (let step = 0; step < 3 && (await open.count()) > 0; step++) {
    await expect(question(page)).toHaveCount(0);
    await page.keyboard.press('Escape');
    await page.waitForTimeout(300);
  }
  await expect(open).toHaveCount(0);
}

for (const size of WINDOW_SIZES) {
  const at = `${size.width}x${size.height}`;

  test(`the finance dialogs ask before dropping what was typed at ${at}`, async ({ page, host }) => {
    await page.setViewportSize(size);
    await openSeededOffice(page, host, () => seedForms(host));
    for (const typed of DIALOGS) {
      await test.step(typed.name, async () => {
        const dialog = (await typed.open(page)) as Locator;
        const field = dialog.getByLabel(typed.field);
        await field.fill(typed.value);
        for (const way of CLOSES) {
          await way.close(page, dialog);
          await expect(question(page), `${typed.name}, ${way.name}`).toBeVisible();
          await expect(question(page)).toContainText('عند الإغلاق ستفقد المعلومات التي لم تحفظها بعد.');
          await question(page).getByRole('button', { name: 'متابعة التعديل' }).click();
          await expect(question(page)).toBeHidden();
          await expect(field).toHaveValue(typed.value);
        }
        await page.keyboard.press('Escape');
        await question(page).getByRole('button', { name: 'إغلاق دون حفظ' }).click();
        await expect(dialog).toBeHidden();
        await closeUnchanged(page);
      });
    }
  });

  test(`a finance dialog typed in and erased again closes without asking at ${at}`, async ({ page, host }) => {
    await page.setViewportSize(size);
    await openSeededOffice(page, host, () => seedForms(host));
    const failed: string[] = [];
    for (const typed of DIALOGS) {
      await test.step(typed.name, async () => {
        const dialog = (await typed.open(page)) as Locator;
        const field = dialog.getByLabel(typed.field);
        const opened = await field.inputValue();
        await field.fill(typed.value);
        await field.fill(opened);
        await page.keyboard.press('Escape');
        try {
          await expect(dialog).toBeHidden({ timeout: 5000 });
        } catch (fault) {
          const asked = (await question(page).isVisible()) ? ', «تغييرات غير محفوظة» asked' : '';
          failed.push(`${typed.name}: ${String(fault).split('\n')[0]}${asked}`);
          await question(page).getByRole('button', { name: 'إغلاق دون حفظ' }).click();
        }
        await closeUnchanged(page);
      });
    }
    expect(failed).toEqual([]);
  });

  test(`a settings form typed in and erased again has nothing unsaved at ${at}`, async ({ page, host }) => {
    await page.setViewportSize(size);
    await openSeededOffice(page, host, async () => undefined);
    for (const typed of SETTINGS_FORMS) {
      await test.step(typed.name, async () => {
        const field = (await typed.open(page)).getByLabel(typed.field, { exact: true });
        await field.fill(typed.value);
        await field.fill('');
        await sidebar(page, 'دليل العقارات').click();
        await expect(sidebar(page, 'دليل العقارات')).toHaveAttribute('aria-current', 'page');
        await expect(question(page)).toHaveCount(0);
        // Something left typed still asks.
        await (await typed.open(page)).getByLabel(typed.field, { exact: true }).fill(typed.value);
        await sidebar(page, 'دليل العقارات').click();
        await expect(question(page), typed.name).toBeVisible();
        await expect(question(page)).toContainText('تغييرات غير محفوظة');
        await question(page).getByRole('button', { name: 'مغادرة دون حفظ' }).click();
        await expect(sidebar(page, 'دليل العقارات')).toHaveAttribute('aria-current', 'page');
      });
    }
  });

  test(`the property editor's "تراجع" with a changed field asks the leave question at ${at}`, async ({ page, host }) => {
    await page.setViewportSize(size);
    await openSeededOffice(page, host, () => listed(host, 'اليرموك'));
    const card = page.locator('.property-card', { hasText: 'اليرموك' });
    await card.getByRole('button', { name: 'تعديل' }).click();
    const heading = page.getByRole('heading', { name: 'تعديل العقار' });
    await expect(heading).toBeVisible();
    const district = page.getByLabel('الحي / المنطقة');
    await district.fill('اليرموك الثانية');
    await page.getByRole('button', { name: 'تراجع', exact: true }).click();
    await expect(question(page)).toBeVisible();
    await expect(question(page)).toContainText('عند المغادرة ستفقد التعديلات التي لم تحفظها بعد.');
    await question(page).getByRole('button', { name: 'متابعة التعديل' }).click();
    await expect(heading).toBeVisible();
    await expect(district).toHaveValue('اليرموك الثانية');
    await page.getByRole('button', { name: 'تراجع', exact: true }).click();
    await question(page).getByRole('button', { name: 'مغادرة دون حفظ' }).click();
    await expect(heading).toBeHidden();
    await expect(card).toBeVisible();
    // Nothing left unsaved: leaving the page asks nothing.
    await sidebar(page, 'طلبات الزبائن').click();
    await expect(sidebar(page, 'طلبات الزبائن')).toHaveAttribute('aria-current', 'page');
  });
}
