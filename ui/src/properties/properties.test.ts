import { describe, expect, it } from 'vitest';
import { emptySpecifications, readCompactList, SPEC_KEYS, UNKNOWN_LIST_FORMAT, type Property } from '../backend/propertyRecord';
import { classifyPropertyQuery, localMatch } from './search';
import { checkFilters, clampPage, criteriaMatches, orderedRows, rowsOfKind, sortRows, statusLine } from './directoryView';
import { buildInput, checkForm, decimalFieldValue, fieldsToCorrectText, type FormState, limitHint, numberFieldValue, phoneLocalForm, plotClash, priceHint } from './formRules';
import { listingText, matchesMessage } from './listingText';
import { referenceCode } from './labels';
import { isDraftRecord } from './draftStore';

function property(id: string, patch: { spec?: Partial<Property['specifications']>; offer?: Partial<Property['offer']>; state?: Property['state']; createdAt?: string } = {}): Property {
  return {
    id,
    version: 1,
    specifications: { ...emptySpecifications(), district: 'المنصور', areaSqm: '200', ...patch.spec },
    offer: { transactionType: 'sale', askingPrice: '100000000.000', rentPaymentPeriod: null, ...patch.offer },
    state: patch.state ?? { kind: 'listed', marketStatus: 'available' },
    createdAt: patch.createdAt ?? '2026-01-01T00:00:00.000Z',
    updatedAt: patch.createdAt ?? '2026-01-01T00:00:00.000Z',
    images: [],
    video: null,
  };
}

function form(patch: Partial<FormState> = {}): FormState {
  return {
    spec: { ...emptySpecifications(), district: 'المنصور', areaSqm: '200' },
    type: 'sale',
    period: 'monthly',
    marketStatus: 'available',
    years: '',
    rawCounts: {},
    swap: { mode: 'direct', difference: '', payer: '' },
    swapWanted: '',
    notes: '',
    price: '150000000',
    floor: '',
    rate: '',
    name: 'أحمد',
    phone: '07701234567',
    pictures: [],
    documents: [],
    ...patch,
  };
}

describe('the compact list reader', () => {
  it('rebuilds properties, states, offers and media', () => {
    const keys = ['propertyType', 'district', 'areaSqm', 'amenities', 'services'];
    const answer = {
      format: 1,
      specKeys: keys,
      rows: [
        ['a', 3, '2026-01-01T00:00:00.000Z', null, ['archived', 'arch-1', 'reserved'], ['swap', '5.000', null, { swap: { mode: 'direct' }, swapWanted: 'شقة' }], ['house', 'زيونة', '120', ['garage'], []]],
        ['b', 1, '2026-01-02T00:00:00.000Z', '2026-01-03T00:00:00.000Z', ['closed', 'deal-1', 'rent'], ['rent', '750000.000', 'monthly'], ['apartment', 'المنصور', '90', [], []]],
      ],
      media: { a: [['m1', 'front.jpg', 'image', 'image/jpeg', 10, 'ready']] },
      archiveReasons: { a: 'تراجع المالك' },
    };
    const list = readCompactList(answer);
    const [a, b] = list.properties;
    expect(a).toMatchObject({ id: 'a', version: 3, updatedAt: '2026-01-01T00:00:00.000Z', state: { kind: 'archived', archiveId: 'arch-1', marketStatus: 'reserved' } });
    expect(a?.offer).toEqual({ transactionType: 'swap', askingPrice: '5.000', rentPaymentPeriod: null, swap: { mode: 'direct' }, swapWanted: 'شقة' });
    expect(a?.specifications.amenities).toEqual(['garage']);
    expect(b).toMatchObject({ updatedAt: '2026-01-03T00:00:00.000Z', state: { kind: 'closed', currentDealId: 'deal-1', transactionType: 'rent' } });
    expect(list.media.a?.[0]).toEqual({ id: 'm1', name: 'front.jpg', kind: 'image', mime: 'image/jpeg', bytes: 10, availability: 'ready' });
    expect(list.archiveReasons).toEqual({ a: 'تراجع المالك' });
  });
  it('reads a row in the back end\'s key order as it reads the same row in any other order', () => {
    const values: unknown[] = ['land', 'زيونة', '7', '12/5', 'خلف الجامع', '250', '10', '25', '12', 'ركن', 'new', 'طابو', 'vacant', 'direct', 'none', 3, 2, 1, ['roof'], ['water'], 'cash', 'yes'];
    const row = (spec: unknown[]) => ['p', 2, '2026-01-01T00:00:00.000Z', null, ['listed', 'reserved'], ['sale', '9.000', null], spec];
    const inOrder = readCompactList({ format: 1, specKeys: [...SPEC_KEYS], rows: [row(values)], media: {}, archiveReasons: {} }).properties[0];
    const reversedKeys = [...SPEC_KEYS].reverse();
    const reversed = readCompactList({ format: 1, specKeys: reversedKeys, rows: [row([...values].reverse())], media: {}, archiveReasons: {} }).properties[0];
    expect(inOrder).toEqual(reversed);
    expect(Object.keys(inOrder?.specifications ?? {})).toEqual([...SPEC_KEYS]);
    expect(inOrder?.specifications).toMatchObject({ propertyType: 'land', plotNumber: '12/5', bedrooms: 3, amenities: ['roof'], negotiability: 'yes' });
    expect(inOrder?.offer).toEqual({ transactionType: 'sale', askingPrice: '9.000', rentPaymentPeriod: null });
    // A short row: missing values read as null, missing lists as empty lists.
    const short = readCompactList({ format: 1, specKeys: [...SPEC_KEYS], rows: [row(['house', 'المنصور'])] }).properties[0];
    expect(short?.specifications).toEqual({ ...emptySpecifications(), district: 'المنصور', areaSqm: null });
  });
  it('refuses another format', () => {
    expect(() => readCompactList({ format: 2, rows: [] })).toThrow(UNKNOWN_LIST_FORMAT);
  });
});

