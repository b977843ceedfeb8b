import { describe, expect, it } from 'vitest';
import { dealFigures, readFinanceAnswer, type Deal } from './model';

function deal(extra: Partial<Deal>): Deal {
  return {
    id: 'd1', propertyId: 'p1', title: 'بيت في المنصور', type: 'sale', amount: '100000000.000', period: 'monthly', rate: '2',
    monthly: null, months: 1, start: '2026-01-01', date: '2026-01-01', fee: '2000000.000', buyer: 'علي', phone: '07701234567',
    receipts: [], returned: false, version: 1, ...extra,
  };
}

describe('deal figures', () => {
  it.each([
    ['pending ignores the fee', { commissionPending: true, receipts: [{ id: 'r', amount: '5.000', date: '2026-01-01' }] }, { net: 5000n, remaining: 0n, refundDue: 0n, due: 'pending' }],
    ['nothing received is outstanding', {}, { net: 0n, remaining: 2000000000n, refundDue: 0n, due: 'outstanding' }],
    ['a correction replaces the amount', { receipts: [{ id: 'r', amount: '1000000.000', correctedAmount: '2000000.000', date: '2026-01-02' }] }, { net: 2000000000n, remaining: 0n, refundDue: 0n, due: 'complete' }],
    ['more than the fee needs settling', { receipts: [{ id: 'r', amount: '2500000.000', date: '2026-01-02' }] }, { net: 2500000000n, remaining: 0n, refundDue: 500000000n, due: 'settlement' }],
    ['refunds lower the net', { receipts: [{ id: 'r', amount: '2500000.000', date: '2026-01-02' }], refunds: [{ id: 'f', amount: '500000.000', date: '2026-01-03' }] }, { net: 2000000000n, remaining: 0n, refundDue: 0n, due: 'complete' }],
    ['cancelled and even is settled', { cancelled: true, fee: '0.000' }, { net: 0n, remaining: 0n, refundDue: 0n, due: 'settled' }],
  ] as const)('%s', (_name, extra, expected) => {
    expect(dealFigures(deal(extra as Partial<Deal>))).toMatchObject(expected);
  });
});

describe('finance answer', () => {
  it('reads money texts as exact thousandths, keeps usd absent and a missing focus as null', () => {
    const answer = readFinanceAnswer({ collected: '123456789012345678', refunded: '-5', remaining: '0', refundDue: '7', values: ['1', '-2'], dueCounts: { pending: 2 }, total: 3, found: 1, page: 1, rows: [], years: ['2026'], buckets: ['2026-01', '2026-02'] });
    expect(answer.collected).toBe(123456789012345678n);
    expect(answer.refunded).toBe(-5n);
    expect(answer.values).toEqual([1n, -2n]);
    expect(answer.dueCounts).toEqual({ pending: 2, outstanding: 0, complete: 0, settlement: 0, settled: 0 });
    expect(answer.usd).toBeNull();
    expect(answer.focus).toBeNull();
  });
});
