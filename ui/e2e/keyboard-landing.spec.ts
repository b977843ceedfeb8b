/**
 * Where a keyboard user lands after the common moves, through the test host
 * against the real back end, at a roomy and the smallest window: the skip
 * link, a saved property, a saved finance dialog, a refused form and a
 * reminder's "فتح الطلب". Each time the focus is on the control the user
 * expects and shows in full.
 */
import type { Locator, Page } from '@playwright/test';
import { CODE, expect, test } from './fixtures';
import { hiddenFocus, WINDOW_SIZES } from './layout';
import { clientRequest, closedSale, commissionSet, enterFinance, listed, openSeededOffice, sidebar } from './office';
import { closeDialogs, passCodeStep } from './forms';

test.describe.configure({ timeout: 240_000 });

/** The focus is on `target` and shows in full; still so a moment later, once late answers have redrawn the page. */
async function landedOn(page: Page, target: Locator): Promise<void> {
  await expect(target).toBeFocused();
  expect(await hiddenFocus(page)).toEqual([]);
  await page.waitForTimeout(1200);
  await expect(target).toBeFocused();
  expect(await hiddenFocus(page)).toEqual([]);
}

/** The focus is on `card`, a box that may be taller than the window: its top shows in the page area. */
async function landedOnCard(page: Page, card: Locator): Promise<void> {
  for (let check = 0; check < 2; check++) {
    if (check > 0) await page.waitForTimeout(1200);
    await expect(card).toBeFocused();
    const { top, areaTop, areaBottom } = await card.evaluate((element) => {
      const area = element.closest('.workspace-main')!.getBoundingClientRect();
      return { top: element.getBoundingClientRect().top, areaTop: area.top, areaBottom: Math.min(area.bottom, window.innerHeight) };
    });
    expect(top).toBeGreaterThanOrEqual(areaTop);
    expect(top).toBeLessThan(areaBottom - 100);
  }
}

const historyNow = (page: Page) => page.evaluate(() => ({ length: history.length, state: JSON.stringify(history.state), url: location.href }));

function financeRow(page: Page, buyer: string): Locator {
  return page.locator('.finance-table tbody tr', { hasText: buyer });
}

