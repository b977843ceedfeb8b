/**
 * Every refused submit points at what it refused, through the test host
 * against the real back end, at a roomy and the smallest window: the field
 * the refusal concerns is marked, described by the refusal's message and
 * takes the focus, in view, while the message stays where the form shows it;
 * a refusal that concerns no field puts the focus on its message.
 */
import type { Locator, Page } from '@playwright/test';
import { expect, test } from './fixtures';
import { hiddenFocus, WINDOW_SIZES } from './layout';
import { openSeededOffice, sidebar } from './office';
import { closeDialogs, FINANCE, quickPinForm, requestForm, seedForms, settings, WRONG_CODE } from './forms';

test.describe.configure({ timeout: 300_000 });

interface Refusal {
  name: string;
  /** Opens the form and fills it in; answers the form (a dialog or the page). */
  open: (page: Page) => Promise<Locator | Page>;
  submit: string;
  /** The field the refusal concerns; null when it concerns none, and its message takes the focus. */
  field: ((form: Locator | Page) => Locator) | null;
  message: RegExp;
  /** At most how many times the form is sent until the refusal comes; 1 unless told. */
  sends?: number;
}

/** Fills `values` ([label, text, the label whole]) into `form`, then answers it. */
const filled = async (form: Locator | Page, values: [string | RegExp, string, 'exact'?][]) => {
  for (const [label, value, exact] of values) await form.getByLabel(label, { exact: exact === 'exact' }).fill(value);
  return form;
};

/** The office code form filled with a wrong current code. */
const changeCodeWrongly = async (page: Page) => filled(await settings(page), [['الرمز الحالي', WRONG_CODE, 'exact'], ['الرمز الجديد', 'مكتب-9999', 'exact'], ['تأكيد الرمز الجديد', 'مكتب-9999']]);

const REFUSALS: Refusal[] = [
  {
    name: 'the request form with the phone 0771',
    open: async (page) => filled(await requestForm(page), [['رقم الهاتف', '0771'], [/إلى \(د\.ع\)/, '500000000']]),
    submit: 'حفظ الطلب',
    field: (form) => form.getByLabel('رقم الهاتف'),
    message: /رقم الهاتف غير صحيح/,
  },
  {
    name: 'the request form with a budget from 500,000,000 to 100',
    open: async (page) => filled(await requestForm(page), [['رقم الهاتف', '07701112233'], [/من \(د\.ع\)/, '500000000'], [/إلى \(د\.ع\)/, '100']]),
    submit: 'حفظ الطلب',
    field: (form) => form.getByLabel(/إلى \(د\.ع\)/),
    message: /أدخل نطاق ميزانية صحيحاً/,
  },
  {
    name: 'a payment above what remains',
    open: async (page) => filled(await FINANCE.payment(page), [[/مبلغ الدفعة/, '600']]),
    submit: 'تسجيل الدفعة',
    field: (form) => form.getByLabel(/مبلغ الدفعة/),
    message: /لا يتجاوز المتبقي/,
  },
  {
    name: 'a correction that changes nothing',
    open: async (page) => {
      const form = await filled(await FINANCE.correction(page), [['سبب تصحيح الدفعة', 'مراجعة']]);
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
      const form = await filled(await FINANCE.correction(page), [[/المبلغ الصحيح للدفعة/, '400']]);
      await form.getByRole('checkbox').check();
      return form;
    },
    submit: 'حفظ تصحيح الدفعة',
    field: (form) => form.getByLabel('سبب تصحيح الدفعة'),
    message: /اكتب سبب التصحيح/,
  },
  {
    name: 'a refund above the amount due',
    open: async (page) => filled(await FINANCE.refund(page), [[/المبلغ المردود الآن/, '300'], ['سبب وتفاصيل الإرجاع', 'سُلّم نقداً']]),
    submit: 'تأكيد تسجيل الإرجاع الفعلي',
    field: (form) => form.getByLabel(/المبلغ المردود الآن/),
    message: /لا يتجاوز واجب الإرجاع/,
  },
  {
    name: 'a commission without its reason',
    open: async (page) => filled(await FINANCE.commission(page), [[/مبلغ السعي/, '1200']]),
    submit: 'حفظ السعي',
    field: (form) => form.getByLabel('سبب الحفظ أو التعديل'),
    message: /اكتب سبب الحفظ أو التعديل/,
  },
  {
    name: 'a commission collected in part, above what is due',
    open: async (page) => {
      const form = await filled(await FINANCE.commission(page), [[/مبلغ السعي/, '1200'], ['سبب الحفظ أو التعديل', 'اتفاق جديد']]);
      await form.getByLabel('حالة القبض الآن').selectOption('partial');
      return filled(form, [[/المبلغ المستلم الآن/, '5000']]);
    },
    submit: 'حفظ السعي',
    field: (form) => form.getByLabel(/المبلغ المستلم الآن/),
    message: /لا تتجاوز المتبقي/,
  },
  {
    name: 'a permanent removal with a wrong code',
    open: async (page) => {
      await sidebar(page, 'الأرشيف').click();
      await page.locator('.property-card', { hasText: 'زيونة' }).getByRole('button', { name: 'حذف نهائي' }).click();
      const form = await filled(page.getByRole('dialog', { name: 'حذف العقار نهائياً' }), [['رمز المكتب', WRONG_CODE]]);
      await form.getByRole('checkbox').check();
      return form;
    },
    submit: 'حذف نهائي',
    field: (form) => form.getByLabel('رمز المكتب'),
    message: /غير صحيح/,
  },
  {
    name: 'an office code change with a wrong current code',
    open: changeCodeWrongly,
    submit: 'تغيير الرمز وإعادة الدخول',
    field: (form) => form.getByLabel('الرمز الحالي', { exact: true }),
    message: /غير صحيح/,
  },
  {
    name: 'a quick PIN with a wrong office code',
    open: async (page) => filled(await quickPinForm(page), [['رمز المكتب الحالي', WRONG_CODE], ['الرمز السريع الجديد', '2580'], ['تأكيد الرمز السريع', '2580']]),
    submit: 'حفظ الرمز السريع',
    field: (form) => form.getByLabel('رمز المكتب الحالي'),
    message: /غير صحيح/,
  },
];

