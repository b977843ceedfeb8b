import { describe, expect, it } from 'vitest';
import { foldSearch, requestMatches } from './DealDialog';

const rows = [
  { name: 'أحمد عليّ', phone: '07811112222', type: 'sale' },
  { name: 'زينب', phone: '+964 782 222 3333', type: 'sale' },
];

describe('the request picker search', () => {
  it.each([
    ['احمد', ['أحمد عليّ']],
    ['٠٧٨١١', ['أحمد عليّ']],
    ['00964782222', ['زينب']],
    ['0782-222 3333', ['زينب']],
    ['123', []],
    ['', ['أحمد عليّ', 'زينب']],
  ])('%s keeps %j', (query, names) => {
    expect(requestMatches(rows, query).map((row) => row.name)).toEqual(names);
  });

  it('folds hamza forms, marks, digits, case and endings', () => {
    expect(foldSearch(' إسلامُ مكتبة ABC ٣ ')).toBe('اسلام مكتبه abc 3');
  });
});
