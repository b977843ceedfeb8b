import { describe, expect, it } from 'vitest';
import { computeCommission, isCommissionAbovePrice, rateText } from './commission';

const M = (units: number | bigint) => BigInt(units) * 1000n;

describe('computeCommission', () => {
  it.each([
    { what: 'rate, rule 2, sale', rateMode: true, value: '2.5', base: M(150000000), period: 1, rent: false, rule: 2, monthly: M(3750000), rate: '2.5' },
    { what: 'amount gives the implied rate', rateMode: false, value: '3750000', base: M(150000000), period: 1, rent: false, rule: 2, monthly: M(3750000), rate: '2.5' },
    { what: 'amount rounded to whole units under rule 2', rateMode: false, value: '2750.5', base: M(150000000), period: 1, rent: false, rule: 2, monthly: M(2751), rate: '0.001834' },
    { what: 'amount kept under rule 1', rateMode: false, value: '2750.5', base: M(150000000), period: 1, rent: false, rule: 1, monthly: 2750500n, rate: '0.001834' },
    { what: 'quarterly rent, no whole-unit rounding', rateMode: true, value: '10', base: M(1200000), period: 3, rent: true, rule: 2, monthly: M(40000), rate: '10' },
    { what: 'rate rounded to whole units for a sale under rule 2', rateMode: true, value: '1', base: 1234567n, period: 1, rent: false, rule: 2, monthly: 12000n, rate: '1' },
    { what: 'a zero base gives the rate 0', rateMode: false, value: '500', base: 0n, period: 1, rent: false, rule: 1, monthly: M(500), rate: '0' },
  ] as const)('$what', ({ rateMode, value, base, period, rent, rule, monthly, rate }) => {
    expect(computeCommission(rateMode, value, base, period, rent, rule)).toEqual({ ok: true, value: { monthly, rate } });
  });

  it('refuses a negative base and an unreadable value with their messages', () => {
    expect(computeCommission(true, '2', -1n, 1, false, 1)).toEqual({ ok: false, message: 'أساس الحساب غير صالح.' });
    expect(computeCommission(true, '2.1234567', M(100), 1, false, 1)).toEqual({ ok: false, message: 'أدخل رقماً موجباً بدقة حتى 6 منازل عشرية.' });
  });
});

describe('rateText and isCommissionAbovePrice', () => {
  it('writes millionths of a percent without trailing zeros', () => {
    expect([2500000n, 3000000n, 1n, 0n].map(rateText)).toEqual(['2.5', '3', '0.000001', '0']);
  });
  it('flags an amount above the base over one period, never a rate', () => {
    expect(isCommissionAbovePrice(false, M(400), M(1000), 3)).toBe(true);
    expect(isCommissionAbovePrice(false, M(300), M(1000), 3)).toBe(false);
    expect(isCommissionAbovePrice(true, M(5000), M(1000), 1)).toBe(false);
    expect(isCommissionAbovePrice(false, M(5000), 0n, 1)).toBe(false);
  });
});
