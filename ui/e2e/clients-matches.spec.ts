import { mkdirSync } from 'node:fs';
import path from 'node:path';
import type { Page } from '@playwright/test';
import { expect, prepareOffice, signIn, test, type Host } from './fixtures';
import { LOOK_SIZES, lookFaults, lookShots } from './layout';
import { listed, openSeededOffice } from './office';
import { requireOperations } from './operations';

const OPERATIONS = ['office_get', 'office_save', 'properties_list', 'property_save', 'clients_page', 'client_twin', 'client_save', 'clients_list', 'reminders_list'];
const SHOTS = path.resolve('test-results/clients-shots');
const RLM = '\u200F';
/** Text as the page shows it, without the isolates that keep numbers left to right. */
const plain = (text: string | null): string => (text ?? '').replace(/[\u2066-\u2069]/g, '');

let seq = 0;
async function saveProperty(host: Host, spec: Record<string, unknown>, offer: Record<string, unknown>): Promise<string> {
  seq += 1;
  const input = {
    specifications: { propertyType: 'house', district: 'المنصور', areaSqm: '200', amenities: [], services: [], ...spec },
    offer: { transactionType: 'sale', askingPrice: '100000000.000', rentPaymentPeriod: null, ...offer },
    ownerName: 'مالك',
    ownerPhone: '07701234567',
  };
  const saved = (await host.call('property_save', { id: null, input, operationId: `00000000-0000-4000-a000-${String(seq).padStart(12, '0')}` })) as { id: string };
  return saved.id;
}

async function saveClient(host: Host, patch: Record<string, unknown>): Promise<string> {
  const id = crypto.randomUUID();
  await host.call('client_save', {
    operationId: crypto.randomUUID(),
    client: { id, name: 'زبون', phone: '07701234567', type: 'sale', propertyType: 'house', period: 'monthly', min: '', max: '150000000.000', maxArea: '', criteria: {}, active: true, ...patch },
  });
  return id;
}

/** The office as every test here starts it: signed out, with a name and phone. */
async function office(host: Host): Promise<void> {
  await requireOperations(host, OPERATIONS);
  await prepareOffice(host);
  await host.call('session_login', { password: 'مكتب-2580' });
  await host.call('office_save', { office: { name: 'مكتب النور', phone: '07700000000', address: '', footer: '', initialized: true }, operationId: crypto.randomUUID() });
}

async function openClients(page: Page, host: Host): Promise<void> {
  await host.call('session_lock');
  await page.goto('/');
  await signIn(page);
  // The office code is checked with a deliberately slow hash: allow for a busy machine.
  await expect(page.getByRole('button', { name: 'قفل البرنامج' })).toBeVisible({ timeout: 60_000 });
  await page.getByRole('navigation', { name: 'القائمة الرئيسية' }).getByRole('button', { name: 'طلبات الزبائن' }).click();
  await expect(page.getByRole('heading', { name: 'طلبات الزبائن والمطابقة' })).toBeVisible();
}

// Each test seeds its office through many real operations and walks several dialogs: a loaded machine needs more than the default time.
test.describe.configure({ timeout: 480_000 });

const code = (id: string): string => id.slice(0, 6).toUpperCase();
const openedLinks = async (host: Host): Promise<string[]> => (await (await fetch(`${host.url}/test/opened-links`)).json()) as string[];

