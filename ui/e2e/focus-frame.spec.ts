/**
 * The window as a keyboard user and a small screen meet it, through the test
 * host against the real back end, at a usual and the smallest window size:
 * the frame (sidebar and top bar) never moves, not on any page, not after a
 * refused save that brings the first field in error into view; a control
 * that takes the focus shows its ring, clear of the save bar and of a
 * dialog's header; and the notification list closes when the focus leaves it.
 */
import type { Locator, Page } from '@playwright/test';
import { expect, type Host, test } from './fixtures';
import { frameFaults, hiddenFocus, WINDOW_SIZES } from './layout';
import { enterFinance, listed, openSeededOffice, publicPhoto, sidebar } from './office';

const SIDEBAR = ['دليل العقارات', 'إضافة عقار', 'طلبات الزبائن', 'السعي والمقبوضات', 'الأرشيف', 'الإعدادات'];

/** An office with a listed house that has a photo and most details filled in, so that its editor and preview are long. */
async function office(page: Page, host: Host, size: { width: number; height: number }): Promise<void> {
  await page.setViewportSize(size);
  await openSeededOffice(page, host, async () => {
    await listed(host, 'المنصور', {}, {
      specifications: {
        propertyType: 'house',
        district: 'المنصور',
        landmark: 'قرب ساحة الرواد',
        areaSqm: '250',
        frontageM: '10',
        depthM: '25',
        bedrooms: 4,
        bathrooms: 2,
        amenities: ['garage', 'roof'],
        services: ['water', 'electricity'],
      },
      media: [await publicPhoto(host, [200, 60, 40])], // a red that no focus ring shares
    });
  });
}

/** The save refused: the frame stayed put, and `field`, the first in error, has the focus in view. */
async function refusedInPlace(page: Page, field: Locator): Promise<void> {
  await expect(page.locator('.form-error-count')).toBeVisible();
  await expect(field).toBeFocused();
  await expect(field).toHaveAttribute('aria-invalid', 'true');
  expect(await frameFaults(page)).toEqual([]);
  expect(await hiddenFocus(page)).toEqual([]);
}

/**
 * Tabs from the focused control through the form down to `last`, opening a
 * closed fold on the way, and back up to where it began with Shift+Tab;
 * answers every way a focused control was hidden.
 */
async function tabThrough(page: Page, last: Locator): Promise<string[]> {
  const faults: string[] = [];
  const first = await page.evaluate(() => document.activeElement?.outerHTML ?? '');
  const note = async () => faults.push(...(await hiddenFocus(page)));
  await note();
  for (let step = 0; step < 150; step++) {
    await page.keyboard.press('Tab');
    await note();
    if (await last.evaluate((element) => element === document.activeElement)) break;
    if (await page.evaluate(() => document.activeElement?.matches('details:not([open]) > summary') ?? false)) {
      await page.keyboard.press('Enter');
      await note();
    }
    if (step === 149) throw new Error('the tab order never reached the last control');
  }
  for (let step = 0; step < 150; step++) {
    await page.keyboard.press('Shift+Tab');
    await note();
    if ((await page.evaluate(() => document.activeElement?.outerHTML ?? '')) === first) break;
    if (step === 149) throw new Error('the tab order never came back to the first control');
  }
  return faults;
}

/**
 * The sides of `target` along which its focus ring does not show in a
 * picture of the window: along the middle half of each side, the ring's
 * colour must be found within a few pixels of the edge.
 */
