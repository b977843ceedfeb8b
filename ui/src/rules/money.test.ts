// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { type Case, casesOf, loadRulesFixture } from './fixtures';
import {
  type Reading,
  MAX_MONEY,
  decimalsMessage,
  displayAmount,
  displaySignedAmount,
  divRoundWhole,
  divideHalfUp,
  formatAmount,
  formatInteger,
  monthlyForRule,
  normalizeNumber,
  parseAmount,
  parseFixedPoint,
  parseMoneyText,
  roundWholeUnits,
} from './money';

const fixture = loadRulesFixture('money.json');

function expectOutcome(got: Reading<bigint>, c: Case): void {
  if ('error' in c) expect(got).toEqual({ ok: false, message: c.error });
  else expect(got).toEqual({ ok: true, value: BigInt(c.value) });
}

describe('money fixture', () => {
  it.each(casesOf(fixture, 'normalize_number_text'))('normalizeNumber %j', (c) => {
    expect(normalizeNumber(c.in)).toBe(c.out);
  });
  it.each(casesOf(fixture, 'parse_fixed_point'))('parseFixedPoint %j', (c) => {
    expectOutcome(parseFixedPoint(c.in, c.places), c);
    if (!c.in.startsWith('!')) expectOutcome(parseAmount(c.in, c.places), c);
  });
  it.each(casesOf(fixture, 'parse_money_text'))('parseMoneyText %j', (c) => {
    expectOutcome(parseMoneyText(c.in), c);
    expectOutcome(parseAmount(c.in), c);
  });
  it.each(casesOf(fixture, 'format_thousandths'))('formatAmount %j', (c) => {
    expect(formatAmount(BigInt(c.in))).toBe(c.out);
  });
  it.each(casesOf(fixture, 'format_int128'))('formatInteger %j', (c) => {
    expect(formatInteger(BigInt(c.in))).toBe(c.out);
  });
  it.each(casesOf(fixture, 'div_round_whole'))('divRoundWhole %j', (c) => {
    expectOutcome(divRoundWhole(BigInt(c.n), BigInt(c.d)), c);
  });
  it.each(casesOf(fixture, 'div_round_half_up'))('divideHalfUp %j', (c) => {
    expectOutcome(divideHalfUp(BigInt(c.n), BigInt(c.d)), c);
  });
  it.each(casesOf(fixture, 'round_whole_units'))('roundWholeUnits %j', (c) => {
    expect(roundWholeUnits(BigInt(c.in))).toBe(BigInt(c.out));
  });
});

describe('display of amounts', () => {
  it.each([
    ['1500000.500', '1,500,000.5'],
    ['1500000', '1,500,000'],
    ['2.500', '2.5'],
    ['0.000', '0'],
    ['999', '999'],
    ['1000.010', '1,000.01'],
    ['\u0661\u066C\u0665\u0660\u0660', '1,500'],
  ])('displayAmount(%s) = %s', (text, shown) => {
    expect(displayAmount(text)).toBe(shown);
  });

  it('shows a negative value with the minus sign U+2212', () => {
    expect(displaySignedAmount(-1500000n)).toBe('\u22121,500');
    expect(displaySignedAmount(2500n)).toBe('2.5');
    expect(displaySignedAmount(MAX_MONEY)).toBe('999,999,999,999,999.999');
  });

  it('gives the monthly amount of each fee rule', () => {
    expect(monthlyForRule('1500.400', 1)).toEqual({ value: 1500400n, about: false });
    expect(monthlyForRule('1500.400', 2)).toEqual({ value: 1500000n, about: true });
    expect(monthlyForRule('1500.000', 2)).toEqual({ value: 1500000n, about: false });
    expect(monthlyForRule('!bad', 2)).toBeNull();
  });

  it('words the decimals message with its places', () => {
    expect(decimalsMessage(6)).toBe('أدخل رقماً موجباً بدقة حتى 6 منازل عشرية.');
  });
});