describe('the local search twin', () => {
  const apartment = property('p1', { spec: { propertyType: 'apartment', district: 'المنصور', areaSqm: '250.4', plotNumber: '12/5', sectionNumber: '7' } });
  const house = property('demo-property-3', { spec: { propertyType: 'house', district: 'زيونة', areaSqm: '250.5' }, offer: { transactionType: 'rent', askingPrice: '1.000', rentPaymentPeriod: 'monthly' } });
  const cases: Array<[string, string, boolean, boolean]> = [
    // query, kind, apartment, house
    ['250 م²', 'area', true, false],
    ['250.5 م', 'area', false, true],
    ['12/5', 'number', true, false],
    ['١٢\\٥', 'number', true, false],
    ['0003', 'number', false, true],
    ['hesto 0003', 'text', false, true],
    ['شقة في المنصور', 'text', true, false],
    ['الشقة', 'text', true, false],
    ['بيت ارض', 'text', false, false],
    ['للإيجار', 'text', false, true],
    ['07705556789', 'phone', false, false],
    ['', 'empty', true, true],
  ];
  it.each(cases)('%s', (query, kind, onApartment, onHouse) => {
    expect(classifyPropertyQuery(query).kind).toBe(kind);
    expect(localMatch(apartment, query)).toBe(onApartment);
    expect(localMatch(house, query)).toBe(onHouse);
  });
  it('gives demo ids their padded reference code', () => {
    expect(referenceCode('demo-property-3')).toBe('0003');
    expect(referenceCode('abcdef12-3456')).toBe('ABCDEF');
  });
});

