/**
 * The accessibility audit (axe-core, WCAG 2.1 A and AA) of every page of the
 * sidebar and of the dialogs opened from them, through the test host against
 * the real back end, in the light and the dark theme at a usual window and
 * the smallest one: the preview, the deal dialog, the archive and delete
 * dialogs, the filter dialog and the filtered directory, the editor, the
 * request form, the office-code dialog and the commission dialog. Every
 * violation is reported with the view it was found in and the elements it
 * names.
 */
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import type { Locator, Page } from '@playwright/test';
import type { Result, RunOptions } from 'axe-core';
import { CODE, expect, type Host, test } from './fixtures';
import { WINDOW_SIZES } from './layout';
import { clientRequest, closedSale, commissionSet, listed, openSeededOffice, publicPhoto, sidebar } from './office';
import { requireOperations } from './operations';

const OPERATIONS = ['property_save', 'property_archive', 'deal_close_public', 'deals_list', 'commission_update', 'client_save', 'media_begin', 'media_chunk', 'media_finish'];
const WCAG_21_AA = ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa'];

/**
 * axe's contrast rule passes over the text it takes for an icon font's
 * ligatures, which it tells by drawing a text's first letter alone and then
 * the whole text: every Arabic word differs from its first letter drawn
 * alone, so after three words it takes the page's font for an icon font and
 * checks none of its text. Here the rule takes every element with text of its
 * own (and every text field), as it does on a page in a Latin script, and
 * leaves out what its own test leaves out: options, controls that take no
 * text, and disabled or inert elements with the labels of disabled controls.
 */
const TEXT_MATCHES = `function (node, virtualNode) {
  var commons = axe.commons;
  var name = virtualNode.props.nodeName;
  if (name === 'option' || (name === 'select' && !node.options.length)) return false;
  if (name === 'input' && ['hidden', 'range', 'color', 'checkbox', 'radio', 'image'].indexOf(virtualNode.props.type) >= 0) return false;
  if (commons.forms.isDisabled(virtualNode) || commons.dom.isInert(virtualNode)) return false;
  if (name === 'input' || name === 'select' || name === 'textarea') return true;
  var label = node.closest('label');
  if (label && label.control && label.control.disabled) return false;
  var text = Array.prototype.some.call(node.childNodes, function (child) { return child.nodeType === 3 && child.nodeValue.trim() !== ''; });
  return text && parseFloat(window.getComputedStyle(node).fontSize) > 0 && commons.dom.isVisibleOnScreen(node);
}`;
const AXE_SOURCE = `${readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8')}
axe.configure({ rules: [{ id: 'color-contrast', matches: ${TEXT_MATCHES} }] });`;

/** Runs axe on the page (loading it into the page first, once) and answers its violations. */
async function runAxe(page: Page, options: RunOptions): Promise<Result[]> {
  if (!(await page.evaluate(() => 'axe' in window))) await page.evaluate(AXE_SOURCE);
  return page.evaluate(async (options) => (await (window as unknown as { axe: { run: (context: Document, options: RunOptions) => Promise<{ violations: Result[] }> } }).axe.run(document, options)).violations, options);
}

test.describe.configure({ timeout: 480_000 });

/** An office with something on every page: every detail of a listing, a swap, an archived property, a deal and a request. */
async function seed(host: Host): Promise<void> {
  const specifications = {
    propertyType: 'house', district: 'المنصور', landmark: 'قرب ساحة الرواد', strategicPosition: 'ركن', areaSqm: '250', frontageM: '10', depthM: '25', streetWidthM: '12',
    constructionCondition: 'good', deedType: 'طابو', ownershipType: 'direct', sectionNumber: '12', plotNumber: '345', occupancyStatus: 'vacant', furnitureStatus: 'none',
    paymentMethod: 'cash', negotiability: 'yes', bedrooms: 4, bathrooms: 2, floors: 2, amenities: ['garage', 'roof'], services: ['water', 'electricity'],
  };
  await listed(host, 'المنصور', { notes: 'المالك يفضّل الدفع نقداً' }, { specifications, media: [await publicPhoto(host)] });
  await listed(host, 'الكرادة', { transactionType: 'swap', askingPrice: '300000000.000', swap: { mode: 'difference', difference: '25000000.000', payer: 'owner' }, swapWanted: 'شقة في الجادرية' });
  const archived = await listed(host, 'زيونة');
  await host.call('property_archive', { id: archived.id, reason: 'تراجع المالك', operationId: crypto.randomUUID() });
  await commissionSet(host, await closedSale(host, 'اليرموك', 'علي حسن'), '3000000.000');
  await clientRequest(host, { name: 'سارة كريم', maxArea: '400', areaAllowance: '50.000', priceAllowance: '10000000.000' });
}

