/**
 * Opening an office with seeded finance data, shared by the browser tests of
 * the deal pages.
 */
import type { Page } from '@playwright/test';
import { CODE, expect, type Host, passRules, prepareOffice, signIn } from './fixtures';

/**
 * Signs in to a fresh office, lets `seed` add data through the back end with
 * the finance grant open (then closed again), and shows the office afresh.
 */
export async function openSeededOffice(page: Page, host: Host, seed: () => Promise<unknown>): Promise<void> {
  await prepareOffice(host);
  await page.goto('/');
  await signIn(page);
  await passRules(page);
  await host.call('access_authorize', { password: CODE, scope: 'finance' });
  await seed();
  await host.call('access_revoke', { scope: 'finance' });
  await page.reload();
  await signIn(page);
  await passRules(page);
}

/** Opens the finance page from the navigation, entering the office code it asks for. */
export async function enterFinance(page: Page): Promise<void> {
  await page.getByRole('link', { name: 'السعي والمقبوضات' }).or(page.getByRole('button', { name: 'السعي والمقبوضات' })).first().click();
  const access = page.getByRole('dialog', { name: 'الدخول إلى السعي والمقبوضات' });
  await access.getByLabel('رمز المكتب').fill(CODE);
  await access.getByRole('button', { name: 'متابعة' }).click();
  await expect(page.getByRole('heading', { name: 'العقارات المنجزة ومستحقات المكتب' })).toBeVisible();
}

/**
 * Lists a house for sale in `district` through the back end; `offer` and
 * `extra` change the offer and the rest of the input.
 */
export async function listed(
  host: Host,
  district: string,
  offer: Record<string, unknown> = {},
  extra: Record<string, unknown> = {},
): Promise<{ id: string; version: number }> {
  const input = {
    specifications: { propertyType: 'house', district, areaSqm: '200', amenities: [], services: [] },
    offer: { transactionType: 'sale', askingPrice: '150000000.000', rentPaymentPeriod: null, ...offer },
    ownerName: 'مالك العقار',
    ownerPhone: '07701234567',
    ...extra,
  };
  return (await host.call('property_save', { id: null, input, operationId: crypto.randomUUID() })) as { id: string; version: number };
}
