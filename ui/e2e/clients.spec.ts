import type { Page } from '@playwright/test';
import { expect, prepareOffice, signIn, test, type Host } from './fixtures';
import { requireOperations } from './operations';

const OPERATIONS = ['office_get', 'properties_list', 'clients_page', 'client_twin', 'client_save', 'reminders_list', 'reminder_set', 'reminder_done'];

async function openClients(page: Page, host: Host, prepared = false): Promise<void> {
  await requireOperations(host, OPERATIONS);
  if (!prepared) await prepareOffice(host);
  await page.goto('/');
  await signIn(page);
  await expect(page.getByRole('button', { name: 'قفل البرنامج' })).toBeVisible();
  await page.getByRole('navigation', { name: 'القائمة الرئيسية' }).getByRole('button', { name: 'طلبات الزبائن' }).click();
  await expect(page.getByRole('heading', { name: 'طلبات الزبائن والمطابقة' })).toBeVisible();
}

/** Saves requests straight through the back end, the last one first in the list. */
async function seedClients(host: Host, count: number, phone = (i: number) => `0770${String(1000000 + i)}`): Promise<void> {
  await prepareOffice(host);
  await host.call('session_login', { password: 'مكتب-2580' });
  for (let i = 0; i < count; i += 1) {
    await host.call('client_save', {
      operationId: crypto.randomUUID(),
      client: {
        id: crypto.randomUUID(),
        name: `زبون ${i + 1}`,
        phone: phone(i),
        type: 'sale',
        propertyType: 'house',
        period: 'monthly',
        min: '0.000',
        max: '100000000.000',
        maxArea: '',
        criteria: {},
        active: true,
      },
    });
  }
}

// The form and the page walk many steps through the real back end: a loaded machine needs more than the default time.
test.describe.configure({ timeout: 360_000 });

const form = (page: Page) => page.getByRole('dialog', { name: /طلب زبون|طلب الزبون/ });

test('a request is added with its field errors, edited, ended and reopened', async ({ page, host }) => {
  await openClients(page, host);
  await expect(page.getByText('سجّل أول طلب زبون')).toBeVisible();
  await page.getByRole('button', { name: 'تسجيل طلب زبون' }).click();
  const dialog = form(page);
  await dialog.getByRole('button', { name: 'حفظ الطلب' }).click();
  await expect(dialog.getByText('اكتب اسم الزبون.')).toBeVisible();
  await expect(dialog.getByText('اكتب رقم هاتف الزبون.')).toBeVisible();
  await expect(dialog.getByText('أكمل الحقول المحددة.')).toBeVisible();

  await dialog.getByLabel('اسم الزبون').fill('أبو علي');
  await dialog.getByLabel('رقم الهاتف').fill('0770 123 4567');
  await dialog.getByLabel('الحي / المنطقة').fill('المنصور');
  await dialog.getByRole('button', { name: 'حفظ الطلب' }).click();
  await expect(dialog.getByRole('alert').filter({ hasText: /^أدخل/ })).toBeVisible();
  await dialog.getByLabel('الميزانية إلى (د.ع)').fill('150000000');
  await dialog.getByLabel('هامش المساحة (م²)').fill('50');
  await dialog.getByRole('button', { name: 'حفظ الطلب' }).click();
  await expect(dialog.getByText('حدد المساحة المطلوبة قبل إضافة هامش فوقها.')).toBeVisible();
  await dialog.getByLabel('أقصى مساحة (م²)').fill('300 م²');
  await dialog.getByRole('button', { name: 'حفظ الطلب' }).click();
  await expect(dialog).toBeHidden();

  const row = page.locator('tbody tr');
  await expect(row).toHaveCount(1);
  await expect(row).toContainText('أبو علي');
  await expect(row).toContainText('07701234567');
  await expect(row).toContainText('دار سكنية · بيع · المنصور');
  await expect(row).toContainText('حتى 300 م²');
  await expect(row).toContainText('هامش المساحة: 50 م²');
  await expect(row).toContainText('حتى 150,000,000 د.ع');
  await expect(row).toContainText('بانتظار عرض مناسب');

  // Edit: the type change empties the budget; rent shows its period.
  await row.getByRole('button', { name: 'تعديل طلب أبو علي' }).click();
  await expect(form(page)).toHaveAccessibleName('تعديل طلب الزبون');
  await expect(form(page).getByLabel('هامش المساحة (م²)')).toHaveValue('50');
  await form(page).getByLabel('نوع المعاملة').selectOption('rent');
  await expect(form(page).getByLabel('الإيجار إلى (د.ع)')).toHaveValue('');
  await form(page).getByLabel('الإيجار إلى (د.ع)').fill('750000');
  await form(page).getByRole('button', { name: 'حفظ الطلب' }).click();
  await expect(form(page)).toBeHidden();
  await expect(row).toContainText('حتى 750,000 د.ع شهرياً');
  await expect(row).toContainText('دار سكنية · إيجار');

  // End, then reopen without a twin (no question).
  await row.getByRole('button', { name: 'إنهاء الطلب' }).click();
  const end = page.getByRole('dialog', { name: 'إنهاء طلب الزبون' });
  await expect(end).toContainText('ينتهي طلب «أبو علي» ولا تظهر له عقارات مناسبة بعد الآن.');
  await end.getByRole('button', { name: 'إنهاء الطلب' }).click();
  await expect(row).toContainText('طلب منتهٍ');
  await row.getByRole('button', { name: 'إعادة فتح' }).click();
  await expect(row).toContainText('بانتظار عرض مناسب');
  const stored = (await host.call('clients_list')) as Array<Record<string, unknown>>;
  expect(stored).toHaveLength(1);
  expect(stored[0]).toMatchObject({ name: 'أبو علي', phone: '07701234567', type: 'rent', max: '750000.000', maxArea: '300', areaAllowance: '50.000', active: true });
});