test('matches of a request: the count, the dialog, the message and the exact link opened', async ({ page, host }) => {
  await office(host);
  const cheap = await saveProperty(host, { district: 'المنصور', areaSqm: '250' }, { askingPrice: '120000000.000' });
  const near = await saveProperty(host, { district: 'اليرموك', areaSqm: '300' }, { askingPrice: '140000000.000' });
  await saveProperty(host, { district: 'زيونة', areaSqm: '300' }, { askingPrice: '900000000.000' }); // above the budget
  await saveProperty(host, { propertyType: 'land', district: 'الدورة' }, { askingPrice: '1000.000' }); // another type
  await saveClient(host, { name: 'أبو  علي', phone: '0770 123 4567', max: '150000000.000', maxArea: '300', notes: 'سري للمكتب' });
  await saveClient(host, { name: 'طالب أرض', phone: '07709998888', propertyType: 'apartment', max: '1000.000' });
  await openClients(page, host);

  const matching = page.locator('tbody tr', { hasText: 'أبو  علي' });
  const waiting = page.locator('tbody tr', { hasText: 'طالب أرض' });
  await expect(matching.getByRole('button', { name: 'عقاران مطابقان' })).toBeVisible();
  await expect(waiting).toContainText('بانتظار عرض مناسب');
  await expect(page.getByText('توجد عقارات مناسبة لطلب واحد مسجّل')).toBeVisible();

  // A request without a match: empty section, nothing to send.
  await waiting.getByRole('button', { name: 'المطابقات لطلب طالب أرض' }).click();
  const empty = page.getByRole('dialog', { name: 'مطابقات طلب طالب أرض' });
  await expect(empty.getByText('لا توجد عقارات ضمن هذه المجموعة حالياً.')).toBeVisible();
  await expect(empty.getByRole('status')).toHaveText('اختر عقاراً واحداً على الأقل للرسالة.');
  await expect(empty.getByRole('button', { name: 'إرسال عبر واتساب' })).toBeDisabled();
  await empty.getByRole('button', { name: 'إغلاق النافذة' }).click();

  await matching.getByRole('button', { name: 'عقاران مطابقان' }).click();
  const dialog = page.getByRole('dialog', { name: 'مطابقات طلب أبو  علي' });
  await expect(dialog.getByRole('heading', { name: 'العقارات المطابقة' })).toBeVisible();
  await expect(dialog.getByRole('heading', { name: 'بدائل بمدة تسديد مختلفة' })).toHaveCount(0);
  const items = dialog.locator('.match-item');
  await expect(items).toHaveCount(2);
  // Within the request, nearest area first: 300 m² before 250 m².
  expect(plain(await items.nth(0).textContent())).toContain('دار سكنية في اليرموك');
  expect(plain(await items.nth(0).textContent())).toContain('أقل من الحد الأعلى للميزانية بـ 10,000,000 د.ع');
  expect(plain(await items.nth(0).textContent())).toContain('المساحة 300 م² ضمن المطلوب حتى 300 م²');
  expect(plain(await items.nth(0).textContent())).toContain(`140,000,000 د.ع · 300 م² · رقم العقار ${code(near)}`);
  expect(plain(await items.nth(1).textContent())).toContain('دار سكنية في المنصور');
  await expect(dialog.getByRole('status')).toHaveText('في الرسالة: عقاران');
  await expect(dialog.getByRole('checkbox', { name: 'إضافة دار سكنية في اليرموك إلى الرسالة' })).toBeChecked();

  await dialog.getByRole('button', { name: 'إرسال عبر واتساب' }).click();
  await expect(dialog.getByRole('status')).toHaveText('فُتح واتساب برسالة فيها عقاران.');
  const message = [
    'مرحباً أبو علي،',
    'عقاران مطابقان لطلبك:',
    '',
    '1. دار سكنية في اليرموك — للبيع',
    'المساحة: 300 م²',
    'السعر المعلن: 140,000,000 د.ع',
    `رقم العقار: ${code(near)}`,
    '',
    '2. دار سكنية في المنصور — للبيع',
    'المساحة: 250 م²',
    'السعر المعلن: 120,000,000 د.ع',
    `رقم العقار: ${code(cheap)}`,
    '',
    'مكتب النور',
    'للاستفسار: 07700000000',
  ]
    .map((line) => (line === '' ? '' : `${RLM}${line}`))
    .join('\n');
  expect(await openedLinks(host)).toEqual([`https://wa.me/9647701234567?text=${encodeURIComponent(message)}`]);

  // Unticking clears the message; one property is sent alone.
  await dialog.getByRole('checkbox', { name: 'إضافة دار سكنية في اليرموك إلى الرسالة' }).uncheck();
  await expect(dialog.getByRole('status')).toHaveText('في الرسالة: عقار واحد');
  // When the system cannot open the link, the message is copied instead.
  await page.context().grantPermissions(['clipboard-read', 'clipboard-write']);
  await fetch(`${host.url}/test/link-opener`, { method: 'POST', body: JSON.stringify({ opens: false }) });
  await dialog.getByRole('button', { name: 'إرسال عبر واتساب' }).click();
  await expect(dialog.getByRole('status')).toHaveText('تعذر فتح واتساب. نُسخت الرسالة؛ الصقها في المحادثة مع الزبون.');
  const copied = await page.evaluate(() => navigator.clipboard.readText());
  expect(copied).toContain(`${RLM}1. دار سكنية في المنصور — للبيع`);
  expect(copied).not.toContain('سري للمكتب');
  expect(await openedLinks(host)).toHaveLength(1);
});

