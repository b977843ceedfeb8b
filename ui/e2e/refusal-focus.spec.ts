/**
 * Every refused submit points at what it refused, through the test host
 * against the real back end, at a roomy and the smallest window: the field
 * the refusal concerns is marked and takes the focus, in view, while the
 * message stays where the form shows it.
 */
import type { Locator, Page } from '@playwright/test';
import { CODE, expect, test, type Host } from './fixtures';
import { hiddenFocus, WINDOW_SIZES } from './layout';
import { closedSale, commissionSet, enterFinance, listed, openSeededOffice, sidebar } from './office';

test.describe.configure({ timeout: 300_000 });

const WRONG_CODE = 'خطأ-1111';

/** One deal with 500 of its 1000 received, one whose 1000 received is 200 above its fee, and an archived property. */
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
  const archived = await listed(host, 'زيونة');
  await host.call('property_archive', { id: archived.id, reason: 'تراجع المالك', operationId: crypto.randomUUID() });
}

const financeRow = (page: Page, buyer: string) => page.locator('.finance-table tbody tr', { hasText: buyer });

/** Opens a finance dialog from a deal's row, passing the office code step when it is asked. */
async function financeDialog(page: Page, buyer: string, button: string, title: string): Promise<Locator> {
  if (!(await page.locator('.finance-table').isVisible())) await enterFinance(page);
  await financeRow(page, buyer).getByRole('button', { name: button }).click();
  const dialog = page.getByRole('dialog', { name: title });
  const step = page.getByRole('dialog', { name: /^(التحقق|مراجعة خاصة)/ });
  await expect(dialog.or(step)).toBeVisible();
  if (await step.isVisible()) {
    await step.getByLabel('رمز المكتب').fill(CODE);
    await step.getByRole('button', { name: 'متابعة' }).click();
  }
  await expect(dialog).toBeVisible();
  return dialog;
}

async function requestForm(page: Page): Promise<Locator> {
  await sidebar(page, 'طلبات الزبائن').click();
  await page.getByRole('button', { name: 'تسجيل طلب زبون' }).first().click();
  const dialog = page.getByRole('dialog', { name: 'تسجيل طلب زبون' });
  await dialog.getByLabel('اسم الزبون').fill('أبو علي');
  return dialog;
}

async function settings(page: Page): Promise<Page> {
  await sidebar(page, 'الإعدادات').click();
  await expect(page.getByRole('heading', { level: 1, name: 'الإعدادات' })).toBeVisible();
  return page;
}

interface Refusal {
  name: string;
  /** Opens the form and fills it in; answers the form (a dialog or the page). */
  open: (page: Page) => Promise<Locator | Page>;
  submit: string;
  /** The field the refusal concerns. */
  field: (form: Locator | Page) => Locator;
  message: RegExp;
}