interface Audit {
  page: Page;
  found: string[];
}

/**
 * Scrolls the areas that scroll in the topmost dialog (or the page, when no
 * dialog is open) one step further, or back to their starts (`toStart`);
 * answers whether any of them moved, so false once every one is at its end.
 */
async function scrollOn(page: Page, toStart: boolean): Promise<boolean> {
  return page.evaluate((toStart) => {
    const dialogs = document.querySelectorAll('dialog[open]');
    const scope = dialogs[dialogs.length - 1] ?? document.body;
    const scrollers = [scope, ...Array.from(scope.querySelectorAll('*'))].filter(
      (element): element is HTMLElement => element instanceof HTMLElement && /(auto|scroll)/.test(getComputedStyle(element).overflowY) && element.scrollHeight > element.clientHeight + 1,
    );
    let moved = false;
    for (const scroller of scrollers) {
      const before = scroller.scrollTop;
      scroller.scrollTop = toStart ? 0 : before + Math.max(1, Math.floor(scroller.clientHeight * 0.8));
      if (scroller.scrollTop !== before) moved = true;
    }
    return moved;
  }, toStart);
}

/**
 * Runs the audit on the window as it stands and keeps its violations, named
 * by the view. Contrast is judged on the text in sight only, so the areas
 * that scroll are then stepped through to their ends, the contrast rule run
 * again at each step, and put back at their starts.
 */
async function audit(walk: Audit, view: string): Promise<void> {
  await walk.page.evaluate(() => document.fonts.ready);
  const keep = (violations: Result[]) => {
    for (const violation of violations) {
      for (const node of violation.nodes) {
        const found = `${view}: ${violation.id} (${violation.impact ?? ''}) at ${node.target.join(' ')}: ${node.failureSummary?.replace(/\s+/g, ' ') ?? ''}`;
        if (!walk.found.includes(found)) walk.found.push(found);
      }
    }
  };
  keep(await runAxe(walk.page, { runOnly: { type: 'tag', values: WCAG_21_AA } }));
  while (await scrollOn(walk.page, false)) {
    keep(await runAxe(walk.page, { runOnly: { type: 'rule', values: ['color-contrast'] } }));
  }
  await scrollOn(walk.page, true);
}

async function closeWith(page: Page, dialog: Locator): Promise<void> {
  await page.keyboard.press('Escape');
  await expect(dialog).toBeHidden();
}

async function enterCode(page: Page, walk: Audit, title: string, view: string): Promise<void> {
  const access = page.getByRole('dialog', { name: title });
  await expect(access.getByLabel('رمز المكتب')).toBeVisible();
  await audit(walk, view);
  await access.getByLabel('رمز المكتب').fill(CODE);
  await access.getByRole('button', { name: 'متابعة' }).click();
  await expect(access).toBeHidden();
}