test('the same-phone twin warns once; reopening beside an open twin asks', async ({ page, host }) => {
  await seedClients(host, 1, () => '07701112222');
  await host.call('session_lock');
  await openClients(page, host, true);
  await page.getByRole('button', { name: 'تسجيل طلب زبون' }).click();
  const dialog = form(page);
  await dialog.getByLabel('اسم الزبون').fill('زبون جديد');
  await dialog.getByLabel('رقم الهاتف').fill('٠٧٧٠١١١٢٢٢٢');
  await dialog.getByLabel('الميزانية إلى (د.ع)').fill('1000');
  await dialog.getByRole('button', { name: 'حفظ الطلب' }).click();
  const warning = 'يوجد طلب مفتوح برقم الهاتف نفسه باسم «زبون 1». راجعه، أو اضغط «حفظ الطلب» مرة أخرى لتسجيل طلب جديد.';
  await expect(dialog.getByText(warning)).toBeVisible();
  // Any change clears the warning and asks again.
  await dialog.getByLabel('الميزانية إلى (د.ع)').fill('2000');
  await expect(dialog.getByText(warning)).toBeHidden();
  await dialog.getByRole('button', { name: 'حفظ الطلب' }).click();
  await expect(dialog.getByText(warning)).toBeVisible();
  await dialog.getByRole('button', { name: 'حفظ الطلب' }).click();
  await expect(dialog).toBeHidden();
  await expect(page.locator('tbody tr')).toHaveCount(2);

  // End the older one; reopening it asks about the open twin.
  const older = page.locator('tbody tr', { hasText: 'زبون 1' });
  await older.getByRole('button', { name: 'إنهاء الطلب' }).click();
  await page.getByRole('dialog', { name: 'إنهاء طلب الزبون' }).getByRole('button', { name: 'إنهاء الطلب' }).click();
  await expect(older).toContainText('طلب منتهٍ');
  await older.getByRole('button', { name: 'إعادة فتح' }).click();
  const ask = page.getByRole('dialog', { name: 'إعادة فتح الطلب' });
  await expect(ask).toContainText('يوجد طلب مفتوح لهذا الرقم باسم «زبون جديد». إعادة الفتح تجعل للرقم طلبين مفتوحين تصلهما المطابقات نفسها.');
  await ask.getByRole('button', { name: 'إعادة الفتح' }).click();
  await expect(older).toContainText('بانتظار عرض مناسب');
});

