import type { Page } from '@playwright/test';
import { expect, prepareOffice, signIn, test, type Host } from './fixtures';
import { requireOperations } from './operations';

const PAGES = ['دليل العقارات', 'إضافة عقار', 'طلبات الزبائن', 'السعي والمقبوضات', 'الأرشيف', 'الإعدادات'];

async function openWorkspace(page: Page, host: Host): Promise<void> {
  await prepareOffice(host);
  await page.goto('/');
  await signIn(page);
  await expect(page.getByRole('button', { name: 'قفل البرنامج' })).toBeVisible();
}

const nav = (page: Page) => page.getByRole('navigation', { name: 'القائمة الرئيسية' });
const entry = (page: Page, label: string) => nav(page).getByRole('button', { name: label });

test('the sidebar lists the pages in order; each move marks the page, names the window and the top bar', async ({ page, host }) => {
  await requireOperations(host, ['office_get', 'properties_list']);
  await openWorkspace(page, host);
  const labels = await nav(page).getByRole('button').evaluateAll((buttons) => buttons.map((b) => b.getAttribute('title')));
  expect(labels).toEqual(PAGES);
  await expect(entry(page, 'دليل العقارات')).toHaveAccessibleName('دليل العقارات المعروض: 0');
  await expect(page.getByText('مكتبك العقاري')).toBeVisible();
  await expect(page.getByText(`HESTO / ${host.version}`)).toBeVisible();

  for (const label of ['الأرشيف', 'طلبات الزبائن', 'الإعدادات', 'دليل العقارات']) {
    await entry(page, label).click();
    await expect(entry(page, label)).toHaveAttribute('aria-current', 'page');
    await expect(page).toHaveTitle(`HESTO | ${label}`);
    await expect(page.locator('.topbar-title')).toHaveText(label);
    await expect(nav(page).locator('[aria-current="page"]')).toHaveCount(1);
  }

  // Leaving the settings page revoked the office grant.
  expect(await host.call('access_status', { scope: 'office' })).toEqual({ granted: false });
});

test('unsaved changes ask before a move and before the back button; staying keeps what was typed', async ({ page, host }) => {
  await requireOperations(host, ['office_get', 'properties_list']);
  await openWorkspace(page, host);
  await entry(page, 'الأرشيف').click();
  await entry(page, 'الإعدادات').click();
  const field = page.getByLabel('الرمز الجديد', { exact: true });
  await field.fill('مسودة');

  await entry(page, 'دليل العقارات').click();
  const question = page.getByRole('dialog', { name: 'تغييرات غير محفوظة' });
  await expect(question).toContainText('عند المغادرة ستفقد التعديلات التي لم تحفظها بعد.');
  await expect(question.getByRole('button', { name: 'متابعة التعديل' })).toBeFocused();
  await question.getByRole('button', { name: 'متابعة التعديل' }).click();
  await expect(question).toBeHidden();
  await expect(entry(page, 'الإعدادات')).toHaveAttribute('aria-current', 'page');
  await expect(field).toHaveValue('مسودة');

  // The browser's back asks the same question; leaving goes to the previous page.
  await page.goBack();
  await expect(question).toBeVisible();
  await question.getByRole('button', { name: 'مغادرة دون حفظ' }).click();
  await expect(entry(page, 'الأرشيف')).toHaveAttribute('aria-current', 'page');
  await page.goBack();
  await expect(entry(page, 'دليل العقارات')).toHaveAttribute('aria-current', 'page');
});

test('the back button with a dialog open closes only the dialog', async ({ page, host }) => {
  await requireOperations(host, ['office_get', 'properties_list']);
  await openWorkspace(page, host);
  await entry(page, 'الإعدادات').click();
  await page.getByRole('button', { name: 'عرض القواعد والإرشادات' }).click();
  const dialog = page.getByRole('dialog', { name: 'القواعد والإرشادات' });
  await expect(dialog).toBeVisible();
  await page.goBack();
  await expect(dialog).toBeHidden();
  await expect(entry(page, 'الإعدادات')).toHaveAttribute('aria-current', 'page');
});

test('the bell of an office without notices has no badge and explains what shows there', async ({ page, host }) => {
  await requireOperations(host, ['office_get', 'properties_list']);
  await openWorkspace(page, host);
  const bell = page.getByRole('button', { name: 'الإشعارات', exact: true });
  await expect(bell).toBeVisible();
  await expect(page.locator('.bell-badge')).toHaveCount(0);
  await bell.click();
  const list = page.getByRole('region', { name: 'الإشعارات' });
  await expect(list.locator('.notice-empty')).toHaveText('لا إشعارات. تظهر هنا تذكيرات طلبات الزبائن ورسائل HESTO والإصدارات الجديدة.');
  await page.keyboard.press('Escape');
  await expect(list).toBeHidden();
  await expect(bell).toBeFocused();
});

test('the theme switch in the top bar changes and keeps the theme', async ({ page, host }) => {
  await requireOperations(host, ['office_get', 'properties_list']);
  await openWorkspace(page, host);
  const theme = await page.evaluate(() => document.documentElement.dataset.theme);
  const other = theme === 'dark' ? 'light' : 'dark';
  await page.getByRole('button', { name: theme === 'dark' ? 'تفعيل الوضع الفاتح' : 'تفعيل الوضع الداكن' }).click();
  await expect(page.locator('html')).toHaveAttribute('data-theme', other);
  expect(await page.evaluate(() => localStorage.getItem('hesto-theme'))).toBe(other);
});
