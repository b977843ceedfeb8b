/**
 * Which listed properties suit an open request, computed in the page from the
 * frame's property list with the back end's rule, so that the count of
 * `clients_page` and the lists shown here agree. A fit is "same" when the
 * property's rent period equals the request's, "alternative" when the price
 * fits only after converting between periods.
 *
 * The criteria are read in the order in which the script engine enumerates
 * the request's `criteria` object, and a specification is looked up with the
 * members every object inherits: the back end copies exactly these
 * semantics, so nothing here may be "tidied" into another lookup.
 */
import { normalizeNumber, parseMoneyText, type Reading } from '../rules/money';
import { normalizeSearchText } from '../rules/searchText';
import type { Property, RentPeriod } from '../backend/propertyRecord';
import type { Client, Period } from './clientModel';

export const PERIOD_MONTHS: Readonly<Record<Period, bigint>> = { monthly: 1n, quarterly: 3n, half_yearly: 6n, yearly: 12n };

export type Fit = 'no' | 'same' | 'alternative' | { failure: string };

/** The properties that suit one request, in the order the matches dialog lists them. */
export interface RequestMatches {
  same: Property[];
  alternative: Property[];
}

export const NO_MATCHES: RequestMatches = { same: [], alternative: [] };

/** Amount readings of a record, made once per record (records are never changed in place). */
const readings = new WeakMap<object, Map<string, Reading<bigint>>>();
function reading(owner: object, key: string, text: string): Reading<bigint> {
  let map = readings.get(owner);
  if (!map) {
    map = new Map();
    readings.set(owner, map);
  }
  const cacheKey = `${key}\u0000${text}`;
  let value = map.get(cacheKey);
  if (!value) {
    value = parseMoneyText(text);
    map.set(cacheKey, value);
  }
  return value;
}

/** Months of the request's budget period: its period for rent, else 1. */
export function requestMonths(client: Pick<Client, 'type' | 'period'>): bigint {
  return client.type === 'rent' ? (PERIOD_MONTHS[client.period] ?? 1n) : 1n;
}

/** Months of a property's rent period; 1 without one. */
export function propertyMonths(property: Property): bigint {
  const period = property.offer.rentPaymentPeriod;
  return period ? (PERIOD_MONTHS[period as RentPeriod] ?? 1n) : 1n;
}

const orEmpty = (text: string | undefined): string => (text === undefined || text === '' ? '0' : text);

/** The request's amounts in the order the rule reads them; a failure travels as its message. */
function requestAmount(client: Client, key: 'min' | 'max' | 'maxArea' | 'priceAllowance' | 'areaAllowance'): Reading<bigint> {
  const text = key === 'min' || key === 'priceAllowance' || key === 'areaAllowance' ? orEmpty(client[key]) : client[key];
  return reading(client, key, text);
}

/** The script text of a specification value (what String() gives). */
function scriptText(value: unknown): string {
  if (Array.isArray(value)) return value.map((item) => (typeof item === 'string' ? item : JSON.stringify(item))).join(',');
  return String(value);
}

function criterionFits(key: string, value: string, client: Client, property: Property): 'pass' | 'no' | { failure: string } {
  if (value === '' || key === 'landmark' || key === 'strategicPosition') return 'pass';
  const offer = property.offer;
  switch (key) {
    case 'transactionType':
      return offer.transactionType === value ? 'pass' : 'no';
    case 'swapMode':
      return offer.transactionType === 'swap' && offer.swap && offer.swap.mode === value ? 'pass' : 'no';
    case 'marketStatus':
      return value === 'available' ? 'pass' : 'no';
    case 'mortgageYears': {
      const years = offer.mortgageYears;
      return offer.transactionType === 'mortgage' && typeof years === 'number' && years === Number(normalizeNumber(value)) ? 'pass' : 'no';
    }
    case 'rentPaymentPeriod':
      return offer.rentPaymentPeriod && offer.rentPaymentPeriod === value ? 'pass' : 'no';
    case 'priceMin':
    case 'priceMax': {
      const rentPeriodAsked = (client.criteria.rentPaymentPeriod ?? '') !== '';
      if (offer.transactionType === 'rent' && !rentPeriodAsked) return 'pass';
      const price = reading(property, 'price', offer.askingPrice);
      if (!price.ok) return { failure: price.message };
      const bound = reading(client, key, value);
      if (!bound.ok) return { failure: bound.message };
      if (key === 'priceMin' ? price.value < bound.value : price.value > bound.value) return 'no';
      return 'pass';
    }
  }
  const specifications = property.specifications as unknown as Record<string, unknown>;
  if (key.length >= 3 && (key.endsWith('Min') || key.endsWith('Max'))) {
    const base = key.slice(0, -3);
    const found = specifications[base];
    if (found === undefined || found === null) return 'no';
    const amount = reading(property, `spec:${base}`, scriptText(found));
    if (!amount.ok) return { failure: amount.message };
    const bound = reading(client, key, value);
    if (!bound.ok) return { failure: bound.message };
    if (key.endsWith('Min') ? amount.value < bound.value : amount.value > bound.value) return 'no';
    return 'pass';
  }
  const found = specifications[key];
  if (found === undefined || found === null) return 'no';
  if (Array.isArray(found)) {
    const items = found.map((item) => (typeof item === 'string' ? item : JSON.stringify(item)));
    return value.split(',').every((part) => items.includes(part)) ? 'pass' : 'no';
  }
  return normalizeSearchText(scriptText(found)).includes(normalizeSearchText(value)) ? 'pass' : 'no';
}

