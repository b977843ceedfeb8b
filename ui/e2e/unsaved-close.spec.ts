/**
 * Nothing typed is thrown away without asking, through the test host against
 * the real back end, at a roomy and the smallest window: the finance dialogs
 * ask the shared question before Escape, the close button or "تراجع" drop
 * what was typed, and a settings form typed in and erased again has nothing
 * unsaved.
 */
import type { Locator, Page } from '@playwright/test';
import { CODE, expect, test, type Host } from './fixtures';
import { WINDOW_SIZES } from './layout';
import { closedSale, commissionSet, enterFinance, listed, openSeededOffice, sidebar } from './office';

test.describe.configure({ timeout: 240_000 });

async function seed(host: Host): Promise<void> {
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
}

/** Passes the office code step when one is asked before `dialog`. */
async function passStep(page: Page, dialog: Locator): Promise<void> {
  const step = page.getByRole('dialog', { name: /^(التحقق|مراجعة خاصة)/ });
  await expect(dialog.or(step)).toBeVisible();
  if (await step.isVisible()) {
    await step.getByLabel('رمز المكتب').fill(CODE);
    await step.getByRole('button', { name: 'متابعة' }).click();
  }
  await expect(dialog).toBeVisible();
}

const row = (page: Page, buyer: string) => page.locator('.finance-table tbody tr', { hasText: buyer });

interface Typed {
  name: string;
  title: string;
  /** Opens the dialog from the finance page. */
  open: (page: Page) => Promise<void>;
  /** The field typed in, and what is typed. */
  field: RegExp | string;
  value: string;
}

const DIALOGS: Typed[] = [
  {
    name: 'the payment',
    title: 'دفعات سعي المكتب',
    open: (page) => row(page, 'علي حسن').getByRole('button', { name: 'الدفعات' }).click(),
    field: /مبلغ الدفعة/,
    value: '100',
  },
  {
    name: 'the correction',
    title: 'تصحيح دفعة مسجلة',
    open: async (page) => {
      await row(page, 'علي حسن').getByRole('button', { name: 'الدفعات' }).click();
      const payments = page.getByRole('dialog', { name: 'دفعات سعي المكتب' });
      await passStep(page, payments);
      await payments.getByRole('button', { name: 'تصحيح الدفعة' }).first().click();
    },
    field: 'سبب تصحيح الدفعة',
    value: 'خطأ كتابة',
  },
  {
    name: 'the refund',
    title: 'تسجيل إرجاع مبلغ فعلي',
    open: (page) => row(page, 'سارة كريم').getByRole('button', { name: 'تسجيل إرجاع مبلغ' }).click(),
    field: /المبلغ المردود الآن/,
    value: '100',
  },
  {
    name: 'the return',
    title: 'إعادة العقار للمعروض',
    open: (page) => row(page, 'علي حسن').getByRole('button', { name: 'إعادة للمعروض' }).click(),
    field: 'سبب الإعادة',
    value: 'تراجع المشتري',
  },
];

const CLOSES: { name: string; close: (page: Page, dialog: Locator) => Promise<void> }[] = [
  { name: 'Escape', close: (page) => page.keyboard.press('Escape') },
  { name: 'the close button', close: (_page, dialog) => dialog.getByRole('button', { name: 'إغلاق النافذة' }).first().click() },
  { name: 'تراجع', close: (_page, dialog) => dialog.getByRole('button', { name: /^(تراجع|إغلاق)$/ }).last().click() },
];

for (const size of WINDOW_SIZES) {
  const at = `${size.width}x${size.height}`;

  test(`the finance dialogs ask before dropping what was typed at ${at}`, async ({ page, host }) => {
    await page.setViewportSize(size);
    await openSeededOffice(page, host, () => seed(host));
    await enterFinance(page);
    const question = page.getByRole('dialog', { name: 'تغييرات غير محفوظة' });
    for (const typed of DIALOGS) {
      await test.step(typed.name, async () => {
        await typed.open(page);
        const dialog = page.getByRole('dialog', { name: typed.title });
        await passStep(page, dialog);
        const field = dialog.getByLabel(typed.field);
        await field.fill(typed.value);
        for (const way of CLOSES) {
          await way.close(page, dialog);
          await expect(question, `${typed.name}, ${way.name}`).toBeVisible();
          await expect(question).toContainText('عند الإغلاق ستفقد المعلومات التي لم تحفظها بعد.');
          await question.getByRole('button', { name: 'متابعة التعديل' }).click();
          await expect(question).toBeHidden();
          await expect(field).toHaveValue(typed.value);
        }
        await page.keyboard.press('Escape');
        await question.getByRole('button', { name: 'إغلاق دون حفظ' }).click();
        await expect(dialog).toBeHidden();
        // Closed without anything typed: no question.
        const others = page.getByRole('dialog');
        for (let step = 0; step < 3 && (await others.count()) > 0; step++) {
          await page.keyboard.press('Escape');
          await page.waitForTimeout(300);
        }
        await expect(others).toHaveCount(0);
      });
    }
  });

  test(`a settings form typed in and erased again has nothing unsaved at ${at}`, async ({ page, host }) => {
    await page.setViewportSize(size);
    await openSeededOffice(page, host, async () => undefined);
    await sidebar(page, 'الإعدادات').click();
    const current = page.getByLabel('الرمز الحالي', { exact: true });
    await current.fill('م');
    await current.fill('');
    await sidebar(page, 'دليل العقارات').click();
    await expect(sidebar(page, 'دليل العقارات')).toHaveAttribute('aria-current', 'page');
    await expect(page.getByRole('dialog', { name: 'تغييرات غير محفوظة' })).toHaveCount(0);
    // Something left typed still asks.
    await sidebar(page, 'الإعدادات').click();
    await current.fill('م');
    await sidebar(page, 'دليل العقارات').click();
    await expect(page.getByRole('dialog', { name: 'تغييرات غير محفوظة' })).toBeVisible();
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
    const question = page.getByRole('dialog', { name: 'تغييرات غير محفوظة' });
    await expect(question).toBeVisible();
    await expect(question).toContainText('عند المغادرة ستفقد التعديلات التي لم تحفظها بعد.');
    await question.getByRole('button', { name: 'متابعة التعديل' }).click();
    await expect(heading).toBeVisible();
    await expect(district).toHaveValue('اليرموك الثانية');
    await page.getByRole('button', { name: 'تراجع', exact: true }).click();
    await question.getByRole('button', { name: 'مغادرة دون حفظ' }).click();
    await expect(heading).toBeHidden();
    await expect(card).toBeVisible();
    // Nothing left unsaved: leaving the page asks nothing.
    await sidebar(page, 'طلبات الزبائن').click();
    await expect(sidebar(page, 'طلبات الزبائن')).toHaveAttribute('aria-current', 'page');
  });
}
