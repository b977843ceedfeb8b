/**
 * The property as the pages hold it (the back end's `property_to_value` form)
 * and the reader of the compact listing (`properties_list_compact`, format 1)
 * back into that form.
 */
import { BackendError } from './errors';

export type PropertyType = 'house' | 'apartment' | 'land' | 'shop' | 'building';
export type TransactionType = 'sale' | 'rent' | 'swap' | 'mortgage';
export type RentPeriod = 'monthly' | 'quarterly' | 'half_yearly' | 'yearly';
export type MarketStatus = 'available' | 'reserved' | 'negotiating';

export interface Specifications {
  propertyType: PropertyType;
  district: string;
  sectionNumber: string | null;
  plotNumber: string | null;
  landmark: string | null;
  areaSqm: string;
  frontageM: string | null;
  depthM: string | null;
  streetWidthM: string | null;
  strategicPosition: string | null;
  constructionCondition: string | null;
  deedType: string | null;
  occupancyStatus: string | null;
  ownershipType: string | null;
  furnitureStatus: string | null;
  bedrooms: number | null;
  bathrooms: number | null;
  floors: number | null;
  amenities: string[];
  services: string[];
  paymentMethod: string | null;
  negotiability: string | null;
}

export interface SwapTerms {
  mode: string;
  difference?: string;
  payer?: string;
}

export interface Offer {
  transactionType: TransactionType;
  askingPrice: string;
  rentPaymentPeriod: RentPeriod | null;
  swap?: SwapTerms | null;
  swapWanted?: string | null;
  mortgageYears?: number | null;
  notes?: string | null;
}

export type ListingState =
  | { kind: 'listed'; marketStatus: MarketStatus }
  | { kind: 'archived'; archiveId: string; marketStatus?: MarketStatus }
  | { kind: 'closed'; currentDealId: string; transactionType: TransactionType };

export interface Property {
  id: string;
  version: number;
  specifications: Specifications;
  offer: Offer;
  state: ListingState;
  createdAt: string;
  updatedAt: string;
  images: unknown[];
  video: unknown;
}

export const SPEC_KEYS = [
  'propertyType',
  'district',
  'sectionNumber',
  'plotNumber',
  'landmark',
  'areaSqm',
  'frontageM',
  'depthM',
  'streetWidthM',
  'strategicPosition',
  'constructionCondition',
  'deedType',
  'occupancyStatus',
  'ownershipType',
  'furnitureStatus',
  'bedrooms',
  'bathrooms',
  'floors',
  'amenities',
  'services',
  'paymentMethod',
  'negotiability',
] as const;

export const UNKNOWN_LIST_FORMAT = 'صيغة قائمة العقارات غير معروفة لهذا الإصدار.';

function objectOf(value: unknown): Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
}

function stateOf(tuple: unknown): ListingState {
  const t = Array.isArray(tuple) ? tuple : [];
  if (t[0] === 'archived') {
    const state: ListingState = { kind: 'archived', archiveId: String(t[1] ?? '') };
    if (typeof t[2] === 'string') state.marketStatus = t[2] as MarketStatus;
    return state;
  }
  if (t[0] === 'closed') return { kind: 'closed', currentDealId: String(t[1] ?? ''), transactionType: t[2] as TransactionType };
  return { kind: 'listed', marketStatus: (t[1] ?? 'available') as MarketStatus };
}

const sameKeys = (keys: readonly string[]): boolean => keys.length === SPEC_KEYS.length && keys.every((key, i) => key === SPEC_KEYS[i]);

/**
 * A property's details from the row's values in the order of `SPEC_KEYS`. Built
 * as one literal, so that every property of a large listing gets an object of
 * the same shape at its final size (no storage grown key by key).
 */
