/**
 * The page's twin of the back end's property search, used while no server
 * answer for the current text is at hand. It differs from the back end in
 * what the page does not hold: no owner name or telephone (a telephone query
 * never matches here), `swapWanted` counts only for a swap offer, and lengths
 * count UTF-16 code units.
 */
import { cleanPhoneText, foldSearchText, normalizePlotNumber, phoneSearchForm } from '../rules/searchText';
import { trimUnicodeWhitespace } from '../rules/text';
import type { Property, PropertyType } from '../backend/propertyRecord';
import { referenceCode } from './labels';

export type PropertyQuery =
  | { kind: 'empty' }
  | { kind: 'phone'; digits: string }
  | { kind: 'area'; sqm: string }
  | { kind: 'number'; value: string }
  | { kind: 'text'; value: string };

const ENTRY_TYPE_WORDS: Readonly<Record<PropertyType, readonly string[]>> = {
  house: ['دار سكنية', 'دار سكني', 'بيت', 'منزل'],
  apartment: ['شقة'],
  land: ['قطعة أرض'],
  shop: ['محل تجاري', 'دكان'],
  building: ['عمارة', 'بناية'],
};
const TRANSACTION_WORDS: Readonly<Record<string, readonly string[]>> = {
  sale: ['بيع', 'للبيع'],
  rent: ['إيجار', 'للإيجار'],
  swap: ['بدل / مقايضة', 'للبدل'],
  mortgage: ['رهن', 'للرهن'],
};
const QUERY_TYPE_WORDS: ReadonlyArray<readonly [PropertyType, readonly string[]]> = [
  ['house', ['دار', 'بيت', 'منزل']],
  ['apartment', ['شقه']],
  ['land', ['ارض']],
  ['shop', ['محل', 'دكان']],
  ['building', ['عماره', 'بنايه']],
];
const AREA_UNITS = ['م²', 'م2', 'مترمربع', 'متر', 'م', 'm²', 'm2', 'sqm'];
const WHITE = /[\s\u0085]+/gu;

export function isDecimalNumber(text: string): boolean {
  return /^[0-9]+(\.[0-9]+)?$/.test(text);
}

/** The number an ordinary decimal parser reads, or null. */
function parseNumber(text: string): number | null {
  if (!/^[+-]?([0-9]+\.?[0-9]*|\.[0-9]+)([eE][+-]?[0-9]+)?$/.test(text)) return null;
  const value = Number(text);
  return Number.isFinite(value) ? value : null;
}

/** The query word's type table entry, or null. */
export function propertyTypeWord(word: string): { type: PropertyType; word: string } | null {
  const short = word.startsWith('ال') && word.length - 2 >= 3 ? word.slice(2) : word;
  for (const [type, words] of QUERY_TYPE_WORDS) {
    for (const w of words) if (w === word || w === short) return { type, word: w };
  }
  return null;
}

export function classifyPropertyQuery(text: string): PropertyQuery {
  const q = foldSearchText(text, false);
  if (q === '') return { kind: 'empty' };
  const c = cleanPhoneText(trimUnicodeWhitespace(q));
  const withoutPlus = c.startsWith('+') ? c.slice(1) : c;
  if (withoutPlus.length >= 7 && /^[0-9]+$/.test(withoutPlus)) return { kind: 'phone', digits: phoneSearchForm(c) };
  const s = q.replace(WHITE, '');
  for (const unit of AREA_UNITS) {
    if (s.endsWith(unit) && isDecimalNumber(s.slice(0, s.length - unit.length))) return { kind: 'area', sqm: s.slice(0, s.length - unit.length) };
  }
  if (/^[0-9]+(\/[0-9]+)?$/.test(s.replaceAll('\\', '/')) || isDecimalNumber(s)) return { kind: 'number', value: s };
  return { kind: 'text', value: q };
}

export interface LocalEntry {
  referenceCode: string;
  area: number | null;
  plotForm: string;
  sectionForm: string;
  searchText: string;
  propertyType: PropertyType;
}

const entries = new WeakMap<Property, LocalEntry>();