for (const size of WINDOW_SIZES) {
  for (const theme of ['light', 'dark'] as const) {
    test(`every page and its dialogs pass the WCAG 2.1 AA audit at ${size.width}x${size.height}, ${theme}`, async ({ page, host }) => {
      await requireOperations(host, OPERATIONS);
      await page.setViewportSize(size);
      await page.addInitScript((value) => localStorage.setItem('hesto-theme', value), theme);
      await openSeededOffice(page, host, () => seed(host));
      const walk: Audit = { page, found: [] };
      const card = (district: string) => page.locator('.property-card', { hasText: district });

      // The directory and the dialogs of its cards.
      await expect(card('المنصور')).toBeVisible();
      await audit(walk, 'directory');
      await card('المنصور').getByRole('button', { name: 'معاينة' }).click();
      let dialog = page.getByRole('dialog', { name: 'معاينة العقار' });
      await expect(dialog.getByRole('img', { name: /^صورة العقار/ })).toBeVisible();
      await audit(walk, 'preview');
      await closeWith(page, dialog);
      await card('الكرادة').getByRole('button', { name: 'معاينة' }).click();
      dialog = page.getByRole('dialog', { name: 'معاينة العقار' });
      await expect(dialog).toContainText('25,000,000');
      await audit(walk, 'preview-swap');
      await closeWith(page, dialog);
      await card('المنصور').getByRole('button', { name: 'إغلاق صفقة' }).click();
      dialog = page.getByRole('dialog', { name: /^إغلاق صفقة · / });
      await expect(dialog).toBeVisible();
      await audit(walk, 'deal');
      await closeWith(page, dialog);
      await card('المنصور').getByRole('button', { name: 'أرشفة' }).click();
      dialog = page.getByRole('dialog', { name: 'أرشفة العقار' });
      await expect(dialog).toBeVisible();
      await audit(walk, 'archive-dialog');
      await closeWith(page, dialog);
      await page.getByRole('button', { name: /^تصفية/ }).click();
      dialog = page.getByRole('dialog', { name: 'تصفية العروض' });
      await expect(dialog).toBeVisible();
      await audit(walk, 'filter');
      await dialog.getByLabel('نوع المعاملة').selectOption('sale');
      await dialog.getByRole('button', { name: 'تطبيق التصفية' }).click();
      await expect(dialog).toBeHidden();
      await expect(page.locator('.count-badge')).toHaveText('1');
      await audit(walk, 'directory-filtered');
      await page.getByRole('button', { name: 'مسح التصفية' }).click();
      await expect(card('الكرادة')).toBeVisible();

      // The editor of a listed property.
      await card('المنصور').getByRole('button', { name: 'تعديل' }).click();
      await expect(page.getByRole('heading', { name: 'تعديل العقار' })).toBeVisible();
      await expect(page.getByRole('button', { name: 'حفظ التعديلات' })).toBeEnabled();
      await audit(walk, 'editor');
      await page.getByRole('button', { name: 'تراجع' }).click();
      await expect(card('المنصور')).toBeVisible();

      await sidebar(page, 'إضافة عقار').click();
      await expect(page.getByRole('button', { name: 'حفظ العقار' })).toBeVisible();
      await audit(walk, 'add');

      await sidebar(page, 'طلبات الزبائن').click();
      await expect(page.locator('tr', { hasText: 'سارة كريم' })).toBeVisible();
      await audit(walk, 'clients');
      await page.getByRole('button', { name: 'تسجيل طلب زبون' }).first().click();
      dialog = page.getByRole('dialog', { name: 'تسجيل طلب زبون' });
      await expect(dialog).toBeVisible();
      await audit(walk, 'request-form');
      await closeWith(page, dialog);

      await sidebar(page, 'السعي والمقبوضات').click();
      await enterCode(page, walk, 'الدخول إلى السعي والمقبوضات', 'finance-code');
      const row = page.locator('.finance-table tbody tr', { hasText: 'علي حسن' });
      await expect(row).toBeVisible();
      await audit(walk, 'finance');
      await page.getByText('عرض حركة المقبوض والرسم الشهري والسنوي').click();
      await expect(page.locator('.finance-chart .finance-bar').first()).toBeVisible();
      await audit(walk, 'finance-movement');
      await row.getByRole('button', { name: 'تعديل السعي' }).click();
      dialog = page.getByRole('dialog', { name: 'ضبط سعي المكتب' });
      await expect(dialog).toBeVisible();
      await audit(walk, 'commission');
      await closeWith(page, dialog);

      await sidebar(page, 'الأرشيف').click();
      await expect(card('زيونة')).toBeVisible();
      await audit(walk, 'archive');
      await card('زيونة').getByRole('button', { name: 'حذف نهائي' }).click();
      dialog = page.getByRole('dialog', { name: 'حذف العقار نهائياً' });
      await expect(dialog).toBeVisible();
      await audit(walk, 'delete');
      await closeWith(page, dialog);

      await sidebar(page, 'الإعدادات').click();
      await expect(page.getByRole('heading', { level: 1 })).toBeVisible();
      await audit(walk, 'settings');

      expect(walk.found).toEqual([]);
    });
  }
}
