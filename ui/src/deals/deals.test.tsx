import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { BackendError } from '../backend/errors';
import { createFakeClient } from '../backend/fakeClient';
import type { Property } from '../properties/model';

const fake = createFakeClient();

vi.mock('../backend', () => ({ backendClient: fake, BackendError }));

const { FinancePage } = await import('./FinancePage');
const { DealDialog } = await import('./DealDialog');


afterEach(() => {
  cleanup();
  vi.clearAllMocks();
});

const deal = {
  id: 'd1', propertyId: 'p1', title: 'دار سكنية في المنصور', type: 'sale', amount: '150000000.000', period: 'monthly', rate: '2', monthly: null, months: 1,
  start: '2026-12-01', date: '2026-12-01', fee: '3000000.000', buyer: 'علي', phone: '07701234567', receipts: [{ id: 'r1', amount: '1000000.000', date: '2026-12-02' }],
  returned: false, version: 3,
};

describe('finance page', () => {
  it('asks for the grant, then sends one query and shows the figures, the row and the per-deal remaining', async () => {
    fake.granted.mockResolvedValue(true);
    fake.financePage.mockResolvedValue({
      total: 1, dueCounts: { pending: 0, outstanding: 1, complete: 0, settlement: 0, settled: 0 }, endingLeases: 0, years: ['2026'],
      collected: '1000000000', refunded: '0', remaining: '2000000000', refundDue: '0', buckets: ['2026-01'], values: ['1000000000'], found: 1, page: 1, rows: [deal], focus: null,
    });
    render(<FinancePage openPage={vi.fn()} />);
    expect(await screen.findByText('دار سكنية في المنصور')).toBeTruthy();
    expect(fake.financePage).toHaveBeenCalledTimes(1);
    const query = fake.financePage.mock.calls[0]?.[0] as Record<string, unknown>;
    expect(query).toMatchObject({ search: '', due: '', type: '', page: 1, size: 10, chart: 'months', focusProperty: null });
    expect(screen.getByText('المستحقات: مستحق جزئياً')).toBeTruthy();
    expect(screen.getByRole('button', { name: 'الكل (1)' })).toBeTruthy();
    expect(screen.queryByRole('button', { name: /مسوّاة/ })).toBeNull();
    fireEvent.change(screen.getByLabelText('تصفية حسب المعاملة'), { target: { value: 'rent' } });
    await waitFor(() => expect(fake.financePage).toHaveBeenCalledTimes(2));
    expect(fake.financePage.mock.calls[1]?.[0]).toMatchObject({ type: 'rent', page: 1 });
  });
});

const property: Property = {
  id: 'p1', version: 4, createdAt: '', updatedAt: '', images: [], video: null,
  specifications: { propertyType: 'house', district: 'المنصور', areaSqm: '200', amenities: [], services: [] } as unknown as Property['specifications'],
  offer: { transactionType: 'sale', askingPrice: '150000000.000', rentPaymentPeriod: null },
  state: { kind: 'listed', marketStatus: 'available' },
};

describe('deal dialog', () => {
  it('collects the field messages, then sends the input and shows its own notice below the floor', async () => {
    fake.closePublic.mockRejectedValueOnce(new BackendError('BELOW_FLOOR', 'رسالة الخدمة'));
    render(<DealDialog property={property} onClose={vi.fn()} onDone={vi.fn()} />);
    fireEvent.click(screen.getByRole('button', { name: 'مراجعة وتثبيت الصفقة' }));
    expect(await screen.findByText('اكتب اسم المشتري.')).toBeTruthy();
    expect(screen.getByText('اكتب رقم الهاتف.')).toBeTruthy();
    fireEvent.change(screen.getByLabelText(/اسم المشتري/), { target: { value: '  علي  ' } });
    fireEvent.change(screen.getByLabelText(/رقم الهاتف/), { target: { value: '0770 123 4567' } });
    fireEvent.click(screen.getByRole('button', { name: 'مراجعة وتثبيت الصفقة' }));
    fireEvent.click(await screen.findByRole('button', { name: 'تأكيد الصفقة' }));
    await waitFor(() => expect(fake.closePublic).toHaveBeenCalledTimes(1));
    expect(fake.closePublic.mock.calls[0]?.[0]).toEqual({
      mortgageYears: null, propertyId: 'p1', expectedVersion: 4, type: 'sale', amount: '150000000.000', period: 'monthly', buyer: 'علي', phone: '07701234567',
    });
    expect(await screen.findByText(/المبلغ المتفق عليه أقل من أدنى سعر مقبول لهذا العقار/)).toBeTruthy();
    expect(screen.queryByText('رسالة الخدمة')).toBeNull();
  });
});
