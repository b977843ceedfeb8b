/** The texts handed out about properties: the advertisement, the list lines and the message to a client. */
import { displayAmount } from '../rules/money';
import { arabicCount, NOUNS } from '../text/count';
import type { Property } from '../backend/propertyRecord';
import {
  AMENITIES,
  amenityLabel,
  fieldValueText,
  PERIOD_ADVERBS,
  propertyTitle,
  referenceCode,
  SPEC_FIELDS,
  swapText,
  TRANSACTION_FOR_LABELS,
  UNIT,
} from './labels';

export interface OfficeProfile {
  name: string;
  phone: string;
  address: string;
  footer: string;
}

const SHORT_LABELS: Readonly<Record<string, string>> = {
  landmark: 'الموقع',
  frontageM: 'الواجهة',
  depthM: 'النزال',
  streetWidthM: 'عرض الشارع',
  deedType: 'نوع السند',
};

const hasValue = (value: unknown): boolean => value !== null && value !== undefined && value !== '';

/** The asking price as grouped money text. */
export const groupedPrice = (property: Property): string => displayAmount(property.offer.askingPrice);

function rentAdverb(property: Property): string {
  const period = property.offer.rentPaymentPeriod;
  return property.offer.transactionType === 'rent' && period ? ` ${PERIOD_ADVERBS[period]}` : '';
}

/** "السعر المعلن: 1,500,000 د.ع" (the estimated value for a swap, the period for rent). */
export function priceLine(property: Property): string {
  const label = property.offer.transactionType === 'swap' ? 'القيمة التقديرية للعقار' : 'السعر المعلن';
  return `${label}: ${groupedPrice(property)} ${UNIT}${rentAdverb(property)}`;
}

/** The offer's own lines: swap text and wish, mortgage years. */
function offerLines(property: Property): string[] {
  const offer = property.offer;
  const lines: string[] = [];
  if (offer.transactionType === 'swap') {
    lines.push(swapText(offer, displayAmount));
    if (offer.swapWanted) lines.push(`المطلوب بالمقابل: ${offer.swapWanted}`);
  }
  if (offer.transactionType === 'mortgage' && offer.mortgageYears) lines.push(`مدة الرهن: ${arabicCount(offer.mortgageYears, NOUNS.years)}`);
  return lines;
}

/** The advertisement text copied by the preview. Internal notes, owner data and the floor price never appear. */
export function listingText(property: Property, office: Partial<OfficeProfile>): string {
  const spec = property.specifications as unknown as Record<string, unknown>;
  const lines = [
    `${propertyTitle(property)} — ${TRANSACTION_FOR_LABELS[property.offer.transactionType]}`,
    `المساحة: ${property.specifications.areaSqm} م²`,
    ...offerLines(property),
  ];
  for (const field of SPEC_FIELDS) {
    if (field.key === 'district' || field.key === 'areaSqm' || !hasValue(spec[field.key])) continue;
    const label = SHORT_LABELS[field.key] ?? field.label.replace(/\s*\([^)]*\)\s*$/, '');
    lines.push(`${label}: ${fieldValueText(field, spec[field.key])}${field.kind === 'decimal' ? ' م' : ''}`);
  }
  const amenities = property.specifications.amenities;
  if (amenities.length > 0) lines.push(`المرافق: ${amenities.map(amenityLabel).join('، ')}`);
  lines.push(priceLine(property));
  lines.push(office.name ?? '');
  if (office.phone) lines.push(`للاستفسار: ${office.phone}`);
  lines.push(office.footer ?? '');
  return lines.filter((line) => line !== '').join('\n');
}

/** The four lines of one property in a list (numbered from index + 1). */
export function listingLines(property: Property, index: number): string[] {
  const price =
    property.offer.transactionType === 'rent' ? `الإيجار: ${groupedPrice(property)} ${UNIT}${rentAdverb(property)}` : priceLine(property);
  return [
    `${index + 1}. ${propertyTitle(property)} — ${TRANSACTION_FOR_LABELS[property.offer.transactionType]}`,
    `المساحة: ${property.specifications.areaSqm} م²`,
    price,
    `رقم العقار: ${referenceCode(property.id)}`,
  ];
}

/** The message to a client listing matching properties. */
export function matchesMessage(properties: readonly Property[], office: Partial<OfficeProfile>, clientName: string): string {
  const name = clientName.trim().replace(/\s+/g, ' ');
  const lines: string[] = [name ? `مرحباً ${name}،` : 'مرحباً،', `${arabicCount(properties.length, NOUNS.matchingProperties)} لطلبك:`, ''];
  properties.forEach((property, index) => lines.push(...listingLines(property, index), ''));
  lines.push(office.name ?? '');
  if (office.phone) lines.push(`للاستفسار: ${office.phone}`);
  const kept: string[] = [];
  for (const line of lines) if (!(line === '' && kept[kept.length - 1] === '')) kept.push(line);
  while (kept.length > 0 && kept[kept.length - 1] === '') kept.pop();
  return kept.map((line) => (line === '' ? line : `\u200F${line}`)).join('\n');
}

export { AMENITIES };
