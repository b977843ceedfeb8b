import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { BackendError } from '../backend/errors';
import { createFakeClient } from '../backend/fakeClient';

const fake = createFakeClient();
const SLOW = { timeout: 10_000 };
vi.mock('../backend', () => ({ backendClient: fake, BackendError }));
const { FinancePage } = await import('./FinancePage');


afterEach(() => {
  cleanup();
  vi.clearAllMocks();
});

const deal = {
  id: 'd1', propertyId: 'p1', title: 'دار في المنصور', type: 'sale', amount: '150000000.000', period: 'monthly', rate: '2', monthly: null, months: 1,
  start: '2026-12-01', date: '2026-12-01', fee: '1000000.000', buyer: 'علي', phone: '07701234567', version: 3, returned: false,
  receipts: [{ id: 'r1', amount: '1500000.000', date: '2026-12-02' }],
};

function answer(row: Record<string, unknown>) {
  return {
    total: 1, dueCounts: { pending: 0, outstanding: 0, complete: 0, settlement: 1, settled: 0 }, endingLeases: 0, years: ['2026'],
    collected: '0', refunded: '0', remaining: '0', refundDue: '500000000', buckets: [], values: [], found: 1, page: 1, rows: [row], focus: null,
  };
}

async function openPage(notify = vi.fn()) {
  fake.granted.mockResolvedValue(true);
  fake.financePage.mockResolvedValue(answer(deal));
  render(<FinancePage openPage={vi.fn()} notify={notify} />);
  await screen.findByText('دار في المنصور', {}, { timeout: 10_000 });
  return notify;
}

describe('the protected steps of the finance page', () => {
  it('a closed commission dialog gives its deal scope back; a refused one keeps its message and fetches the fresh deal', { timeout: 30_000 }, async () => {
    await openPage();
    fireEvent.click(screen.getByRole('button', { name: 'تعديل السعي' }));
    const dialog = await screen.findByRole('dialog', { name: 'ضبط سعي المكتب' }, { timeout: 10_000 });
    expect(fake.granted).toHaveBeenCalledWith('commission:d1');
    fake.updateCommission.mockRejectedValueOnce(new BackendError('VERSION_CONFLICT', 'تغيّرت المعاملة. أعد فتحها قبل الحفظ.'));
    fake.deal.mockResolvedValueOnce({ ...deal, version: 4 });
    fireEvent.change(screen.getByLabelText('سبب الحفظ أو التعديل'), { target: { value: 'سبب' } });
    fireEvent.click(screen.getByLabelText('أؤكد تعديل الاتفاق وإنشاء تسوية بالفرق'));
    fireEvent.click(screen.getByRole('button', { name: 'حفظ السعي' }));
    expect(await screen.findByText('تغيّرت المعاملة. أعد فتحها قبل الحفظ.', {}, { timeout: 10_000 })).toBeTruthy();
    await waitFor(() => expect(fake.deal).toHaveBeenCalledWith('d1'), SLOW);
    expect(fake.updateCommission.mock.calls[0]?.[1]).toMatchObject({ mode: 'amount', value: '1000000.000', acknowledgeSettlement: true, collection: 'none', expectedVersion: 3 });
    // The next attempt carries the fresh version.
    fake.updateCommission.mockResolvedValueOnce(undefined);
    fireEvent.click(screen.getByRole('button', { name: 'حفظ السعي' }));
    await waitFor(() => expect(fake.updateCommission).toHaveBeenCalledTimes(2), SLOW);
    expect(fake.updateCommission.mock.calls[1]?.[1]).toMatchObject({ expectedVersion: 4 });
    await waitFor(() => expect(dialog.isConnected).toBe(false), SLOW);
    expect(fake.revoke).toHaveBeenCalledWith('commission:d1');
  });

  it('a refund saved keeps its scope; a refund closed by the user gives it back', { timeout: 30_000 }, async () => {
    const notify = await openPage();
    fireEvent.click(screen.getByRole('button', { name: 'تسجيل إرجاع مبلغ' }));
    await screen.findByRole('dialog', { name: 'تسجيل إرجاع مبلغ فعلي' }, { timeout: 10_000 });
    fireEvent.click(screen.getByRole('button', { name: 'إرجاع كامل المبلغ الواجب' }));
    fireEvent.change(screen.getByLabelText('سبب وتفاصيل الإرجاع'), { target: { value: 'سُلّم' } });
    fireEvent.click(screen.getByRole('button', { name: 'تأكيد تسجيل الإرجاع الفعلي' }));
    await waitFor(() => expect(notify).toHaveBeenCalledWith('تم تسجيل المبلغ المردود وحفظ أثره.'), SLOW);
    expect(fake.refund).toHaveBeenCalledWith('d1', '500000.000', 'سُلّم', 3);
    expect(fake.revoke).not.toHaveBeenCalled();
    fireEvent.click(await screen.findByRole('button', { name: 'تسجيل إرجاع مبلغ' }, SLOW));
    await screen.findByRole('dialog', { name: 'تسجيل إرجاع مبلغ فعلي' }, { timeout: 10_000 });
    fireEvent.click(screen.getByRole('button', { name: 'تراجع' }));
    expect(fake.revoke).toHaveBeenCalledWith('refund:d1');
  });
});
