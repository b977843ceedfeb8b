/**
 * The directory's rules on the loaded list: the filter test
 * (`criteria_matches`), the filter dialog's checks, sorting, paging and the
 * counted texts of the status line.
 */
import { foldSearchText } from '../rules/searchText';
import { normalizeNumber, parseAmount, parseFixedPoint } from '../rules/money';
import { arabicCount, NOUNS } from '../text/count';
import type { Property } from '../backend/propertyRecord';
import { PERIOD_MONTHS, SPEC_FIELDS } from './labels';

export type Criteria = Record<string, string>;
export type SortKey = 'newest' | 'oldest' | 'area' | 'area-desc' | 'price' | 'price-desc';
export const SORT_LABELS: ReadonlyArray<readonly [SortKey, string]> = [
  ['newest', 'الأحدث أولاً'],
  ['oldest', 'الأقدم أولاً'],
  ['area', 'المساحة: الأصغر أولاً'],
  ['area-desc', 'المساحة: الأكبر أولاً'],
  ['price', 'السعر: الأقل أولاً'],
  ['price-desc', 'السعر: الأعلى أولاً'],
];
export const PAGE_SIZE = 6;
const IGNORED = new Set(['landmark', 'strategicPosition']);

export interface SavedView {
  search: string;
  filters: Criteria;
  page: number;
  sort: SortKey;
}
export const DEFAULT_VIEW: SavedView = { search: '', filters: {}, page: 1, sort: 'newest' };

// Read numbers, kept per object and key while their source text is unchanged.
const readCache = new WeakMap<object, Map<string, { source: string; value: bigint | null }>>();
function readThousandths(owner: object, key: string, source: string): bigint | null {
  let map = readCache.get(owner);
  if (!map) {
    map = new Map();
    readCache.set(owner, map);
  }
  const kept = map.get(key);
  if (kept && kept.source === source) return kept.value;
  const reading = parseAmount(source);
  const value = reading.ok ? reading.value : null;
  map.set(key, { source, value });
  return value;
}

function specValue(property: Property, key: string): unknown {
  return (property.specifications as unknown as Record<string, unknown>)[key];
}

/** The filter test: every non-empty criterion must hold. */
export function criteriaMatches(property: Property, criteria: Criteria): boolean {
  const offer = property.offer;
  for (const [key, text] of Object.entries(criteria)) {
    if (text === '' || text === undefined || IGNORED.has(key)) continue;
    switch (key) {
      case 'transactionType':
        if (offer.transactionType !== text) return false;
        continue;
      case 'swapMode':
        if (offer.transactionType !== 'swap' || offer.swap?.mode !== text) return false;
        continue;
      case 'marketStatus':
        if (property.state.kind !== 'listed' || property.state.marketStatus !== text) return false;
        continue;
      case 'mortgageYears':
        if (offer.transactionType !== 'mortgage' || offer.mortgageYears !== Number(normalizeNumber(text))) return false;
        continue;
      case 'rentPaymentPeriod':
        if (offer.rentPaymentPeriod !== text) return false;
        continue;
      case 'priceMin':
      case 'priceMax': {
        if (offer.transactionType === 'rent' && !criteria.rentPaymentPeriod) continue;
        const price = readThousandths(property, 'price', offer.askingPrice);
        const bound = readThousandths(criteria, key, text);
        if (price === null || bound === null) return false;
        if (key === 'priceMin' ? price < bound : price > bound) return false;
        continue;
      }
    }
    const range = /^(.*)(Min|Max)$/.exec(key);
    if (range) {
      const value = specValue(property, range[1] ?? '');
      if (value === null || value === undefined || value === '') return false;
      const read = readThousandths(property, range[1] ?? '', String(value));
      const bound = readThousandths(criteria, key, text);
      if (read === null || bound === null) return false;
      if (range[2] === 'Min' ? read < bound : read > bound) return false;
      continue;
    }
    const value = specValue(property, key);
    if (value === null || value === undefined || value === '') return false;
    if (Array.isArray(value)) {
      if (!text.split(',').every((k) => k === '' || value.includes(k))) return false;
      continue;
    }
    if (!foldSearchText(String(value), true).includes(foldSearchText(text, true))) return false;
  }
  return true;
}

/** The number of active filters. */
export function activeFilterCount(filters: Criteria): number {
  return Object.entries(filters).filter(([key, text]) => text !== '' && text !== undefined && !IGNORED.has(key)).length;
}

export const MESSAGE_MORTGAGE_YEARS = 'مدة الرهن بالسنوات يجب أن تكون عدداً صحيحاً أكبر من صفر.';
export const MESSAGE_MIN_ABOVE_MAX = 'الحد الأدنى يجب ألا يتجاوز الحد الأعلى.';
export const MESSAGE_RENT_PRICE_FILTER = 'حدد نوع المعاملة، وفترة التسديد عند تصفية أسعار الإيجار.';
const WHOLE_KEYS = new Set(['bedrooms', 'bathrooms', 'floors']);

