/**
 * The property form's rules: reading the typed fields, the checks that repeat
 * the back end's rules and messages word for word, the warnings (price scale,
 * plot clash, similar listings) and the `property_save` input.
 */
import { foldSearchText, normalizePlotNumber } from '../rules/searchText';
import { phoneLocalForm } from '../rules/phone';
import { asciiDigits, displayAmount, formatAmount, normalizeNumber, parseAmount, parseFixedPoint } from '../rules/money';
import { trimUnicodeWhitespace } from '../rules/text';
import { arabicCount, NOUNS, type Noun } from '../text/count';
import type { MarketStatus, Property, RentPeriod, Specifications, TransactionType } from '../backend/propertyRecord';
import { propertyTitle, referenceCode, stateLabel } from './labels';

export interface FormItem {
  name: string;
  url: string;
  kind: 'image' | 'video';
  /** The stored media id, once uploaded. */
  id?: string;
  /** The picked file's contents (kept in the draft). */
  blob?: Blob;
}

export interface SwapForm {
  mode: '' | 'direct' | 'difference';
  difference: string;
  payer: '' | 'owner' | 'counterparty';
}

export interface FormState {
  spec: Specifications;
  type: TransactionType;
  period: RentPeriod;
  marketStatus: MarketStatus;
  years: string;
  rawCounts: Record<string, string>;
  swap: SwapForm;
  swapWanted: string;
  notes: string;
  price: string;
  floor: string;
  rate: string;
  name: string;
  phone: string;
  pictures: FormItem[];
  documents: FormItem[];
}

export const TEXT_LIMITS: Readonly<Record<string, number>> = {
  district: 120,
  landmark: 300,
  strategicPosition: 300,
  deedType: 120,
  sectionNumber: 40,
  plotNumber: 40,
  name: 80,
  swapWanted: 300,
  notes: 1000,
};
export const textLimit = (key: string): number => TEXT_LIMITS[key] ?? 200;

export const MESSAGES = {
  district: 'اكتب اسم الحي أو المنطقة.',
  area: 'اكتب المساحة بالأمتار المربعة، مثل 200 أو 250.5.',
  measure: 'اكتب القياس بالأمتار، مثل 10 أو 12.5.',
  whole: 'أدخل عدداً صحيحاً غير سالب.',
  swapMode: 'حدد نوع البدل: مباشر أو مع فارق سعري.',
  swapPayer: 'حدد من يدفع الفارق السعري.',
  swapDifference: 'الفارق السعري يجب أن يكون أكبر من صفر؛ اختر «بدل مباشر» إذا لم يوجد فرق.',
  swapWanted: '«المطلوب بالمقابل» حتى 300 حرف.',
  notes: '«ملاحظات داخلية» حتى 1000 حرف.',
  years: 'مدة الرهن بالسنوات يجب أن تكون عدداً صحيحاً أكبر من صفر.',
  price: 'أدخل سعراً أكبر من صفر.',
  name: 'اكتب اسم المالك.',
  phoneEmpty: 'اكتب رقم هاتف المالك.',
  phone: 'رقم الهاتف غير صحيح. اكتب المحمول 11 رقماً يبدأ بـ 07، أو رقماً أرضياً من 7 إلى 15 رقماً.',
  floorAbove: 'أدنى سعر مقبول لا يتجاوز السعر المعلن.',
  floor: 'راجع أدنى سعر مقبول.',
  rateAbove: 'النسبة من صفر إلى 100.',
  rate: 'اكتب نسبة المكتب رقماً من صفر إلى 100، مثل 2.5',
} as const;

/** The back end's `is_positive_decimal`. */
export function isPositiveDecimal(text: string): boolean {
  return /^[0-9]+(\.[0-9]{1,3})?$/.test(text) && /[1-9]/.test(text);
}

const UNIT_SUFFIX = /\s*(?:م²|م2|مترمربع|متر مربع|متر|م|m²|m2|sqm|m)\.?$/iu;