/**
 * Refusals that concern no field. The office code's wrong guesses lock it
 * for a while, so these run in an office of their own, where nothing after
 * them needs the code.
 */
const FIELDLESS: Refusal[] = [
  {
    name: 'an office code change after too many wrong codes',
    open: changeCodeWrongly,
    submit: 'تغيير الرمز وإعادة الدخول',
    field: null,
    message: /محاولات كثيرة/,
    sends: 8,
  },
];

/** Sends `refusal`'s form and answers how it failed to point at what it refused, or null. */
async function pointedAt(page: Page, refusal: Refusal): Promise<string | null> {
  const form = await refusal.open(page);
  const send = form.getByRole('button', { name: refusal.submit, exact: true });
  // The message stays where the form shows it (drawn; the field's description only reads it); one that concerns no field is the form's alert.
  const message = refusal.field ? form.getByText(refusal.message).filter({ visible: true }).first() : form.getByRole('alert').filter({ hasText: refusal.message });
  for (let sent = 1; ; sent++) {
    await send.click();
    if (sent >= (refusal.sends ?? 1)) break;
    await expect(send).not.toHaveAttribute('aria-busy', 'true');
    if (await message.isVisible()) break;
  }
  await expect(message).toBeVisible();
  try {
    if (refusal.field) {
      const field = refusal.field(form);
      await expect(field).toHaveAttribute('aria-invalid', 'true', { timeout: 5000 });
      await expect(field).toBeFocused({ timeout: 5000 });
      // What a screen reader says of the focused field: that it is invalid, and why.
      await expect(field).toHaveAccessibleDescription(refusal.message, { timeout: 5000 });
    } else {
      await expect(message).toBeFocused({ timeout: 5000 });
      await expect(form.locator('[aria-invalid="true"]')).toHaveCount(0);
    }
    expect(await hiddenFocus(page)).toEqual([]);
  } catch (fault) {
    return `${refusal.name}: ${String(fault).split('\n')[0]}`;
  }
  await closeDialogs(page);
  return null;
}

const TABLES: { name: string; refusals: Refusal[] }[] = [
  { name: 'each refusal marks its field, describes it by its message and puts the focus on it, in view, with its message kept', refusals: REFUSALS },
  { name: 'a refusal that concerns no field puts the focus on its message, in view', refusals: FIELDLESS },
];

for (const size of WINDOW_SIZES) {
  const at = `${size.width}x${size.height}`;
  for (const table of TABLES) {
    test(`${table.name} at ${at}`, async ({ page, host }) => {
      await page.setViewportSize(size);
      await openSeededOffice(page, host, () => seedForms(host));
      const failed: string[] = [];
      for (const refusal of table.refusals) {
        await test.step(refusal.name, async () => {
          const fault = await pointedAt(page, refusal);
          if (fault) {
            failed.push(fault);
            await closeDialogs(page);
          }
        });
      }
      expect(failed).toEqual([]);
    });
  }
}
