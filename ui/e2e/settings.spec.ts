import type { Page } from '@playwright/test';
import { CODE, expect, prepareOffice, signIn, test, type Host } from './fixtures';
import { requireOperations } from './operations';

// Called before the office is opened, so none of them can change anything.
const SETTINGS_OPERATIONS = ['office_get', 'office_save', 'properties_list', 'password_change', 'pin_status', 'pin_set', 'pin_clear', 'autolock_set'];

async function openSettings(page: Page, host: Host): Promise<void> {
  await requireOperations(host, SETTINGS_OPERATIONS);
  await prepareOffice(host);
  await page.goto('/');
  await signIn(page);
  await page.getByRole('navigation', { name: 'القائمة الرئيسية' }).getByRole('button', { name: 'الإعدادات' }).click();
  await expect(page.getByRole('heading', { name: 'الإعدادات', level: 1 })).toBeVisible();
}

const strip = (page: Page) => page.locator('.message-strip [role="status"]');
const panel = (page: Page, title: string) => page.locator('section.panel').filter({ has: page.getByRole('heading', { name: title, level: 2 }) });

test('the office profile: the page refuses a blank name and a bad phone, saves, and asks the code before the next edit', async ({ page, host }) => {
  await openSettings(page, host);
  const office = panel(page, 'بيانات المكتب');
  const name = office.getByLabel('اسم المكتب');
  await expect(name).toBeEditable();

  await name.fill('   ');
  await office.getByRole('button', { name: 'حفظ بيانات المكتب' }).click();
  await expect(office.getByRole('alert')).toHaveText('اكتب اسم المكتب.');

  await name.fill('مكتب النور');
  await office.getByLabel('رقم هاتف المكتب').fill('0770123456');
  await office.getByRole('button', { name: 'حفظ بيانات المكتب' }).click();
  await expect(office.getByRole('alert')).toHaveText(/^رقم الهاتف غير صحيح\./);

  await office.getByLabel('رقم هاتف المكتب').fill('+964 770 123 4567');
  await office.getByLabel('عنوان المكتب').fill('بغداد، الكرادة');
  await office.getByRole('button', { name: 'حفظ بيانات المكتب' }).click();
  await expect(strip(page)).toHaveText('تم حفظ بيانات المكتب.');
  await expect(name).toBeDisabled();
  await expect(office.getByLabel('رقم هاتف المكتب')).toHaveValue('07701234567');
  await expect(page.locator('.sidebar-office')).toHaveText('مكتب النور');
  expect(await host.call('office_get')).toMatchObject({ name: 'مكتب النور', phone: '07701234567', initialized: true });

  // A saved profile opens only with the office code; a wrong code is refused in the dialog.
  await office.getByRole('button', { name: 'تعديل بيانات المكتب' }).click();
  const dialog = page.getByRole('dialog', { name: 'تعديل بيانات المكتب' });
  await expect(dialog).toContainText('يُطلب الرمز في كل مرة لهذه الخطوة.');
  await dialog.getByLabel('رمز المكتب').fill('خطأ-1');
  await dialog.getByRole('button', { name: 'متابعة' }).click();
  await expect(dialog.getByRole('alert')).not.toBeEmpty();
  await dialog.getByLabel('رمز المكتب').fill(CODE);
  await dialog.getByRole('button', { name: 'متابعة' }).click();
  await expect(name).toBeEditable();
  await office.getByLabel('خاتمة الإعلان').fill('نخدمكم بأمانة.');
  await office.getByRole('button', { name: 'حفظ بيانات المكتب' }).click();
  await expect(name).toBeDisabled();
  expect(await host.call('office_get')).toMatchObject({ footer: 'نخدمكم بأمانة.' });

  // The grant was used up by the save: a save sent now is refused by the back end.
  await expect(host.call('office_save', { office: { name: 'x', phone: '', address: '', footer: '', initialized: true }, operationId: crypto.randomUUID() })).rejects.toThrow('FORBIDDEN');
});

test('changing the office code: refused in the page and by the back end, then the login screen with the notice', async ({ page, host }) => {
  await openSettings(page, host);
  const form = panel(page, 'تغيير رمز المكتب');
  const submit = form.getByRole('button', { name: 'تغيير الرمز وإعادة الدخول' });

  await form.getByLabel('الرمز الحالي').fill(CODE);
  await form.getByLabel('الرمز الجديد', { exact: true }).fill('ابتثجحخدذرزسشصضط');
  await form.getByLabel('تأكيد الرمز الجديد').fill('ابتثجحخدذرزسشصضط');
  await submit.click();
  await expect(form.getByRole('alert')).toHaveText('أدخل رمزاً من 4 إلى 15 محرفاً، وتأكد من تطابقه.');

  const next = 'ابتثجحخدذرزسشصض';
  await form.getByLabel('الرمز الحالي').fill('خطأ-1');
  await form.getByLabel('الرمز الجديد', { exact: true }).fill(next);
  await form.getByLabel('تأكيد الرمز الجديد').fill(next);
  await submit.click();
  await expect(form.getByRole('alert')).toHaveText('الرمز الحالي غير صحيح.');

  await form.getByLabel('الرمز الحالي').fill(CODE);
  await submit.click();
  await expect(page.locator('.login-notice')).toHaveText('تم تغيير الرمز. سجّل الدخول بالرمز الجديد.');
  await signIn(page, next);
  await expect(page.getByRole('button', { name: 'قفل البرنامج' })).toBeVisible();
});