function specificationsInOrder(v: readonly unknown[]): Specifications {
  return {
    propertyType: (v[0] ?? null) as PropertyType,
    district: (v[1] ?? null) as string,
    sectionNumber: (v[2] ?? null) as string | null,
    plotNumber: (v[3] ?? null) as string | null,
    landmark: (v[4] ?? null) as string | null,
    areaSqm: (v[5] ?? null) as string,
    frontageM: (v[6] ?? null) as string | null,
    depthM: (v[7] ?? null) as string | null,
    streetWidthM: (v[8] ?? null) as string | null,
    strategicPosition: (v[9] ?? null) as string | null,
    constructionCondition: (v[10] ?? null) as string | null,
    deedType: (v[11] ?? null) as string | null,
    occupancyStatus: (v[12] ?? null) as string | null,
    ownershipType: (v[13] ?? null) as string | null,
    furnitureStatus: (v[14] ?? null) as string | null,
    bedrooms: (v[15] ?? null) as number | null,
    bathrooms: (v[16] ?? null) as number | null,
    floors: (v[17] ?? null) as number | null,
    amenities: (v[18] ?? []) as string[],
    services: (v[19] ?? []) as string[],
    paymentMethod: (v[20] ?? null) as string | null,
    negotiability: (v[21] ?? null) as string | null,
  };
}

/** A property's details from values in the order of other keys (a back end that lists them otherwise). */
function specificationsByKeys(keys: readonly string[], v: readonly unknown[]): Specifications {
  const specifications: Record<string, unknown> = {};
  keys.forEach((key, index) => {
    specifications[key] = v[index] ?? null;
  });
  specifications.amenities ??= [];
  specifications.services ??= [];
  return specifications as unknown as Specifications;
}

function offerOf(tuple: unknown): Offer {
  const o = Array.isArray(tuple) ? tuple : [];
  const terms = o[3];
  const offer = { transactionType: o[0], askingPrice: o[1], rentPaymentPeriod: o[2] ?? null };
  return (typeof terms === 'object' && terms !== null && !Array.isArray(terms) ? { ...offer, ...terms } : offer) as Offer;
}

/**
 * Rebuilds the full listing (`properties`, `media`, `archiveReasons`) from the
 * compact answer. Media items come back as objects; a `format` other than 1
 * is refused with its Arabic message.
 */
export function readCompactList(answer: unknown): { properties: Property[]; media: Record<string, unknown[]>; archiveReasons: Record<string, string> } {
  const a = objectOf(answer);
  if (a.format !== 1) throw new BackendError('VALIDATION_ERROR', UNKNOWN_LIST_FORMAT);
  const keys = Array.isArray(a.specKeys) ? a.specKeys.map(String) : [...SPEC_KEYS];
  const inOrder = sameKeys(keys);
  const rows: unknown[] = Array.isArray(a.rows) ? a.rows : [];
  const properties = new Array<Property>(rows.length);
  for (let i = 0; i < rows.length; i++) {
    const row = rows[i];
    const r = Array.isArray(row) ? row : [];
    const specValues: unknown[] = Array.isArray(r[6]) ? r[6] : [];
    const createdAt = String(r[2] ?? '');
    properties[i] = {
      id: String(r[0] ?? ''),
      version: Number(r[1] ?? 0),
      createdAt,
      updatedAt: typeof r[3] === 'string' ? r[3] : createdAt,
      state: stateOf(r[4]),
      offer: offerOf(r[5]),
      specifications: inOrder ? specificationsInOrder(specValues) : specificationsByKeys(keys, specValues),
      images: [],
      video: null,
    };
  }
  const media: Record<string, unknown[]> = {};
  for (const [id, items] of Object.entries(objectOf(a.media))) {
    media[id] = (Array.isArray(items) ? items : []).map((item) => {
      const m = Array.isArray(item) ? item : [];
      return { id: m[0], name: m[1], kind: m[2], mime: m[3], bytes: m[4], availability: m[5] };
    });
  }
  const archiveReasons: Record<string, string> = {};
  for (const [id, reason] of Object.entries(objectOf(a.archiveReasons))) archiveReasons[id] = String(reason ?? '');
  return { properties, media, archiveReasons };
}

/** The empty specification of a new property. */
export function emptySpecifications(): Specifications {
  return {
    propertyType: 'house',
    district: '',
    sectionNumber: null,
    plotNumber: null,
    landmark: null,
    areaSqm: '',
    frontageM: null,
    depthM: null,
    streetWidthM: null,
    strategicPosition: null,
    constructionCondition: null,
    deedType: null,
    occupancyStatus: null,
    ownershipType: null,
    furnitureStatus: null,
    bedrooms: null,
    bathrooms: null,
    floors: null,
    amenities: [],
    services: [],
    paymentMethod: null,
    negotiability: null,
  };
}