test('search, the state filter and paging', async ({ page, host }) => {
  await seedClients(host, 23);
  await host.call('session_lock');
  await openClients(page, host, true);
  const rows = page.locator('tbody tr');
  await expect(rows).toHaveCount(10);
  await expect(rows.first()).toContainText('زبون 23');
  await page.getByRole('button', { name: 'الصفحة التالية' }).click();
  await expect(rows.first()).toContainText('زبون 13');
  await page.getByRole('button', { name: 'الصفحة التالية' }).click();
  await expect(rows).toHaveCount(3);
  await expect(rows.last()).toContainText('زبون 1');

  await page.getByPlaceholder('ابحث باسم الزبون أو رقم الهاتف').fill('زبون 7');
  await expect(rows).toHaveCount(1);
  await expect(page.getByText('النتائج: طلب واحد')).toBeVisible();
  await page.getByPlaceholder('ابحث باسم الزبون أو رقم الهاتف').fill('لا أحد');
  await expect(page.getByRole('heading', { name: 'لا توجد نتائج' })).toBeVisible();
  await page.getByPlaceholder('ابحث باسم الزبون أو رقم الهاتف').fill('');
  await expect(rows).toHaveCount(10);

  await page.getByLabel('حالة الطلب').selectOption('ended');
  await expect(page.getByText('لا توجد طلبات منتهية')).toBeVisible();
  await page.getByLabel('حالة الطلب').selectOption('active');
  await expect(page.getByText('النتائج: 23 طلباً')).toBeVisible();
});

test('a reminder is set, shown on the row and cleared from the page', async ({ page, host }) => {
  await seedClients(host, 1);
  await host.call('session_lock');
  await openClients(page, host, true);
  const row = page.locator('tbody tr');
  await row.getByRole('button', { name: 'ذكّرني' }).click();
  const dialog = page.getByRole('dialog', { name: 'تذكير بطلب زبون 1' });
  await expect(dialog).toContainText('يظهر التذكير في الإشعارات في يومه، مع اسم الزبون وملاحظتك.');
  await dialog.getByLabel('تاريخ محدد').check();
  await dialog.getByLabel('تاريخ التذكير').fill('1/1/2020');
  await dialog.getByRole('button', { name: 'حفظ التذكير' }).click();
  await expect(dialog.locator('.field-error, [role="alert"]').first()).toContainText('تاريخ');
  await dialog.getByLabel('بعد 3 أيام').check();
  await dialog.getByLabel('ملاحظة التذكير (اختيارية)').fill('اتصل بعد الظهر');
  await dialog.getByRole('button', { name: 'حفظ التذكير' }).click();
  await expect(dialog).toBeHidden();
  await expect(page.getByText('سيُذكّرك البرنامج بطلب زبون 1 بعد 3 أيام.')).toBeVisible();
  await expect(row.locator('.reminder-chip')).toHaveText('تذكير بعد 3 أيام');
  await expect(row.locator('.reminder-chip')).toHaveAttribute('title', 'اتصل بعد الظهر');

  await row.getByRole('button', { name: 'ذكّرني' }).click();
  await expect(dialog).toContainText('للطلب تذكير بعد 3 أيام: «اتصل بعد الظهر». الحفظ يضع الموعد الجديد مكانه.');
  await dialog.getByRole('button', { name: 'إلغاء التذكير' }).click();
  await expect(dialog).toBeHidden();
  await expect(page.getByText('أُلغي تذكير طلب زبون 1.')).toBeVisible();
  await expect(row.locator('.reminder-chip')).toHaveCount(0);
});

/** The day after the office day `today` (YYYY-MM-DD) as the page shows it, day/month/year. */
function nextDayShown(today: string): string {
  const next = new Date(`${today}T00:00:00Z`);
  next.setUTCDate(next.getUTCDate() + 1);
  return `${next.getUTCDate()}/${next.getUTCMonth() + 1}/${next.getUTCFullYear()}`;
}

