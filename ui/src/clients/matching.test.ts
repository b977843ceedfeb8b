import { describe, expect, it } from 'vitest';
import type { Property } from '../backend/propertyRecord';
import { emptySpecifications } from '../backend/propertyRecord';
import { budgetPreview, checkCriteriaRanges, newClient, type Client } from './clientModel';
import { blockedBy, choiceFits, clientMessage, initialChoice, matchReasons, whatsappLink, whatsappNumber } from './clientMessage';
import { convertedPrice, groupProperties, groupsOf, matchClient, requestMatches, testCandidate } from './matching';

function property(id: string, patch: { spec?: Partial<Property['specifications']>; offer?: Partial<Property['offer']>; state?: Property['state'] } = {}): Property {
  return {
    id,
    version: 1,
    specifications: { ...emptySpecifications(), district: 'المنصور', areaSqm: '200', ...patch.spec },
    offer: { transactionType: 'sale', askingPrice: '100000000.000', rentPaymentPeriod: null, ...patch.offer },
    state: patch.state ?? { kind: 'listed', marketStatus: 'available' },
    createdAt: '2026-01-01T00:00:00.000Z',
    updatedAt: '2026-01-01T00:00:00.000Z',
    images: [],
    video: null,
  };
}

function request(patch: Partial<Client> = {}): Client {
  return { ...newClient(), id: 'c1', name: 'أبو علي', phone: '07701234567', max: '500', ...patch };
}

const rent = (id: string, price: string, period: Property['offer']['rentPaymentPeriod'], spec: Partial<Property['specifications']> = {}) =>
  property(id, { spec, offer: { transactionType: 'rent', askingPrice: price, rentPaymentPeriod: period } });

describe('matching a request against one property', () => {
  it.each<[string, Partial<Client>, Property, string]>([
    ['area within the allowance', { maxArea: '140', areaAllowance: '10' }, property('p', { spec: { areaSqm: '150' }, offer: { askingPrice: '400' } }), 'same'],
    ['area above the allowance', { maxArea: '140', areaAllowance: '10' }, property('p', { spec: { areaSqm: '150.001' }, offer: { askingPrice: '400' } }), 'no'],
    ['price within the allowance', { priceAllowance: '50' }, property('p', { offer: { askingPrice: '550' } }), 'same'],
    ['price above the allowance', { priceAllowance: '50' }, property('p', { offer: { askingPrice: '550.001' } }), 'no'],
    ['monthly request, yearly rent: alternative', { type: 'rent', period: 'monthly', min: '300', max: '500' }, rent('p', '4800', 'yearly'), 'alternative'],
    ['yearly request, yearly rent: same', { type: 'rent', period: 'yearly', min: '3600', max: '6000' }, rent('p', '4800', 'yearly'), 'same'],
    ['bedrooms below the minimum', { criteria: { bedroomsMin: '3' } }, property('p', { spec: { bedrooms: 2 }, offer: { askingPrice: '400' } }), 'no'],
    ['bedrooms unknown', { criteria: { bedroomsMin: '3' } }, property('p', { spec: { bedrooms: null }, offer: { askingPrice: '400' } }), 'no'],
    ['bedrooms enough', { criteria: { bedroomsMin: '3' } }, property('p', { spec: { bedrooms: 3 }, offer: { askingPrice: '400' } }), 'same'],
    ['amenities all present', { criteria: { amenities: 'garage,roof' } }, property('p', { spec: { amenities: ['garage', 'roof', 'hall'] }, offer: { askingPrice: '400' } }), 'same'],
    ['amenity part with a space', { criteria: { amenities: 'garage, roof' } }, property('p', { spec: { amenities: ['garage', 'roof'] }, offer: { askingPrice: '400' } }), 'no'],
    ['district folded', { criteria: { district: 'المنصوره' } }, property('p', { spec: { district: 'حي المنصورة' }, offer: { askingPrice: '400' } }), 'same'],
    ['inherited member looked up', { criteria: { constructor: 'object' } }, property('p', { offer: { askingPrice: '400' } }), 'same'],
    ['price bound skipped for rent without a period wish', { type: 'rent', period: 'monthly', criteria: { priceMax: '400' } }, rent('p', '450', 'monthly'), 'same'],
    ['price bound tested with a period wish', { type: 'rent', period: 'monthly', criteria: { priceMax: '400', rentPaymentPeriod: 'monthly' } }, rent('p', '450', 'monthly'), 'no'],
    ['mortgage years in Arabic-Indic digits', { type: 'mortgage', criteria: { mortgageYears: '٥' } }, property('p', { offer: { transactionType: 'mortgage', askingPrice: '400', mortgageYears: 5 } }), 'same'],
    ['mortgage years as words', { type: 'mortgage', criteria: { mortgageYears: '5 years' } }, property('p', { offer: { transactionType: 'mortgage', askingPrice: '400', mortgageYears: 5 } }), 'no'],
    ['reserved property', {}, property('p', { offer: { askingPrice: '400' }, state: { kind: 'listed', marketStatus: 'reserved' } }), 'no'],
    ['another property type', { propertyType: 'land' }, property('p', { offer: { askingPrice: '400' } }), 'no'],
  ])('%s', (_name, patch, candidate, expected) => {
    expect(testCandidate(request(patch), candidate)).toEqual(expected);
  });

  it('stops at an unreadable budget only when the price is reached', () => {
    const candidate = property('p', { spec: { bedrooms: 3 }, offer: { askingPrice: '400' } });
    expect(testCandidate(request({ max: 'abc' }), candidate)).toEqual({ failure: 'أدخل رقماً موجباً بدقة حتى 3 منازل عشرية.' });
    expect(testCandidate(request({ max: 'abc', criteria: { bedroomsMin: '4' } }), candidate)).toBe('no');
  });
});

