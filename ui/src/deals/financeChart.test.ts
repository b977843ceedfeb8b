import { describe, expect, it } from 'vitest';
import { openingBar } from './financeChart';

const months = (year: string) => Array.from({ length: 12 }, (_, i) => `${year}-${String(i + 1).padStart(2, '0')}`);
const values = (set: Record<number, bigint>) => Array.from({ length: 12 }, (_, i) => set[i] ?? 0n);

describe('openingBar', () => {
  it.each([
    ['this year opens on this month, whatever holds a value', months('2026'), values({ 1: 5n }), '2026-12-16', 11],
    ['this year in March', months('2026'), values({ 10: 5n }), '2026-03-01', 2],
    ['another year opens on its last month with a value', months('2025'), values({ 3: 5n, 9: 2n }), '2026-12-16', 9],
    ['a negative value counts as a value', months('2025'), values({ 3: 5n, 7: -2n }), '2026-12-16', 7],
    ['another year without values opens on its newest month', months('2025'), values({}), '2026-12-16', 11],
    ['the years chart opens on this year', ['2024', '2025', '2026'], [7n, 3n, 0n], '2026-12-16', 2],
    ['a years chart without this year opens on its last year with a value', ['2023', '2024', '2025'], [7n, 3n, 0n], '2026-01-02', 1],
    ['a chart without bars has none to open on', [], [], '2026-12-16', -1],
  ] as const)('%s', (_, buckets, amounts, today, bar) => {
    expect(openingBar(buckets, amounts, today)).toBe(bar);
  });
});