describe('filters, sorting and paging', () => {
  const sale = property('s', { offer: { askingPrice: '500000000.000' }, createdAt: '2026-01-02T00:00:00.000Z' });
  const monthly = property('m', { offer: { transactionType: 'rent', askingPrice: '900000.000', rentPaymentPeriod: 'monthly' }, spec: { areaSqm: '90' } });
  const quarterly = property('q', { offer: { transactionType: 'rent', askingPrice: '3000000.000', rentPaymentPeriod: 'quarterly' }, createdAt: '2026-01-03T00:00:00.000Z' });
  const archived = property('a', { state: { kind: 'archived', archiveId: 'x' } });

  it('keeps every rent offer after the others, in both directions, comparing per month', () => {
    expect(sortRows([quarterly, monthly, sale], 'price').map((p) => p.id)).toEqual(['s', 'm', 'q']);
    expect(sortRows([monthly, sale, quarterly], 'price-desc').map((p) => p.id)).toEqual(['s', 'q', 'm']);
    expect(sortRows([sale, monthly, quarterly], 'newest').map((p) => p.id)).toEqual(['q', 's', 'm']);
    expect(sortRows([sale, monthly], 'area').map((p) => p.id)).toEqual(['m', 's']);
  });

  it('keeps the rows of a kind and their last order per list, and reads a new list afresh', () => {
    const list = [sale, archived, monthly, quarterly];
    const listed = rowsOfKind(list, false);
    expect(listed.map((p) => p.id)).toEqual(['s', 'm', 'q']);
    expect(rowsOfKind(list, true).map((p) => p.id)).toEqual(['a']);
    expect(rowsOfKind(list, false)).toBe(listed);
    const byPrice = orderedRows(listed, 'price');
    expect(byPrice.map((p) => p.id)).toEqual(['s', 'm', 'q']);
    expect(orderedRows(listed, 'price')).toBe(byPrice);
    // Another order is sorted from the rows, not from the last order.
    expect(orderedRows(listed, 'price-desc').map((p) => p.id)).toEqual(['s', 'q', 'm']);
    expect(orderedRows(listed, 'newest').map((p) => p.id)).toEqual(['q', 's', 'm']);
    // A reload is a new list: what was kept for the old one is not used.
    const restored = property('a', { createdAt: '2026-01-04T00:00:00.000Z' });
    const reloaded = [restored, sale, monthly, quarterly];
    const listedAgain = rowsOfKind(reloaded, false);
    expect(listedAgain.map((p) => p.id)).toEqual(['a', 's', 'm', 'q']);
    expect(rowsOfKind(reloaded, true)).toEqual([]);
    expect(orderedRows(listedAgain, 'newest').map((p) => p.id)).toEqual(['a', 'q', 's', 'm']);
  });

  const filterCases: Array<[string, Record<string, string>, Property, boolean]> = [
    ['market status never passes an archived property', { marketStatus: 'available' }, archived, false],
    ['rent price without a period is skipped', { priceMax: '1' }, monthly, true],
    ['rent price with a period', { rentPaymentPeriod: 'monthly', priceMax: '800000' }, monthly, false],
    ['sale price bound', { transactionType: 'sale', priceMin: '400000000' }, sale, true],
    ['area range', { areaSqmMin: '100' }, monthly, false],
    ['amenities all present', { amenities: 'garage' }, sale, false],
    ['folded district', { district: 'منصور' }, sale, true],
  ];
  it.each(filterCases)('%s', (_name, criteria, row, expected) => {
    expect(criteriaMatches(row, criteria)).toBe(expected);
  });

  it('checks the filter dialog in order', () => {
    expect(checkFilters({ priceMin: '100' })).toEqual({ field: 'transactionType', message: 'حدد نوع المعاملة، وفترة التسديد عند تصفية أسعار الإيجار.' });
    expect(checkFilters({ transactionType: 'rent', priceMin: '100' })?.field).toBe('rentPaymentPeriod');
    expect(checkFilters({ transactionType: 'sale', priceMin: '100' })).toBeNull();
    expect(checkFilters({ areaSqmMin: '300', areaSqmMax: '200' })?.message).toBe('الحد الأدنى يجب ألا يتجاوز الحد الأعلى.');
    expect(checkFilters({ bedroomsMin: '2.5' })?.message).toBe('غرف النوم: اكتب عدداً صحيحاً غير سالب.');
    expect(checkFilters({ transactionType: 'mortgage', mortgageYears: '0' })?.message).toBe('مدة الرهن بالسنوات يجب أن تكون عدداً صحيحاً أكبر من صفر.');
  });

  it('clamps the page and counts in Arabic', () => {
    expect(clampPage(5, 13)).toBe(3);
    expect(clampPage(0, 0)).toBe(1);
    expect(statusLine(1, false, false)).toBe('عقار واحد في المعروضات');
    expect(statusLine(11, true, false)).toBe('النتائج: 11 عقاراً');
    expect(statusLine(0, false, true)).toBe('لا توجد عقارات مؤرشفة');
  });
});

