/**
 * The property form and preview through the test host against the real back
 * end, at the smallest and a usual window size, light and dark: the form's
 * save bar sits on the window's bottom edge whether the form is scrolled
 * halfway or to its end, the form's controls are finished, and the preview,
 * with a photo and its save link, looks finished and keeps the asking price
 * on one line with its currency on a line of its own under it.
 */
import path from 'node:path';
import type { Locator } from '@playwright/test';
import { expect, type Host, test } from './fixtures';
import { LOOK_SIZES, lookFaults, lookShots } from './layout';
import { openSeededOffice, publicPhoto } from './office';

const OUT = lookShots();

async function listed(host: Host): Promise<void> {
  const input = {
    specifications: { propertyType: 'house', district: 'المنصور', landmark: 'قرب ساحة الرواد', areaSqm: '250', amenities: [], services: [] },
    offer: { transactionType: 'sale', askingPrice: '1250000000.000', rentPaymentPeriod: null },
    ownerName: 'مالك العقار',
    ownerPhone: '0770 123 4567',
    media: [await publicPhoto(host)],
  };
  await host.call('property_save', { id: null, input, operationId: crypto.randomUUID() });
}

/** How far the save bar's bottom edge sits above the bottom of the area that scrolls the form. */
async function gapUnderBar(footer: Locator, where: 'middle' | 'end'): Promise<number> {
  return footer.evaluate((bar, at) => {
    let scroller = bar.parentElement;
    while (scroller && !/(auto|scroll)/.test(getComputedStyle(scroller).overflowY)) scroller = scroller.parentElement;
    if (!scroller) throw new Error('the form does not scroll');
    const room = scroller.scrollHeight - scroller.clientHeight;
    if (room < 100) throw new Error(`the form is too short to scroll (${room}px)`);
    scroller.scrollTop = at === 'middle' ? room / 2 : room;
    const box = scroller.getBoundingClientRect();
    return box.top + scroller.clientTop + scroller.clientHeight - bar.getBoundingClientRect().bottom;
  }, where);
}

for (const size of LOOK_SIZES) {
  for (const theme of ['light', 'dark'] as const) {
    const tag = `${size.width}x${size.height}-${theme}`;
    test(`the property form's save bar on the bottom edge and the preview's price over its unit at ${size.width}x${size.height}, ${theme}`, async ({ page, host }) => {
      test.setTimeout(90_000);
      await page.setViewportSize(size);
      await page.addInitScript((value) => localStorage.setItem('hesto-theme', value), theme);
      await openSeededOffice(page, host, () => listed(host));

      const card = page.locator('.property-card', { hasText: 'المنصور' });
      await card.getByRole('button', { name: 'تعديل' }).click();
      await expect(page.getByRole('heading', { name: 'تعديل العقار' })).toBeVisible();
      const footer = page.locator('.form-footer');
      await expect(footer.getByRole('button', { name: 'حفظ التعديلات' })).toBeEnabled();
      for (const where of ['middle', 'end'] as const) {
        const gap = await gapUnderBar(footer, where);
        await page.screenshot({ path: path.join(OUT, `property-form-${where}-${tag}.png`) });
        expect(Math.abs(gap), `the save bar's gap at the ${where}`).toBeLessThanOrEqual(1);
      }
      expect(await lookFaults(page)).toEqual([]);
      await footer.getByRole('button', { name: 'تراجع' }).click();

      await card.getByRole('button', { name: 'معاينة' }).click();
      const preview = page.getByRole('dialog', { name: 'معاينة العقار' });
      const price = preview.locator('.public-price');
      await expect(price).toContainText('1,250,000,000');
      await expect(preview.getByRole('link', { name: 'حفظ' })).toBeVisible();
      await expect(preview.getByRole('img', { name: /^صورة العقار/ })).toBeVisible();
      await page.screenshot({ path: path.join(OUT, `property-preview-${tag}.png`) });
      // The price on one line, and its unit on a line of its own under it.
      const lines = await price.evaluate((element) => {
        const lineOf = (node: Node) => {
          const range = document.createRange();
          range.selectNodeContents(node);
          const rects = Array.from(range.getClientRects()).filter((rect) => rect.width > 0.5 && rect.height > 0.5);
          return { top: Math.min(...rects.map((rect) => rect.top)), bottom: Math.max(...rects.map((rect) => rect.bottom)), lines: new Set(rects.map((rect) => Math.round(rect.top))).size, text: node.textContent };
        };
        return [...element.children].map(lineOf);
      });
      expect(lines.map((line) => line.text)).toEqual(['1,250,000,000', 'د.ع']);
      const [amount, unit] = lines as [(typeof lines)[0], (typeof lines)[0]];
      expect.soft(amount.lines, 'the price on one line').toBe(1);
      expect.soft((unit.top + unit.bottom) / 2, 'the unit under the price').toBeGreaterThan(amount.bottom);
      expect(await lookFaults(page)).toEqual([]);
    });
  }
}
