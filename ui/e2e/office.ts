/**
 * Opening an office with seeded finance data, shared by the browser tests of
 * the deal pages.
 */
import type { Locator, Page } from '@playwright/test';
import { CODE, expect, type Host, passRules, prepareOffice, signIn } from './fixtures';
import { png } from './pictures';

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
/** The sidebar's button of the page whose name begins with `label`. */
export function sidebar(page: Page, label: string): Locator {
  return page.getByRole('navigation', { name: 'القائمة الرئيسية' }).getByRole('button', { name: new RegExp(`^${label}`) });
}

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

/** Stores a public photo (640 × 360 in `colour`) through the upload operations; answers its media id. */
export async function publicPhoto(host: Host, colour: [number, number, number] = [40, 120, 200]): Promise<string> {
  return storedPhoto(host, png(640, 360, colour));
}

/** Stores `data`, a PNG, as a public photo through the upload operations; answers its media id. */
export async function storedPhoto(host: Host, data: Buffer): Promise<string> {
  return storedMedia(host, data, 'واجهة.png', 'image/png');
}

/** Stores `data` as a public file `name` of type `mime` through the upload operations; answers its media id. */
export async function storedMedia(host: Host, data: Buffer, name: string, mime: string): Promise<string> {
  const { id } = (await host.call('media_begin', { name, mime, role: 'public' })) as { id: string };
  await host.call('media_chunk', { id, offset: 0, data: data.toString('base64') });
  await host.call('media_finish', { id });
  return id;
}

/** Closes a sale on a property newly listed in `district`; answers the deal's id. */
export async function closedSale(host: Host, district: string, buyer: string, phone = '07701234567'): Promise<string> {
  const { id, version } = await listed(host, district);
  await host.call('deal_close_public', {
    input: { mortgageYears: null, propertyId: id, expectedVersion: version, type: 'sale', amount: '150000000.000', period: 'monthly', buyer, phone },
    operationId: crypto.randomUUID(),
  });
  const deals = (await host.call('deals_list')) as { id: string; propertyId: string }[];
  return deals.find((deal) => deal.propertyId === id)!.id;
}

/** Sets a deal's commission to `fee`, nothing received yet. */
export async function commissionSet(host: Host, dealId: string, fee: string): Promise<void> {
  await host.call('commission_update', {
    id: dealId,
    input: { mode: 'amount', value: fee, base: '0', months: 1, start: '2026-01-01', reason: 'اتفاق', collection: 'none', paid: null, noCommission: false },
    operationId: crypto.randomUUID(),
  });
}

/** Records an open client request for a house; `patch` changes any of its members. */
export async function clientRequest(host: Host, patch: Record<string, unknown> = {}): Promise<void> {
  await host.call('client_save', {
    operationId: crypto.randomUUID(),
    client: {
      id: crypto.randomUUID(), name: 'زبون', phone: '07701234567', type: 'sale', propertyType: 'house', period: 'monthly',
      min: '0.000', max: '200000000.000', maxArea: '', criteria: {}, active: true, ...patch,
    },
  });
}