/** Tests one candidate against one request; the steps follow the order in which amounts are read. */
export function testCandidate(client: Client, property: Property): Fit {
  const state = property.state;
  if (state.kind !== 'listed' || state.marketStatus !== 'available') return 'no';
  if (property.offer.transactionType !== client.type || property.specifications.propertyType !== client.propertyType) return 'no';
  if (client.maxArea !== '') {
    const area = reading(property, 'area', property.specifications.areaSqm);
    if (!area.ok) return { failure: area.message };
    const maxArea = requestAmount(client, 'maxArea');
    if (!maxArea.ok) return { failure: maxArea.message };
    const allowance = requestAmount(client, 'areaAllowance');
    if (!allowance.ok) return { failure: allowance.message };
    if (area.value > maxArea.value + allowance.value) return 'no';
  }
  for (const [key, value] of Object.entries(client.criteria)) {
    const fit = criterionFits(key, value, client, property);
    if (fit === 'no') return 'no';
    if (fit !== 'pass') return fit;
  }
  const price = reading(property, 'price', property.offer.askingPrice);
  if (!price.ok) return { failure: price.message };
  const months = propertyMonths(property);
  const wanted = requestMonths(client);
  const a = price.value * wanted;
  const min = requestAmount(client, 'min');
  if (!min.ok) return { failure: min.message };
  if (a < min.value * months) return 'no';
  const max = requestAmount(client, 'max');
  if (!max.ok) return { failure: max.message };
  const allowance = requestAmount(client, 'priceAllowance');
  if (!allowance.ok) return { failure: allowance.message };
  if (a > (max.value + allowance.value) * months) return 'no';
  return months === wanted ? 'same' : 'alternative';
}

/** The listed and available properties grouped by transaction type and property type. */
export type MatchGroups = Map<string, Property[]>;

const groupKey = (transaction: string, propertyType: string): string => `${transaction}\u0000${propertyType}`;

export function groupProperties(properties: readonly Property[]): MatchGroups {
  const groups: MatchGroups = new Map();
  for (const property of properties) {
    const state = property.state;
    if (!state || state.kind !== 'listed' || state.marketStatus !== 'available') continue;
    const key = groupKey(property.offer.transactionType, property.specifications.propertyType);
    const list = groups.get(key);
    if (list) list.push(property);
    else groups.set(key, [property]);
  }
  return groups;
}

// The groups of each held list, made once: the list is replaced on every
// reload, never changed in place, and goes with its groups.
const groupsByList = new WeakMap<readonly Property[], MatchGroups>();

/** `groupProperties`, kept per list, so that each visit of the clients page does not group it again. */
export function groupsOf(properties: readonly Property[]): MatchGroups {
  let groups = groupsByList.get(properties);
  if (!groups) {
    groups = groupProperties(properties);
    groupsByList.set(properties, groups);
  }
  return groups;
}

/**
 * The fitting properties of one request, each list in the dialog's order. An
 * ended request has none. A property whose amounts do not read is left out
 * (the page shows the back end's message for it).
 */
export function requestMatches(client: Client, groups: MatchGroups): RequestMatches {
  if (!client.active) return NO_MATCHES;
  const candidates = groups.get(groupKey(client.type, client.propertyType));
  if (!candidates) return NO_MATCHES;
  const same: Property[] = [];
  const alternative: Property[] = [];
  for (const property of candidates) {
    const fit = testCandidate(client, property);
    if (fit === 'same') same.push(property);
    else if (fit === 'alternative') alternative.push(property);
  }
  if (same.length === 0 && alternative.length === 0) return NO_MATCHES;
  return { same: orderMatches(client, same), alternative: orderMatches(client, alternative) };
}

/** Sorts a list: offers within the original request first, then the nearest area, then the lower price per month, then the id. */
export function orderMatches(client: Client, list: Property[]): Property[] {
  const r = requestMonths(client);
  const max = requestAmount(client, 'max');
  const maxArea = client.maxArea !== '' ? requestAmount(client, 'maxArea') : null;
  const facts = new Map(
    list.map((property) => {
      const m = propertyMonths(property);
      const price = reading(property, 'price', property.offer.askingPrice);
      const area = reading(property, 'area', property.specifications.areaSqm);
      const cost = price.ok ? price.value * r : 0n;
      let within = max.ok && price.ok && cost <= max.value * m;
      if (maxArea) within &&= maxArea.ok && area.ok && area.value <= maxArea.value;
      const distance = maxArea && maxArea.ok && area.ok ? abs(area.value - maxArea.value) : 0n;
      return [property, { m, cost, within, distance }] as const;
    }),
  );
  return [...list].sort((p, q) => {
    const a = facts.get(p)!;
    const b = facts.get(q)!;
    if (a.within !== b.within) return a.within ? -1 : 1;
    if (a.distance !== b.distance) return a.distance < b.distance ? -1 : 1;
    const left = a.cost * b.m;
    const right = b.cost * a.m;
    if (left !== right) return left < right ? -1 : 1;
    return p.id.localeCompare(q.id);
  });
}

const abs = (value: bigint): bigint => (value < 0n ? -value : value);

/** The asking price expressed for the request's period: price × r ÷ m, half up, in thousandths. */
export function convertedPrice(client: Client, property: Property): bigint | null {
  const price = reading(property, 'price', property.offer.askingPrice);
  if (!price.ok) return null;
  const m = propertyMonths(property);
  return (price.value * requestMonths(client) + m / 2n) / m;
}

/**
 * Whether an open request matches one listed property: the same test as the
 * request's matches list, either at its own rent period or at another. A
 * property whose amounts do not read does not match.
 */
export function matchClient(client: Client, property: Property): boolean {
  if (!client.active) return false;
  const fit = testCandidate(client, property);
  return fit === 'same' || fit === 'alternative';
}