/** The folded entry of a property, computed once per loaded object. */
export function localEntry(property: Property): LocalEntry {
  const kept = entries.get(property);
  if (kept) return kept;
  const spec = property.specifications;
  const offer = property.offer;
  const words = [
    spec.district,
    spec.landmark ?? '',
    ...(ENTRY_TYPE_WORDS[spec.propertyType] ?? []),
    ...(TRANSACTION_WORDS[offer.transactionType] ?? []),
  ];
  if (offer.transactionType === 'swap' && offer.swapWanted) words.push(offer.swapWanted);
  if (offer.notes) words.push(offer.notes);
  const entry: LocalEntry = {
    referenceCode: referenceCode(property.id).toLowerCase(),
    area: parseNumber(spec.areaSqm),
    plotForm: spec.plotNumber ? normalizePlotNumber(spec.plotNumber) : '',
    sectionForm: spec.sectionNumber ? normalizePlotNumber(spec.sectionNumber) : '',
    searchText: foldSearchText(words.join(' '), true),
    propertyType: spec.propertyType,
  };
  entries.set(property, entry);
  return entry;
}

/**
 * Folds the entries of `rows` ahead of the first search, a slice at a time
 * while the page is idle, so the first keystroke does not fold the whole
 * list at once. Answers a function that stops the work (the rows changed or
 * the page closed); entries already folded stay.
 */
export function prepareLocalEntries(rows: readonly Property[], sliceMs = 8): () => void {
  let next = 0;
  let stopped = false;
  let handle: number | undefined;
  const idle = typeof requestIdleCallback === 'function';
  const step = () => {
    handle = undefined;
    if (stopped || next >= rows.length) return;
    const until = performance.now() + sliceMs;
    // At least one row a slice, so a busy page still gets through the list.
    do {
      const row = rows[next++];
      if (row?.specifications && row.offer) localEntry(row);
    } while (next < rows.length && performance.now() < until);
    if (!stopped && next < rows.length) schedule();
  };
  const schedule = () => {
    handle = idle ? requestIdleCallback(step, { timeout: 500 }) : window.setTimeout(step, 0);
  };
  schedule();
  return () => {
    stopped = true;
    if (handle === undefined) return;
    if (idle) cancelIdleCallback(handle);
    else window.clearTimeout(handle);
  };
}

const roundAway = (x: number): number => Math.sign(x) * Math.round(Math.abs(x));

export function entryMatchesQuery(entry: LocalEntry, query: PropertyQuery): boolean {
  switch (query.kind) {
    case 'empty':
      return true;
    case 'phone':
      return false;
    case 'area': {
      const sqm = parseNumber(query.sqm);
      if (entry.area === null || sqm === null) return false;
      return query.sqm.includes('.') ? entry.area === sqm : roundAway(entry.area) === sqm;
    }
    case 'number': {
      const n = normalizePlotNumber(query.value);
      if (entry.plotForm === n || entry.sectionForm === n) return true;
      if (isDecimalNumber(query.value) && entry.area !== null && entry.area === Number(query.value)) return true;
      return entry.referenceCode === query.value || entry.searchText.includes(query.value);
    }
    case 'text': {
      const value = query.value;
      const prefixed = /^hesto[\s\u0085·\-:]+/u.exec(value) ?? (value.startsWith('hesto') ? ['hesto'] : null);
      const core = prefixed ? value.slice(prefixed[0].length) : value;
      if (core.length >= 4 && entry.referenceCode.startsWith(core)) return true;
      if (core !== value && entry.referenceCode === core) return true;
      const w = value.replaceAll('ة', 'ه').replaceAll('ى', 'ي');
      const words = w.split(WHITE).filter((word) => word !== '' && word !== 'في');
      const typeWords = words.map(propertyTypeWord);
      if (typeWords.some((t) => t !== null)) {
        const own = QUERY_TYPE_WORDS.find(([type]) => type === entry.propertyType)?.[1] ?? [];
        return words.every((word, i) => {
          const t = typeWords[i];
          return t ? own.includes(t.word) : entry.searchText.includes(word);
        });
      }
      if (entry.searchText.includes(w)) return true;
      return words.length >= 2 && words.every((word) => entry.searchText.includes(word));
    }
  }
}

const classified = new Map<string, PropertyQuery>();

/** The classification of a search text, kept per text. */
export function classifyCached(text: string): PropertyQuery {
  let query = classified.get(text);
  if (!query) {
    if (classified.size > 200) classified.clear();
    query = classifyPropertyQuery(text);
    classified.set(text, query);
  }
  return query;
}

/** Whether the local twin finds the property for the search text. */
export function localMatch(property: Property, text: string): boolean {
  const query = classifyCached(text);
  // An empty query matches everything: the entry is not folded for it.
  return query.kind === 'empty' || entryMatchesQuery(localEntry(property), query);
}
