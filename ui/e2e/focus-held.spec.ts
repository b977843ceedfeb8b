/**
 * A control that takes the focus stays in view and in place, through the
 * test host against the real back end: a refused deal dialog brings its
 * first field in error into view without moving the page behind it; the
 * pop-up of a new notice gets out of the way of the control that takes the
 * focus under it; and in a table's wrapper that scrolls sideways, a focused
 * button shows whole with its ring, also at the size a 150% zoom leaves.
 */
import type { Page } from '@playwright/test';
import { expect, type Host, test } from './fixtures';
import { hiddenFocus, WINDOW_SIZES } from './layout';
import { clientRequest, listed, openSeededOffice, sidebar } from './office';

test.describe.configure({ timeout: 240_000 });

/** The window a 150% zoom of a 1232×752 window leaves, in CSS pixels. */
const ZOOMED = { width: 821, height: 501 };

/** The scroll positions of every element that scrolls and is not inside an open dialog, by a path of child indexes. */
function scrollsBehind(page: Page): Promise<Record<string, [number, number]>> {
  return page.evaluate(() => {
    const found: Record<string, [number, number]> = {};
    const path = (element: Element): string => {
      const steps: number[] = [];
      for (let at: Element | null = element; at?.parentElement; at = at.parentElement) steps.unshift([...at.parentElement.children].indexOf(at));
      return `${element.tagName.toLowerCase()}.${String(element.className).split(' ')[0]} ${steps.join('/')}`;
    };
    for (const element of [document.documentElement, ...document.querySelectorAll('body *')]) {
      if (element.closest('dialog[open]')) continue;
      if (element.scrollTop !== 0 || element.scrollLeft !== 0) found[path(element)] = [element.scrollTop, element.scrollLeft];
    }
    return found;
  });
}

for (const size of [{ width: 1920, height: 1080 }, ...WINDOW_SIZES]) {
  const at = `${size.width}x${size.height}`;

  test(`a refused deal dialog brings its first field into view without moving the directory behind it at ${at}`, async ({ page, host }) => {
    await page.setViewportSize(size);
    await openSeededOffice(page, host, async () => {
      for (let i = 0; i < 30; i++) await listed(host, `حي ${i + 1}`);
    });
    const main = page.locator('.workspace-main');
    await expect(main.locator('.property-card').first()).toBeVisible();
    // Brought into view first, as the pointer's click would need it, so that only what the dialog does is measured.
    const close = main.locator('.property-card').first().getByRole('button', { name: 'إغلاق صفقة' });
    await close.scrollIntoViewIfNeeded();
    const before = await scrollsBehind(page);
    await close.click();
    const dialog = page.locator('dialog[open]');
    await expect(dialog).toBeVisible();
    await dialog.getByRole('button', { name: 'مراجعة وتثبيت الصفقة' }).click();
    await expect(page.locator('dialog[open] [aria-invalid="true"]').first()).toBeFocused();
    await page.waitForTimeout(300);
    expect(await hiddenFocus(page)).toEqual([]);
    expect(await scrollsBehind(page)).toEqual(before);
    for (let step = 0; step < 8; step++) {
      await page.keyboard.press('Tab');
      // The engine's own stop on the dialog box itself is no control to show.
      if (!(await page.evaluate(() => document.activeElement instanceof HTMLDialogElement))) expect(await hiddenFocus(page)).toEqual([]);
      await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
      expect(await scrollsBehind(page)).toEqual(before);
    }

    await page.keyboard.press('Escape');
    const unsaved = page.getByRole('button', { name: 'إغلاق دون حفظ' });
    if (await unsaved.isVisible()) await unsaved.click();
    await expect(page.locator('dialog[open]')).toHaveCount(0);
    expect(await scrollsBehind(page)).toEqual(before);
  });
}

/** A request with a reminder due today, so that a notice pops up after sign-in. */
async function dueReminder(host: Host): Promise<void> {
  await clientRequest(host, { name: 'زبون التذكير' });
  const { today } = (await host.call('reminders_list')) as { today: string };
  const [client] = (await host.call('clients_list')) as Array<{ id: string }>;
  await host.call('reminder_set', { operationId: crypto.randomUUID(), clientId: client!.id, date: today, note: '' });
}

