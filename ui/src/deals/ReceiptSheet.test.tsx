import { act, cleanup, render, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { BackendError } from '../backend/errors';
import { createFakeClient } from '../backend/fakeClient';
import type { Deal } from './model';
import type { PrintHost } from '../print/printOutcome';

const fake = createFakeClient();
vi.mock('../backend', () => ({ backendClient: fake, BackendError }));
const { ReceiptSheet } = await import('./ReceiptSheet');

const deal: Deal = {
  id: 'abcdef99', propertyId: 'demo-7', title: 'دار في المنصور', type: 'sale', amount: '150000000.000', period: 'monthly', rate: '2', monthly: null, months: 1,
  start: '2026-01-01', date: '2026-01-01', fee: '3000000.000', buyer: 'علي', phone: '07701234567', returned: false, version: 3,
  receipts: [{ id: 'r1', amount: '1000000.000', date: '2026-01-05', recordedAt: '2026-01-05T09:00:00.000Z' }],
};

/** A print dialog whose answer the test gives: printed, or cancelled. */
function host(printed: boolean): PrintHost & { printed: number } {
  const state = { printed: 0 };
  let outcome: ((payload: unknown) => void) | null = null;
  return Object.assign(state, {
    inWindow: true,
    print: () => {
      state.printed += 1;
      queueMicrotask(() => outcome?.({ printed }));
    },
    listen: (_name: string, callback: (payload: unknown) => void) => {
      outcome = callback;
      return () => {
        outcome = null;
      };
    },
    onAfterPrint: () => () => undefined,
  });
}

afterEach(() => {
  cleanup();
  vi.clearAllMocks();
  localStorage.clear();
  document.querySelectorAll('.print-root').forEach((node) => node.remove());
});

describe('ReceiptSheet', () => {
  it.each([
    { printed: true, recorded: 1 },
    { printed: false, recorded: 0 },
  ])('a print answered $printed is recorded $recorded time(s)', { timeout: 30_000 }, async ({ printed, recorded }) => {
    fake.office.mockResolvedValue({ name: 'مكتب النور', address: 'بغداد', phone: '07700000000', footer: 'شكراً' });
    fake.deal.mockResolvedValue(deal);
    fake.receiptPrinted.mockResolvedValue({ printedAt: 'a', lastPrintedAt: 'a', prints: 1 });
    const printHost = host(printed);
    const onDone = vi.fn();
    const onPrinted = vi.fn();
    render(<ReceiptSheet deal={deal} receiptId="r1" onDone={onDone} onPrinted={onPrinted} onNotRecorded={vi.fn()} printHost={printHost} />);
    await waitFor(() => expect(onDone).toHaveBeenCalled(), { timeout: 10_000 });
    const root = document.querySelector('.print-root.print-a5');
    expect(root?.getAttribute('data-print')).toBe('وصل قبض');
    expect(root?.textContent).toContain('فقط مليون دينار عراقي لا غير');
    expect(root?.textContent).toContain('ABCDEF-1');
    expect(root?.textContent).toContain('0007');
    expect(root?.querySelector('.print-copy')).toBeNull();
    expect(printHost.printed).toBe(1);
    await act(async () => undefined);
    expect(fake.receiptPrinted).toHaveBeenCalledTimes(recorded);
    expect(onPrinted).toHaveBeenCalledTimes(recorded);
    expect(localStorage.getItem('hesto-printed-receipts')).toBe(printed ? '["r1"]' : null);
  });

  it('shows the copy mark when another computer printed it, and when the fresh deal cannot be read', { timeout: 30_000 }, async () => {
    fake.office.mockResolvedValue({ name: 'مكتب', address: '', phone: '', footer: '' });
    fake.deal.mockResolvedValueOnce({ ...deal, receipts: [{ ...deal.receipts[0]!, printedAt: '2026-01-06T00:00:00.000Z', prints: 1 }] });
    render(<ReceiptSheet deal={deal} receiptId="r1" onDone={vi.fn()} onPrinted={vi.fn()} onNotRecorded={vi.fn()} printHost={host(false)} />);
    await waitFor(() => expect(document.querySelector('.print-copy')?.textContent).toMatch(/^نسخة — طُبعت في \d+\/\d+\/\d{4}$/), { timeout: 10_000 });
    cleanup();
    fake.deal.mockRejectedValueOnce(new BackendError('STORAGE_ERROR', 'x'));
    render(<ReceiptSheet deal={deal} receiptId="r1" onDone={vi.fn()} onPrinted={vi.fn()} onNotRecorded={vi.fn()} printHost={host(false)} />);
    await waitFor(() => expect(document.querySelector('.print-copy')).not.toBeNull(), { timeout: 10_000 });
  });

  it('prints nothing without the office, and says so', { timeout: 30_000 }, async () => {
    fake.office.mockRejectedValue(new BackendError('STORAGE_ERROR', 'x'));
    fake.deal.mockResolvedValue(deal);
    const printHost = host(true);
    const { findByText } = render(<ReceiptSheet deal={deal} receiptId="r1" onDone={vi.fn()} onPrinted={vi.fn()} onNotRecorded={vi.fn()} printHost={printHost} />);
    expect(await findByText(/تعذرت قراءة بيانات المكتب/, {}, { timeout: 10_000 })).toBeTruthy();
    expect(printHost.printed).toBe(0);
  });
});
