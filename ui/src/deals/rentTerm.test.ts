import { describe, expect, it } from 'vitest';
import { rentAccrual } from '../rules/dates';
import { rentTermLine, rentTermWords } from './rentTerm';

describe('the rent term in words', () => {
  it.each([
    // Calendar months: the start's month is the first, whatever its day.
    ['2024-01-15', 2, 1, '2024-02-29', 'من كانون الثاني إلى شباط 2024'],
    ['2024-01-31', 1, 1, '2024-01-31', 'كانون الثاني 2024'],
    ['2024-01-01', 12, 1, '2024-12-31', 'من كانون الثاني إلى كانون الأول 2024'],
    ['2024-11-10', 3, 1, '2025-01-31', 'من تشرين الثاني 2024 إلى كانون الثاني 2025'],
    // Day-to-day months: the same day months later, clamped to a shorter month; no calendar name.
    ['2024-01-31', 1, 2, '2024-02-28', null],
    ['2023-01-31', 1, 2, '2023-02-27', null],
    ['2024-01-15', 12, 2, '2025-01-14', null],
    ['2024-03-01', 120, 2, '2034-02-28', null],
  ] as const)('%s for %i months under rule %i ends on %s: %s', (start, months, rule, lastDay, words) => {
    expect(rentTermWords(start, months, rule)).toEqual({ lastDay, words });
  });

  it.each([
    ['2024-01-15', 0],
    ['2024-01-15', 121],
    ['2024-01-15', 1.5],
    ['2024-01-15', Number.NaN],
    ['2024-02-30', 3],
    ['15/1/2024', 3],
    ['', 3],
  ])('has no term for %j and %s months', (start, months) => {
    expect(rentTermWords(start, months, 1)).toBeNull();
    expect(rentTermWords(start, months, 2)).toBeNull();
  });

  it('ends the day before the accrual stops: a return on the day after the last day earns the whole term', () => {
    for (const [start, months, rule] of [['2024-01-15', 2, 1], ['2024-01-31', 1, 2], ['2023-12-31', 14, 2], ['2024-02-29', 12, 1]] as const) {
      const term = rentTermWords(start, months, rule)!;
      const next = new Date(`${term.lastDay}T12:00:00Z`);
      next.setUTCDate(next.getUTCDate() + 1);
      const whole = rentAccrual('1000.000', start, months, null, rule);
      expect(rentAccrual('1000.000', start, months, next.toISOString().slice(0, 10), rule)).toEqual(whole);
      expect(rentAccrual('1000.000', start, months, term.lastDay, rule)).not.toEqual(whole);
    }
  });
});

describe('the rent line of a finance row', () => {
  it.each([
    ['2024-01-15', 2, 1, 'شهران · من كانون الثاني إلى شباط 2024'],
    ['2024-01-31', 1, 2, 'شهر واحد · آخر يوم مستحق 28/2/2024'],
    ['2024-03-10', 6, 2, '6 أشهر · آخر يوم مستحق 9/9/2024'],
    ['2024-03-10', 12, 1, '12 شهراً · من آذار 2024 إلى شباط 2025'],
    ['2024-02-30', 3, 1, '3 أشهر'],
  ] as const)('%s, %i months, rule %i: %s', (start, months, rule, line) => {
    expect(rentTermLine(start, months, rule)).toBe(line);
  });
});