for (const size of WINDOW_SIZES) {
  const at = `${size.width}x${size.height}`;

  test(`the pop-up of a new notice gets out of the way of the control that takes the focus under it at ${at}`, async ({ page, host }) => {
    await page.setViewportSize(size);
    await openSeededOffice(page, host, async () => {
      for (let i = 0; i < 3; i++) await listed(host, `حي ${i + 1}`);
      await dueReminder(host);
    });
    const popup = page.getByRole('status', { name: 'إشعار جديد' });
    await expect(popup).toContainText('متابعة طلب زبون التذكير');
    await page.locator('.workspace-main h1').focus();

    // Tab through the directory while the pop-up is up: no focused control lies under it.
    const covered: string[] = [];
    for (let step = 0; step < 16; step++) {
      await page.keyboard.press('Tab');
      await page.waitForTimeout(50);
      const found = await page.evaluate(() => {
        const focused = document.activeElement as HTMLElement | null;
        const popup = document.querySelector('.notice-popup');
        if (!focused || focused === document.body || focused.closest('.notice-centre')) return null;
        const name = `${focused.tagName.toLowerCase()} «${(focused.getAttribute('aria-label') ?? (focused as HTMLInputElement).labels?.[0]?.textContent ?? focused.textContent ?? '').trim().slice(0, 30)}»`;
        const ring = focused.getBoundingClientRect();
        const overlaps = (box: DOMRect) => ring.right + 5 > box.left && ring.left - 5 < box.right && ring.bottom + 5 > box.top && ring.top - 5 < box.bottom;
        return popup && overlaps(popup.getBoundingClientRect()) ? name : null;
      });
      if (found) covered.push(found);
    }
    expect(covered).toEqual([]);
    // The pop-up went as the focus came under it, well before its own time, and its item stays in the list.
    await expect(popup.filter({ hasText: 'متابعة طلب زبون التذكير' })).toHaveCount(0, { timeout: 1000 });
    await page.locator('.notice-centre .bell').click();
    await expect(page.locator('.notice-list')).toContainText('متابعة طلب زبون التذكير');
  });
}

for (const size of [ZOOMED, ...WINDOW_SIZES]) {
  const at = `${size.width}x${size.height}`;

  test(`a focused button of the requests table shows whole with its ring inside the sideways-scrolling wrapper at ${at}`, async ({ page, host }) => {
    await page.setViewportSize(size);
    // Requests as an office keeps them: matched by listed houses, with reminders, margins, a district and a
    // long name written as one word, so that the table is wider than its wrapper at the zoomed size.
    await openSeededOffice(page, host, async () => {
      for (let i = 0; i < 2; i++) await listed(host, 'المنصور', { askingPrice: `${120 + i}000000.000` });
      for (let i = 0; i < 3; i++) {
        await clientRequest(host, {
          name: `عبدالرحمنالمنصوريالكبيرجداً${i + 1}`,
          maxArea: '300.000',
          areaAllowance: '25.000',
          priceAllowance: '10000000.000',
          criteria: { district: 'المنصور' },
        });
      }
      const { today } = (await host.call('reminders_list')) as { today: string };
      for (const client of (await host.call('clients_list')) as Array<{ id: string }>) {
        await host.call('reminder_set', { operationId: crypto.randomUUID(), clientId: client.id, date: today, note: 'اتصل' });
      }
    });
    await sidebar(page, 'طلبات الزبائن').click();
    await expect(page.getByRole('heading', { name: 'طلبات الزبائن والمطابقة' })).toBeVisible();
    const ends = page.locator('.clients-table-wrap').getByRole('button', { name: 'إنهاء الطلب' });
    await expect(ends).toHaveCount(3);
    // At the zoomed size the table is wider than its wrapper, which scrolls sideways.
    const wrap = await page.locator('.clients-table-wrap').evaluate((element) => ({ table: element.scrollWidth, shown: element.clientWidth }));
    if (size === ZOOMED) expect(wrap.table).toBeGreaterThan(wrap.shown);
    await page.locator('.workspace-main h1').focus();

    const faults: string[] = [];
    let reached = 0;
    for (let step = 0; step < 80 && reached < 3; step++) {
      await page.keyboard.press('Tab');
      await page.waitForTimeout(30);
      faults.push(...(await hiddenFocus(page)));
      if (await page.evaluate(() => document.activeElement?.textContent?.trim() === 'إنهاء الطلب')) reached += 1;
    }
    expect(reached).toBe(3);
    expect(faults).toEqual([]);
  });
}