async function ringMissing(page: Page, target: Locator): Promise<string[]> {
  const box = (await target.boundingBox())!;
  const colour = await target.evaluate((element) => getComputedStyle(element).outlineColor);
  const margin = 6;
  const size = page.viewportSize()!;
  const clip = { x: Math.max(box.x - margin, 0), y: Math.max(box.y - margin, 0) } as { x: number; y: number; width: number; height: number };
  clip.width = Math.min(box.x + box.width + margin, size.width) - clip.x;
  clip.height = Math.min(box.y + box.height + margin, size.height) - clip.y;
  const shot = (await page.screenshot({ clip })).toString('base64');
  return page.evaluate(
    async ({ shot, colour, clip, box, margin }) => {
      const bytes = Uint8Array.from(atob(shot), (char) => char.charCodeAt(0));
      const picture = await createImageBitmap(new Blob([bytes], { type: 'image/png' }));
      const canvas = new OffscreenCanvas(picture.width, picture.height);
      const context = canvas.getContext('2d')!;
      context.drawImage(picture, 0, 0);
      const pixels = context.getImageData(0, 0, picture.width, picture.height).data;
      const [r, g, b] = colour.match(/\d+/g)!.map(Number) as [number, number, number];
      const ringAt = (x: number, y: number) => {
        const px = Math.round(x - clip.x);
        const py = Math.round(y - clip.y);
        if (px < 0 || py < 0 || px >= picture.width || py >= picture.height) return false;
        const at = (py * picture.width + px) * 4;
        return Math.abs(pixels[at]! - r) + Math.abs(pixels[at + 1]! - g) + Math.abs(pixels[at + 2]! - b) < 60;
      };
      const sides = {
        top: (t: number, d: number) => [box.x + box.width * t, box.y + d] as const,
        bottom: (t: number, d: number) => [box.x + box.width * t, box.y + box.height - d] as const,
        right: (t: number, d: number) => [box.x + box.width - d, box.y + box.height * t] as const,
        left: (t: number, d: number) => [box.x + d, box.y + box.height * t] as const,
      };
      const missing: string[] = [];
      for (const [side, point] of Object.entries(sides)) {
        let shown = 0;
        const samples = 20;
        for (let i = 0; i < samples; i++) {
          const t = 0.25 + (0.5 * i) / (samples - 1);
          // From `margin` pixels outside the edge to 4 pixels inside it.
          for (let d = -margin; d <= 4; d++) {
            if (ringAt(...point(t, d))) {
              shown += 1;
              break;
            }
          }
        }
        if (shown < samples * 0.9) missing.push(`${side} (${shown} of ${samples})`);
      }
      return missing;
    },
    { shot, colour, clip, box, margin },
  );
}

for (const size of WINDOW_SIZES) {
  const at = `${size.width}x${size.height}`;

  test(`the frame stays put on every page and after a refused save of a new property and of the editor at ${at}`, async ({ page, host }) => {
    await office(page, host, size);
    for (const label of SIDEBAR) {
      if (label === 'السعي والمقبوضات') await enterFinance(page);
      else await sidebar(page, label).click();
      await expect(sidebar(page, label)).toHaveAttribute('aria-current', 'page');
      await expect(page.locator('.workspace-main h1')).toBeVisible();
      expect(await frameFaults(page), label).toEqual([]);
    }

    // A new property saved with nothing filled in: the district is the first field in error.
    await sidebar(page, 'إضافة عقار').click();
    await expect(page.getByLabel('نوع العقار')).toBeFocused();
    await page.getByRole('button', { name: 'حفظ العقار' }).click();
    await refusedInPlace(page, page.getByLabel('الحي / المنطقة'));

    // The editor of the listed house, its area cleared and saved from the end of the form.
    await sidebar(page, 'دليل العقارات').click();
    await page.locator('.property-card', { hasText: 'المنصور' }).getByRole('button', { name: 'تعديل' }).click();
    const save = page.getByRole('button', { name: 'حفظ التعديلات' });
    await expect(save).toBeEnabled();
    const area = page.getByLabel(/^المساحة \(م²\)/);
    await area.fill('');
    await page.mouse.move(size.width / 2, size.height / 2);
    const main = page.locator('.workspace-main');
    await expect(async () => {
      await page.mouse.wheel(0, 800);
      expect(await main.evaluate((scroller) => scroller.scrollTop + scroller.clientHeight >= scroller.scrollHeight - 1)).toBe(true);
    }).toPass();
    expect(await area.evaluate((field) => field.getBoundingClientRect().bottom < (document.querySelector('.workspace-main')?.getBoundingClientRect().top ?? 0))).toBe(true);
    await save.click();
    await refusedInPlace(page, area);
  });

  test(`tabbing through the new-property form and the editor keeps every focused control and its ring in sight at ${at}`, async ({ page, host }) => {
    await office(page, host, size);
    await sidebar(page, 'إضافة عقار').click();
    await expect(page.getByLabel('نوع العقار')).toBeFocused();
    expect(await tabThrough(page, page.getByRole('button', { name: 'حفظ العقار' }))).toEqual([]);

    await sidebar(page, 'دليل العقارات').click();
    await page.locator('.property-card', { hasText: 'المنصور' }).getByRole('button', { name: 'تعديل' }).click();
    const save = page.getByRole('button', { name: 'حفظ التعديلات' });
    await expect(save).toBeEnabled();
    await page.getByLabel('نوع العقار').focus();
    expect(await tabThrough(page, save)).toEqual([]);
    expect(await frameFaults(page)).toEqual([]);
  });

  test(`the preview's photo shows its focus ring, also when reached from below at ${at}`, async ({ page, host }) => {
    await office(page, host, size);
    await page.locator('.property-card', { hasText: 'المنصور' }).getByRole('button', { name: 'معاينة' }).click();
    const preview = page.getByRole('dialog', { name: 'معاينة العقار' });
    const photoButton = preview.locator('.media-expand');
    await expect(photoButton).toHaveAccessibleName(/^صورة العقار/);
    await expect(photoButton.locator('img')).toHaveJSProperty('complete', true);
    for (let step = 0; step < 5 && !(await photoButton.evaluate((button) => button === document.activeElement)); step++) {
      await page.keyboard.press('Tab');
    }
    await expect(photoButton).toBeFocused();
    expect(await hiddenFocus(page)).toEqual([]);
    expect(await ringMissing(page, photoButton)).toEqual([]);

    // From the end of the dialog back up to the photo: it comes out from under the header.
    await preview.getByRole('button', { name: 'عرض مكبّر' }).focus();
    await preview.evaluate((dialog) => {
      dialog.scrollTop = dialog.scrollHeight;
    });
    await page.keyboard.press('Shift+Tab');
    await expect(photoButton).toBeFocused();
    expect(await hiddenFocus(page)).toEqual([]);
    expect(await ringMissing(page, photoButton)).toEqual([]);
    expect(await frameFaults(page)).toEqual([]);
  });
}

