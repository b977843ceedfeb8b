/** The fixed texts of the property pages: sections, labels and the small texts built from them. */
import type { ListingState, Offer, Property, PropertyType, RentPeriod, Specifications, TransactionType } from '../backend/propertyRecord';

export type FieldKind = 'text' | 'decimal' | 'number' | 'options';
export type SpecKey = keyof Specifications;

export interface SpecField {
  key: Exclude<SpecKey, 'propertyType' | 'amenities' | 'services'>;
  label: string;
  kind: FieldKind;
  required?: boolean;
  hint?: string;
  options?: ReadonlyArray<readonly [string, string]>;
}

export interface SpecSection {
  title: string;
  fields: readonly SpecField[];
}

export const SPEC_SECTIONS: readonly SpecSection[] = [
  {
    title: 'الموقع والمواصفات الهندسية',
    fields: [
      { key: 'district', label: 'الحي / المنطقة', kind: 'text', required: true },
      { key: 'landmark', label: 'الوصف الدقيق وأقرب نقطة دالة', kind: 'text', hint: 'مثال: خلف المستشفى، قرب الجامع' },
      { key: 'strategicPosition', label: 'الموقع الاستراتيجي', kind: 'text', hint: 'ركن أو شارع تجاري' },
      { key: 'areaSqm', label: 'المساحة (م²)', kind: 'decimal', required: true },
      { key: 'frontageM', label: 'الواجهة (م)', kind: 'decimal' },
      { key: 'depthM', label: 'النزال (م)', kind: 'decimal' },
      { key: 'streetWidthM', label: 'عرض الشارع (م)', kind: 'decimal' },
      {
        key: 'constructionCondition',
        label: 'حالة البناء',
        kind: 'options',
        options: [
          ['new', 'جديد'],
          ['good', 'جيد'],
          ['renovation', 'يحتاج ترميم'],
          ['unfinished', 'غير مكتمل'],
        ],
      },
    ],
  },
  {
    title: 'التفاصيل القانونية والإشغال',
    fields: [
      { key: 'deedType', label: 'نوع السند القانوني', kind: 'text', hint: 'اكتب نوع السند' },
      {
        key: 'ownershipType',
        label: 'نوع الملكية',
        kind: 'options',
        options: [
          ['direct', 'مباشر'],
          ['shared', 'مشترك'],
          ['inherited', 'ورثة'],
        ],
      },
      { key: 'sectionNumber', label: 'رقم المقاطعة', kind: 'text' },
      { key: 'plotNumber', label: 'رقم القطعة', kind: 'text', hint: 'فريد داخل المقاطعة. أكمل رقم المقاطعة ليمكن التحقق من التكرار.' },
      {
        key: 'occupancyStatus',
        label: 'حالة الإشغال',
        kind: 'options',
        options: [
          ['vacant', 'شاغر'],
          ['owner', 'مشغول من المالك'],
          ['tenant', 'مؤجر'],
        ],
      },
      {
        key: 'furnitureStatus',
        label: 'حالة التأثيث',
        kind: 'options',
        options: [
          ['none', 'غير مؤثث'],
          ['partial', 'نصف مؤثث'],
          ['full', 'مؤثث بالكامل'],
        ],
      },
      {
        key: 'paymentMethod',
        label: 'طريقة الدفع',
        kind: 'options',
        options: [
          ['cash', 'نقد'],
          ['installments', 'دفعات'],
          ['both', 'كلاهما'],
        ],
      },
      {
        key: 'negotiability',
        label: 'قابلية التفاوض',
        kind: 'options',
        options: [
          ['yes', 'قابل للتفاوض'],
          ['no', 'غير قابل للتفاوض'],
        ],
      },
    ],
  },
  {
    title: 'التقسيمات الداخلية',
    fields: [
      { key: 'bedrooms', label: 'غرف النوم', kind: 'number' },
      { key: 'bathrooms', label: 'الحمامات', kind: 'number' },
      { key: 'floors', label: 'الطوابق', kind: 'number' },
    ],
  },
];

export const SPEC_FIELDS: readonly SpecField[] = SPEC_SECTIONS.flatMap((section) => section.fields);

export const AMENITIES: ReadonlyArray<readonly [string, string]> = [
  ['garage', 'كراج'],
  ['living', 'صالة'],
  ['hall', 'هول'],
  ['hot_kitchen', 'مطبخ حار'],
  ['cold_kitchen', 'مطبخ بارد'],
  ['lightwell', 'منور'],
  ['roof', 'سطح'],
];
export const SERVICES: ReadonlyArray<readonly [string, string]> = [
  ['water', 'ماء'],
  ['electricity', 'كهرباء'],
  ['sewer', 'مجاري'],
  ['paving', 'تبليط'],
  ['internet', 'إنترنت'],
];