test('a rent request lists a property of another period as an alternative; a landline copies', async ({ page, host }) => {
  await office(host);
  await saveProperty(host, { propertyType: 'apartment', district: 'الكرادة', areaSqm: '120' }, { transactionType: 'rent', askingPrice: '3000000.000', rentPaymentPeriod: 'quarterly' });
  await saveClient(host, { name: 'مستأجر', phone: '021 555 667', type: 'rent', propertyType: 'apartment', period: 'monthly', max: '1000000.000' });
  await openClients(page, host);
  const row = page.locator('tbody tr', { hasText: 'مستأجر' });
  await row.getByRole('button', { name: 'بديل واحد بمدة تسديد مختلفة' }).click();
  const dialog = page.getByRole('dialog', { name: 'مطابقات طلب مستأجر' });
  const alternatives = dialog.getByRole('region', { name: 'بدائل بمدة تسديد مختلفة' });
  await expect(alternatives.getByText('المبلغ وفترة الدفع كما يطلبهما المالك؛ المعادل للمقارنة فقط.')).toBeVisible();
  await expect(dialog.getByRole('region', { name: 'العقارات المطابقة' })).toContainText('لا توجد عقارات ضمن هذه المجموعة حالياً.');
  const item = plain(await alternatives.locator('.match-item').textContent());
  expect(item).toContain('عند الحد الأعلى للميزانية');
  expect(item).toContain('التسديد كل 3 أشهر؛ طلب الزبون شهري، ويحتاج موافقته');
  expect(item).toContain('المعادل للمقارنة: 1,000,000 د.ع شهرياً');
  // Alternatives are not chosen at opening; ticking one makes the message.
  await expect(dialog.getByRole('status')).toHaveText('اختر عقاراً واحداً على الأقل للرسالة.');
  await alternatives.getByRole('checkbox').check();
  await expect(dialog.getByRole('status')).toHaveText('في الرسالة: عقار واحد · رقم الزبون ليس محمولاً عراقياً');
  await page.context().grantPermissions(['clipboard-read', 'clipboard-write']);
  await dialog.getByRole('button', { name: 'نسخ الرسالة' }).click();
  await expect(dialog.getByRole('status')).toHaveText('نُسخت الرسالة؛ الصقها في المحادثة مع الزبون.');
  const copied = await page.evaluate(() => navigator.clipboard.readText());
  expect(copied).toContain(`${RLM}الإيجار: 3,000,000 د.ع كل 3 أشهر`);
  expect(await openedLinks(host)).toEqual([]);
});