describe('the lists of a request', () => {
  it('splits same-period matches from alternatives and orders each list', () => {
    const client = request({ type: 'rent', period: 'monthly', max: '1000000', maxArea: '200', areaAllowance: '100' });
    const properties = [
      rent('far', '900000', 'monthly', { areaSqm: '290' }),
      rent('near-dear', '1000000', 'monthly', { areaSqm: '200' }),
      rent('near-cheap', '800000', 'monthly', { areaSqm: '200' }),
      rent('over', '950000', 'monthly', { areaSqm: '250' }),
      rent('quarter', '3000000', 'quarterly', { areaSqm: '200' }),
      property('sale', { offer: { askingPrice: '1' } }),
    ];
    const found = requestMatches(client, groupProperties(properties));
    // Within the request first (area ≤ 200): nearest area, then cheaper; then the rest by area distance.
    expect(found.same.map((p) => p.id)).toEqual(['near-cheap', 'near-dear', 'over', 'far']);
    expect(found.alternative.map((p) => p.id)).toEqual(['quarter']);
    expect(convertedPrice(client, found.alternative[0]!)).toBe(1000000000n);
    expect(matchReasons(client, found.alternative[0]!)).toEqual([
      'عند الحد الأعلى للميزانية',
      'المساحة 200 م² ضمن المطلوب حتى 200 م²',
      'التسديد كل 3 أشهر؛ طلب الزبون شهري، ويحتاج موافقته',
    ]);
    expect(matchReasons(client, found.same[2]!)).toEqual([
      'أقل من الحد الأعلى للميزانية بـ 50,000 د.ع',
      'المساحة 250 م²؛ أكبر من المطلوب بـ 50 م² ضمن هامش المساحة',
      'مدة التسديد نفسها: شهري',
    ]);
    expect(requestMatches({ ...client, active: false }, groupProperties(properties)).same).toEqual([]);
  });
});

describe('the groups of a list', () => {
  it('are made once per list; a new list is grouped afresh', () => {
    const first = [rent('r1', '900000', 'monthly', {}), property('s1', { offer: { askingPrice: '1' } })];
    const groups = groupsOf(first);
    expect(groupsOf(first)).toBe(groups);
    expect(groups).toEqual(groupProperties(first));
    const second = [...first, rent('r2', '800000', 'monthly', {})];
    const client = request({ type: 'rent', period: 'monthly', max: '1000000' });
    expect(requestMatches(client, groupsOf(second)).same.map((p) => p.id).sort()).toEqual(['r1', 'r2']);
    expect(requestMatches(client, groupsOf(first)).same.map((p) => p.id)).toEqual(['r1']);
  });
});

