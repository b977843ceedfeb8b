/**
 * The rent commission term as the finance page words it, through the test
 * host against the real back end: a rent deal whose commission runs six
 * months from the middle of a month shows its months and its last due day in
 * the commission cell, and the commission dialog shows the same term,
 * following what is typed.
 */
import path from 'node:path';
import type { Locator, Page } from '@playwright/test';
import { expect, type Host, test } from './fixtures';
import { enterFinance, openSeededOffice } from './office';
import { requireOperations } from './operations';

const OPERATIONS = ['property_save', 'deal_close_public', 'deals_list', 'commission_update', 'finance_page', 'access_authorize', 'access_revoke'];
const SHOTS = path.join(import.meta.dirname, '..', 'test-results', 'finance-rent-term');
/** Text as the page shows it, without the isolates that keep numbers left to right. */
const plain = (text: string | null): string => (text ?? '').replace(/[\u2066-\u2069]/g, '');

test.describe.configure({ timeout: 480_000 });

async function rentDeal(host: Host): Promise<void> {
  const input = {
    specifications: { propertyType: 'apartment', district: 'زيونة', areaSqm: '120', amenities: [], services: [] },
    offer: { transactionType: 'rent', askingPrice: '750000.000', rentPaymentPeriod: 'monthly' },
    ownerName: 'مالك',
    ownerPhone: '07701234567',
  };
  const { id, version } = (await host.call('property_save', { id: null, input, operationId: crypto.randomUUID() })) as { id: string; version: number };
  await host.call('deal_close_public', {
    input: { mortgageYears: null, propertyId: id, expectedVersion: version, type: 'rent', amount: '750000.000', period: 'monthly', buyer: 'مستأجر زيونة', phone: '07712345678' },
    operationId: crypto.randomUUID(),
  });
  const deals = (await host.call('deals_list')) as { id: string; propertyId: string }[];
  await host.call('commission_update', {
    id: deals.find((deal) => deal.propertyId === id)!.id,
    input: { mode: 'amount', value: '75000', base: '0', months: 6, start: '2026-01-15', reason: 'اتفاق', collection: 'none', paid: null, noCommission: false },
    operationId: crypto.randomUUID(),
  });
}

async function openFinance(page: Page, host: Host): Promise<void> {
  await requireOperations(host, OPERATIONS);
  await openSeededOffice(page, host, () => rentDeal(host));
  await enterFinance(page);
}

async function shots(page: Page, name: string, shown?: Locator): Promise<void> {
  for (const [width, height] of [[1920, 1080], [860, 420]] as const) {
    await page.setViewportSize({ width, height });
    await shown?.scrollIntoViewIfNeeded();
    const over = await page.evaluate(() => document.documentElement.scrollWidth - document.documentElement.clientWidth);
    expect(over).toBeLessThanOrEqual(0);
    await page.screenshot({ path: path.join(SHOTS, `${name}-${width}x${height}.png`) });
  }
  await page.setViewportSize({ width: 1200, height: 740 });
}

test('a rent commission shows its months and term on the finance row and in the commission dialog', async ({ page, host }) => {
  await openFinance(page, host);
  const row = page.locator('.finance-table tbody tr', { hasText: 'مستأجر زيونة' });
  const cell = row.locator('td').filter({ hasText: 'نسبة المكتب' });
  await expect.poll(async () => plain(await cell.textContent())).toContain('75,000 د.ع شهرياً · 6 أشهر · آخر يوم مستحق 14/7/2026');
  await shots(page, 'row', cell);

  await row.getByRole('button', { name: 'تعديل السعي' }).click();
  const dialog = page.getByRole('dialog', { name: 'ضبط سعي المكتب' });
  const summary = dialog.locator('.finance-summary');
  await expect.poll(async () => plain(await summary.textContent())).toContain('75,000 د.ع للشهر الكامل · آخر يوم مستحق 14/7/2026');
  await shots(page, 'dialog', summary);
  // The term follows what is typed: one month from 31 January ends on 28 February (clamped), so 27 February is the last due day.
  await dialog.getByLabel('مدة السعي بالأشهر').fill('1');
  await dialog.getByLabel('بداية احتساب السعي').fill('31/1/2026');
  await expect.poll(async () => plain(await summary.textContent())).toContain('آخر يوم مستحق 27/2/2026');
});
