/**
 * The directory with twenty thousand properties, timed in the browser: the
 * first rows after sign-in and each keystroke of a search, printed. Not part
 * of ./test.sh (speed is measured, never asserted, in tests); run it with
 * `npx playwright test -c playwright.perf.config.ts` after a build.
 */
import type { Page } from '@playwright/test';
import { expect, type Host, passRules, prepareOffice, signIn, test } from '../e2e/fixtures';

async function openOffice(page: Page, host: Host): Promise<void> {
  await prepareOffice(host);
  await page.goto('/');
  await signIn(page);
  await passRules(page);
}

let seq = 0;
function input(spec: Record<string, unknown>) {
  return {
    specifications: { propertyType: 'house', district: 'المنصور', areaSqm: '200', amenities: [], services: [], ...spec },
    offer: { transactionType: 'sale', askingPrice: '150000000.000', rentPaymentPeriod: null },
    ownerName: 'مالك',
    ownerPhone: '07701234567',
  };
}

async function save(host: Host, value: Record<string, unknown>): Promise<void> {
  seq += 1;
  await host.call('property_save', { id: null, input: value, operationId: `00000000-0000-4000-8000-${String(seq).padStart(12, '0')}` });
}

const DISTRICTS = ['المنصور', 'زيونة', 'الكرادة', 'اليرموك', 'الجادرية', 'الحارثية', 'الأعظمية', 'الدورة'];
const TYPES = ['house', 'apartment', 'land', 'shop', 'building'];

test('twenty thousand properties: time to first rows and per keystroke (printed)', async ({ page, host }) => {
  test.setTimeout(1_800_000);
  await openOffice(page, host);
  const total = Number(process.env.HESTO_PERF_COUNT ?? 20000);
  const batch = 16;
  for (let i = 0; i < total; i += batch) {
    await Promise.all(
      Array.from({ length: Math.min(batch, total - i) }, (_, k) =>
        save(host, input({ propertyType: TYPES[(i + k) % 5], district: DISTRICTS[(i + k) % 8], areaSqm: String(100 + ((i + k) % 400)), landmark: `شارع ${i + k}` })),
      ),
    );
  }
  await page.reload();
  await signIn(page);
  const started = Date.now();
  await passRules(page);
  await expect(page.locator('.property-card').first()).toBeVisible({ timeout: 60_000 });
  const firstRows = Date.now() - started;
  const search = page.getByRole('searchbox');
  await search.focus();
  const word = 'المنصور';
  const times: number[] = [];
  for (const ch of word) {
    const t0 = await page.evaluate(() => performance.now());
    await page.keyboard.type(ch);
    const t1 = await page.evaluate(() => new Promise<number>((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => resolve(performance.now())))));
    times.push(t1 - t0);
  }
  await expect(page.locator('.property-card').first()).toBeVisible();
  console.log(`[perf] ${total} properties: first rows ${firstRows} ms after sign-in; per keystroke ${times.map((t) => t.toFixed(1)).join(', ')} ms (mean ${(times.reduce((a, b) => a + b, 0) / times.length).toFixed(1)} ms)`);
});
