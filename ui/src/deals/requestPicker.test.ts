import { describe, expect, it } from 'vitest';
import type { Property } from '../backend/propertyRecord';
import { foldSearch, pickerRequests, requestMatches } from './DealDialog';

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

describe('the requests the picker offers', () => {
  const property = {
    id: 'p1', version: 1, createdAt: '', updatedAt: '', images: [], video: null,
    specifications: { propertyType: 'house', district: 'المنصور', areaSqm: '200', amenities: [], services: [] },
    offer: { transactionType: 'sale', askingPrice: '150000000.000', rentPaymentPeriod: null },
    state: { kind: 'listed', marketStatus: 'available' },
  } as unknown as Property;
  const request = (name: string, fields: Record<string, unknown> = {}) => ({
    id: `c-${name}`, name, phone: '07700000000', type: 'sale', propertyType: 'house', period: 'monthly',
    min: '0', max: '200000000', maxArea: '', priceAllowance: '0', areaAllowance: '0', criteria: {}, active: true, notes: '', ...fields,
  });
  const answer = [
    request('ميزانية أقل', { max: '100000000' }),
    request('مطابق أول'),
    request('شقة', { propertyType: 'apartment' }),
    request('إيجار', { type: 'rent' }),
    request('حي آخر', { criteria: { district: 'الكرادة' } }),
    request('مطابق بالحي', { max: '140000000', priceAllowance: '10000000', criteria: { district: 'المنصور' } }),
    request('منتهٍ', { active: false }),
    request('مساحة أصغر', { maxArea: '150', areaAllowance: '20' }),
  ];

  it('keeps the open requests of the deal type, the matching ones first, each group in the order received', () => {
    const { rows, matching } = pickerRequests(answer, property);
    expect(rows.map((row) => row.name)).toEqual(['مطابق أول', 'مطابق بالحي', 'ميزانية أقل', 'شقة', 'حي آخر', 'مساحة أصغر']);
    expect(rows.filter((row) => matching.has(row)).map((row) => row.name)).toEqual(['مطابق أول', 'مطابق بالحي']);
  });

  it('tags nothing for a property that is no longer available, and keeps the order received', () => {
    const reserved = { ...property, state: { kind: 'listed', marketStatus: 'reserved' } } as unknown as Property;
    const { rows, matching } = pickerRequests(answer, reserved);
    expect(matching.size).toBe(0);
    expect(rows.map((row) => row.name)).toEqual(['ميزانية أقل', 'مطابق أول', 'شقة', 'حي آخر', 'مطابق بالحي', 'مساحة أصغر']);
  });

  it('reads a rent request against the property period', () => {
    const rented = { ...property, offer: { transactionType: 'rent', askingPrice: '3000000.000', rentPaymentPeriod: 'quarterly' } } as unknown as Property;
    const rent = [
      request('سنوي بعيد', { type: 'rent', period: 'yearly', max: '6000000' }),
      request('شهري', { type: 'rent', period: 'monthly', max: '1000000' }),
      request('فصلي', { type: 'rent', period: 'quarterly', max: '3000000' }),
    ];
    const { rows, matching } = pickerRequests(rent, rented);
    expect(rows.map((row) => row.name)).toEqual(['شهري', 'فصلي', 'سنوي بعيد']);
    expect(matching.size).toBe(2);
  });

  it('answers nothing for an answer that is not a list', () => {
    expect(pickerRequests(null, property).rows).toEqual([]);
    expect(pickerRequests({ rows: answer }, property).rows).toEqual([]);
  });
});