for (const size of WINDOW_SIZES) {
  const at = `${size.width}x${size.height}`;

  test(`the skip link puts the focus on the page and leaves the page, the history and a changed form as they are at ${at}`, async ({ page, host }) => {
    await page.setViewportSize(size);
    await openSeededOffice(page, host, () => listed(host, 'المنصور'));
    const skip = page.getByRole('link', { name: 'انتقل إلى المحتوى' });
    const heading = page.locator('.workspace-main h1');

    // The clients page reached from the directory.
    await sidebar(page, 'طلبات الزبائن').click();
    await expect(sidebar(page, 'طلبات الزبائن')).toHaveAttribute('aria-current', 'page');
    await expect(page.getByRole('heading', { name: 'طلبات الزبائن والمطابقة' })).toBeVisible();
    const before = await historyNow(page);
    await skip.focus();
    await page.keyboard.press('Enter');
    await expect(heading).toHaveText('طلبات الزبائن والمطابقة');
    await landedOn(page, heading);
    await expect(sidebar(page, 'طلبات الزبائن')).toHaveAttribute('aria-current', 'page');
    expect(await historyNow(page)).toEqual(before);
    // The back button still answers as before: back to the directory.
    await page.goBack();
    await expect(sidebar(page, 'دليل العقارات')).toHaveAttribute('aria-current', 'page');

    // A new property with a field filled in: no question, the form keeps what was typed.
    await sidebar(page, 'إضافة عقار').click();
    await page.getByLabel('الحي / المنطقة').fill('الكرادة');
    await expect(page.getByRole('heading', { name: 'إضافة عقار' })).toBeVisible();
    const changed = await historyNow(page);
    await skip.focus();
    await page.keyboard.press('Enter');
    await expect(heading).toHaveText('إضافة عقار');
    await landedOn(page, heading);
    await expect(page.getByRole('dialog')).toHaveCount(0);
    await expect(sidebar(page, 'إضافة عقار')).toHaveAttribute('aria-current', 'page');
    await expect(page.getByLabel('الحي / المنطقة')).toHaveValue('الكرادة');
    expect(await historyNow(page)).toEqual(changed);
  });

  test(`a saved property's card takes the focus, after adding and after editing at ${at}`, async ({ page, host }) => {
    await page.setViewportSize(size);
    await openSeededOffice(page, host, async () => {
      for (const district of ['المنصور', 'زيونة', 'الأعظمية', 'الجادرية', 'اليرموك', 'حي الجامعة']) await listed(host, district);
    });
    await sidebar(page, 'إضافة عقار').click();
    await page.getByLabel('الحي / المنطقة').fill('الكرادة داخل');
    await page.getByLabel('المساحة (م²)').fill('250');
    await page.getByLabel('السعر المعلن (د.ع)').fill('150000000');
    await page.getByLabel('اسم المالك').fill('سعد الجبوري');
    await page.getByLabel('رقم هاتف المالك').fill('07705556789');
    await page.getByRole('button', { name: 'حفظ العقار' }).click();
    await expect(sidebar(page, 'دليل العقارات')).toHaveAttribute('aria-current', 'page');
    await landedOnCard(page, page.locator('.property-card', { hasText: 'الكرادة داخل' }));

    // An edit of a card further down the list.
    const card = page.locator('.property-card', { hasText: 'اليرموك' });
    await card.getByRole('button', { name: 'تعديل' }).click();
    await page.getByLabel('الوصف الدقيق وأقرب نقطة دالة').fill('قرب ساحة الرواد');
    await page.getByRole('button', { name: 'حفظ التعديلات' }).click();
    await expect(page.getByText('تم حفظ التعديلات.')).toBeVisible();
    await landedOnCard(page, card);
  });

  test(`after saving in a finance dialog the focus is back on the same row's opener at ${at}`, async ({ page, host }) => {
    await page.setViewportSize(size);
    await openSeededOffice(page, host, async () => {
      for (const [district, buyer] of [['المنصور', 'علي حسن'], ['زيونة', 'سارة كريم'], ['الأعظمية', 'عمر فاضل']] as const) {
        const dealId = await closedSale(host, district, buyer);
        await commissionSet(host, dealId, '1000');
        if (buyer === 'سارة كريم') {
          for (let i = 0; i < 2; i += 1) await host.call('receipt_create', { id: dealId, amount: '500', operationId: crypto.randomUUID() });
        }
      }
    });
    await enterFinance(page);

    // A payment on the third row.
    let row = financeRow(page, 'عمر فاضل');
    await row.getByRole('button', { name: 'الدفعات' }).click();
    let dialog = page.getByRole('dialog', { name: 'دفعات سعي المكتب' });
    await dialog.getByLabel(/مبلغ الدفعة/).fill('300');
    await dialog.getByRole('button', { name: 'تسجيل الدفعة' }).click();
    await expect(dialog).toBeHidden();
    await landedOn(page, row.getByRole('button', { name: 'الدفعات' }));

    // The commission of the first row, behind its own step.
    row = financeRow(page, 'علي حسن');
    await row.getByRole('button', { name: 'تعديل السعي' }).click();
    const step = page.getByRole('dialog', { name: 'مراجعة خاصة بالمكتب' });
    dialog = page.getByRole('dialog', { name: 'ضبط سعي المكتب' });
    await expect(step.or(dialog)).toBeVisible();
    if (await step.isVisible()) {
      await step.getByLabel('رمز المكتب').fill(CODE);
      await step.getByRole('button', { name: 'متابعة' }).click();
    }
    await dialog.getByLabel(/مبلغ السعي/).fill('1200');
    await dialog.getByLabel('سبب الحفظ أو التعديل').fill('اتفاق جديد');
    await dialog.getByRole('button', { name: 'حفظ السعي' }).click();
    await expect(dialog).toBeHidden();
    await landedOn(page, row.getByRole('button', { name: 'تعديل السعي' }));

    // A correction reached from the payments of the second row: back on its payments.
    row = financeRow(page, 'سارة كريم');
    await row.getByRole('button', { name: 'الدفعات' }).click();
    await page.getByRole('dialog', { name: 'دفعات سعي المكتب' }).getByRole('button', { name: 'تصحيح الدفعة' }).first().click();
    const correctionStep = page.getByRole('dialog', { name: 'التحقق لتصحيح الدفعة' });
    dialog = page.getByRole('dialog', { name: 'تصحيح دفعة مسجلة' });
    await expect(correctionStep.or(dialog)).toBeVisible();
    if (await correctionStep.isVisible()) {
      await correctionStep.getByLabel('رمز المكتب').fill(CODE);
      await correctionStep.getByRole('button', { name: 'متابعة' }).click();
    }
    await dialog.getByLabel(/المبلغ الصحيح للدفعة/).fill('700');
    await dialog.getByLabel('سبب تصحيح الدفعة').fill('المبلغ المستلم فعلاً');
    await dialog.getByLabel('راجعت المبلغ الفعلي وأؤكد تصحيح خطأ التسجيل').check();
    await dialog.getByRole('button', { name: 'حفظ تصحيح الدفعة' }).click();
    await expect(dialog).toBeHidden();
    await landedOn(page, row.getByRole('button', { name: 'الدفعات' }));

    // The refund of the excess: its opener goes with the amount due, so the row's first action takes the focus.
    await row.getByRole('button', { name: 'تسجيل إرجاع مبلغ' }).click();
    const refundStep = page.getByRole('dialog', { name: 'التحقق لتسجيل إرجاع مبلغ' });
    dialog = page.getByRole('dialog', { name: 'تسجيل إرجاع مبلغ فعلي' });
    await expect(refundStep.or(dialog)).toBeVisible();
    if (await refundStep.isVisible()) {
      await refundStep.getByLabel('رمز المكتب').fill(CODE);
      await refundStep.getByRole('button', { name: 'متابعة' }).click();
    }
    await dialog.getByRole('button', { name: 'إرجاع كامل المبلغ الواجب' }).click();
    await dialog.getByLabel('سبب وتفاصيل الإرجاع').fill('سُلّم الفرق نقداً');
    await dialog.getByRole('button', { name: 'تأكيد تسجيل الإرجاع الفعلي' }).click();
    await expect(dialog).toBeHidden();
    await expect(row.getByRole('button', { name: 'تسجيل إرجاع مبلغ' })).toHaveCount(0);
    await landedOn(page, row.getByRole('button', { name: 'تعديل السعي' }));

    // Returning the third row's property, then the question to list it again: back on that row.
    row = financeRow(page, 'عمر فاضل');
    await row.getByRole('button', { name: 'إعادة للمعروض' }).click();
    const returnStep = page.getByRole('dialog', { name: 'التحقق لإعادة العقار' });
    dialog = page.getByRole('dialog', { name: 'إعادة العقار للمعروض' });
    await expect(returnStep.or(dialog)).toBeVisible();
    if (await returnStep.isVisible()) {
      await returnStep.getByLabel('رمز المكتب').fill(CODE);
      await returnStep.getByRole('button', { name: 'متابعة' }).click();
    }
    await dialog.getByLabel('نوع الإعادة').selectOption('available');
    await dialog.getByLabel('سبب الإعادة').fill('أخلى المشتري');
    await dialog.getByLabel(/راجعت المقبوض والمتبقي، والمالك والسعر المعلن/).check();
    await dialog.getByRole('button', { name: 'تأكيد الإعادة' }).click();
    await expect(dialog).toBeHidden();
    const reopen = page.getByRole('dialog').filter({ has: page.getByRole('button', { name: /^(لاحقاً|عرض العقار|إبقاؤه)/ }) });
    const anyDialog = page.getByRole('dialog');
    if ((await anyDialog.count()) > 0) {
      await expect(reopen.or(anyDialog).first()).toBeVisible();
      await page.keyboard.press('Escape');
      await expect(anyDialog).toHaveCount(0);
    }
    await landedOn(page, row.getByRole('button', { name: 'تعديل السعي' }));
  });

  test(`a refused form puts the focus on its first field in error, in view, at ${at}`, async ({ page, host }) => {
    await page.setViewportSize(size);
    await openSeededOffice(page, host, async () => {
      for (let i = 0; i < 8; i += 1) await listed(host, `حي ${i + 1}`);
      const dealId = await closedSale(host, 'المنصور', 'علي حسن');
      await commissionSet(host, dealId, '1000');
      await host.call('receipt_create', { id: dealId, amount: '500', operationId: crypto.randomUUID() });
    });

    // The request form, with nothing filled in.
    await sidebar(page, 'طلبات الزبائن').click();
    await page.getByRole('button', { name: 'تسجيل طلب زبون' }).first().click();
    let dialog = page.getByRole('dialog', { name: 'تسجيل طلب زبون' });
    await dialog.getByRole('button', { name: 'حفظ الطلب' }).click();
    await landedOn(page, dialog.getByLabel('اسم الزبون'));
    // The name given: the phone is now the first in error.
    await dialog.getByLabel('اسم الزبون').fill('أبو علي');
    await dialog.getByRole('button', { name: 'حفظ الطلب' }).click();
    await landedOn(page, dialog.getByLabel('رقم الهاتف'));
    await closeDialogs(page);

    // The finance dialogs, each saved with nothing filled in.
    await enterFinance(page);
    const row = financeRow(page, 'علي حسن');
    await row.getByRole('button', { name: 'الدفعات' }).click();
    dialog = page.getByRole('dialog', { name: 'دفعات سعي المكتب' });
    await dialog.getByLabel(/مبلغ الدفعة/).fill('');
    await dialog.getByRole('button', { name: 'تسجيل الدفعة' }).click();
    await landedOn(page, dialog.getByLabel(/مبلغ الدفعة/));
    await dialog.getByRole('button', { name: 'تصحيح الدفعة' }).first().click();
    dialog = await passCodeStep(page, page.getByRole('dialog', { name: 'تصحيح دفعة مسجلة' }));
    await dialog.getByLabel(/المبلغ الصحيح للدفعة/).fill('');
    await dialog.getByRole('button', { name: 'حفظ تصحيح الدفعة' }).click();
    await landedOn(page, dialog.getByLabel(/المبلغ الصحيح للدفعة/));
    await closeDialogs(page);

    await row.getByRole('button', { name: 'إعادة للمعروض' }).click();
    dialog = await passCodeStep(page, page.getByRole('dialog', { name: 'إعادة العقار للمعروض' }));
    await dialog.getByRole('button', { name: 'تأكيد الإعادة' }).click();
    await landedOn(page, dialog.getByLabel('نوع الإعادة'));
    await closeDialogs(page);

    await row.getByRole('button', { name: 'تعديل السعي' }).click();
    dialog = await passCodeStep(page, page.getByRole('dialog', { name: 'ضبط سعي المكتب' }));
    await dialog.getByLabel(/مبلغ السعي/).fill('abc');
    await dialog.getByRole('button', { name: 'حفظ السعي' }).click();
    await landedOn(page, dialog.getByLabel(/مبلغ السعي/));
    await closeDialogs(page);

    // The office profile without a name.
    await sidebar(page, 'الإعدادات').click();
    const name = page.getByLabel('اسم المكتب');
    await name.fill('');
    await page.getByRole('button', { name: 'حفظ بيانات المكتب' }).click();
    await landedOn(page, name);
    // The office profile with a phone that is no phone.
    await name.fill('مكتب الرواد');
    const phone = page.getByLabel('رقم هاتف المكتب');
    await phone.fill('12');
    await page.getByRole('button', { name: 'حفظ بيانات المكتب' }).click();
    await landedOn(page, phone);

    // A new office code too short, then one its confirmation does not match.
    const newCode = page.getByLabel('الرمز الجديد', { exact: true });
    await page.getByLabel('الرمز الحالي', { exact: true }).fill(CODE);
    await newCode.fill('12');
    await page.getByLabel('تأكيد الرمز الجديد').fill('12');
    await page.getByRole('button', { name: 'تغيير الرمز وإعادة الدخول' }).click();
    await landedOn(page, newCode);
    await newCode.fill('123456');
    await page.getByRole('button', { name: 'تغيير الرمز وإعادة الدخول' }).click();
    await landedOn(page, page.getByLabel('تأكيد الرمز الجديد'));

    // A quick PIN the rules refuse.
    await page.getByRole('button', { name: /^(تفعيل الدخول السريع|تغيير الرمز السريع)/ }).click();
    await page.getByLabel('رمز المكتب الحالي').fill(CODE);
    const pin = page.getByLabel('الرمز السريع الجديد');
    await pin.fill('1234');
    await page.getByLabel('تأكيد الرمز السريع').fill('1234');
    await page.getByRole('button', { name: 'حفظ الرمز السريع' }).click();
    await landedOn(page, pin);
  });

  test(`a reminder's "فتح الطلب" brings the request's row into view and focuses its reminder button at ${at}`, async ({ page, host }) => {
    await page.setViewportSize(size);
    let clientId = '';
    await openSeededOffice(page, host, async () => {
      for (let i = 0; i < 12; i += 1) {
        const id = crypto.randomUUID();
        if (i === 0) clientId = id;
        await clientRequest(host, { id, name: `زبون ${i + 1}`, phone: `0770${1000000 + i}` });
      }
      const { today } = (await host.call('reminders_list')) as { today: string };
      await host.call('reminder_set', { operationId: crypto.randomUUID(), clientId, date: today, note: 'اتصل' });
    });
    const bell = page.locator('.notice-centre .bell');
    const list = page.locator('.notice-list');
    const row = page.locator(`tr[data-client-row="${clientId}"]`);
    const openRequest = async () => {
      if (await page.locator('.notice-popup').isVisible()) await page.locator('.notice-popup').getByRole('button', { name: 'إغلاق الإشعار' }).click();
      await bell.click();
      await list.getByRole('button', { name: 'فتح الطلب' }).focus();
      await page.keyboard.press('Enter');
      await expect(list).toBeHidden();
    };

    // From the directory.
    await openRequest();
    await expect(sidebar(page, 'طلبات الزبائن')).toHaveAttribute('aria-current', 'page');
    await landedOn(page, row.getByRole('button', { name: 'ذكّرني' }));

    // Already on the clients page, with another search shown.
    const search = page.getByPlaceholder('ابحث باسم الزبون أو رقم الهاتف');
    await search.fill('زبون');
    await expect(page.locator('tbody tr')).toHaveCount(10);
    await page.locator('.workspace-main').evaluate((main) => main.scrollTo({ top: 0 }));
    await openRequest();
    await expect(search).toHaveValue('07701000000');
    await landedOn(page, row.getByRole('button', { name: 'ذكّرني' }));

    // And again with that request's search still shown.
    await page.locator('.workspace-main').evaluate((main) => main.scrollTo({ top: 0 }));
    await openRequest();
    await landedOn(page, row.getByRole('button', { name: 'ذكّرني' }));
  });
}
