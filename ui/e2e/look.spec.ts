import type { Page } from '@playwright/test';
import { CODE, expect, prepareOffice, signIn, test } from './fixtures';
import { LOOK_SIZES } from './layout';


/** The Cairo font draws the text, and nothing sticks out of the window or its card. */
async function checkLook(page: Page, name: string, size: { width: number; height: number }) {
  await page.evaluate(() => document.fonts.ready);
  const look = await page.evaluate(() => {
    const root = document.documentElement;
    const card = document.querySelector('.card');
    const box = card?.getBoundingClientRect();
    const scroller = card?.parentElement;
    return {
      cairo: document.fonts.check('16px "Cairo Variable"', 'رمز المكتب'),
      family: getComputedStyle(document.body).fontFamily,
      direction: getComputedStyle(document.body).direction,
      pageOverflowX: root.scrollWidth > root.clientWidth,
      cardInsideX: box ? box.left >= 0 && box.right <= root.clientWidth : true,
      cardReachable: scroller ? scroller.scrollHeight <= scroller.clientHeight + 1 || getComputedStyle(scroller).overflowY === 'auto' : true,
    };
  });
  expect(look.cairo).toBe(true);
  expect(look.family).toContain('Cairo Variable');
  expect(look.direction).toBe('rtl');
  expect(look.pageOverflowX).toBe(false);
  expect(look.cardInsideX).toBe(true);
  expect(look.cardReachable).toBe(true);
  await page.screenshot({ path: test.info().outputPath(`${name}-${size.width}x${size.height}.png`) });
}

for (const size of LOOK_SIZES) {
  test(`welcome, login and locked screens at ${size.width}x${size.height}`, async ({ page, host }) => {
    await page.setViewportSize(size);
    await page.goto('/');
    await expect(page.getByRole('heading', { name: 'رمز المكتب' })).toBeVisible();
    await checkLook(page, 'welcome', size);

    await prepareOffice(host);
    await page.reload();
    await expect(page.getByRole('heading', { name: 'أهلاً بعودتك إلى مكتبك' })).toBeVisible();
    await checkLook(page, 'login', size);

    await page.clock.install();
    await page.reload();
    await signIn(page, CODE);
    await expect(page.getByRole('button', { name: 'قفل البرنامج' })).toBeVisible();
    await host.call('autolock_set', { minutes: 5 });
    await page.evaluate(() => window.dispatchEvent(new CustomEvent('hesto:autolock-changed', { detail: 5 })));
    await page.clock.fastForward('05:01');
    await expect(page.getByText('أُقفل البرنامج تلقائياً بعد 5 دقائق دون استخدام.')).toBeVisible();
    await checkLook(page, 'locked', size);
  });
}
