/**
 * The focus rules, through the test host against the real back end, at a
 * roomy and at the smallest window: a modal dialog keeps Tab and Shift+Tab
 * among its own controls and nothing behind it moves; a press does not
 * scroll; saves and list changes keep the page area where it was; the
 * message strip never covers the focus; a notice's pop-up that waits for the
 * focus to move on is not lost; cancelling a form returns to its opener.
 */
import type { Locator, Page } from '@playwright/test';
import { expect, passRules, signIn, test } from './fixtures';
import { WINDOW_SIZES } from './layout';
import { clientRequest, closedSale, commissionSet, enterFinance, listed, openSeededOffice, publicPhoto, sidebar } from './office';
import { passCodeStep } from './forms';

test.describe.configure({ timeout: 240_000 });

const main = (page: Page) => page.locator('.workspace-main');

/**
 * The scroll positions of every box that scrolls outside the open dialogs,
 * each named by its tag and class (and its rank among boxes of that name):
 * not by its place among all elements, which a notice's pop-up coming or
 * going before it in the document would shift.
 */
function behind(page: Page): Promise<Record<string, number>> {
  return page.evaluate(() => {
    const found: Record<string, number> = {};
    const ranks = new Map<string, number>();
    for (const element of [document.documentElement, ...document.querySelectorAll('body *')]) {
      if (element.closest('dialog[open]')) continue;
      const name = `${element.tagName.toLowerCase()}.${element.className}`;
      const rank = ranks.get(name) ?? 0;
      ranks.set(name, rank + 1);
      if (element.scrollTop !== 0 || element.scrollLeft !== 0) found[`${name} ${rank}`] = element.scrollTop * 10_000 + element.scrollLeft;
    }
    return found;
  });
}

/**
 * Presses Tab, then Shift+Tab, `count` times each in the topmost dialog;
 * answers every place the focus went that is not a control of that dialog.
 */
async function tabRound(page: Page, count: number): Promise<string[]> {
  const strays: string[] = [];
  for (const key of ['Tab', 'Shift+Tab']) {
    for (let step = 0; step < count; step++) {
      await page.keyboard.press(key);
      const where = await page.evaluate(() => {
        const dialogs = [...document.querySelectorAll('dialog[open]')];
        const top = dialogs[dialogs.length - 1]!;
        const focused = document.activeElement;
        if (!focused || focused === document.body) return 'the body';
        if (focused === top) return 'the dialog box';
        if (!top.contains(focused)) return `${focused.tagName.toLowerCase()} outside the dialog`;
        return null;
      });
      if (where) strays.push(`${key} ${step + 1}: ${where}`);
    }
  }
  return strays;
}

/** How many controls of the topmost dialog Tab stops at, and two more. */
function roundLength(page: Page): Promise<number> {
  return page.evaluate(() => {
    const dialogs = [...document.querySelectorAll('dialog[open]')];
    const top = dialogs[dialogs.length - 1]!;
    const stops = [...top.querySelectorAll<HTMLElement>('a[href], button, input, select, textarea, summary, [tabindex]')].filter(
      (element) => element.tabIndex >= 0 && !(element as HTMLButtonElement).disabled && element.getClientRects().length > 0,
    );
    return stops.length + 2;
  });
}

