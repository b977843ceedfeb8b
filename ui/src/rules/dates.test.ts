// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { type Case, casesOf, loadRulesFixture } from './fixtures';
import {
  addDays,
  addMonthsClamped,
  daysBetween,
  checkReturnDate,
  checkYearRange,
  firstOfMonthAfter,
  formatIsoDate,
  isCanonicalDate,
  parseIsoDate,
  receiptDateCheck,
  rentAccrual,
  rentTermEnd,
} from './dates';
import type { Reading } from './money';

const fixture = loadRulesFixture('dates.json');

function dateOf(text: string) {
  const date = parseIsoDate(text);
  if (!date) throw new Error(`fixture date ${text}`);
  return date;
}

function expectOutcome(got: Reading<string>, c: Case): void {
  if ('error' in c) expect(got).toEqual({ ok: false, message: c.error });
  else expect(got).toEqual({ ok: true, value: c.out });
}

describe('dates fixture', () => {
  it.each(casesOf(fixture, 'check_year_range'))('checkYearRange %j', (c) => {
    expect(checkYearRange(c.in)).toBe(c.error ?? null);
  });
  it.each(casesOf(fixture, 'is_canonical_date'))('isCanonicalDate %j', (c) => {
    expect(isCanonicalDate(c.in)).toBe(c.out);
  });
  it.each(casesOf(fixture, 'add_months_clamped'))('addMonthsClamped %j', (c) => {
    expect(formatIsoDate(addMonthsClamped(dateOf(c.date), c.months))).toBe(c.out);
  });
  it.each(casesOf(fixture, 'first_of_month_after'))('firstOfMonthAfter %j', (c) => {
    expect(formatIsoDate(firstOfMonthAfter(dateOf(c.date), c.months))).toBe(c.out);
  });
  it.each(casesOf(fixture, 'rent_term_end'))('rentTermEnd %j', (c) => {
    const got = rentTermEnd(c.start, c.months, c.rule);
    expectOutcome(got.ok ? { ok: true, value: formatIsoDate(got.value) } : got, c);
  });
  it.each(casesOf(fixture, 'rent_accrual'))('rentAccrual %j', (c) => {
    expectOutcome(rentAccrual(c.monthly, c.start, c.months, c.returned, c.rule), c);
  });
  it.each(casesOf(fixture, 'receipt_date_check'))('receiptDateCheck %j', (c) => {
    expectOutcome(receiptDateCheck(c.in, c.today), c);
  });
  it.each(casesOf(fixture, 'check_return_date'))('checkReturnDate %j', (c) => {
    expect(checkReturnDate(c.deal, c.in, c.cancelling, c.today)).toBe(c.error ?? null);
  });
});

describe('calendar arithmetic', () => {
  it('agrees with the platform calendar on every day from 1900 to 2300', () => {
    const epoch = dateOf('1970-01-01');
    const first = Date.UTC(1900, 0, 1) / 86400000;
    const last = Date.UTC(2300, 0, 1) / 86400000;
    for (let n = first; n <= last; n += 1) {
      const text = new Date(n * 86400000).toISOString().slice(0, 10);
      const date = addDays(epoch, n);
      if (formatIsoDate(date) !== text || daysBetween(epoch, dateOf(text)) !== n)
        expect.fail(`day ${n}: ${formatIsoDate(date)} / ${text}`);
    }
  });
});