export const TYPE_LABELS: Readonly<Record<PropertyType, string>> = {
  house: 'دار سكنية',
  apartment: 'شقة',
  land: 'قطعة أرض',
  shop: 'محل تجاري',
  building: 'عمارة',
};
export const TRANSACTION_LABELS: Readonly<Record<TransactionType, string>> = {
  sale: 'بيع',
  rent: 'إيجار',
  swap: 'بدل / مقايضة',
  mortgage: 'رهن',
};
export const TRANSACTION_FOR_LABELS: Readonly<Record<TransactionType, string>> = {
  sale: 'للبيع',
  rent: 'للإيجار',
  swap: 'للبدل',
  mortgage: 'للرهن',
};
export const PERIOD_LABELS: Readonly<Record<RentPeriod, string>> = {
  monthly: 'شهري',
  quarterly: 'كل 3 أشهر',
  half_yearly: 'كل 6 أشهر',
  yearly: 'سنوي',
};
export const PERIOD_ADVERBS: Readonly<Record<RentPeriod, string>> = {
  monthly: 'شهرياً',
  quarterly: 'كل 3 أشهر',
  half_yearly: 'كل 6 أشهر',
  yearly: 'سنوياً',
};
export const PERIOD_MONTHS: Readonly<Record<RentPeriod, bigint>> = { monthly: 1n, quarterly: 3n, half_yearly: 6n, yearly: 12n };
export const MARKET_LABELS: Readonly<Record<string, string>> = { available: 'متاح', reserved: 'محجوز', negotiating: 'مفاوضات' };
export const CLOSED_LABELS: Readonly<Record<TransactionType, string>> = {
  sale: 'مباع',
  rent: 'مؤجر',
  swap: 'تم البدل',
  mortgage: 'مرهون',
};
export const SWAP_MODE_LABELS: Readonly<Record<string, string>> = { direct: 'بدل مباشر', difference: 'بدل مع فارق سعري' };
export const PAYER_LABELS: Readonly<Record<string, string>> = {
  owner: 'مالك العقار يدفع للطرف المقابل',
  counterparty: 'الطرف المقابل يدفع لمالك العقار',
};
export const NOT_SET = 'غير محدد';
export const UNIT = 'د.ع';

/** The price label of a transaction. */
export function priceLabel(type: TransactionType | ''): string {
  if (type === 'rent') return 'الإيجار';
  if (type === 'mortgage') return 'مبلغ الرهن';
  if (type === 'swap') return 'القيمة التقديرية للعقار';
  return 'السعر';
}

/** The state's label: archived, closed by its transaction, listed by its market status. */
export function stateLabel(state: ListingState): string {
  if (state.kind === 'archived') return 'مؤرشف';
  if (state.kind === 'closed') return CLOSED_LABELS[state.transactionType] ?? '';
  return MARKET_LABELS[state.marketStatus] ?? '';
}

/** The label of an amenity or service key; a key without one is shown as it is. */
export function amenityLabel(key: string): string {
  return (AMENITIES.find(([k]) => k === key) ?? SERVICES.find(([k]) => k === key))?.[1] ?? key;
}

/** The type label, " في " and the district. */
export function propertyTitle(property: Pick<Property, 'specifications'>): string {
  return `${TYPE_LABELS[property.specifications.propertyType] ?? property.specifications.propertyType} في ${property.specifications.district}`;
}

/** The short reference code of a property id (the back end's `property_reference_code`). */
export function referenceCode(id: string): string {
  if (id.length >= 4 && id.startsWith('demo') && /[0-9]$/.test(id)) {
    const digits = /[0-9]+$/.exec(id)?.[0] ?? '';
    return digits.padStart(4, '0');
  }
  return Array.from(id).slice(0, 6).join('').toUpperCase();
}

/** The text of a specification value: "غير محدد" for none, an option's label, else the value. */
export function fieldValueText(field: SpecField, value: unknown): string {
  if (value === null || value === undefined || value === '') return NOT_SET;
  if (field.kind === 'options') return field.options?.find(([k]) => k === value)?.[1] ?? String(value);
  return String(value);
}

/** The swap terms as one text (with the amount written by `amount`). */
export function swapText(offer: Offer, amount: (text: string) => string): string {
  const swap = offer.swap;
  if (!swap || (swap.mode !== 'direct' && swap.mode !== 'difference')) return 'نوع البدل غير محدد';
  if (swap.mode === 'direct') return 'بدل مباشر — دون فارق سعري';
  const payer = swap.payer ? PAYER_LABELS[swap.payer] : undefined;
  return `بدل مع فارق سعري: ${amount(swap.difference ?? '')} ${UNIT}${payer ? ` · ${payer}` : ''}`;
}

/** `missing_details`: what could still be added to a listing, in the fixed order. */
export function missingDetails(spec: Specifications, hasImage: boolean): string[] {
  const out: string[] = [];
  if (!hasImage) out.push('صورة للعقار');
  if (!spec.landmark) out.push('النقطة الدالة');
  if (!spec.frontageM) out.push('الواجهة');
  if (!spec.depthM) out.push('النزال');
  if (!spec.deedType) out.push('نوع السند');
  return out;
}