/** The filter dialog's first failure, with the field it belongs to (null: the foot), or null. */
export function checkFilters(filters: Criteria): { field: string | null; message: string } | null {
  if (filters.transactionType === 'mortgage' && filters.mortgageYears) {
    const n = normalizeNumber(filters.mortgageYears);
    if (!/^[0-9]+$/.test(n) || Number(n) < 1 || Number(n) > Number.MAX_SAFE_INTEGER) return { field: 'mortgageYears', message: MESSAGE_MORTGAGE_YEARS };
  }
  const read: Record<string, bigint> = {};
  for (const [key, text] of Object.entries(filters)) {
    if (!text || !/(Min|Max)$/.test(key)) continue;
    const base = key.slice(0, -3);
    const reading = key.startsWith('price') ? parseAmount(text) : parseFixedPoint(text, 3);
    if (!reading.ok) return { field: key, message: reading.message };
    if (WHOLE_KEYS.has(base) && reading.value % 1000n !== 0n) {
      const label = SPEC_FIELDS.find((f) => f.key === base)?.label ?? base;
      return { field: key, message: `${label}: اكتب عدداً صحيحاً غير سالب.` };
    }
    read[key] = reading.value;
    const otherKey = key.endsWith('Min') ? `${base}Max` : `${base}Min`;
    const other = read[otherKey];
    if (other !== undefined) {
      const [min, max] = key.endsWith('Min') ? [reading.value, other] : [other, reading.value];
      if (min > max) return { field: key, message: MESSAGE_MIN_ABOVE_MAX };
    }
  }
  if ((filters.priceMin || filters.priceMax) && (!filters.transactionType || (filters.transactionType === 'rent' && !filters.rentPaymentPeriod))) {
    return { field: filters.transactionType ? 'rentPaymentPeriod' : 'transactionType', message: MESSAGE_RENT_PRICE_FILTER };
  }
  return null;
}

/** The filters as stored: without empty texts and the two keys never kept. */
export function storedFilters(filters: Criteria): Criteria {
  const out: Criteria = {};
  for (const [key, text] of Object.entries(filters)) if (text && !IGNORED.has(key)) out[key] = text;
  return out;
}

function areaOf(property: Property): number {
  const value = Number(property.specifications.areaSqm);
  return Number.isFinite(value) ? value : 0;
}

function priceOf(property: Property): bigint {
  return readThousandths(property, 'price', property.offer.askingPrice) ?? 0n;
}

/** Price order: non-rent offers first; rent offers by their price per month (cross-multiplied). */
export function comparePrice(a: Property, b: Property): number {
  const aRent = a.offer.transactionType === 'rent';
  const bRent = b.offer.transactionType === 'rent';
  if (aRent !== bRent) return aRent ? 1 : -1;
  let left = priceOf(a);
  let right = priceOf(b);
  if (aRent) {
    left *= PERIOD_MONTHS[b.offer.rentPaymentPeriod ?? 'monthly'] ?? 1n;
    right *= PERIOD_MONTHS[a.offer.rentPaymentPeriod ?? 'monthly'] ?? 1n;
  }
  return left < right ? -1 : left > right ? 1 : 0;
}

/** The rows sorted stably by the chosen order. */
export function sortRows(rows: readonly Property[], sort: SortKey): Property[] {
  const out = [...rows];
  const bothRent = (a: Property, b: Property) => a.offer.transactionType === 'rent' && b.offer.transactionType === 'rent';
  const bothNonRent = (a: Property, b: Property) => a.offer.transactionType !== 'rent' && b.offer.transactionType !== 'rent';
  switch (sort) {
    case 'newest':
      return out.sort((a, b) => (a.createdAt < b.createdAt ? 1 : a.createdAt > b.createdAt ? -1 : 0));
    case 'oldest':
      return out.sort((a, b) => (a.createdAt < b.createdAt ? -1 : a.createdAt > b.createdAt ? 1 : 0));
    case 'area':
      return out.sort((a, b) => areaOf(a) - areaOf(b));
    case 'area-desc':
      return out.sort((a, b) => areaOf(b) - areaOf(a));
    case 'price':
      return out.sort(comparePrice);
    case 'price-desc':
      // Rent offers stay after the others; within each group the order is reversed.
      return out.sort((a, b) => (bothRent(a, b) || bothNonRent(a, b) ? comparePrice(b, a) : comparePrice(a, b)));
  }
}

// Kept per held list: the rows of each page's kind and their last order, so
// that showing a page again neither filters nor sorts the whole list again.
// A reload brings a new list (a new array), and these go with the old one.
const kinds = new WeakMap<readonly Property[], { listed?: readonly Property[]; archived?: readonly Property[] }>();
const orders = new WeakMap<readonly Property[], { sort: SortKey; rows: readonly Property[] }>();

/** The rows of one page's kind (listed on the directory, archived on the archive), in listing order. */
export function rowsOfKind(rows: readonly Property[], archived: boolean): readonly Property[] {
  let kept = kinds.get(rows);
  if (!kept) {
    kept = {};
    kinds.set(rows, kept);
  }
  const kind = archived ? 'archived' : 'listed';
  return (kept[kind] ??= rows.filter((row) => row.state.kind === kind));
}

/** `sortRows`, kept for the last order asked of the same rows. */
export function orderedRows(rows: readonly Property[], sort: SortKey): readonly Property[] {
  const kept = orders.get(rows);
  if (kept && kept.sort === sort) return kept.rows;
  const ordered = sortRows(rows, sort);
  orders.set(rows, { sort, rows: ordered });
  return ordered;
}

/** The shown page: the saved page clamped to 1..ceil(n/6). */
export function clampPage(page: number, total: number): number {
  const last = Math.max(1, Math.ceil(total / PAGE_SIZE));
  return Math.min(Math.max(1, Math.trunc(page) || 1), last);
}

/** The status line of a page. */
export function statusLine(count: number, searching: boolean, archived: boolean): string {
  if (searching) return count === 0 ? 'لا توجد نتائج' : `النتائج: ${arabicCount(count, NOUNS.properties)}`;
  if (archived) return count === 0 ? 'لا توجد عقارات مؤرشفة' : `${arabicCount(count, NOUNS.properties)} في الأرشيف`;
  return count === 0 ? 'لا توجد عقارات معروضة' : `${arabicCount(count, NOUNS.properties)} في المعروضات`;
}

/** The meta text of the active filters. */
export function filterCountText(count: number): string {
  return `التصفية: ${arabicCount(count, NOUNS.criteria)}`;
}
