/**
 * Figures kept whole with their units, through the test host against the real
 * back end at a usual window and the smallest one: the preview of a swap with
 * a price difference, and a client request with a wanted area, an area
 * allowance and a price allowance on the clients page. Besides the look
 * faults of the whole window, each of these figures is read on its own.
 */
import path from 'node:path';
import { test as bare, type Locator } from '@playwright/test';
import { expect, test } from './fixtures';
import { lookFaults, lookShots, WINDOW_SIZES } from './layout';
import { clientRequest, listed, openSeededOffice, sidebar } from './office';

const OUT = lookShots();

/** How many lines the text `figure` takes inside `where` (0 when it is not there). */
async function linesOf(where: Locator, figure: string): Promise<number> {
  return where.evaluate((root, wanted) => {
    const strip = (text: string) => text.replace(/[\u2066-\u2069\u200e\u200f]/g, '');
    const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
    const pieces: { node: Text; start: number }[] = [];
    let text = '';
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      pieces.push({ node: node as Text, start: text.length });
      text += (node as Text).data;
    }
    // Find the figure in the text as drawn, isolation marks allowed anywhere inside it.
    const pattern = new RegExp(Array.from(wanted, (c) => c.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')).join('[\\u2066-\\u2069\\u200e\\u200f]*'));
    const match = pattern.exec(text);
    if (!match || strip(match[0]) !== wanted) return 0;
    const at = (offset: number, end: boolean): [Text, number] => {
      let index = pieces.length - 1;
      while (index > 0 && (pieces[index]!.start > offset || (end && pieces[index]!.start === offset))) index -= 1;
      const piece = pieces[index]!;
      return [piece.node, offset - piece.start];
    };
    const range = document.createRange();
    range.setStart(...at(match.index, false));
    range.setEnd(...at(match.index + match[0].length, true));
    const rects = Array.from(range.getClientRects()).filter((rect) => rect.width > 0.5 && rect.height > 0.5);
    const height = Math.min(...rects.map((rect) => rect.height));
    const middles = rects.map((rect) => rect.top + rect.height / 2).sort((a, b) => a - b);
    return middles.filter((middle, index) => index === 0 || middle - middles[index - 1]! > height * 0.5).length;
  }, figure);
}

// The look check itself, on paragraphs too narrow for any two words, so
// that each breaks wherever it may: it names every figure torn from its unit
// (a lone digit too), and no figure kept whole or standing without a unit.
bare('the look check finds a figure broken from its unit wherever it stands', async ({ page }) => {
  const lines = [
    'حتى 400 م²',
    'عرض الشارع 12 م',
    'حتى 5 م²',
    'بدل مع فارق سعري: \u206625,000,000\u2069 د.ع',
    'مبلغ 300 $',
    'حتى <span style="white-space: nowrap">400 م²</span>',
    'الطابق 3 من 5',
    'قرابة 5 مليون',
  ];
  // The paragraphs scroll inside an area of their own, as a page's do, so that the frame stays the window.
  await page.setContent(
    `<html dir="rtl"><body style="margin: 0"><main style="height: 100vh; overflow: auto">${lines.map((line) => `<p style="width: 1px">${line}</p>`).join('')}</main></body></html>`,
  );
  expect(await lookFaults(page)).toEqual(['«400 م²» breaks over two lines', '«12 م» breaks over two lines', '«5 م²» breaks over two lines', '«25,000,000 د.ع» breaks over two lines', '«300 $» breaks over two lines']);
});

for (const size of WINDOW_SIZES) {
  const tag = `${size.width}x${size.height}`;

  test(`the preview of a swap keeps its price difference with its unit at ${tag}`, async ({ page, host }) => {
    await page.setViewportSize(size);
    await openSeededOffice(page, host, () =>
      listed(host, 'حي الجامعة', {
        transactionType: 'swap',
        askingPrice: '300000000.000',
        swap: { mode: 'difference', difference: '25000000.000', payer: 'counterparty' },
        swapWanted: 'شقة في المنصور أو دار في حي الحسين',
      }),
    );
    await page.locator('.property-card', { hasText: 'حي الجامعة' }).getByRole('button', { name: 'معاينة' }).click();
    const preview = page.getByRole('dialog', { name: 'معاينة العقار' });
    const terms = preview.locator('.public-list div', { hasText: 'نوع البدل' }).locator('dd');
    await expect(terms).toContainText('25,000,000');
    await terms.scrollIntoViewIfNeeded();
    await page.screenshot({ path: path.join(OUT, `preview-swap-${tag}.png`) });
    expect(await linesOf(terms, '25,000,000 د.ع')).toBe(1);
    expect(await lookFaults(page)).toEqual([]);
  });

  test(`a client request keeps its wanted area, allowances and budget with their units at ${tag}`, async ({ page, host }) => {
    await page.setViewportSize(size);
    await openSeededOffice(page, host, () =>
      clientRequest(host, {
        name: 'عبد الرحمن إسماعيل الجبوري',
        propertyType: 'apartment',
        min: '150000000.000',
        max: '450000000.000',
        maxArea: '400',
        areaAllowance: '50.000',
        priceAllowance: '25000000.000',
        notes: 'يفضّل الطابق الأول قرب المدارس، ويدفع نقداً عند توقيع العقد، ويريد المعاينة مساءً بعد الساعة الخامسة',
      }),
    );
    await sidebar(page, 'طلبات الزبائن').click();
    const row = page.locator('.clients-table tbody tr', { hasText: 'عبد الرحمن' });
    await expect(row).toContainText('400');
    await row.scrollIntoViewIfNeeded();
    await page.screenshot({ path: path.join(OUT, `clients-row-${tag}.png`) });
    for (const figure of ['400 م²', '50 م²', '450,000,000 د.ع']) expect(await linesOf(row, figure), figure).toBe(1);
    expect(await lookFaults(page)).toEqual([]);
  });
}