/** A decimal field's stored text: a trailing unit removed, then the number text normalised. */
export function decimalFieldValue(raw: string): string {
  return normalizeNumber(raw.trim().replace(UNIT_SUFFIX, ''));
}

/** A number field's stored value: null for empty, the whole number, or NaN for anything else. */
export function numberFieldValue(raw: string): number | null {
  if (raw.trim() === '') return null;
  const n = normalizeNumber(raw);
  if (/^[0-9]+$/.test(n) && Number(n) <= Number.MAX_SAFE_INTEGER) return Number(n);
  return Number.NaN;
}

export { phoneLocalForm };

/** The length in Unicode characters. */
const charCount = (text: string): number => Array.from(text).length;

/** The back end's `specification_field_errors`, in the field order. */
export function specificationErrors(spec: Specifications): Record<string, string> {
  const errors: Record<string, string> = {};
  if (trimUnicodeWhitespace(spec.district) === '') errors.district = MESSAGES.district;
  if (!isPositiveDecimal(spec.areaSqm)) errors.areaSqm = MESSAGES.area;
  for (const key of ['frontageM', 'depthM', 'streetWidthM'] as const) {
    const value = spec[key];
    if (value !== null && value !== '' && !isPositiveDecimal(value)) errors[key] = MESSAGES.measure;
  }
  for (const key of ['bedrooms', 'bathrooms', 'floors'] as const) {
    const value = spec[key];
    if (value !== null && (!Number.isFinite(value) || !Number.isInteger(value) || value < 0 || value > Number.MAX_SAFE_INTEGER)) errors[key] = MESSAGES.whole;
  }
  return errors;
}

export interface PlotClash {
  property: Property;
  message: string;
}

/** The first other property holding the same section and plot numbers, with the message. */
export function plotClash(spec: Specifications, ownId: string | null, properties: readonly Property[]): PlotClash | null {
  const section = normalizePlotNumber(spec.sectionNumber ?? '');
  const plot = normalizePlotNumber(spec.plotNumber ?? '');
  if (section === '' || plot === '') return null;
  for (const other of properties) {
    if (other.id === ownId) continue;
    const s = other.specifications;
    if (normalizePlotNumber(s.sectionNumber ?? '') !== section || normalizePlotNumber(s.plotNumber ?? '') !== plot) continue;
    const state = other.state.kind === 'listed' ? '' : ` · ${stateLabel(other.state)}`;
    return {
      property: other,
      message: `القطعة ${s.plotNumber ?? ''} في المقاطعة ${s.sectionNumber ?? ''} مسجّلة للعقار ${referenceCode(other.id)} (${propertyTitle(other)}${state}).`,
    };
  }
  return null;
}

/** The folding of the similar-listing test. */
export function similarFold(text: string): string {
  let out = asciiDigits(text).replace(/[\u200B-\u200F\u061C\s\u066C,]/gu, '');
  out = out.replace('\u066B', '.').trim();
  return foldSearchText(out, false);
}

/** Other properties of the same type, district, landmark and area. */
export function similarListings(spec: Specifications, ownId: string | null, properties: readonly Property[]): Property[] {
  const landmark = similarFold(spec.landmark ?? '');
  const area = parseFixedPoint(similarFold(spec.areaSqm), 3);
  if (landmark === '' || !area.ok || area.value <= 0n) return [];
  const district = similarFold(spec.district);
  return properties.filter((other) => {
    if (other.id === ownId) return false;
    const s = other.specifications;
    if (s.propertyType !== spec.propertyType || similarFold(s.district) !== district) return false;
    if (similarFold(s.landmark ?? '') !== landmark) return false;
    const otherArea = parseFixedPoint(similarFold(s.areaSqm), 3);
    return otherArea.ok && otherArea.value === area.value;
  });
}

export const SIMILAR_NOUN: Noun = { one: 'سجل مشابه', two: 'سجلان مشابهان', few: 'سجلات مشابهة', many: 'سجلاً مشابهاً', single: 'سجل واحد مشابه' };

