/**
 * Each print holds its own page rules only while it runs, printed to PDF by
 * Chromium: the property sheet prints its content on A4 after the finance
 * page has loaded its receipts and printed one, a receipt keeps its paper
 * after a sheet has printed, and a long sheet runs over several pages. And
 * the preview opens at its top, photo, title and price in view with the focus.
 */
import { execFileSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import type { Page } from '@playwright/test';
import { expect, type Host, test } from './fixtures';
import { WINDOW_SIZES } from './layout';
import { closedSale, enterFinance, listed, openSeededOffice, publicPhoto, sidebar } from './office';

const OUT = 'test-results/print-page';
mkdirSync(OUT, { recursive: true });

/** PDF points of the papers, with a point and a half of slack. */
const A4 = [595.28, 841.89] as const;
const A5 = [419.53, 595.28] as const;

function pdfInfo(file: string): { width: number; height: number; pages: number } {
  const info = execFileSync('pdfinfo', [file]).toString();
  const size = /Page size:\s+([\d.]+) x ([\d.]+)/.exec(info)!;
  return { width: Number(size[1]), height: Number(size[2]), pages: Number(/Pages:\s+(\d+)/.exec(info)![1]) };
}

function expectPaper(file: string, [width, height]: readonly [number, number]): { pages: number } {
  const info = pdfInfo(file);
  expect(`${Math.round(info.width)} x ${Math.round(info.height)}`, file).toBe(`${Math.round(width)} x ${Math.round(height)}`);
  return info;
}

/** The PDF's text without the direction marks that pdftotext writes around each run. */
const pdfText = (file: string) => execFileSync('pdftotext', ['-layout', file, '-']).toString().replace(/[\u200e\u200f\u202a-\u202e\u2066-\u2069]/g, '');

/** The office with its header, a sale with a payment on the finance page, and a listed house with a photo. */
async function seed(host: Host): Promise<void> {
  await host.call('office_save', { office: { name: 'مكتب النور للعقارات', address: 'بغداد - المنصور', phone: '07701112233', footer: 'شكراً لتعاملكم معنا', initialized: true }, operationId: crypto.randomUUID() });
  const deal = await closedSale(host, 'المنصور', 'علي حسن');
  await host.call('commission_update', {
    id: deal,
    input: { mode: 'amount', value: '3000000', base: '0', months: 1, start: '2026-01-01', reason: 'اتفاق', collection: 'partial', paid: '2500', noCommission: false },
    operationId: crypto.randomUUID(),
  });
  const photo = await publicPhoto(host);
  await listed(host, 'الكرادة', { askingPrice: '275000000.000' }, { media: [photo] });
}

/** How often the page has asked for the print dialog (window.print, which the test stands in for). */
const printCount = (page: Page) => page.evaluate(() => (window as unknown as { __prints: number }).__prints);

/** Prints the receipt on `paper` from the finance page and answers its PDF; the print is then confirmed. */
async function printReceipt(page: Page, paper: 'a5' | 'a4' | '80mm', file: string): Promise<string> {
  await page.evaluate((value) => localStorage.setItem('hesto-receipt-paper', value), paper);
  await page.locator('.finance-table tbody tr', { hasText: 'علي حسن' }).getByRole('button', { name: 'الدفعات' }).click();
  const dialog = page.getByRole('dialog', { name: 'دفعات سعي المكتب' });
  const prints = await printCount(page);
  await dialog.getByRole('button', { name: 'طباعة الوصل' }).click();
  await expect.poll(() => printCount(page)).toBe(prints + 1);
  await expect(page.locator(`.print-root.print-${paper}`)).toBeAttached();
  const path = `${OUT}/${file}`;
  await page.pdf({ path, preferCSSPageSize: true, printBackground: true });
  await page.evaluate(() => window.dispatchEvent(new Event('afterprint')));
  await expect(page.locator('.print-root')).toHaveCount(0);
  await dialog.getByRole('button', { name: 'إغلاق', exact: true }).click();
  return path;
}

/** Prints the property sheet from the preview of the listed house and answers its PDF, still printing. */
async function printSheet(page: Page, file: string, before?: () => Promise<void>): Promise<string> {
  await sidebar(page, 'دليل العقارات').click();
  await page.locator('.property-card', { hasText: 'الكرادة' }).getByRole('button', { name: 'معاينة' }).click();
  const preview = page.getByRole('dialog', { name: 'معاينة العقار' });
  const prints = await printCount(page);
  await preview.getByRole('button', { name: 'طباعة' }).click();
  await expect.poll(() => printCount(page)).toBe(prints + 1);
  await expect(page.locator('.print-host .property-sheet')).toBeAttached();
  await before?.();
  const path = `${OUT}/${file}`;
  await page.pdf({ path, preferCSSPageSize: true, printBackground: true });
  return path;
}

async function endSheet(page: Page): Promise<void> {
  await page.evaluate(() => window.dispatchEvent(new Event('afterprint')));
  await expect(page.locator('.print-host')).toHaveCount(0);
  await page.getByRole('dialog', { name: 'معاينة العقار' }).getByRole('button', { name: 'إغلاق النافذة' }).click();
}

for (const size of WINDOW_SIZES) {
  test(`the property sheet prints on A4 with its content after receipts printed, and receipts keep their paper, at ${size.width}x${size.height}`, async ({ page, host }) => {
    test.setTimeout(180_000);
    await page.setViewportSize(size);
    // The print dialog is the browser's: the test stands in for the user, who confirms by the afterprint event.
    await page.addInitScript(() => {
      const counter = window as unknown as { __prints: number };
      counter.__prints = 0;
      window.print = () => {
        counter.__prints += 1;
      };
    });
    await openSeededOffice(page, host, () => seed(host));
    await enterFinance(page);
    const a5 = await printReceipt(page, 'a5', `receipt-a5-${size.width}.pdf`);
    expectPaper(a5, A5);
    expect(pdfText(a5)).toContain('مكتب النور للعقارات');

    let sheet = await printSheet(page, `sheet-${size.width}.pdf`);
    expectPaper(sheet, A4);
    let text = pdfText(sheet);
    expect(text).toMatch(/رقم العقار ?[0-9A-F]{6} ?:/);
    expect(text).toContain('275,000,000');
    expect(text).toContain('الكرادة');
    await endSheet(page);

    // After the sheet, each receipt on its own paper (the finance grant still open).
    await sidebar(page, 'السعي والمقبوضات').click();
    await expect(page.getByRole('heading', { name: 'العقارات المنجزة ومستحقات المكتب' })).toBeVisible();
    const roll = await printReceipt(page, '80mm', `receipt-80mm-${size.width}.pdf`);
    const info = pdfInfo(roll);
    expect(Math.round(info.width)).toBe(227);
    expect(pdfText(roll)).toContain('مكتب النور للعقارات');
    expectPaper(await printReceipt(page, 'a5', `receipt-a5-again-${size.width}.pdf`), A5);

    // A long sheet runs over as many A4 pages as it needs, every row printed.
    sheet = await printSheet(page, `sheet-long-${size.width}.pdf`, () =>
      page.evaluate(() => {
        const rows = document.querySelector('.print-host .sheet-rows')!;
        for (let i = 1; i <= 80; i++) {
          const row = document.createElement('div');
          row.innerHTML = `<dt>سطر</dt><dd>قيمة ${i}</dd>`;
          rows.append(row);
        }
      }),
    );
    const long = expectPaper(sheet, A4);
    expect(long.pages).toBeGreaterThan(1);
    text = pdfText(sheet);
    expect(text).toContain('قيمة 80');
    expect(text).toContain('لتعاملكم معنا');
    await endSheet(page);
  });

  test(`the preview opens at its top with the photo, title and price in view, and the focus in view, at ${size.width}x${size.height}`, async ({ page, host }) => {
    test.setTimeout(120_000);
    await page.setViewportSize(size);
    await openSeededOffice(page, host, async () => {
      const photo = await publicPhoto(host);
      await listed(host, 'الكرادة', { askingPrice: '275000000.000' }, {
        media: [photo],
        specifications: {
          propertyType: 'house', district: 'الكرادة', areaSqm: '200', frontageM: '10', depthM: '20', streetWidthM: '12',
          landmark: 'قرب الجامع', bedrooms: 4, bathrooms: 3, floors: 2, amenities: [], services: [],
        },
      });
    });
    await page.locator('.property-card', { hasText: 'الكرادة' }).getByRole('button', { name: 'معاينة' }).click();
    const preview = page.getByRole('dialog', { name: 'معاينة العقار' });
    await expect(preview.locator('.media-cover img')).toBeVisible();
    await expect.poll(() => preview.locator('.media-cover img').evaluate((image: HTMLImageElement) => image.complete && image.naturalWidth > 0)).toBe(true);
    const view = await preview.evaluate((dialog) => {
      const shown = dialog.getBoundingClientRect();
      const header = dialog.querySelector('.dialog-header')!.getBoundingClientRect();
      const inView = (element: Element | null) => {
        if (!element) return 'missing';
        const box = element.getBoundingClientRect();
        const top = element.closest('.dialog-header') ? shown.top : header.bottom;
        return box.top >= top - 0.5 && box.bottom <= Math.min(shown.bottom, window.innerHeight) + 0.5 ? 'in view' : `${Math.round(box.top)}–${Math.round(box.bottom)} outside ${Math.round(top)}–${Math.round(shown.bottom)}`;
      };
      const focused = document.activeElement;
      return {
        scrollTop: dialog.scrollTop,
        photo: inView(dialog.querySelector('.media-cover')),
        title: inView(dialog.querySelector('.public-title')),
        price: inView(dialog.querySelector('.public-price')),
        focus: focused && dialog.contains(focused) ? inView(focused) : 'outside the dialog',
        focused: focused?.textContent?.trim() ?? '',
      };
    });
    await page.screenshot({ path: `${OUT}/preview-${size.width}x${size.height}.png` });
    expect(view).toEqual({ scrollTop: 0, photo: 'in view', title: 'in view', price: 'in view', focus: 'in view', focused: 'معاينة العقار' });
  });
}