const REFUSALS: Refusal[] = [
  {
    name: 'the request form with the phone 0771',
    open: async (page) => {
      const form = await requestForm(page);
      await form.getByLabel('رقم الهاتف').fill('0771');
      await form.getByLabel(/إلى \(د\.ع\)/).fill('500000000');
      return form;
    },
    submit: 'حفظ الطلب',
    field: (form) => form.getByLabel('رقم الهاتف'),
    message: /رقم الهاتف غير صحيح/,
  },
  {
    name: 'the request form with a budget from 500,000,000 to 100',
    open: async (page) => {
      const form = await requestForm(page);
      await form.getByLabel('رقم الهاتف').fill('07701112233');
      await form.getByLabel(/من \(د\.ع\)/).fill('500000000');
      await form.getByLabel(/إلى \(د\.ع\)/).fill('100');
      return form;
    },
    submit: 'حفظ الطلب',
    field: (form) => form.getByLabel(/إلى \(د\.ع\)/),
    message: /أدخل نطاق ميزانية صحيحاً/,
  },
  {
    name: 'a payment above what remains',
    open: async (page) => {
      const form = await financeDialog(page, 'علي حسن', 'الدفعات', 'دفعات سعي المكتب');
      await form.getByLabel(/مبلغ الدفعة/).fill('600');
      return form;
    },
    submit: 'تسجيل الدفعة',
    field: (form) => form.getByLabel(/مبلغ الدفعة/),
    message: /لا يتجاوز المتبقي/,
  },
  {
    name: 'a correction that changes nothing',
    open: async (page) => {
      const payments = await financeDialog(page, 'علي حسن', 'الدفعات', 'دفعات سعي المكتب');
      await payments.getByRole('button', { name: 'تصحيح الدفعة' }).first().click();
      const form = page.getByRole('dialog', { name: 'تصحيح دفعة مسجلة' });
      const step = page.getByRole('dialog', { name: /^(التحقق|مراجعة خاصة)/ });
      await expect(form.or(step)).toBeVisible();
      if (await step.isVisible()) {
        await step.getByLabel('رمز المكتب').fill(CODE);
        await step.getByRole('button', { name: 'متابعة' }).click();
      }
      await form.getByLabel('سبب تصحيح الدفعة').fill('مراجعة');
      await form.getByRole('checkbox').check();
      return form;
    },
    submit: 'حفظ تصحيح الدفعة',
    field: (form) => form.getByLabel(/المبلغ الصحيح للدفعة/),
    message: /المبلغ لم يتغير/,
  },
  {
    name: 'a correction without its reason',
    open: async (page) => {
      const payments = await financeDialog(page, 'علي حسن', 'الدفعات', 'دفعات سعي المكتب');
      await payments.getByRole('button', { name: 'تصحيح الدفعة' }).first().click();
      const form = page.getByRole('dialog', { name: 'تصحيح دفعة مسجلة' });
      const step = page.getByRole('dialog', { name: /^(التحقق|مراجعة خاصة)/ });
      await expect(form.or(step)).toBeVisible();
      if (await step.isVisible()) {
        await step.getByLabel('رمز المكتب').fill(CODE);
        await step.getByRole('button', { name: 'متابعة' }).click();
      }
      await form.getByLabel(/المبلغ الصحيح للدفعة/).fill('400');
      await form.getByRole('checkbox').check();
      return form;
    },
    submit: 'حفظ تصحيح الدفعة',
    field: (form) => form.getByLabel('سبب تصحيح الدفعة'),
    message: /اكتب سبب التصحيح/,
  },
  {
    name: 'a refund above the amount due',
    open: async (page) => {
      const form = await financeDialog(page, 'سارة كريم', 'تسجيل إرجاع مبلغ', 'تسجيل إرجاع مبلغ فعلي');
      await form.getByLabel(/المبلغ المردود الآن/).fill('300');
      await form.getByLabel('سبب وتفاصيل الإرجاع').fill('سُلّم نقداً');
      return form;
    },
    submit: 'تأكيد تسجيل الإرجاع الفعلي',
    field: (form) => form.getByLabel(/المبلغ المردود الآن/),
    message: /لا يتجاوز واجب الإرجاع/,
  },
  {
    name: 'a commission without its reason',
    open: async (page) => {
      const form = await financeDialog(page, 'علي حسن', 'تعديل السعي', 'ضبط سعي المكتب');
      await form.getByLabel(/مبلغ السعي/).fill('1200');
      return form;
    },
    submit: 'حفظ السعي',
    field: (form) => form.getByLabel('سبب الحفظ أو التعديل'),
    message: /اكتب سبب الحفظ أو التعديل/,
  },
  {
    name: 'a permanent removal with a wrong code',
    open: async (page) => {
      await sidebar(page, 'الأرشيف').click();
      await page.locator('.property-card', { hasText: 'زيونة' }).getByRole('button', { name: 'حذف نهائي' }).click();
      const form = page.getByRole('dialog', { name: 'حذف العقار نهائياً' });
      await form.getByLabel('رمز المكتب').fill(WRONG_CODE);
      await form.getByRole('checkbox').check();
      return form;
    },
    submit: 'حذف نهائي',
    field: (form) => form.getByLabel('رمز المكتب'),
    message: /غير صحيح/,
  },
  {
    name: 'an office code change with a wrong current code',
    open: async (page) => {
      const form = await settings(page);
      await form.getByLabel('الرمز الحالي', { exact: true }).fill(WRONG_CODE);
      await form.getByLabel('الرمز الجديد', { exact: true }).fill('مكتب-9999');
      await form.getByLabel('تأكيد الرمز الجديد').fill('مكتب-9999');
      return form;
    },
    submit: 'تغيير الرمز وإعادة الدخول',
    field: (form) => form.getByLabel('الرمز الحالي', { exact: true }),
    message: /غير صحيح/,
  },
  {
    name: 'a quick PIN with a wrong office code',
    open: async (page) => {
      const form = await settings(page);
      await form.getByRole('button', { name: 'تفعيل الدخول السريع' }).click();
      await form.getByLabel('رمز المكتب الحالي').fill(WRONG_CODE);
      await form.getByLabel('الرمز السريع الجديد').fill('2580');
      await form.getByLabel('تأكيد الرمز السريع').fill('2580');
      return form;
    },
    submit: 'حفظ الرمز السريع',
    field: (form) => form.getByLabel('رمز المكتب الحالي'),
    message: /غير صحيح/,
  },
];

/** Closes the open dialogs, leaving without saving where one asks. */
async function closeDialogs(page: Page): Promise<void> {
  const dialogs = page.getByRole('dialog');
  for (let step = 0; step < 6 && (await dialogs.count()) > 0; step++) {
    const discard = page.getByRole('dialog', { name: 'تغييرات غير محفوظة' }).getByRole('button', { name: 'إغلاق دون حفظ' });
    if (await discard.isVisible()) await discard.click();
    else await page.keyboard.press('Escape');
    await page.waitForTimeout(300);
  }
  await expect(dialogs).toHaveCount(0);
}

for (const size of WINDOW_SIZES) {
  const at = `${size.width}x${size.height}`;

  test(`each refusal marks its field and puts the focus on it, in view, with its message kept at ${at}`, async ({ page, host }) => {
    await page.setViewportSize(size);
    await openSeededOffice(page, host, () => seed(host));
    const failed: string[] = [];
    for (const refusal of REFUSALS) {
      await test.step(refusal.name, async () => {
        const form = await refusal.open(page);
        await form.getByRole('button', { name: refusal.submit, exact: true }).click();
        const field = refusal.field(form);
        await expect(form.getByText(refusal.message).first()).toBeVisible();
        try {
          await expect(field).toHaveAttribute('aria-invalid', 'true', { timeout: 5000 });
          await expect(field).toBeFocused({ timeout: 5000 });
          expect(await hiddenFocus(page)).toEqual([]);
        } catch (fault) {
          failed.push(`${refusal.name}: ${String(fault).split('\n')[0]}`);
        }
        await closeDialogs(page);
      });
    }
    expect(failed).toEqual([]);
  });
}