/** Records every scroll position of the page's area from now on, in `window.hestoScrolls`. */
async function recordScrolls(page: Page): Promise<void> {
  await main(page).evaluate((area) => {
    const seen: number[] = [area.scrollTop];
    (window as unknown as { hestoScrolls: number[] }).hestoScrolls = seen;
    area.addEventListener('scroll', () => seen.push(area.scrollTop));
    // A position the engine clamps to without a scroll event (the content shrinking) is caught on each frame.
    const frame = () => {
      if (seen[seen.length - 1] !== area.scrollTop) seen.push(area.scrollTop);
      requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
    // And after each change of the page, before the engine paints: a place lost and put back within one frame is lost all the same.
    new MutationObserver(() => {
      if (seen[seen.length - 1] !== area.scrollTop) seen.push(area.scrollTop);
    }).observe(document.body, { childList: true, subtree: true });
  });
}
const scrolls = (page: Page) => page.evaluate(() => (window as unknown as { hestoScrolls: number[] }).hestoScrolls);

/** Brings `target` to the middle of the page's area, as the user's wheel would. */
async function scrolledTo(page: Page, target: Locator): Promise<void> {
  await target.evaluate((element) => {
    const area = element.closest('.workspace-main')!;
    area.scrollTop += element.getBoundingClientRect().top - area.getBoundingClientRect().top - area.clientHeight / 2;
  });
  expect(await main(page).evaluate((area) => area.scrollTop)).toBeGreaterThan(0);
}

for (const size of WINDOW_SIZES) {
  const at = `${size.width}x${size.height}`;

  test(`Tab and Shift+Tab go round the preview, the deal, the payments and the settings' code dialog without leaving it at ${at}`, async ({ page, host }) => {
    await page.setViewportSize(size);
    await openSeededOffice(page, host, async () => {
      await listed(host, 'المنصور', {}, { media: [await publicPhoto(host)] });
      for (let i = 0; i < 5; i++) await listed(host, `حي ${i + 1}`);
      await commissionSet(host, await closedSale(host, 'زيونة', 'علي حسن'), '1000');
    });
    const card = page.locator('.property-card', { hasText: 'المنصور' });
    const dialogs: Array<[string, () => Promise<void>]> = [
      ['the preview', () => card.getByRole('button', { name: 'معاينة' }).click()],
      ['the deal dialog', () => card.getByRole('button', { name: 'إغلاق صفقة' }).click()],
    ];
    for (const [name, open] of dialogs) {
      await open();
      await expect(page.locator('dialog[open]')).toBeVisible();
      await page.waitForTimeout(300);
      const kept = await behind(page);
      expect(await tabRound(page, await roundLength(page)), name).toEqual([]);
      expect(await behind(page), name).toEqual(kept);
      await page.keyboard.press('Escape');
      const discard = page.getByRole('button', { name: 'إغلاق دون حفظ' });
      if (await discard.isVisible()) await discard.click();
      await expect(page.locator('dialog[open]')).toHaveCount(0);
    }

    await enterFinance(page);
    await page.locator('.finance-table tbody tr', { hasText: 'علي حسن' }).getByRole('button', { name: 'الدفعات' }).click();
    await expect(page.getByRole('dialog', { name: 'دفعات سعي المكتب' })).toBeVisible();
    expect(await tabRound(page, await roundLength(page)), 'the payments').toEqual([]);
    await page.keyboard.press('Escape');
    await expect(page.locator('dialog[open]')).toHaveCount(0);

    // The panel's own button: the backup notice's pop-up, due since the dialog closed, carries one of the same name.
    await sidebar(page, 'الإعدادات').click();
    await main(page).getByRole('button', { name: 'حفظ نسخة احتياطية الآن' }).click();
    await expect(page.getByRole('dialog', { name: 'حفظ نسخة احتياطية' })).toBeVisible();
    expect(await tabRound(page, await roundLength(page)), "the settings' code dialog").toEqual([]);
  });

  test(`a press on the text of a card does not scroll the page area at ${at}`, async ({ page, host }) => {
    await page.setViewportSize(size);
    await openSeededOffice(page, host, async () => {
      for (let i = 0; i < 8; i++) await listed(host, `حي ${i + 1}`, {}, { specifications: { propertyType: 'house', district: `حي ${i + 1}`, landmark: 'قرب ساحة الرواد والجسر', areaSqm: '200', amenities: [], services: [] } });
    });
    const card = page.locator('.property-card').nth(3);
    // The card's top a little above the area's top: its text still shows below.
    await card.evaluate((element) => {
      const area = element.closest('.workspace-main')!;
      area.scrollTop += element.getBoundingClientRect().top - area.getBoundingClientRect().top + 40;
    });
    await recordScrolls(page);
    await card.locator('.property-title').click();
    await page.waitForTimeout(500);
    const seen = await scrolls(page);
    expect(new Set(seen).size, `the area moved: ${seen.join(' → ')}`).toBe(1);
  });

  test(`every finance save keeps the page area where it was at ${at}`, async ({ page, host }) => {
    await page.setViewportSize(size);
    await openSeededOffice(page, host, async () => {
      for (let i = 0; i < 6; i++) {
        const dealId = await closedSale(host, `حي ${i + 1}`, `مشتري ${i + 1}`);
        await commissionSet(host, dealId, '1000');
        await host.call('receipt_create', { id: dealId, amount: '500', operationId: crypto.randomUUID() });
      }
    });
    await enterFinance(page);
    const row = page.locator('.finance-table tbody tr', { hasText: 'مشتري 1' }).first();
    await expect(row).toBeVisible();
    const saves: Array<[string, () => Promise<void>]> = [
      ['a payment', async () => {
        await row.getByRole('button', { name: 'الدفعات' }).click();
        const dialog = page.getByRole('dialog', { name: 'دفعات سعي المكتب' });
        await dialog.getByLabel(/مبلغ الدفعة/).fill('100');
        await dialog.getByRole('button', { name: 'تسجيل الدفعة' }).click();
      }],
      ['a commission', async () => {
        await row.getByRole('button', { name: 'تعديل السعي' }).click();
        const dialog = await passCodeStep(page, page.getByRole('dialog', { name: 'ضبط سعي المكتب' }));
        await dialog.getByLabel(/مبلغ السعي/).fill('1200');
        await dialog.getByLabel('سبب الحفظ أو التعديل').fill('اتفاق جديد');
        await dialog.getByRole('button', { name: 'حفظ السعي' }).click();
      }],
      ['a correction', async () => {
        await row.getByRole('button', { name: 'الدفعات' }).click();
        await page.getByRole('dialog', { name: 'دفعات سعي المكتب' }).getByRole('button', { name: 'تصحيح الدفعة' }).first().click();
        const dialog = await passCodeStep(page, page.getByRole('dialog', { name: 'تصحيح دفعة مسجلة' }));
        await dialog.getByLabel(/المبلغ الصحيح للدفعة/).fill('1500');
        await dialog.getByLabel('سبب تصحيح الدفعة').fill('المبلغ المستلم فعلاً');
        await dialog.getByLabel('راجعت المبلغ الفعلي وأؤكد تصحيح خطأ التسجيل').check();
        await dialog.getByRole('button', { name: 'حفظ تصحيح الدفعة' }).click();
      }],
      ['a refund', async () => {
        await row.getByRole('button', { name: 'تسجيل إرجاع مبلغ' }).click();
        const dialog = await passCodeStep(page, page.getByRole('dialog', { name: 'تسجيل إرجاع مبلغ فعلي' }));
        await dialog.getByRole('button', { name: 'إرجاع كامل المبلغ الواجب' }).click();
        await dialog.getByLabel('سبب وتفاصيل الإرجاع').fill('سُلّم الفرق نقداً');
        await dialog.getByRole('button', { name: 'تأكيد تسجيل الإرجاع الفعلي' }).click();
      }],
      ['a return', async () => {
        await row.getByRole('button', { name: 'إعادة للمعروض' }).click();
        const dialog = await passCodeStep(page, page.getByRole('dialog', { name: 'إعادة العقار للمعروض' }));
        await dialog.getByLabel('نوع الإعادة').selectOption('available');
        await dialog.getByLabel('سبب الإعادة').fill('أخلى المشتري');
        await dialog.getByLabel(/راجعت المقبوض والمتبقي، والمالك والسعر المعلن/).check();
        await dialog.getByRole('button', { name: 'تأكيد الإعادة' }).click();
      }],
    ];
    for (const [name, save] of saves) {
      await scrolledTo(page, row);
      await recordScrolls(page);
      await save();
      await expect(page.getByRole('dialog', { name: /^(دفعات|ضبط|تصحيح|تسجيل|إعادة)/ })).toHaveCount(0);
      // The reopen offer after a return goes with Escape.
      if (name === 'a return') {
        await page.waitForTimeout(500);
        if ((await page.locator('dialog[open]').count()) > 0) await page.keyboard.press('Escape');
      }
      await expect(row.getByRole('button').first()).toBeVisible();
      await expect(page.locator('.workspace-main :focus')).toHaveCount(1);
      await page.waitForTimeout(800);
      const seen = await scrolls(page);
      expect(Math.min(...seen), `${name}: ${seen.join(' → ')}`).toBeGreaterThan(0);
    }
  });

  test(`archiving from a card and closing a deal keep the directory where it was at ${at}`, async ({ page, host }) => {
    await page.setViewportSize(size);
    const districts = ['المنصور', 'زيونة', 'الكرادة', 'الأعظمية', 'الجادرية', 'اليرموك'];
    await openSeededOffice(page, host, async () => {
      for (const district of districts) await listed(host, district);
    });
    for (const [how, district] of [['archive', 'المنصور'], ['deal', 'زيونة']] as const) {
      const card = page.locator('.property-card', { hasText: district });
      await scrolledTo(page, card);
      await recordScrolls(page);
      if (how === 'archive') {
        await card.getByRole('button', { name: 'أرشفة' }).click();
        const archive = page.getByRole('dialog', { name: 'أرشفة العقار' });
        await archive.getByLabel('سبب الأرشفة').fill('تراجع المالك');
        await archive.getByRole('button', { name: 'تأكيد الأرشفة' }).click();
      } else {
        await card.getByRole('button', { name: 'إغلاق صفقة' }).click();
        const dialog = page.getByRole('dialog', { name: /^إغلاق صفقة · / });
        await dialog.getByLabel('اسم المشتري').fill('علي حسن');
        await dialog.getByLabel('رقم الهاتف').fill('07712345678');
        await dialog.getByLabel(/سعر البيع النهائي/).fill('150000000');
        await dialog.getByRole('button', { name: 'مراجعة وتثبيت الصفقة' }).click();
        await page.getByRole('dialog', { name: 'تأكيد إغلاق الصفقة' }).getByRole('button', { name: 'تأكيد الصفقة' }).click();
      }
      await expect(page.locator('dialog[open]')).toHaveCount(0);
      await expect(card).toHaveCount(0);
      await page.waitForTimeout(800);
      const seen = await scrolls(page);
      expect(Math.min(...seen), `${how}: ${seen.join(' → ')}`).toBeGreaterThan(0);
    }
  });

  test(`the message strip never covers the focused control at ${at}`, async ({ page, host }) => {
    await page.setViewportSize(size);
    await openSeededOffice(page, host, async () => {
      for (let i = 0; i < 8; i++) await listed(host, `حي ${i + 1}`);
    });
    // A message shown (an archived property), then Tab down the directory while it shows.
    const card = page.locator('.property-card').first();
    await card.getByRole('button', { name: 'أرشفة' }).click();
    const archive = page.getByRole('dialog', { name: 'أرشفة العقار' });
    await archive.getByLabel('سبب الأرشفة').fill('تراجع المالك');
    await archive.getByRole('button', { name: 'تأكيد الأرشفة' }).click();
    const strip = page.locator('.message-strip');
    await expect(strip).toBeVisible();
    await page.locator('.workspace-main h1').focus();
    const covered: string[] = [];
    for (let step = 0; step < 40; step++) {
      await page.keyboard.press('Tab');
      await page.waitForTimeout(30);
      const found = await page.evaluate(() => {
        const focused = document.activeElement as HTMLElement | null;
        const strip = document.querySelector('.message-strip');
        if (!strip || !focused || focused === document.body || strip.contains(focused)) return null;
        const ring = focused.getBoundingClientRect();
        const box = strip.getBoundingClientRect();
        const overlaps = ring.right > box.left && ring.left < box.right && ring.bottom > box.top && ring.top < box.bottom;
        return overlaps ? `${focused.textContent?.trim().slice(0, 20)} (${Math.round(ring.top)}–${Math.round(ring.bottom)} under ${Math.round(box.top)}–${Math.round(box.bottom)})` : null;
      });
      if (found) covered.push(found);
      if (!(await strip.isVisible())) break;
    }
    expect(covered).toEqual([]);
  });

  test(`a notice's pop-up that would cover the focus waits until the focus moves on at ${at}`, async ({ page, host }) => {
    await page.setViewportSize(size);
    await openSeededOffice(page, host, async () => {
      for (let i = 0; i < 3; i++) await listed(host, `حي ${i + 1}`);
      await clientRequest(host, { name: 'زبون التذكير' });
      const { today } = (await host.call('reminders_list')) as { today: string };
      const [client] = (await host.call('clients_list')) as Array<{ id: string }>;
      await host.call('reminder_set', { operationId: crypto.randomUUID(), clientId: client!.id, date: today, note: '' });
    });
    const popup = page.getByRole('status', { name: 'إشعار جديد' });
    // Let it show once to learn where it stands, then forget that it popped.
    await expect(popup).toBeVisible();
    const box = (await popup.boundingBox())!;
    await page.evaluate(() => localStorage.removeItem('hesto-popped-notices'));
    await page.reload();
    await signIn(page);
    await passRules(page);
    // A control of the page under that place takes the focus before the pop-up's time.
    const under = await page.evaluate((box) => {
      const controls = [...document.querySelectorAll<HTMLElement>('.workspace-main button, .workspace-main input, .workspace-main select')];
      const hit = controls.find((element) => {
        const ring = element.getBoundingClientRect();
        return ring.width > 0 && ring.right > box.x && ring.left < box.x + box.width && ring.bottom > box.y && ring.top < box.y + box.height;
      });
      if (!hit) return false;
      hit.focus();
      return true;
    }, box);
    expect(under).toBe(true);
    await page.waitForTimeout(3000);
    await expect(popup).toBeHidden();
    expect(await page.evaluate(() => localStorage.getItem('hesto-popped-notices') ?? '')).not.toContain('reminder-');
    // The focus moves on to the page's heading: the pop-up shows.
    await page.locator('.workspace-main h1').focus();
    await expect(popup).toContainText('متابعة طلب زبون التذكير');
  });

  test(`a notice due while a dialog is open pops up once the dialog has closed at ${at}`, async ({ page, host }) => {
    await page.setViewportSize(size);
    await openSeededOffice(page, host, async () => {
      await listed(host, 'المنصور');
      await clientRequest(host, { name: 'زبون التذكير' });
    });
    await page.locator('.property-card').first().getByRole('button', { name: 'معاينة' }).click();
    await expect(page.locator('dialog[open]')).toBeVisible();
    // The reminder falls due meanwhile; the centre looks again as the window takes the focus.
    const { today } = (await host.call('reminders_list')) as { today: string };
    const [client] = (await host.call('clients_list')) as Array<{ id: string }>;
    await host.call('reminder_set', { operationId: crypto.randomUUID(), clientId: client!.id, date: today, note: '' });
    await page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await expect(page.locator('.notice-centre .bell')).toHaveAccessibleName(/إشعار واحد غير مقروء/);
    await page.waitForTimeout(3000);
    // Under the dialog it could be neither read nor reached: it waits, and does not count as shown.
    await expect(page.locator('.notice-popup')).toHaveCount(0);
    expect(await page.evaluate(() => localStorage.getItem('hesto-popped-notices') ?? '')).not.toContain('reminder-');
    await page.keyboard.press('Escape');
    await expect(page.locator('dialog[open]')).toHaveCount(0);
    // The focus on the page's heading, where no pop-up can cover it: the pop-up shows.
    await page.locator('.workspace-main h1').focus();
    await expect(page.getByRole('status', { name: 'إشعار جديد' })).toContainText('متابعة طلب زبون التذكير');
  });

  test(`"تراجع" on the quick PIN form gives the focus back to its opener at ${at}`, async ({ page, host }) => {
    await page.setViewportSize(size);
    await openSeededOffice(page, host, async () => undefined);
    await sidebar(page, 'الإعدادات').click();
    const opener = page.getByRole('button', { name: 'تفعيل الدخول السريع' });
    await opener.click();
    await page.getByLabel('رمز المكتب الحالي').fill('12');
    await page.getByRole('button', { name: 'تراجع' }).click();
    await expect(opener).toBeFocused();
  });
}
