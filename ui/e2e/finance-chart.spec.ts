/**
 * The finance page's movement chart, against the real back end: opened, it
 * shows this month's bar inside its box (for another year, the last month
 * with a value), marks each edge with months beyond it, is reached by Tab
 * after its choices, shows its focus ring and scrolls by an arrow key; the
 * years chart the same.
 */
import type { Locator, Page } from '@playwright/test';
import { expect, type Host, test } from './fixtures';
import { WINDOW_SIZES } from './layout';
import { closedSale, enterFinance, openSeededOffice } from './office';
import { MONTH_NAMES } from '../src/deals/model';

/** The office's today (Asia/Baghdad), YYYY-MM-DD, as the page takes it. */
const today = new Date().toLocaleDateString('en-CA', { timeZone: 'Asia/Baghdad' });
const [year, month] = [Number(today.slice(0, 4)), Number(today.slice(5, 7))];

/**
 * A sale with payments this year: a small one at the start of each month
 * before this one and the largest this month; and one on the last day of
 * last year.
 */
async function seed(host: Host): Promise<void> {
  const deal = await closedSale(host, 'المنصور', 'علي حسن');
  await host.call('commission_update', {
    id: deal,
    input: { mode: 'amount', value: '100000000', base: '0', months: 1, start: `${year}-01-01`, reason: 'اتفاق', collection: 'none', paid: null, noCommission: false },
    operationId: crypto.randomUUID(),
  });
  const paid = async (date: string, amount: string) => host.call('receipt_create', { id: deal, amount, date, operationId: crypto.randomUUID() });
  for (let m = 1; m < month; m++) await paid(`${year}-${String(m).padStart(2, '0')}-01`, String(100000 * m));
  await paid(today, '9650000');
  await paid(`${year - 1}-12-31`, '500000');
}

/** Where the bar labelled `label` lies: "in view" when whole inside the chart's box, else both spans. */
function barInView(chart: Locator, label: string): Promise<string> {
  return chart.evaluate((box, label) => {
    const bar = [...box.querySelectorAll('.finance-bar')].find((each) => each.querySelector('.finance-bar-label')?.textContent === label);
    if (!bar) return `no bar ${label}`;
    const left = box.getBoundingClientRect().left + box.clientLeft;
    const right = left + box.clientWidth;
    const shown = bar.getBoundingClientRect();
    return shown.left >= left - 0.5 && shown.right <= right + 0.5 ? 'in view' : `${label} at ${Math.round(shown.left)}–${Math.round(shown.right)}, the box shows ${Math.round(left)}–${Math.round(right)}`;
  }, label);
}

/** The edges of the chart with bars beyond them, and the edges that carry a mark. */
function edges(chart: Locator): Promise<{ beyond: string[]; marked: string[] }> {
  return chart.evaluate((box) => {
    const left = box.getBoundingClientRect().left + box.clientLeft;
    const right = left + box.clientWidth;
    const bars = [...box.querySelectorAll('.finance-bar')].map((bar) => bar.getBoundingClientRect());
    const beyond = [...(bars.some((bar) => bar.left < left - 0.5) ? ['left'] : []), ...(bars.some((bar) => bar.right > right + 0.5) ? ['right'] : [])];
    const marked = ['left', 'right'].filter((side) => {
      const mark = box.parentElement?.querySelector(`.finance-chart-more.${side}`);
      return mark instanceof HTMLElement && mark.getClientRects().length > 0 && getComputedStyle(mark).visibility !== 'hidden';
    });
    return { beyond, marked };
  });
}

/** The sideways places of the chart's bars. */
const barPlaces = (chart: Locator) => chart.evaluate((box) => [...box.querySelectorAll('.finance-bar')].map((bar) => Math.round(bar.getBoundingClientRect().left)).join(' '));

/**
 * The edges once the chart has stopped scrolling (an arrow key scrolls it
 * smoothly, over several frames): its bars in the same places two frames
 * running.
 */
async function settledEdges(chart: Locator): Promise<{ beyond: string[]; marked: string[] }> {
  let last = '';
  await expect
    .poll(async () => {
      const now = await chart.evaluate(
        (box) => new Promise<string>((done) => requestAnimationFrame(() => requestAnimationFrame(() => done([...box.querySelectorAll('.finance-bar')].map((bar) => Math.round(bar.getBoundingClientRect().left)).join(' '))))),
      );
      const still = now === last;
      last = now;
      return still;
    })
    .toBe(true);
  return edges(chart);
}

async function openMovement(page: Page): Promise<Locator> {
  await page.getByText('عرض حركة المقبوض والرسم الشهري والسنوي').click();
  const panel = page.getByRole('region', { name: 'حركة المكتب' });
  await expect(panel.locator('.finance-bar').first()).toBeVisible();
  return panel;
}

for (const size of WINDOW_SIZES) {
  test(`the movement chart opens on this month, marks the months beyond its edges and scrolls by keyboard, at ${size.width}x${size.height}`, async ({ page, host }) => {
    test.setTimeout(120_000);
    await page.setViewportSize(size);
    await openSeededOffice(page, host, () => seed(host));
    await enterFinance(page);
    const panel = await openMovement(page);
    const chart = panel.locator('.finance-chart');

    expect(await barInView(chart, MONTH_NAMES[month - 1]!)).toBe('in view');
    const shown = await edges(chart);
    expect(shown.beyond.length, 'twelve months overflow the box').toBeGreaterThan(0);
    expect(shown.marked).toEqual(shown.beyond);

    // Tab from the last choice reaches the chart, a named region that shows its ring; an arrow key scrolls it.
    await panel.getByLabel('السنة', { exact: true }).focus();
    await page.keyboard.press('Tab');
    await expect(page.getByRole('region', { name: 'حركة المقبوض' })).toBeFocused();
    const ring = await chart.evaluate((box) => {
      const style = getComputedStyle(box);
      return style.outlineStyle !== 'none' && parseFloat(style.outlineWidth) >= 2;
    });
    expect(ring, 'the chart shows its focus ring').toBe(true);
    await panel.screenshot({ path: `test-results/finance-chart/focused-${size.width}x${size.height}.png` });
    const before = await barPlaces(chart);
    await page.keyboard.press(shown.beyond.includes('right') ? 'ArrowRight' : 'ArrowLeft');
    await expect.poll(() => barPlaces(chart)).not.toBe(before);
    const after = await settledEdges(chart);
    expect(after.marked).toEqual(after.beyond);

    // Last year: its last month with a value, December, in view.
    await panel.getByLabel('السنة', { exact: true }).selectOption(String(year - 1));
    await expect(chart.getByText('9,650,000')).toHaveCount(0);
    await expect(chart.getByText('500,000')).toHaveCount(1);
    expect(await barInView(chart, MONTH_NAMES[11]!)).toBe('in view');

    // The years chart: this year in view, reached by Tab from its choice.
    await panel.getByLabel('عرض حسب').selectOption('years');
    await expect.poll(() => barInView(chart, String(year))).toBe('in view');
    const years = await edges(chart);
    expect(years.marked).toEqual(years.beyond);
    await panel.getByLabel('عرض حسب').focus();
    await page.keyboard.press('Tab');
    await expect(page.getByRole('region', { name: 'حركة المقبوض' })).toBeFocused();
  });
}