export function similarLead(count: number): string {
  return `في الدليل ${arabicCount(count, SIMILAR_NOUN)}. قد يكون عقاراً مختلفاً في الموقع نفسه؛ راجعه ثم احفظ إذا تأكدت.`;
}

/** The text of the button that counts the fields to correct. */
export function fieldsToCorrectText(count: number): string {
  if (count === 1) return 'حقل واحد يحتاج تصحيحاً';
  if (count === 2) return 'حقلان يحتاجان تصحيحاً';
  return `${arabicCount(count, NOUNS.fields)} تحتاج تصحيحاً`;
}

/** The short form of an amount of whole dinars: "150 مليون", "1.5 مليار". */
export function shortAmount(units: bigint): string {
  const scales: Array<[bigint, string]> = [
    [1000000000n, 'مليار'],
    [1000000n, 'مليون'],
    [1000n, 'ألف'],
  ];
  const [scale, word] = scales.find(([s]) => units >= s) ?? [1n, ''];
  const whole = units / scale;
  const milli = ((units % scale) * 1000n) / scale;
  const decimals = milli.toString().padStart(3, '0').replace(/0+$/, '');
  const grouped = whole.toString().replace(/\B(?=(\d{3})+(?!\d))/g, ',');
  return `${grouped}${decimals ? `.${decimals}` : ''} ${word}`.trim();
}

/** The warning of the price field when the price looks typed in the wrong scale. */
export function priceHint(type: TransactionType, price: string): string | null {
  const reading = parseAmount(price);
  if (!reading.ok || reading.value <= 0n) return null;
  const units = reading.value / 1000n;
  if (type === 'rent') {
    if (reading.value >= 50000n * 1000n) return null;
    return `هل تقصد ${displayAmount(formatAmount(reading.value * 1000n))} د.ع؟`;
  }
  if (reading.value >= 1000000n * 1000n) return null;
  let candidates = [units * 1000n, units * 1000000n].filter((c) => c >= 5000000n && c <= 50000000000n);
  if (candidates.length === 0) candidates = [units < 1000n ? units * 1000000n : units * 1000n];
  return `هل تقصد ${candidates.map((c) => `${displayAmount(c.toString())} د.ع (${shortAmount(c)})`).join(' أو ')}؟`;
}

export interface CheckContext {
  ownId: string | null;
  properties: readonly Property[];
  ownerOpen: boolean;
}

export interface CheckOutcome {
  errors: Record<string, string>;
  clash: PlotClash | null;
}

/** Every field check of the form, collected before any is shown. */
export function checkForm(form: FormState, context: CheckContext): CheckOutcome {
  const errors: Record<string, string> = { ...specificationErrors(form.spec) };
  const clash = plotClash(form.spec, context.ownId, context.properties);
  if (clash) errors.plotNumber = clash.message;
  if (form.type === 'swap') {
    const swapMessage = checkSwap(form.swap);
    if (swapMessage) errors.swap = swapMessage;
    if (charCount(trimUnicodeWhitespace(form.swapWanted)) > 300) errors.swapWanted = MESSAGES.swapWanted;
  }
  if (charCount(trimUnicodeWhitespace(form.notes)) > 1000) errors.notes = MESSAGES.notes;
  if (form.type === 'mortgage' && form.years.trim() !== '') {
    const n = normalizeNumber(form.years);
    if (!/^[0-9]+$/.test(n) || Number(n) < 1 || Number(n) > Number.MAX_SAFE_INTEGER) errors.years = MESSAGES.years;
  }
  const price = parseAmount(form.price);
  if (form.price === '') errors.price = MESSAGES.price;
  else if (!price.ok) errors.price = form.price.startsWith('!') ? price.message : MESSAGES.price;
  else if (price.value <= 0n) errors.price = MESSAGES.price;
  if (context.ownerOpen) {
    if (form.name.trim() === '') errors.name = MESSAGES.name;
    if (form.phone.trim() === '') errors.phone = MESSAGES.phoneEmpty;
    else if (phoneLocalForm(form.phone) === null) errors.phone = MESSAGES.phone;
  }
  if (form.floor !== '') {
    const floor = parseAmount(form.floor);
    if (!floor.ok) errors.floor = form.floor.startsWith('!') ? floor.message : MESSAGES.floor;
    else if (!errors.price && price.ok && floor.value > price.value) errors.floor = MESSAGES.floorAbove;
  }
  if (form.rate.trim() !== '') {
    const rate = parseFixedPoint(form.rate, 6);
    if (!rate.ok) errors.rate = MESSAGES.rate;
    else if (rate.value > 100000000n) errors.rate = MESSAGES.rateAbove;
  }
  return { errors, clash };
}

