/**
 * Each print holds its own page rules only while it runs, printed to PDF by
 * Chromium: the property sheet prints its content on A4 after the finance
 * page has loaded its receipts and printed one, a receipt keeps its paper
 * after a sheet has printed, and a long sheet runs over several pages with
 * no row cut by a page break. The sheet's photo, portrait or landscape, fills
 * the full width and at most 70 mm of height, cropped. And the preview opens
 * at its top, photo, title and price in view with the focus.
 */
import { execFileSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import type { Page } from '@playwright/test';
import { expect, type Host, test } from './fixtures';
import { WINDOW_SIZES } from './layout';
import { closedSale, enterFinance, listed, openSeededOffice, publicPhoto, sidebar, storedPhoto } from './office';
import { BANDS, bandedPng } from './pictures';
import { countPrintsFromStart, printCount } from './printing';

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

/** Prints the property sheet from the preview of the house listed in `district` and answers its PDF, still printing. */
async function printSheet(page: Page, file: string, before?: () => Promise<void>, district = 'الكرادة'): Promise<string> {
  await sidebar(page, 'دليل العقارات').click();
  await page.locator('.property-card', { hasText: district }).getByRole('button', { name: 'معاينة' }).click();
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

/** A4's margins on the sheet, in points. */
const MARGIN = (14 * 72) / 25.4;

/**
 * The words of a PDF, each with its page and box in points (pdftotext -bbox);
 * an Arabic word may come with its letters in the order they are drawn.
 */
function pdfWords(file: string): { page: number; text: string; top: number; bottom: number }[] {
  const words: { page: number; text: string; top: number; bottom: number }[] = [];
  let page = 0;
  for (const line of execFileSync('pdftotext', ['-bbox', file, '-']).toString().split('\n')) {
    if (line.includes('<page ')) page += 1;
    const word = /<word xMin="[\d.]+" yMin="([\d.]+)" xMax="[\d.]+" yMax="([\d.]+)">(.*)<\/word>/.exec(line);
    if (word) words.push({ page, text: word[3]!.normalize('NFKC').replace(/[\u200e\u200f\u202a-\u202e\u2066-\u2069]/g, ''), top: Number(word[1]), bottom: Number(word[2]) });
  }
  return words;
}

/** Page `page` of a PDF as pixels (pdftoppm, 144 dots to the inch): its width, height and RGB bytes. */
function pagePixels(file: string, page: number): { width: number; height: number; rgb: Buffer } {
  const image = execFileSync('pdftoppm', ['-r', '144', '-f', String(page), '-l', String(page), file], { maxBuffer: 64 << 20 });
  const header = /^P6\s+(\d+)\s+(\d+)\s+255\s/.exec(image.subarray(0, 64).toString('latin1'))!;
  return { width: Number(header[1]), height: Number(header[2]), rgb: image.subarray(header[0].length) };
}

/**
 * The rows among `texts` that a page break cuts. A cut row leaves parts on
 * both pages: its text printed twice, or reaching into a page's margin, or,
 * where the break falls below its text, its bottom edge (the rule under each
 * row) at the top of the next page, above the first text there.
 */
function cutRows(file: string, texts: readonly string[]): string[] {
  const words = pdfWords(file);
  const { height, pages } = pdfInfo(file);
  const edges: string[] = [];
  for (let page = 2; page <= pages; page++) {
    const first = Math.min(...words.filter((word) => word.page === page).map((word) => word.top));
    const { width, rgb } = pagePixels(file, page);
    const [left, right] = [Math.round(MARGIN * 2), Math.round(width - MARGIN * 2)];
    for (let y = Math.round(MARGIN * 2) - 2; y < Math.floor(first * 2); y++) {
      let inked = 0;
      for (let x = left; x < right; x++) if (Math.min(rgb[(y * width + x) * 3]!, rgb[(y * width + x) * 3 + 1]!, rgb[(y * width + x) * 3 + 2]!) < 245) inked += 1;
      if (inked > (right - left) / 2) {
        edges.push(`a row cut by the break above page ${page}: its bottom edge at ${(y / 2).toFixed(1)} pt, above the text there at ${first.toFixed(1)} pt`);
        break;
      }
    }
  }
  return edges.concat(texts.flatMap((text) => {
    const found = words.filter((word) => word.text === text || [...word.text].reverse().join('') === text);
    if (found.length !== 1) return [`${text}: printed ${found.length} times (${found.map((word) => `page ${word.page}`).join(', ')})`];
    const [word] = found as [(typeof found)[number]];
    return word.top < MARGIN - 1 || word.bottom > height - MARGIN + 1
      ? [`${text}: ${word.top.toFixed(1)}–${word.bottom.toFixed(1)} pt on page ${word.page}, outside ${MARGIN.toFixed(1)}–${(height - MARGIN).toFixed(1)}`]
      : [];
  }));
}

/**
 * The box the photo is drawn in on the sheet's first page (its pixels, told
 * by their strong hues, at 144 dots to the inch): its size in millimetres,
 * how much of the box it fills, and which of `BANDS` show.
 */
function photoBox(file: string): { width: number; height: number; filled: number; bands: number[] } {
  const { width, height, rgb: image } = pagePixels(file, 1);
  const hue = (x: number, y: number) => {
    const at = (y * width + x) * 3;
    const rgb = [image[at]!, image[at + 1]!, image[at + 2]!];
    return Math.max(...rgb) - Math.min(...rgb) > 90 ? rgb : null;
  };
  let [left, right, top, bottom] = [width, -1, height, -1];
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      if (!hue(x, y)) continue;
      [left, right, top, bottom] = [Math.min(left, x), Math.max(right, x), Math.min(top, y), Math.max(bottom, y)];
    }
  }
  if (right < 0) return { width: 0, height: 0, filled: 0, bands: [] };
  const counts = BANDS.map(() => 0);
  let coloured = 0;
  for (let y = top; y <= bottom; y++) {
    for (let x = left; x <= right; x++) {
      const rgb = hue(x, y);
      if (!rgb) continue;
      coloured += 1;
      const distances = BANDS.map((band) => Math.hypot(band[0] - rgb[0]!, band[1] - rgb[1]!, band[2] - rgb[2]!));
      const nearest = distances.indexOf(Math.min(...distances));
      if (distances[nearest]! < 80) counts[nearest]! += 1;
    }
  }
  const area = (right - left + 1) * (bottom - top + 1);
  const mm = (pixels: number) => Math.round((pixels * 254) / 144) / 10;
  return { width: mm(right - left + 1), height: mm(bottom - top + 1), filled: coloured / area, bands: counts.flatMap((count, band) => (count > area * 0.005 ? [band] : [])) };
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
    await countPrintsFromStart(page);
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
          row.innerHTML = `<dt>سطر</dt><dd>قيمة ${1000 + i}</dd>`;
          rows.append(row);
        }
      }),
    );
    const long = expectPaper(sheet, A4);
    expect(long.pages).toBeGreaterThan(1);
    text = pdfText(sheet);
    expect(text).toContain('قيمة 1080');
    expect(text).toContain('لتعاملكم معنا');
    // Each row prints whole on one page or the next, the footer too.
    expect(cutRows(sheet, [...Array.from({ length: 80 }, (_, i) => String(1001 + i)), 'لتعاملكم'])).toEqual([]);
    await endSheet(page);
  });

  test(`the sheet prints a portrait and a landscape photo full width, at most 70 mm high and cropped to fill, at ${size.width}x${size.height}`, async ({ page, host }) => {
    test.setTimeout(120_000);
    await page.setViewportSize(size);
    await countPrintsFromStart(page);
    await openSeededOffice(page, host, async () => {
      await host.call('office_save', { office: { name: 'مكتب النور للعقارات', address: 'بغداد - المنصور', phone: '07701112233', footer: '', initialized: true }, operationId: crypto.randomUUID() });
      await listed(host, 'الأعظمية', {}, { media: [await storedPhoto(host, bandedPng(360, 480))] });
      await listed(host, 'الجادرية', {}, { media: [await storedPhoto(host, bandedPng(640, 360))] });
    });
    const full = 210 - 2 * 14;
    for (const [district, shape] of [['الأعظمية', 'portrait'], ['الجادرية', 'landscape']] as const) {
      const sheet = await printSheet(page, `sheet-${shape}-${size.width}.pdf`, undefined, district);
      expectPaper(sheet, A4);
      const photo = photoBox(sheet);
      const seen = `${shape}: ${photo.width} × ${photo.height} mm, ${(photo.filled * 100).toFixed(1)}% filled, bands ${photo.bands.join(' ')}`;
      expect(Math.abs(photo.width - full), seen).toBeLessThanOrEqual(1);
      expect(photo.height, seen).toBeLessThanOrEqual(70.5);
      expect(photo.height, seen).toBeGreaterThanOrEqual(69);
      expect(photo.filled, seen).toBeGreaterThan(0.99);
      // Cropped, not squeezed: the middle band shows, the first and the last are cut away.
      expect(photo.bands, seen).toContain(4);
      expect(photo.bands, seen).not.toContain(0);
      expect(photo.bands, seen).not.toContain(8);
      await endSheet(page);
    }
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
