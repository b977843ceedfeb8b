/**
 * The property editor inside the workspace, through the test host against the
 * real back end, at a roomy and the smallest window: while a property is
 * edited the window title and the top bar name the editor under its page, and
 * the sidebar entry of that page leads back to the directory, asking first
 * when something was changed; the editor's «تراجع» gives the focus back to
 * the card's «تعديل» it came from, in view.
 */
import type { Page } from '@playwright/test';
import { expect, test } from './fixtures';
import { hiddenFocus, WINDOW_SIZES } from './layout';
import { listed, openSeededOffice, sidebar } from './office';

test.describe.configure({ timeout: 180_000 });

const topBar = (page: Page) => page.getByRole('banner').locator('.topbar-title');
const card = (page: Page) => page.locator('.property-card', { hasText: 'اليرموك' });
const editorHeading = (page: Page) => page.getByRole('heading', { name: 'تعديل العقار' });

async function openEditor(page: Page): Promise<void> {
  await card(page).getByRole('button', { name: 'تعديل' }).click();
  await expect(editorHeading(page)).toBeVisible();
}

for (const size of WINDOW_SIZES) {
  const at = `${size.width}x${size.height}`;

  test(`the title and the top bar name the editor under its page at ${at}`, async ({ page, host }) => {
    await page.setViewportSize(size);
    await openSeededOffice(page, host, () => listed(host, 'اليرموك'));
    await expect(page).toHaveTitle('HESTO | دليل العقارات');
    await expect(topBar(page)).toHaveText('دليل العقارات');
    await openEditor(page);
    await expect(page).toHaveTitle('HESTO | تعديل العقار');
    await expect(topBar(page)).toHaveText('دليل العقارات / تعديل العقار');
    await expect(sidebar(page, 'دليل العقارات')).toHaveAttribute('aria-current', 'page');
    // Back on the directory, the page's own name again.
    await page.getByRole('button', { name: 'تراجع', exact: true }).click();
    await expect(card(page)).toBeVisible();
    await expect(page).toHaveTitle('HESTO | دليل العقارات');
    await expect(topBar(page)).toHaveText('دليل العقارات');
  });

  test(`the sidebar entry of the directory leaves the editor, asking first when something changed, at ${at}`, async ({ page, host }) => {
    await page.setViewportSize(size);
    await openSeededOffice(page, host, () => listed(host, 'اليرموك'));
    const directory = sidebar(page, 'دليل العقارات');

    // Nothing changed: straight back to the directory.
    await openEditor(page);
    await directory.click();
    await expect(editorHeading(page)).toBeHidden();
    await expect(card(page)).toBeVisible();
    await expect(topBar(page)).toHaveText('دليل العقارات');

    // A changed field: the leave question first; staying keeps the typing.
    await openEditor(page);
    const district = page.getByLabel('الحي / المنطقة');
    await district.fill('اليرموك الثانية');
    await directory.click();
    const question = page.getByRole('dialog', { name: 'تغييرات غير محفوظة' });
    await expect(question).toBeVisible();
    await expect(question).toContainText('عند المغادرة ستفقد التعديلات التي لم تحفظها بعد.');
    await question.getByRole('button', { name: 'متابعة التعديل' }).click();
    await expect(question).toHaveCount(0);
    await expect(editorHeading(page)).toBeVisible();
    await expect(district).toHaveValue('اليرموك الثانية');

    // Leaving without saving drops the change and leaves nothing unsaved.
    await directory.click();
    await question.getByRole('button', { name: 'مغادرة دون حفظ' }).click();
    await expect(editorHeading(page)).toBeHidden();
    await expect(card(page)).toBeVisible();
    await expect(page.locator('.property-card', { hasText: 'اليرموك الثانية' })).toHaveCount(0);
    await expect(page).toHaveTitle('HESTO | دليل العقارات');
    await sidebar(page, 'طلبات الزبائن').click();
    await expect(sidebar(page, 'طلبات الزبائن')).toHaveAttribute('aria-current', 'page');
    await expect(question).toHaveCount(0);
  });

  test(`the editor's «تراجع» gives the focus back to the card's «تعديل», in view, at ${at}`, async ({ page, host }) => {
    await page.setViewportSize(size);
    const districts = ['الأعظمية', 'الكرادة', 'المنصور', 'اليرموك', 'زيونة', 'الجادرية'];
    await openSeededOffice(page, host, async () => {
      for (const district of districts) await listed(host, district);
    });
    // The second card's «تعديل», reached by the keyboard.
    const second = page.locator('.property-card').nth(1);
    await expect(second).toBeVisible();
    const edit = second.getByRole('button', { name: 'تعديل', exact: true });
    const cancel = page.getByRole('button', { name: 'تراجع', exact: true });
    const question = page.getByRole('dialog', { name: 'تغييرات غير محفوظة' });

    for (const typed of [false, true]) {
      const how = typed ? 'after «مغادرة دون حفظ»' : 'with nothing typed';
      await edit.focus();
      await page.keyboard.press('Enter');
      await expect(editorHeading(page)).toBeVisible();
      if (typed) await page.getByLabel('الوصف الدقيق وأقرب نقطة دالة').fill('قرب الجسر');
      // The editor's own «تراجع», at the foot of its form.
      await cancel.focus();
      await page.keyboard.press('Enter');
      if (typed) {
        await question.getByRole('button', { name: 'مغادرة دون حفظ' }).focus();
        await page.keyboard.press('Enter');
      }
      await expect(editorHeading(page)).toBeHidden();
      await expect(edit, how).toBeFocused();
      expect(await hiddenFocus(page), how).toEqual([]);
      // Still there once late answers have redrawn the page, and the next Tab goes on from the card.
      await page.waitForTimeout(1000);
      await expect(edit, how).toBeFocused();
      await page.keyboard.press('Tab');
      await expect(second.getByRole('button', { name: 'أرشفة' }), how).toBeFocused();
      expect(await hiddenFocus(page), how).toEqual([]);
    }
  });
}
