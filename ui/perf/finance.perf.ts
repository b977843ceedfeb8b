/**
 * The finance page with twenty thousand deals, timed in the browser: the
 * first rows after the office code, and each filter change from the change
 * event to the updated rows on screen, printed. Every deal is closed through
 * the back end's own operations. Not part of ./test.sh; run it with
 * `npx playwright test -c playwright.perf.config.ts finance` after a build.
 */
import type { Page } from '@playwright/test';
import { CODE, expect, type Host, passRules, prepareOffice, signIn, test } from '../e2e/fixtures';

const DISTRICTS = ['المنصور', 'زيونة', 'الكرادة', 'اليرموك', 'الجادرية', 'الحارثية', 'الأعظمية', 'الدورة'];

/** One listed property closed as a sale or a rent; every fifth sale gets its commission and a payment. */
async function closeOne(host: Host, n: number): Promise<void> {
  const rent = n % 3 === 0;
  const input = {
    specifications: { propertyType: 'house', district: DISTRICTS[n % 8], areaSqm: String(100 + (n % 400)), amenities: [], services: [], landmark: `شارع ${n}` },
    offer: { transactionType: rent ? 'rent' : 'sale', askingPrice: rent ? '500000.000' : '150000000.000', rentPaymentPeriod: rent ? 'monthly' : null },
    ownerName: 'مالك',
    ownerPhone: '07701234567',
  };
  const { id, version } = (await host.call('property_save', { id: null, input, operationId: crypto.randomUUID() })) as { id: string; version: number };
  await host.call('deal_close_public', {
    input: { mortgageYears: null, propertyId: id, expectedVersion: version, type: rent ? 'rent' : 'sale', amount: rent ? '500000.000' : '150000000.000', period: 'monthly', buyer: `زبون ${n}`, phone: `077${String(10000000 + n)}` },
    operationId: crypto.randomUUID(),
  });
}

async function openFinance(page: Page): Promise<number> {
  await page.getByRole('link', { name: 'السعي والمقبوضات' }).or(page.getByRole('button', { name: 'السعي والمقبوضات' })).first().click();
  const access = page.getByRole('dialog', { name: 'الدخول إلى السعي والمقبوضات' });
  await access.getByLabel('رمز المكتب').fill(CODE);
  const started = Date.now();
  await access.getByRole('button', { name: 'متابعة' }).click();
  await expect(page.locator('.finance-table tbody tr').first()).toBeVisible({ timeout: 120_000 });
  return Date.now() - started;
}

/**
 * Milliseconds from the change event (or click) of a filter to the frame after the
 * table shows the new answer (marked busy while asking, then no longer).
 */
async function timeChange(page: Page, change: () => Promise<void>): Promise<{ total: number; request: number; sent: number; answered: number; shown: number }> {
  await page.evaluate(() => {
    const state = window as unknown as { __t0: number; __t1: number; __busy: boolean };
    state.__t0 = 0;
    state.__t1 = 0;
    state.__busy = false;
    const mark = () => {
      if (!state.__t0) state.__t0 = performance.now();
    };
    document.addEventListener('change', mark, { capture: true, once: true });
    document.addEventListener('input', mark, { capture: true, once: true });
    document.addEventListener('click', mark, { capture: true, once: true });
    const observer = new MutationObserver(() => {
      const busy = document.querySelector('.finance-table-wrap')?.getAttribute('aria-busy') === 'true';
      if (busy) state.__busy = true;
      if (state.__t0 && state.__busy && !busy) {
        observer.disconnect();
        (state as unknown as { __seen: number }).__seen = performance.now();
        requestAnimationFrame(() => {
          state.__t1 = performance.now();
        });
      }
    });
    observer.observe(document.querySelector('.finance-page')!, { subtree: true, childList: true, attributes: true, characterData: true });
  });
  await page.evaluate(() => performance.clearResourceTimings());
  await change();
  await expect.poll(() => page.evaluate(() => (window as unknown as { __t1: number }).__t1), { timeout: 60_000 }).toBeGreaterThan(0);
  return page.evaluate(() => {
    const state = window as unknown as { __t0: number; __t1: number };
    // The finance request itself: from its start to the end of its answer.
    const calls = (performance.getEntriesByType('resource') as PerformanceResourceTiming[]).filter((entry) => entry.name.includes('/ipc/hesto_call'));
    const last = calls[calls.length - 1];
    return { total: state.__t1 - state.__t0, request: last ? last.duration : 0, sent: last ? last.startTime - state.__t0 : 0, answered: last ? last.responseEnd - state.__t0 : 0, shown: (state as unknown as { __seen: number }).__seen - state.__t0 };
  });
}

test('twenty thousand deals: the finance page first rows and filter changes (printed)', async ({ page, host }) => {
  test.setTimeout(3_600_000);
  await prepareOffice(host);
  await page.goto('/');
  await signIn(page);
  await passRules(page);
  const total = Number(process.env.HESTO_PERF_COUNT ?? 20000);
  const seedStarted = Date.now();
  const batch = 16;
  for (let i = 0; i < total; i += batch) {
    await Promise.all(Array.from({ length: Math.min(batch, total - i) }, (_, k) => closeOne(host, i + k)));
  }
  const seeded = Date.now() - seedStarted;
  await page.reload();
  await signIn(page);
  await passRules(page);

  const firstRows = await openFinance(page);
  await expect(page.getByRole('button', { name: `الكل (${total})` })).toBeVisible({ timeout: 60_000 });
  const changes: [string, () => Promise<void>][] = [
    ['type rent', () => page.getByLabel('تصفية حسب المعاملة').selectOption('rent').then(() => undefined)],
    ['type sale', () => page.getByLabel('تصفية حسب المعاملة').selectOption('sale').then(() => undefined)],
    ['all types', () => page.getByLabel('تصفية حسب المعاملة').selectOption('').then(() => undefined)],
    ['next page', () => page.getByRole('button', { name: 'الصفحة التالية' }).first().click()],
    ['type rent again', () => page.getByLabel('تصفية حسب المعاملة').selectOption('rent').then(() => undefined)],
  ];
  const figures: string[] = [];
  for (const [name, change] of changes) {
    const { total, request, sent, answered, shown } = await timeChange(page, change);
    figures.push(`${name} ${total.toFixed(1)} ms (sent +${sent.toFixed(1)}, request ${request.toFixed(1)}, answered +${answered.toFixed(1)}, rows in the page +${shown.toFixed(1)})`);
  }
  // A search waits 300 ms after the last key by design; timed apart from it.
  const search = await timeChange(page, () => page.getByPlaceholder('ابحث بالعقار أو اسم الطرف أو رقمه').fill('زبون 19999'));
  console.log(
    `[perf] ${total} deals (seeded in ${(seeded / 1000).toFixed(0)} s): finance first rows ${firstRows} ms after the office code; filter change to updated rows: ${figures.join(', ')}; search (incl. the 300 ms pause) ${search.total.toFixed(1)} ms (request ${search.request.toFixed(1)} ms)`,
  );
});