test('the quick PIN: a run is refused in the page, a PIN in Arabic digits is set and opens the program, then switched off', async ({ page, host }) => {
  await openSettings(page, host);
  const quick = panel(page, 'الدخول السريع');
  await expect(quick).toContainText('الدخول السريع غير مفعّل. يدخل المكتب برمز المكتب.');
  await quick.getByRole('button', { name: 'تفعيل الدخول السريع' }).click();
  await expect(quick.getByLabel('رمز المكتب الحالي')).toBeFocused();

  await quick.getByLabel('رمز المكتب الحالي').fill(CODE);
  await quick.getByLabel('الرمز السريع الجديد').fill('1234');
  await quick.getByLabel('تأكيد الرمز السريع').fill('1234');
  await quick.getByRole('button', { name: 'حفظ الرمز السريع' }).click();
  await expect(quick.getByRole('alert')).toHaveText('اختر رمزاً غير الأرقام المتكررة أو المتتالية (مثل 1111 أو 1234).');

  await quick.getByLabel('رمز المكتب الحالي').fill('خطأ-1');
  await quick.getByLabel('الرمز السريع الجديد').fill('٢٥٨٠');
  await quick.getByLabel('تأكيد الرمز السريع').fill('2580');
  await quick.getByRole('button', { name: 'حفظ الرمز السريع' }).click();
  await expect(quick.getByRole('alert')).not.toBeEmpty();
  await expect(quick.getByLabel('رمز المكتب الحالي')).toHaveValue('');

  await quick.getByLabel('رمز المكتب الحالي').fill(CODE);
  await quick.getByRole('button', { name: 'حفظ الرمز السريع' }).click();
  await expect(strip(page)).toHaveText('فُعّل الدخول السريع. استخدمه في المرة القادمة عند الدخول.');
  await expect(quick).toContainText('الدخول السريع مفعّل على هذا الجهاز.');

  await page.getByRole('button', { name: 'قفل البرنامج' }).click();
  await page.getByLabel('الرمز السريع').fill('2580');
  await page.getByRole('button', { name: 'الدخول إلى البرنامج' }).click();
  await page.getByRole('navigation', { name: 'القائمة الرئيسية' }).getByRole('button', { name: 'الإعدادات' }).click();
  await panel(page, 'الدخول السريع').getByRole('button', { name: 'إيقاف الدخول السريع' }).click();
  await expect(strip(page)).toHaveText('أُوقف الدخول السريع على هذا الجهاز.');
  expect(await host.call('pin_status')).toEqual({ set: false });
});

test('look: the theme and the text size are applied at once and kept for the next start', async ({ page, host }) => {
  await openSettings(page, host);
  await panel(page, 'المظهر').getByRole('button', { name: 'الوضع الداكن' }).click();
  await expect(page.locator('html')).toHaveAttribute('data-theme', 'dark');
  await panel(page, 'حجم النص').getByRole('button', { name: 'أكبر' }).click();
  await expect(page.locator('html')).toHaveAttribute('data-text-size', 'larger');
  await expect(panel(page, 'حجم النص').getByRole('button', { name: 'أكبر' })).toHaveAttribute('aria-pressed', 'true');

  await page.reload();
  await expect(page.locator('html')).toHaveAttribute('data-theme', 'dark');
  await expect(page.locator('html')).toHaveAttribute('data-text-size', 'larger');
  await signIn(page);
  await page.getByRole('navigation', { name: 'القائمة الرئيسية' }).getByRole('button', { name: 'الإعدادات' }).click();
  await panel(page, 'حجم النص').getByRole('button', { name: 'عادي' }).click();
  await expect(page.locator('html')).not.toHaveAttribute('data-text-size', /.*/);
  await expect(page.getByText(`الإصدار ${host.version}`)).toBeVisible();
});

test('auto-lock: a choice is stored and confirmed; switching it off says so', async ({ page, host }) => {
  await openSettings(page, host);
  const select = page.getByLabel('قفل البرنامج');
  await select.selectOption('15');
  await expect(strip(page)).toHaveText('فُعّل القفل التلقائي بعد 15 دقيقة دون استخدام.');
  expect(await host.call('autolock_get')).toEqual({ minutes: 15 });
  await select.selectOption('0');
  await expect(strip(page)).toHaveText('أُوقف القفل التلقائي على هذا الجهاز.');
  expect(await host.call('autolock_get')).toEqual({ minutes: 0 });
});

for (const size of [
  { width: 1200, height: 740 },
  { width: 860, height: 420 },
] as const) {
  test(`workspace and settings look at ${size.width}x${size.height}`, async ({ page, host }) => {
    await page.setViewportSize(size);
    await openSettings(page, host);
    await page.evaluate(() => document.fonts.ready);
    const overflow = await page.evaluate(() => document.documentElement.scrollWidth > document.documentElement.clientWidth);
    expect(overflow).toBe(false);
    await page.screenshot({ path: test.info().outputPath(`settings-${size.width}x${size.height}.png`) });
    // The lower panels, after a saved choice shows its message in the strip.
    await page.getByLabel('قفل البرنامج').selectOption('5');
    await expect(strip(page)).toBeVisible();
    for (const part of ['middle', 'end']) {
      await page.locator('#main').evaluate((main, where) => {
        main.scrollTo(0, where === 'end' ? main.scrollHeight : main.scrollHeight / 2 - main.clientHeight / 2);
      }, part);
      await page.screenshot({ path: test.info().outputPath(`settings-${part}-${size.width}x${size.height}.png`) });
    }
    await page.getByRole('navigation', { name: 'القائمة الرئيسية' }).getByRole('button', { name: 'دليل العقارات' }).click();
    await page.getByRole('button', { name: 'الإشعارات', exact: true }).click();
    await page.screenshot({ path: test.info().outputPath(`workspace-${size.width}x${size.height}.png`) });
  });
}
