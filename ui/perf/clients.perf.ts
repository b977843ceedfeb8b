/**
 * The clients page with five thousand requests (and a few hundred listed
 * properties for the matching), timed in the browser: the first rows after
 * opening the page, a search, the state filter and the next page, printed.
 * Not part of ./test.sh (speed is measured, never asserted, in tests); run it
 * with `npx playwright test -c playwright.perf.config.ts clients` after a build.
 */
import type { Page } from '@playwright/test';
import { expect, type Host, passRules, prepareOffice, signIn, test } from '../e2e/fixtures';

const DISTRICTS = ['المنصور', 'زيونة', 'الكرادة', 'اليرموك', 'الجادرية', 'الحارثية', 'الأعظمية', 'الدورة'];
const TYPES = ['house', 'apartment', 'land', 'shop', 'building'];

async function seed(host: Host, requests: number, properties: number): Promise<void> {
  await prepareOffice(host);
  await host.call('session_login', { password: 'مكتب-2580' });
  const batch = 16;
  for (let i = 0; i < properties; i += batch) {
    await Promise.all(
      Array.from({ length: Math.min(batch, properties - i) }, (_, k) => {
        const n = i + k;
        return host.call('property_save', {
          id: null,
          operationId: crypto.randomUUID(),
          input: {
            specifications: { propertyType: TYPES[n % 5], district: DISTRICTS[n % 8], areaSqm: String(100 + (n % 400)), amenities: [], services: [] },
            offer: { transactionType: 'sale', askingPrice: `${50000000 + (n % 50) * 2000000}.000`, rentPaymentPeriod: null },
            ownerName: 'مالك',
            ownerPhone: '07701234567',
          },
        });
      }),
    );
  }
  for (let i = 0; i < requests; i += batch) {
    await Promise.all(
      Array.from({ length: Math.min(batch, requests - i) }, (_, k) => {
        const n = i + k;
        return host.call('client_save', {
          operationId: crypto.randomUUID(),
          client: {
            id: crypto.randomUUID(),
            name: `زبون ${n + 1}`,
            phone: `0770${String(1000000 + n)}`,
            type: 'sale',
            propertyType: TYPES[n % 5],
            period: 'monthly',
            min: '',
            max: `${60000000 + (n % 40) * 2000000}.000`,
            maxArea: n % 3 === 0 ? '' : String(150 + (n % 300)),
            criteria: n % 4 === 0 ? { district: DISTRICTS[n % 8] } : {},
            active: n % 10 !== 0,
            notes: n % 7 === 0 ? 'يفضل الطابق الأرضي' : undefined,
          },
        });
      }),
    );
  }
  await host.call('session_lock');
}

/** Runs `act` and answers the milliseconds until `done` holds in the page, checked on every frame. */
async function timed(page: Page, act: () => Promise<void>, done: () => boolean | Promise<boolean>): Promise<number> {
  const started = Date.now();
  await act();
  await page.waitForFunction(done, null, { polling: 'raf', timeout: 60_000 });
  return Date.now() - started;
}

const median = (values: number[]): number => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)] ?? NaN;
};

test('five thousand requests: first rows, search, state filter and paging (printed)', async ({ page, host }) => {
  test.setTimeout(1_800_000);
  const requests = Number(process.env.HESTO_PERF_CLIENTS ?? 5000);
  const properties = Number(process.env.HESTO_PERF_PROPERTIES ?? 300);
  const seeding = Date.now();
  await seed(host, requests, properties);
  const seeded = Date.now() - seeding;
  await page.goto('/');
  await signIn(page);
  await passRules(page);
  const nav = page.getByRole('navigation', { name: 'القائمة الرئيسية' });
  await expect(page.locator('.property-card').first()).toBeVisible({ timeout: 60_000 });

  const first: number[] = [];
  const searches: number[] = [];
  const filters: number[] = [];
  const pages: number[] = [];
  for (let round = 0; round < 5; round += 1) {
    await nav.getByRole('button', { name: 'دليل العقارات' }).click();
    await expect(page.locator('.clients-page')).toHaveCount(0);
    first.push(
      await timed(
        page,
        () => nav.getByRole('button', { name: 'طلبات الزبائن' }).click(),
        () => document.querySelectorAll('.clients-table tbody tr').length === 10,
      ),
    );
    const search = page.getByPlaceholder('ابحث باسم الزبون أو رقم الهاتف');
    const wanted = `زبون ${4000 + round * 7}`;
    searches.push(
      await timed(
        page,
        () => search.fill(wanted),
        () => {
          const rows = document.querySelectorAll('.clients-table tbody tr');
          return rows.length >= 1 && (rows[0]?.textContent ?? '').includes('زبون 40') && !document.querySelector('.clients-table-wrap[inert]');
        },
      ),
    );
    await search.fill('');
    await page.waitForFunction(() => document.querySelectorAll('.clients-table tbody tr').length === 10 && !document.querySelector('.clients-table-wrap[inert]'));
    filters.push(
      await timed(
        page,
        async () => {
          await page.getByLabel('حالة الطلب').selectOption('ended');
        },
        () => {
          const rows = [...document.querySelectorAll('.clients-table tbody tr')];
          return rows.length === 10 && rows.every((row) => (row.textContent ?? '').includes('طلب منتهٍ')) && !document.querySelector('.clients-table-wrap[inert]');
        },
      ),
    );
    await page.getByLabel('حالة الطلب').selectOption('all');
    await page.waitForFunction(() => !document.querySelector('.clients-table-wrap[inert]') && document.querySelectorAll('.clients-table tbody tr').length === 10);
    const firstName = await page.locator('.clients-table tbody tr').first().locator('strong').textContent();
    await page.evaluate((name) => ((window as unknown as { perfFirst: string }).perfFirst = name ?? ''), firstName);
    pages.push(
      await timed(
        page,
        () => page.getByRole('button', { name: 'الصفحة التالية' }).click(),
        () =>
          !document.querySelector('.clients-table-wrap[inert]') &&
          (document.querySelector('.clients-table tbody tr strong')?.textContent ?? '') !== (window as unknown as { perfFirst: string }).perfFirst &&
          document.querySelectorAll('.clients-table tbody tr').length === 10,
      ),
    );
    expect(await page.locator('.clients-table tbody tr').first().locator('strong').textContent()).not.toBe(firstName);
  }
  const list = (values: number[]) => `${values.join(', ')} ms (median ${median(values)} ms)`;
  console.log(`[perf] ${requests} requests, ${properties} properties (seeded in ${(seeded / 1000).toFixed(1)} s)`);
  console.log(`[perf] clients page, first 10 rows after opening it: ${list(first)}`);
  console.log(`[perf] search typed in one go until its rows show: ${list(searches)}`);
  console.log(`[perf] state filter "ended" until its rows show: ${list(filters)}`);
  console.log(`[perf] next page until its rows show: ${list(pages)}`);
});