test('a due reminder in the bell opens its request, is postponed and cleared, each outcome said in the list', async ({ page, host }) => {
  await seedClients(host, 2);
  const { today } = (await host.call('reminders_list')) as { today: string };
  const ids = ((await host.call('clients_list')) as Array<{ id: string }>).map((c) => c.id);
  for (const id of ids) await host.call('reminder_set', { operationId: crypto.randomUUID(), clientId: id, date: today, note: 'اتصل' });
  await host.call('session_lock');
  await openClients(page, host, true);
  const bell = page.locator('.notice-centre .bell');
  await bell.click();
  const list = page.locator('.notice-list');
  const heading = list.getByRole('heading', { name: 'الإشعارات', exact: true });
  const status = list.getByRole('status');
  await expect(list.getByRole('heading', { name: 'متابعة طلب زبون 2' })).toBeVisible();
  await expect(list.locator('.reminder-controls').first()).toContainText('الموعد: اليوم ·');

  // Postpone the first by one day: the list says so, keeps the focus at its heading, and the notice leaves it.
  const first = list.locator('article', { hasText: 'متابعة طلب زبون 2' });
  await first.getByRole('button', { name: 'تأجيل التذكير' }).click();
  await first.getByRole('group', { name: 'التأجيل:' }).getByRole('button', { name: 'يوم واحد' }).click();
  await expect(status).toHaveText(`أُجّل تذكير طلب زبون 2 إلى ${nextDayShown(today)}.`);
  await expect(heading).toBeFocused();
  await expect(list.getByRole('heading', { name: 'متابعة طلب زبون 2' })).toHaveCount(0);
  const stored = (await host.call('reminders_list')) as { reminders: Array<{ name: string; due: boolean }> };
  expect(stored.reminders.find((r) => r.name === 'زبون 2')?.due).toBe(false);

  // Open the other request from its notice: the page searches its phone and focuses its reminder button.
  const second = list.locator('article', { hasText: 'متابعة طلب زبون 1' });
  await second.getByRole('button', { name: 'فتح الطلب' }).click();
  await expect(list).toBeHidden();
  await expect(page.getByPlaceholder('ابحث باسم الزبون أو رقم الهاتف')).toHaveValue('07701000000');
  await expect(page.locator('tbody tr')).toHaveCount(1);
  await expect(page.locator('tbody tr').getByRole('button', { name: 'ذكّرني' })).toBeFocused();

  // Clear it from the bell: the list is left with the message and its empty note.
  await bell.click();
  await expect(status).toHaveText('');
  await list.locator('article', { hasText: 'متابعة طلب زبون 1' }).getByRole('button', { name: 'إنهاء التذكير' }).click();
  await expect(status).toHaveText('أُنهي تذكير طلب زبون 1.');
  await expect(heading).toBeFocused();
  await expect(list.locator('.notice-empty')).toHaveText('لا إشعارات. تظهر هنا تذكيرات طلبات الزبائن ورسائل HESTO والإصدارات الجديدة.');
  await expect(page.locator('tbody tr .reminder-chip')).toHaveCount(0);
  const after = (await host.call('reminders_list')) as { reminders: Array<{ name: string }> };
  expect(after.reminders.map((r) => r.name)).toEqual(['زبون 2']);
});

test('a due reminder cleared from its pop-up closes the pop-up and gives the focus back to the bell', async ({ page, host }) => {
  await seedClients(host, 1);
  const { today } = (await host.call('reminders_list')) as { today: string };
  const [client] = (await host.call('clients_list')) as Array<{ id: string }>;
  await host.call('reminder_set', { operationId: crypto.randomUUID(), clientId: client!.id, date: today, note: '' });
  await host.call('session_lock');
  await openClients(page, host, true);
  const popup = page.getByRole('status', { name: 'إشعار جديد' });
  await expect(popup).toContainText('متابعة طلب زبون 1');
  await popup.getByRole('button', { name: 'إنهاء التذكير' }).click();
  await expect(popup).toBeHidden();
  await expect(page.locator('.notice-centre .bell')).toBeFocused();
  await expect(page.locator('.notice-list')).toHaveCount(0);
  const after = (await host.call('reminders_list')) as { reminders: unknown[] };
  expect(after.reminders).toEqual([]);
});

for (const size of [
  { width: 1920, height: 1080 },
  { width: 860, height: 420 },
]) {
  test(`the page and the form fit right to left at ${size.width}x${size.height}`, async ({ page, host }) => {
    await page.setViewportSize(size);
    await seedClients(host, 12);
    await host.call('session_lock');
    await openClients(page, host, true);
    await expect(page.locator('tbody tr')).toHaveCount(10);
    const overflow = () =>
      page.evaluate(() => {
        const wide: string[] = [];
        for (const element of document.querySelectorAll<HTMLElement>('.clients-page *, dialog *')) {
          const box = element.getBoundingClientRect();
          if (box.width === 0) continue;
          if (box.left < -1 || box.right > window.innerWidth + 1) {
            if (!element.closest('.clients-table-wrap')) wide.push(`${element.tagName}.${element.className}`);
          }
        }
        return { dir: document.documentElement.dir, wide };
      });
    expect(await overflow()).toEqual({ dir: 'rtl', wide: [] });
    await page.screenshot({ path: test.info().outputPath(`clients-${size.width}x${size.height}.png`) });
    await page.getByRole('button', { name: 'تسجيل طلب زبون' }).first().click();
    await expect(form(page)).toBeVisible();
    expect(await overflow()).toEqual({ dir: 'rtl', wide: [] });
    await page.screenshot({ path: test.info().outputPath(`client-form-${size.width}x${size.height}.png`) });
  });
}