describe('the client message and its link', () => {
  const listed = [1, 2, 3, 4, 5, 6].map((n) => property(`p${n}`, { offer: { askingPrice: '400' }, spec: { district: `حي ${n}` } }));
  it('encodes every part of the link and finds the WhatsApp number only for an Iraqi mobile', () => {
    expect(whatsappNumber('0770 123 4567')).toBe('9647701234567');
    expect(whatsappNumber('+964 770 123 4567')).toBe('9647701234567');
    expect(whatsappNumber('021 555 667')).toBeNull();
    const text = clientMessage({ name: 'علي & <ولد>?x=1' }, listed.slice(0, 1), { name: 'مكتب', phone: '' });
    const link = whatsappLink('9647701234567', text);
    expect(link.startsWith('https://wa.me/9647701234567?text=')).toBe(true);
    expect(decodeURIComponent(link.slice(link.indexOf('?text=') + 6))).toBe(text);
    expect(link.slice(link.indexOf('?') + 1)).not.toMatch(/[ <>#&?]/);
    expect(new URL(link).searchParams.get('text')).toBe(text);
  });
  it('chooses at most five and blocks the rest; a landline is limited only by the count', () => {
    const client = request({ phone: '021555667' });
    const chosen = initialChoice(client, listed, listed, {});
    expect([...chosen]).toEqual(['p1', 'p2', 'p3', 'p4', 'p5']);
    expect(blockedBy(client, listed, chosen, listed[5]!, {})).toBe('count');
    expect(choiceFits(client, listed, new Set(listed.map((p) => p.id)), {})).toBe(false);
  });
  it('blocks by length when the link would pass 2000 characters', () => {
    const long = listed.map((p) => ({ ...p, specifications: { ...p.specifications, district: 'حي طويل جداً '.repeat(12) } }));
    const client = request();
    const chosen = initialChoice(client, long, long, {});
    expect(chosen.size).toBeLessThan(5);
    expect(chosen.size).toBeGreaterThan(0);
    expect(blockedBy(client, long, chosen, long[chosen.size]!, {})).toBe('length');
  });
});

describe('the request form rules', () => {
  it('checks the ranges of the criteria in order', () => {
    expect(checkCriteriaRanges({ bedroomsMin: '2.5' })).toBe('غرف النوم: اكتب عدداً صحيحاً غير سالب.');
    expect(checkCriteriaRanges({ areaSqmMin: '300', areaSqmMax: '200' })).toBe('المساحة (م²): الحد الأدنى لا يتجاوز الأعلى.');
    expect(checkCriteriaRanges({ frontageMMin: '10 م', frontageMMax: '١٢', bedroomsMin: '' })).toBeNull();
  });
  it.each<[Partial<Client>, string | null]>([
    [{ max: '1000000', priceAllowance: '50000', maxArea: '200', areaAllowance: '50' }, 'تظهر الأسعار حتى 1,050,000 د.ع، والمساحات حتى 250 م².'],
    [{ type: 'rent', period: 'yearly', max: '6000', priceAllowance: '' }, 'تظهر الأسعار حتى 6,000 د.ع سنوياً؛ المساحة غير مقيدة.'],
    [{ max: '1000', areaAllowance: '10' }, null],
    [{ max: 'abc' }, null],
    [{ max: '' }, null],
  ])('budget preview of %o', (patch, expected) => {
    expect(budgetPreview(request(patch))).toBe(expected);
  });
});

describe('whether one request matches one property', () => {
  it.each<[string, Partial<Client>, Property, boolean]>([
    ['a fit at the request period', {}, property('p', { offer: { askingPrice: '400' } }), true],
    ['a fit at another rent period', { type: 'rent', period: 'monthly', min: '300', max: '500' }, rent('p', '4800', 'yearly'), true],
    ['no fit', {}, property('p', { offer: { askingPrice: '600' } }), false],
    ['an ended request', { active: false }, property('p', { offer: { askingPrice: '400' } }), false],
    ['a property no longer available', {}, property('p', { offer: { askingPrice: '400' }, state: { kind: 'listed', marketStatus: 'reserved' } }), false],
    ['an amount that does not read', { criteria: { areaSqmMax: 'كثير' } }, property('p', { offer: { askingPrice: '400' } }), false],
  ])('%s: %s', (_name, patch, candidate, matches) => {
    expect(matchClient(request(patch), candidate)).toBe(matches);
  });
});