test('criteria and the budget preview are saved and read back; an end is undone', async ({ page, host }) => {
  await office(host);
  await saveClient(host, { name: 'زبون قديم', phone: '07705550000' });
  await openClients(page, host);
  await page.getByRole('button', { name: 'تسجيل طلب زبون' }).click();
  const form = page.getByRole('dialog', { name: 'تسجيل طلب زبون' });
  await form.getByLabel('اسم الزبون').fill('صاحب الشروط');
  // Closing with changes asks first.
  await form.getByRole('button', { name: 'تراجع' }).click();
  const unsaved = page.getByRole('dialog', { name: 'تغييرات غير محفوظة' });
  await expect(unsaved).toContainText('عند الإغلاق ستفقد المعلومات التي لم تحفظها بعد.');
  await unsaved.getByRole('button', { name: 'متابعة التعديل' }).click();
  await expect(form.getByLabel('اسم الزبون')).toHaveValue('صاحب الشروط');
  await form.getByLabel('رقم الهاتف').fill('07801112233');
  await form.getByLabel('الميزانية إلى (د.ع)').fill('1000000');
  await expect(form.getByText('تظهر الأسعار حتى 1,000,000 د.ع؛ المساحة غير مقيدة.')).toBeVisible();
  await form.getByLabel('هامش السعر (د.ع)').fill('50000');
  await form.getByLabel('أقصى مساحة (م²)').fill('200');
  await form.getByLabel('هامش المساحة (م²)').fill('50');
  await expect(form.getByText('تظهر الأسعار حتى 1,050,000 د.ع، والمساحات حتى 250 م².')).toBeVisible();
  await form.getByLabel('من الواجهة (م)').fill('10');
  await form.getByLabel('إلى الواجهة (م)').fill('20 م');
  await form.getByLabel('حالة البناء').selectOption('new');
  await form.getByRole('group', { name: 'الخدمات المطلوبة' }).getByLabel('ماء').check();
  await form.getByRole('group', { name: 'الخدمات المطلوبة' }).getByLabel('كهرباء').check();
  await form.getByText('المواصفات الإضافية والمرافق').click();
  await form.getByLabel('من غرف النوم').fill('4');
  await form.getByLabel('إلى غرف النوم').fill('3');
  await form.getByLabel('نوع الملكية').selectOption('direct');
  await form.getByRole('group', { name: 'المرافق المطلوبة' }).getByLabel('كراج').check();
  await form.getByRole('button', { name: 'حفظ الطلب' }).click();
  await expect(form.getByText('غرف النوم: الحد الأدنى لا يتجاوز الأعلى.')).toBeVisible();
  await form.getByLabel('إلى غرف النوم').fill('5');
  await form.getByRole('button', { name: 'حفظ الطلب' }).click();
  await expect(form).toBeHidden();
  await expect(page.getByText('تم حفظ طلب الزبون.')).toBeVisible();

  const stored = ((await host.call('clients_list')) as Array<{ name: string; criteria: Record<string, string> }>).find((c) => c.name === 'صاحب الشروط');
  expect(stored?.criteria).toEqual({
    amenities: 'garage',
    bedroomsMax: '5',
    bedroomsMin: '4',
    constructionCondition: 'new',
    frontageMMax: '20',
    frontageMMin: '10',
    ownershipType: 'direct',
    services: 'water,electricity',
  });
  const row = page.locator('tbody tr', { hasText: 'صاحب الشروط' });
  await row.getByRole('button', { name: 'تعديل طلب صاحب الشروط' }).click();
  const edit = page.getByRole('dialog', { name: 'تعديل طلب الزبون' });
  await expect(edit.getByLabel('إلى الواجهة (م)')).toHaveValue('20');
  await expect(edit.getByLabel('حالة البناء')).toHaveValue('new');
  await expect(edit.getByRole('group', { name: 'الخدمات المطلوبة' }).getByLabel('كهرباء')).toBeChecked();
  await expect(edit.getByLabel('من غرف النوم')).toBeVisible(); // the extra part opens when it holds a value
  await expect(edit.getByRole('group', { name: 'المرافق المطلوبة' }).getByLabel('كراج')).toBeChecked();
  await expect(edit.getByText('تظهر الأسعار حتى 1,050,000 د.ع، والمساحات حتى 250 م².')).toBeVisible();
  await edit.getByRole('button', { name: 'إغلاق النافذة' }).click();

  // Ending offers an undo that reopens the request.
  await row.getByRole('button', { name: 'إنهاء الطلب' }).click();
  await page.getByRole('dialog', { name: 'إنهاء طلب الزبون' }).getByRole('button', { name: 'إنهاء الطلب' }).click();
  await expect(row).toContainText('طلب منتهٍ');
  const strip = page.locator('.message-strip');
  await expect(strip).toContainText('تم إنهاء الطلب.');
  await strip.getByRole('button', { name: 'تراجع' }).click();
  await expect(row).toContainText('بانتظار عرض مناسب');
  await expect(strip).toContainText('أُعيد فتح الطلب.');
  const after = ((await host.call('clients_list')) as Array<{ name: string; active: boolean }>).find((c) => c.name === 'صاحب الشروط');
  expect(after?.active).toBe(true);
});

