/**
 * One short message at a time at the bottom of the workspace, through the test
 * host against the real back end, at a roomy and the smallest window and in
 * the dark theme: a closed deal's message with its action, followed within
 * its time by an archived property's message with its undo, leaves one bar
 * whose controls lie uncovered, reached by Tab, and whose undo works.
 */
import type { Page } from '@playwright/test';
import { expect, test } from './fixtures';
import { WINDOW_SIZES } from './layout';
import { listed, openSeededOffice } from './office';

test.describe.configure({ timeout: 180_000 });

const BARS = '.message-strip';

/**
 * Every bar drawn at the bottom, with its text and, for each of its buttons,
 * whether the point at the button's middle belongs to that button (no other
 * box lies over it).
 */
function barsShown(page: Page): Promise<Array<{ text: string; buttons: Array<{ name: string; onTop: boolean }> }>> {
  return page.evaluate((selector) => {
    const shown = (element: Element) => element.getClientRects().length > 0 && getComputedStyle(element).visibility !== 'hidden';
    return [...document.querySelectorAll(selector)].filter(shown).map((bar) => ({
      text: (bar.textContent ?? '').replace(/\s+/g, ' ').trim(),
      buttons: [...bar.querySelectorAll('button')].map((button) => {
        const box = button.getBoundingClientRect();
        const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
        return { name: button.getAttribute('aria-label') ?? (button.textContent ?? '').trim(), onTop: hit !== null && button.contains(hit) };
      }),
    }));
  }, BARS);
}

const CASES = [
  ...WINDOW_SIZES.map((size) => ({ size, theme: 'light' as const })),
  { size: WINDOW_SIZES[0], theme: 'dark' as const },
];

for (const { size, theme } of CASES) {
  const at = `${size.width}x${size.height} (${theme})`;

  test(`an archived property's message replaces a closed deal's: one bar, its controls uncovered, at ${at}`, async ({ page, host }) => {
    await page.setViewportSize(size);
    await page.addInitScript((value) => localStorage.setItem('hesto-theme', value), theme);
    await openSeededOffice(page, host, async () => {
      await listed(host, 'المنصور');
      await listed(host, 'الكرادة');
      await listed(host, 'اليرموك');
    });
    const card = (district: string) => page.locator('.property-card', { hasText: district });

    // A deal closed on one property: its message offers to set the commission.
    await card('المنصور').getByRole('button', { name: 'إغلاق صفقة' }).click();
    const dialog = page.getByRole('dialog', { name: /^إغلاق صفقة · / });
    await dialog.getByLabel('اسم المشتري').fill('علي حسن');
    await dialog.getByLabel('رقم الهاتف').fill('07712345678');
    await dialog.getByLabel(/سعر البيع النهائي/).fill('150000000');
    await dialog.getByRole('button', { name: 'مراجعة وتثبيت الصفقة' }).click();
    await page.getByRole('dialog', { name: 'تأكيد إغلاق الصفقة' }).getByRole('button', { name: 'تأكيد الصفقة' }).click();
    await expect(card('المنصور')).toHaveCount(0);
    const adjust = page.getByRole('button', { name: 'ضبط السعي الآن' });
    await expect(adjust).toBeVisible();

    // Another property archived within that message's time.
    await card('الكرادة').getByRole('button', { name: 'أرشفة' }).click();
    const archive = page.getByRole('dialog', { name: 'أرشفة العقار' });
    await archive.getByLabel('سبب الأرشفة').fill('تراجع المالك');
    await archive.getByRole('button', { name: 'تأكيد الأرشفة' }).click();
    await expect(archive).toHaveCount(0);
    await expect(card('الكرادة')).toHaveCount(0);
    await expect(page.getByText('تمت أرشفة العقار، ويمكن استرجاعه لاحقاً.')).toBeVisible();

    // One bar: the newer message, with every control of it uncovered.
    const bars = await barsShown(page);
    expect(bars.flatMap((bar) => bar.buttons).filter((button) => !button.onTop)).toEqual([]);
    expect(bars.map((bar) => bar.text)).toEqual([expect.stringContaining('تمت أرشفة العقار، ويمكن استرجاعه لاحقاً.')]);
    expect(bars[0]!.buttons.map((button) => button.name)).toContain('تراجع');
    await expect(adjust).toHaveCount(0);

    // Tab from the page's last control reaches the bar's undo, which the keyboard presses.
    await card('اليرموك').getByRole('button', { name: 'أرشفة' }).focus();
    await page.keyboard.press('Tab');
    const undo = page.locator(BARS).getByRole('button', { name: 'تراجع' });
    await expect(undo).toBeFocused();
    expect((await barsShown(page)).flatMap((bar) => bar.buttons).filter((button) => !button.onTop)).toEqual([]);
    await page.keyboard.press('Enter');
    await expect(page.getByText('أُعيد العقار للمعروض.')).toBeVisible();
    await expect(card('الكرادة')).toBeVisible();
    expect((await barsShown(page)).map((bar) => bar.text)).toEqual([expect.stringContaining('أُعيد العقار للمعروض.')]);
  });
}