/** The back end's `validate_swap_terms` on the typed terms: its message, or null. */
export function checkSwap(swap: SwapForm): string | null {
  if (swap.mode !== 'direct' && swap.mode !== 'difference') return MESSAGES.swapMode;
  if (swap.mode === 'direct') return null;
  if (swap.payer !== 'owner' && swap.payer !== 'counterparty') return MESSAGES.swapPayer;
  const reading = parseAmount(swap.difference);
  if (!reading.ok) return reading.message;
  if (reading.value <= 0n) return MESSAGES.swapDifference;
  return null;
}

export interface InputOptions {
  ownerOpen: boolean;
  pricesOpen: boolean;
  expectedVersion: number | null;
}

const asThousandths = (text: string): string => {
  const reading = parseAmount(text);
  return reading.ok ? formatAmount(reading.value) : text;
};

/** The `input` of `property_save` for a checked form (media as items; the client uploads them). */
export function buildInput(form: FormState, options: InputOptions): Record<string, unknown> {
  const offer: Record<string, unknown> = { transactionType: form.type, askingPrice: asThousandths(form.price), rentPaymentPeriod: null };
  if (form.type === 'rent') offer.rentPaymentPeriod = form.period;
  if (form.type === 'mortgage') offer.mortgageYears = form.years.trim() === '' ? null : Number(normalizeNumber(form.years));
  if (form.type === 'swap') {
    offer.swap = form.swap.mode === 'difference' ? { mode: 'difference', difference: asThousandths(form.swap.difference), payer: form.swap.payer } : { mode: 'direct' };
    const wanted = trimUnicodeWhitespace(form.swapWanted);
    if (wanted !== '') offer.swapWanted = wanted;
  }
  const notes = trimUnicodeWhitespace(form.notes);
  if (notes !== '') offer.notes = notes;
  const input: Record<string, unknown> = {
    specifications: form.spec,
    marketStatus: form.marketStatus,
    offer,
    commissionRate: form.rate.trim() === '' ? null : normalizeNumber(form.rate),
    media: form.pictures.map(({ id, name, url, kind }) => ({ id, name, url, kind })),
  };
  if (options.ownerOpen) {
    input.ownerName = form.name.trim();
    input.ownerPhone = form.phone.trim();
    input.documents = form.documents.map(({ id, name, url, kind }) => ({ id, name, url, kind }));
  }
  if (options.pricesOpen) input.floorPrice = form.floor === '' ? null : asThousandths(form.floor);
  if (options.expectedVersion !== null) input.expectedVersion = options.expectedVersion;
  return input;
}

/** The hint of a length-limited field, or null for the field's own hint. */
export function limitHint(length: number, limit: number, pasteCut: boolean): string | null {
  const phrase = arabicCount(limit, NOUNS.characters);
  if (pasteCut) return `قُصّ النص الملصق إلى ${phrase}؛ راجع آخره.`;
  if (length >= limit) return `بلغ النص الحد: ${phrase}.`;
  if (length >= Math.ceil(limit * 0.8)) return `بقي ${arabicCount(limit - length, NOUNS.characters)} من ${limit}.`;
  return null;
}
