import { afterEach, describe, expect, it } from 'vitest';
import type { Deal } from './model';
import {
  addPrinted,
  cleanPayerName,
  printedBefore,
  propertyNumber,
  PRINTED_KEY,
  readPaper,
  readPrinted,
  receiptFigures,
  receiptNumber,
} from './receiptFigures';

function deal(extra: Partial<Deal> = {}): Deal {
  return {
    id: 'abcdef12-3456', propertyId: 'p1', title: 'دار', type: 'sale', amount: '100000000.000', period: 'monthly', rate: '2', monthly: null, months: 1,
    start: '2026-01-01', date: '2026-01-01', fee: '2000000.000', buyer: 'علي', phone: '0770', returned: false, version: 2,
    receipts: [
      { id: 'r1', amount: '500000.000', date: '2026-01-05', recordedAt: '2026-01-05T09:00:00.000Z' },
      { id: 'r2', amount: '300000.000', date: '2026-02-05', recordedAt: '2026-02-05T09:00:00.000Z' },
    ],
    ...extra,
  };
}

afterEach(() => localStorage.clear());

describe('receiptFigures', () => {
  it('adds earlier payments as they stood when this one was recorded, and only refunds recorded before it', () => {
    const d = deal({
      receipts: [
        { id: 'r1', amount: '500000.000', correctedAmount: '100000.000', date: '2026-01-05', recordedAt: '2026-01-05T09:00:00.000Z', corrections: [{ at: '2026-03-01T09:00:00.000Z', previous: '500000.000', amount: '100000.000', reason: 'خطأ' }] },
        { id: 'r2', amount: '300000.000', date: '2026-02-05', recordedAt: '2026-02-05T09:00:00.000Z' },
      ],
      refunds: [{ id: 'f1', amount: '50000.000', date: '2026-03-02', recordedAt: '2026-03-02T09:00:00.000Z' }],
    });
    expect(receiptFigures(d, 'r2')).toEqual({
      amount: '300000.000', correction: null, fee: '2000000.000', feeIsCurrent: false, feeAfterReturn: false, paidSoFar: '800000.000', remaining: '1200000.000',
    });
    expect(receiptFigures(d, 'r1')?.correction).toEqual({ original: '500000.000', on: '2026-03-01' });
    expect(receiptFigures(d, 'missing')).toBeNull();
  });

  it('shows the fee in force when the payment was recorded (the earliest later history entry)', () => {
    const d = deal({
      fee: '3000000.000',
      commissionHistory: [
        { at: '2026-03-01T00:00:00.000Z', fee: '2500000.000' },
        { at: '2026-01-20T00:00:00.000Z', fee: '2000000.000' },
      ],
    });
    expect(receiptFigures(d, 'r1')?.fee).toBe('2000000.000');
    expect(receiptFigures(d, 'r2')?.fee).toBe('2500000.000');
  });

  it('a returned rent deal: before the return the original fee under the plain label, else the current one marked current', () => {
    const rent = { type: 'rent' as const, returned: true, returnedOn: '2026-03-01', returnedAt: '2026-03-01T10:00:00.000Z', fee: '900000.000' };
    const withOriginal = receiptFigures(deal({ ...rent, originalFee: '1500000.000' }), 'r1');
    expect([withOriginal?.fee, withOriginal?.feeIsCurrent]).toEqual(['1500000.000', false]);
    const without = receiptFigures(deal(rent), 'r1');
    expect([without?.fee, without?.feeIsCurrent, without?.remaining]).toEqual(['900000.000', true, '400000.000']);
  });
});

describe('printed before, numbers and names', () => {
  it('a correction after the last print makes a new document; the local list counts too', () => {
    const corrected = deal({
      receipts: [{ id: 'r1', amount: '1.000', correctedAmount: '2.000', date: '2026-01-05', printedAt: '2026-01-06T00:00:00.000Z', lastPrintedAt: '2026-01-06T00:00:00.000Z', corrections: [{ at: '2026-01-07T00:00:00.000Z', previous: '1.000', amount: '2.000', reason: 'x' }] }],
    });
    expect(printedBefore(corrected, 'r1', [])).toBe(false);
    expect(printedBefore(corrected, 'r1', ['r1'])).toBe(false);
    expect(printedBefore(corrected, 'r1', ['r1#1'])).toBe(true);
    expect(printedBefore(deal(), 'r2', [])).toBe(false);
    expect(printedBefore(deal({ receipts: [{ id: 'r2', amount: '1.000', date: '2026-01-01', printedAt: '2026-01-02T00:00:00.000Z' }] }), 'r2', [])).toBe(true);
    expect(printedBefore(deal(), 'gone', ['gone'])).toBe(true);
  });

  it('numbers the receipt and the property', () => {
    expect(receiptNumber(deal(), 'r2')).toBe('ABCDEF-2');
    expect(receiptNumber(deal({ id: 'ab1' }), 'r1')).toBe('AB1-1');
    expect(propertyNumber('demo-house-7')).toBe('0007');
    expect(propertyNumber('9f8e7d6c-5b4a')).toBe('9F8E7D');
  });

  it('cleans the payer name of direction marks and emoji', () => {
    expect(cleanPayerName('\u202Bعلي\u202C 👨‍👩‍👧 حسن 🇮🇶  ')).toBe('علي حسن');
    expect(cleanPayerName('سارة 1️⃣')).toBe('سارة 1');
  });
});

describe('local storage of this computer', () => {
  it('keeps the last 5000 printed keys, once each, and reads a damaged list as empty', () => {
    localStorage.setItem(PRINTED_KEY, JSON.stringify([...Array.from({ length: 5000 }, (_, i) => `k${i}`), 7]));
    addPrinted('new');
    addPrinted('new');
    const list = readPrinted();
    expect(list).toHaveLength(5000);
    expect(list[0]).toBe('k1');
    expect(list.at(-1)).toBe('new');
    localStorage.setItem(PRINTED_KEY, '{oops');
    expect(readPrinted()).toEqual([]);
  });

  it('reads the paper as a5 unless a4 or 80mm was chosen', () => {
    expect(readPaper()).toBe('a5');
    localStorage.setItem('hesto-receipt-paper', '80mm');
    expect(readPaper()).toBe('80mm');
    localStorage.setItem('hesto-receipt-paper', 'A4');
    expect(readPaper()).toBe('a5');
  });
});