describe('the property form', () => {
  it('repeats the back end messages field by field', () => {
    const { errors } = checkForm(
      form({ spec: { ...emptySpecifications(), district: '  ', areaSqm: '0', frontageM: ' ', bedrooms: Number.NaN }, price: '', phone: '0770', name: ' ' }),
      { ownId: null, properties: [], ownerOpen: true },
    );
    expect(errors).toEqual({
      district: 'اكتب اسم الحي أو المنطقة.',
      areaSqm: 'اكتب المساحة بالأمتار المربعة، مثل 200 أو 250.5.',
      frontageM: 'اكتب القياس بالأمتار، مثل 10 أو 12.5.',
      bedrooms: 'أدخل عدداً صحيحاً غير سالب.',
      price: 'أدخل سعراً أكبر من صفر.',
      name: 'اكتب اسم المالك.',
      phone: 'رقم الهاتف غير صحيح. اكتب المحمول 11 رقماً يبدأ بـ 07، أو رقماً أرضياً من 7 إلى 15 رقماً.',
    });
    const swap = checkForm(form({ type: 'swap', swap: { mode: 'difference', difference: '0', payer: 'owner' }, floor: '200000000', rate: '100.5' }), { ownId: null, properties: [], ownerOpen: false });
    expect(swap.errors).toEqual({
      swap: 'الفارق السعري يجب أن يكون أكبر من صفر؛ اختر «بدل مباشر» إذا لم يوجد فرق.',
      floor: 'أدنى سعر مقبول لا يتجاوز السعر المعلن.',
      rate: 'النسبة من صفر إلى 100.',
    });
  });

  it('finds a plot clash through the normalised numbers', () => {
    const other = property('abcdef99', { spec: { sectionNumber: '12', plotNumber: '0345' }, state: { kind: 'archived', archiveId: 'x' } });
    const spec = { ...emptySpecifications(), district: 'x', areaSqm: '1', sectionNumber: '12', plotNumber: '345' };
    expect(plotClash(spec, null, [other])?.message).toBe('القطعة 0345 في المقاطعة 12 مسجّلة للعقار ABCDEF (دار سكنية في المنصور · مؤرشف).');
    expect(plotClash({ ...spec, sectionNumber: null }, null, [other])).toBeNull();
  });

  it('reads decimal and number fields', () => {
    expect(decimalFieldValue('250 م²')).toBe('250');
    expect(decimalFieldValue('12.5 Sqm.')).toBe('12.5');
    expect(numberFieldValue('2.5')).toBeNaN();
    expect(numberFieldValue('٣')).toBe(3);
    expect(numberFieldValue('')).toBeNull();
  });

  const phones: Array<[string, string | null]> = [
    ['07701234567', '07701234567'],
    ['7701234567', '07701234567'],
    ['+9647701234567', '07701234567'],
    ['009647701234567', '07701234567'],
    ['9647701234567', '07701234567'],
    ['0096407701234567', '07701234567'],
    ['0770123456', null],
    ['+964770123', null],
    ['123456', null],
    ['1234567', '1234567'],
    ['+441234567890', '+441234567890'],
    ['0770x234567', null],
  ];
  it.each(phones)('phone %s', (typed, local) => {
    expect(phoneLocalForm(typed)).toBe(local);
  });

  it('warns about a price typed in the wrong scale', () => {
    expect(priceHint('sale', '150')).toBe('هل تقصد 150,000,000 د.ع (150 مليون)؟');
    expect(priceHint('rent', '500')).toBe('هل تقصد 500,000 د.ع؟');
    expect(priceHint('sale', '150000000')).toBeNull();
  });

  it('builds the save input without the closed sections', () => {
    const input = buildInput(form({ type: 'mortgage', years: '', notes: '  ' }), { ownerOpen: false, pricesOpen: false, expectedVersion: 4 });
    expect(input.offer).toEqual({ transactionType: 'mortgage', askingPrice: '150000000.000', rentPaymentPeriod: null, mortgageYears: null });
    expect(input).not.toHaveProperty('ownerName');
    expect(input).not.toHaveProperty('floorPrice');
    expect(input).not.toHaveProperty('documents');
    expect(input.expectedVersion).toBe(4);
  });

  it('counts fields and characters', () => {
    expect(fieldsToCorrectText(2)).toBe('حقلان يحتاجان تصحيحاً');
    expect(fieldsToCorrectText(3)).toBe('3 حقول تحتاج تصحيحاً');
    expect(limitHint(300, 300, false)).toBe('بلغ النص الحد: 300 حرف.');
    expect(limitHint(240, 300, false)).toBe('بقي 60 حرفاً من 300.');
    expect(limitHint(10, 300, true)).toBe('قُصّ النص الملصق إلى 300 حرف؛ راجع آخره.');
  });
});

describe('listing texts', () => {
  const rent = property('demo-property-3', {
    spec: { propertyType: 'apartment', district: 'زيونة', areaSqm: '150', frontageM: '10', services: ['water'] },
    offer: { transactionType: 'rent', askingPrice: '750000.000', rentPaymentPeriod: 'monthly', notes: 'سري' },
  });
  it('writes the advertisement without notes or services', () => {
    expect(listingText(rent, { name: 'مكتب النور', phone: '07700000000', footer: '' })).toBe(
      ['شقة في زيونة — للإيجار', 'المساحة: 150 م²', 'الواجهة: 10 م', 'السعر المعلن: 750,000 د.ع شهرياً', 'مكتب النور', 'للاستفسار: 07700000000'].join('\n'),
    );
  });
  it('greets a client without a name and counts one property', () => {
    const lines = matchesMessage([rent], { name: 'مكتب النور' }, '  ').split('\n');
    expect(lines.slice(0, 2)).toEqual(['\u200Fمرحباً،', '\u200Fعقار واحد مطابق لطلبك:']);
    expect(lines).toContain('\u200Fرقم العقار: 0003');
    expect(lines[lines.length - 1]).toBe('\u200Fمكتب النور');
  });
});

describe('the draft record shape', () => {
  it('accepts a draft and refuses other shapes', () => {
    const draft = { version: 1, spec: emptySpecifications(), type: 'sale', period: 'monthly', marketStatus: 'available', years: '', price: '', floor: '', rate: '', name: '', phone: '', pictures: [], documents: [], updatedAt: new Date().toISOString() };
    expect(isDraftRecord(draft)).toBe(true);
    expect(isDraftRecord({ ...draft, updatedAt: 'not a date' })).toBe(false);
    expect(isDraftRecord({ ...draft, version: 2 })).toBe(false);
  });
});