test('the matches dialog fits right to left at 1920x1080 and 860x420', async ({ page, host }) => {
  mkdirSync(SHOTS, { recursive: true });
  await office(host);
  for (let i = 0; i < 12; i += 1) {
    await saveProperty(host, { district: `حي رقم ${i + 1} قرب الشارع التجاري الطويل`, areaSqm: String(200 + i * 5) }, { askingPrice: `${100000000 + i * 1000000}.000` });
  }
  await saveClient(host, { name: 'زبون باسم طويل نسبياً للتجربة', max: '150000000.000', maxArea: '220', areaAllowance: '50.000', criteria: { district: 'حي' } });
  await openClients(page, host);
  for (const [width, height] of [[1920, 1080], [860, 420]] as const) {
    await page.setViewportSize({ width, height });
    await expect(page.locator('tbody tr').first().getByRole('button', { name: '12 عقاراً مطابقاً' })).toBeVisible();
    await page.screenshot({ path: path.join(SHOTS, `clients-with-matches-${width}x${height}.png`) });
    await page.locator('tbody tr').first().getByRole('button', { name: '12 عقاراً مطابقاً' }).click();
    const dialog = page.getByRole('dialog', { name: /^مطابقات طلب/ });
    await expect(dialog.locator('.match-item')).toHaveCount(10);
    await expect(dialog.getByRole('status')).not.toHaveText('');
    const report = await page.evaluate(() => {
      const wide: string[] = [];
      for (const element of document.querySelectorAll<HTMLElement>('dialog[open] *')) {
        const box = element.getBoundingClientRect();
        if (box.width === 0) continue;
        if (box.left < -1 || box.right > window.innerWidth + 1) wide.push(`${element.tagName}.${element.className}`);
        if (element.scrollWidth > element.clientWidth + 1 && getComputedStyle(element).overflowX === 'hidden') wide.push(`cut ${element.tagName}.${element.className}`);
      }
      return { dir: document.documentElement.dir, wide };
    });
    expect(report).toEqual({ dir: 'rtl', wide: [] });
    await page.screenshot({ path: path.join(SHOTS, `matches-${width}x${height}.png`) });
    await dialog.getByRole('button', { name: 'الصفحة التالية' }).click();
    await expect(dialog.locator('.match-item')).toHaveCount(2);
    await page.screenshot({ path: path.join(SHOTS, `matches-page2-${width}x${height}.png`) });
    await dialog.getByRole('button', { name: 'إغلاق النافذة' }).click();
  }
});

for (const size of LOOK_SIZES) {
  for (const theme of ['light', 'dark'] as const) {
    const tag = `${size.width}x${size.height}-${theme}`;
    test(`the matches dialog at ${size.width}x${size.height}, ${theme}: the page's own look, numbers on one line`, async ({ page, host }) => {
      await page.setViewportSize(size);
      await page.addInitScript((value) => localStorage.setItem('hesto-theme', value), theme);
      await openSeededOffice(page, host, async () => {
        await listed(host, 'اليرموك', { askingPrice: '140000000.000' });
        await listed(host, 'المنصور', { askingPrice: '120000000.000' });
        await listed(host, 'الكرادة', { transactionType: 'rent', askingPrice: '3000000.000', rentPaymentPeriod: 'quarterly' });
        await saveClient(host, { name: 'أبو علي', phone: '0770 123 4567', max: '150000000.000', maxArea: '300' });
        await saveClient(host, { name: 'مستأجر', phone: '07801112233', type: 'rent', period: 'monthly', max: '1000000.000' });
      });
      expect(await page.evaluate(() => document.documentElement.dataset.theme)).toBe(theme);
      await page.getByRole('navigation', { name: 'القائمة الرئيسية' }).getByRole('button', { name: 'طلبات الزبائن' }).click();
      await expect(page.getByRole('heading', { name: 'طلبات الزبائن والمطابقة' })).toBeVisible();

      // A sale request with two matches, and a rent request with an alternative of another period.
      const faults: string[] = [];
      for (const [client, view, items] of [
        ['أبو علي', 'matches-sale', 2],
        ['مستأجر', 'matches-rent', 1],
      ] as const) {
        await page.getByRole('button', { name: `المطابقات لطلب ${client}` }).click();
        const dialog = page.getByRole('dialog', { name: `مطابقات طلب ${client}` });
        await expect(dialog.locator('.match-item')).toHaveCount(items);
        await expect(dialog.locator('.match-reasons').first().getByRole('listitem').first()).toBeVisible();
        await expect(dialog.getByRole('status')).not.toHaveText('');
        await page.screenshot({ path: path.join(lookShots(), `${view}-${tag}.png`) });
        for (const fault of await lookFaults(page)) faults.push(`${view}: ${fault}`);
        await dialog.getByRole('button', { name: 'إغلاق النافذة' }).click();
        await expect(dialog).toBeHidden();
      }
      expect(faults).toEqual([]);
    });
  }
}
