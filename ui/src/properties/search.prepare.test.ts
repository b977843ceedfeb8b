import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { emptySpecifications, type Property } from '../backend/propertyRecord';

const folds = vi.hoisted(() => ({ count: 0 }));
vi.mock('../rules/searchText', async (original) => {
  const actual = await original<typeof import('../rules/searchText')>();
  return {
    ...actual,
    foldSearchText: (text: string, entry: boolean) => {
      if (entry) folds.count += 1;
      return actual.foldSearchText(text, entry);
    },
  };
});
const { localMatch, prepareLocalEntries } = await import('./search');

function rows(count: number): Property[] {
  return Array.from({ length: count }, (_, i) => ({
    id: `p${i}`,
    version: 1,
    specifications: { ...emptySpecifications(), district: i % 2 === 0 ? 'المنصور' : 'زيونة', areaSqm: '200' },
    offer: { transactionType: 'sale', askingPrice: '1.000', rentPaymentPeriod: null },
    state: { kind: 'listed', marketStatus: 'available' },
    createdAt: '2026-01-01T00:00:00.000Z',
    updatedAt: '2026-01-01T00:00:00.000Z',
    images: [],
    video: null,
  }));
}

describe('folding the search entries ahead of the first search', () => {
  beforeEach(() => {
    folds.count = 0;
    vi.useFakeTimers();
  });
  afterEach(() => vi.useRealTimers());

  it('folds every row in idle slices, and a later search folds none again', () => {
    const list = rows(40);
    prepareLocalEntries(list, 0);
    expect(folds.count).toBe(0);
    vi.runAllTimers();
    expect(folds.count).toBe(40);
    expect(list.filter((row) => localMatch(row, 'المنصور'))).toHaveLength(20);
    expect(folds.count).toBe(40);
  });

  it('stops when asked, keeping what was folded', () => {
    const list = rows(40);
    const stop = prepareLocalEntries(list, 0);
    vi.advanceTimersToNextTimer();
    vi.advanceTimersToNextTimer();
    stop();
    vi.runAllTimers();
    expect(folds.count).toBe(2);
    expect(list.filter((row) => localMatch(row, 'زيونة'))).toHaveLength(20);
    expect(folds.count).toBe(40);
  });
});