test('tabbing through the matches dialog keeps every focused control clear of its header and its sticky send bar at 860x420', async ({ page, host }) => {
  await page.setViewportSize({ width: 860, height: 420 });
  await openSeededOffice(page, host, async () => {
    for (let i = 1; i <= 8; i++) await listed(host, `حي رقم ${i}`);
    await host.call('client_save', {
      operationId: crypto.randomUUID(),
      client: { id: crypto.randomUUID(), name: 'أبو علي', phone: '07701234567', type: 'sale', propertyType: 'house', period: 'monthly', min: '0.000', max: '900000000.000', maxArea: '', criteria: {}, active: true },
    });
  });
  await sidebar(page, 'طلبات الزبائن').click();
  await page.getByRole('button', { name: 'المطابقات لطلب أبو علي' }).click();
  const dialog = page.getByRole('dialog', { name: 'مطابقات طلب أبو علي' });
  await expect(dialog.locator('.match-item').first()).toBeVisible();
  await dialog.getByRole('button', { name: 'إغلاق النافذة' }).focus();
  const last = dialog.locator('button:enabled, input:enabled, textarea, a[href]').last();
  expect(await tabThrough(page, last)).toEqual([]);
  expect(await frameFaults(page)).toEqual([]);
});

test('the notification list closes when Tab leaves it; Escape then leaves the focus where it went', async ({ page, host }) => {
  // Three properties and no backup saved by hand: the backup reminder, with its button, is in the list.
  await openSeededOffice(page, host, async () => {
    for (const district of ['المنصور', 'زيونة', 'الكرادة']) await listed(host, district);
  });
  const bell = page.locator('.bell');
  await expect(bell).toHaveAccessibleName(/^الإشعارات، /);
  await bell.click();
  const list = page.getByRole('region', { name: 'الإشعارات' });
  const backup = list.getByRole('button', { name: 'حفظ نسخة احتياطية الآن' });
  await expect(backup).toBeVisible();

  await page.keyboard.press('Tab');
  await expect(backup).toBeFocused();
  await expect(list).toBeVisible();
  await page.keyboard.press('Tab');
  const themeSwitch = page.locator('.theme-switch');
  await expect(themeSwitch).toBeFocused();
  await expect(list).toBeHidden();
  await expect(bell).toHaveAttribute('aria-expanded', 'false');
  await page.keyboard.press('Escape');
  await expect(themeSwitch).toBeFocused();

  // Back the other way: Shift+Tab from the bell out of the centre.
  await bell.click();
  await expect(list).toBeVisible();
  await bell.focus();
  await page.keyboard.press('Shift+Tab');
  await expect(list).toBeHidden();
  await expect(bell).not.toBeFocused();
});
