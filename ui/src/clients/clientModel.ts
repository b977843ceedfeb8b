/**
 * Client requests as the clients page holds them, the texts its rows show,
 * the checks it runs before sending a request, and the relative due text of
 * reminders shared with the notifications.
 */
import { displayAmount, normalizeNumber, parseAmount, formatAmount, MAX_MONEY, MESSAGE_TOO_LARGE } from '../rules/money';
import { phoneLocalForm } from '../rules/phone';
import { arabicCount, NOUNS } from '../text/count';
import { daysBetween, displayDate } from '../text/dates';

export type TransactionKind = 'sale' | 'rent' | 'swap' | 'mortgage';
export type Period = 'monthly' | 'quarterly' | 'half_yearly' | 'yearly';

export interface Client {
  id: string;
  name: string;
  phone: string;
  type: TransactionKind;
  propertyType: string;
  period: Period;
  min: string;
  max: string;
  maxArea: string;
  priceAllowance?: string;
  areaAllowance?: string;
  criteria: Record<string, string>;
  active: boolean;
  notes?: string;
}

export interface ReminderRow {
  clientId: string;
  dueOn: string;
  note: string;
  name: string;
  phone: string;
  due: boolean;
}

export interface ClientsAnswer {
  total: number;
  found: number;
  page: number;
  rows: Client[];
  twins: Record<string, Client>;
  matched: number | null;
  matchError: string | null;
}

export const PAGE_SIZE = 10;

export const STATE_LABELS = { all: 'كل الطلبات', active: 'طلبات مفتوحة', ended: 'طلبات منتهية' } as const;
export type StateFilter = keyof typeof STATE_LABELS;

export const TRANSACTION_LABELS: Record<TransactionKind, string> = { sale: 'بيع', rent: 'إيجار', swap: 'بدل / مقايضة', mortgage: 'رهن' };
export const PROPERTY_TYPE_LABELS: Record<string, string> = {
  house: 'دار سكنية',
  apartment: 'شقة',
  land: 'قطعة أرض',
  shop: 'محل تجاري',
  building: 'عمارة',
};
export const PERIOD_SELECT_LABELS: Record<Period, string> = { monthly: 'شهري', quarterly: 'كل 3 أشهر', half_yearly: 'كل 6 أشهر', yearly: 'سنوي' };
export const PERIOD_AFTER_LABELS: Record<Period, string> = { monthly: 'شهرياً', quarterly: 'كل 3 أشهر', half_yearly: 'كل 6 أشهر', yearly: 'سنوياً' };
export const SWAP_MODES: Record<string, string> = { direct: 'بدل مباشر', difference: 'بدل مع فارق سعري' };

/** The label of the budget fields for a transaction. */
export function budgetLabel(type: TransactionKind): string {
  if (type === 'rent') return 'الإيجار';
  if (type === 'mortgage') return 'مبلغ الرهن';
  if (type === 'swap') return 'القيمة التقديرية للعقار';
  return 'الميزانية';
}

/** The form record of a new request. */
export function newClient(): Client {
  return {
    id: crypto.randomUUID(),
    name: '',
    phone: '',
    type: 'sale',
    propertyType: 'house',
    period: 'monthly',
    min: '',
    max: '',
    maxArea: '',
    priceAllowance: '',
    areaAllowance: '',
    criteria: {},
    active: true,
    notes: '',
  };
}

/** Reads a client object of an answer; keeps the record's own texts. */
export function readClient(value: unknown): Client {
  const v = (value ?? {}) as Record<string, unknown>;
  const text = (key: string) => (typeof v[key] === 'string' ? (v[key] as string) : '');
  const criteria: Record<string, string> = {};
  if (v.criteria && typeof v.criteria === 'object') {
    for (const [key, item] of Object.entries(v.criteria as Record<string, unknown>)) if (typeof item === 'string') criteria[key] = item;
  }
  const client: Client = {
    id: text('id'),
    name: text('name'),
    phone: text('phone'),
    type: (text('type') || 'sale') as TransactionKind,
    propertyType: text('propertyType'),
    period: (text('period') || 'monthly') as Period,
    min: text('min'),
    max: text('max'),
    maxArea: text('maxArea'),
    criteria,
    active: v.active !== false,
  };
  if (typeof v.priceAllowance === 'string') client.priceAllowance = v.priceAllowance;
  if (typeof v.areaAllowance === 'string') client.areaAllowance = v.areaAllowance;
  if (typeof v.notes === 'string') client.notes = v.notes;
  return client;
}

export function readClientsAnswer(value: unknown): ClientsAnswer {
  const v = (value ?? {}) as Record<string, unknown>;
  const twins: Record<string, Client> = {};
  if (v.twins && typeof v.twins === 'object') for (const [id, twin] of Object.entries(v.twins as Record<string, unknown>)) twins[id] = readClient(twin);
  return {
    total: Number(v.total ?? 0),
    found: Number(v.found ?? 0),
    page: Number(v.page ?? 1),
    rows: Array.isArray(v.rows) ? v.rows.map(readClient) : [],
    twins,
    matched: typeof v.matched === 'number' ? v.matched : null,
    matchError: typeof v.matchError === 'string' ? v.matchError : null,
  };
}

export function readReminders(value: unknown): { today: string | null; rows: ReminderRow[] } {
  const v = (value ?? {}) as Record<string, unknown>;
  const list = Array.isArray(v.reminders) ? v.reminders : Array.isArray(v.rows) ? v.rows : [];
  const rows = list.map((item) => {
    const r = (item ?? {}) as Record<string, unknown>;
    const s = (key: string) => (typeof r[key] === 'string' ? (r[key] as string) : '');
    return { clientId: s('clientId'), dueOn: s('dueOn'), note: s('note'), name: s('name'), phone: s('phone'), due: r.due === true };
  });
  return { today: typeof v.today === 'string' ? v.today : null, rows };
}

/** Relative text of a due date against today ("اليوم", "غداً", "منذ أمس", "في 5/1/2027"). */
export function dueText(dueOn: string, today: string | null): string {
  if (!today) return `في ${displayDate(dueOn)}`;
  const d = daysBetween(dueOn, today);
  if (d === 0) return 'اليوم';
  if (d === 1) return 'غداً';
  if (d === 2) return 'بعد يومين';
  if (d >= 3 && d <= 10) return `بعد ${arabicCount(d, NOUNS.days)}`;
  if (d === -1) return 'منذ أمس';
  if (d === -2) return 'منذ يومين';
  if (d < -2) return `منذ ${arabicCount(-d, NOUNS.days)}`;
  return `في ${displayDate(dueOn)}`;
}

/** Budget text of a row. */
export function budgetText(client: Client): string {
  const min = parseAmount(client.min);
  const lower = client.min !== '' && min.ok && min.value > 0n;
  const range = lower ? `${displayAmount(client.min)} – ${displayAmount(client.max)}` : `حتى ${displayAmount(client.max)}`;
  return `${range} د.ع${client.type === 'rent' ? ` ${PERIOD_AFTER_LABELS[client.period]}` : ''}`;
}

/** Positive amount of an optional allowance text, or null. */
export function positive(text: string | undefined): string | null {
  if (!text) return null;
  const reading = parseAmount(text);
  return reading.ok && reading.value > 0n ? text : null;
}

/** An area text: digits folded and a trailing unit such as م² or m2 removed. */
export function areaText(text: string): string {
  return normalizeNumber(text.trim().replace(/\s*(م²|م2|م|m²|m2|m|sqm)$/iu, '').trim());
}

function amountThree(text: string): string {
  const folded = normalizeNumber(text.trim());
  if (folded === '') return '0.000';
  const reading = parseAmount(folded);
  return reading.ok ? formatAmount(reading.value) : folded;
}

export interface FormCheck {
  fields: Record<string, string>;
  form: string | null;
  /** The field the form's message concerns, marked invalid; absent when it concerns none. */
  field?: 'phone' | 'min' | 'max' | 'maxArea';
}

export const FILL_FIELDS = 'أكمل الحقول المحددة.';

/** The page's checks of a request form before sending; empty when it may be sent. */
export function checkClientForm(client: Client): FormCheck {
  const fields: Record<string, string> = {};
  if (client.name.trim() === '') fields.name = 'اكتب اسم الزبون.';
  if (client.phone.trim() === '') fields.phone = 'اكتب رقم هاتف الزبون.';
  if ((client.notes ?? '').trim().length > 1000) fields.notes = '«ملاحظات داخلية» حتى 1000 حرف.';
  if (Object.keys(fields).length > 0) return { fields, form: FILL_FIELDS };
  if (phoneLocalForm(client.phone) === null) return { fields, field: 'phone', form: 'رقم الهاتف غير صحيح. اكتب المحمول 11 رقماً يبدأ بـ 07، أو رقماً أرضياً من 7 إلى 15 رقماً.' };
  const read = (text: string) => parseAmount(normalizeNumber(text.trim()));
  let lower = 0n;
  if (client.min.trim() !== '') {
    const r = read(client.min);
    if (!r.ok) return { fields, field: 'min', form: r.message };
    lower = r.value;
  }
  const max = read(client.max);
  if (!max.ok) return { fields, field: 'max', form: max.message };
  if (max.value <= 0n || max.value < lower) return { fields, field: 'max', form: 'أدخل نطاق ميزانية صحيحاً؛ الحد الأعلى أكبر من صفر.' };
  if (client.maxArea.trim() !== '') {
    const r = parseAmount(areaText(client.maxArea));
    if (!r.ok) return { fields, field: 'maxArea', form: r.message };
    if (r.value <= 0n) return { fields, field: 'maxArea', form: 'المساحة المطلوبة يجب أن تكون أكبر من صفر.' };
  }
  for (const text of [client.priceAllowance ?? '', client.areaAllowance ?? '']) {
    if (text.trim() === '') continue;
    const r = parseAmount(areaText(text));
    if (!r.ok) return { fields, form: r.message };
  }
  const priceAllowance = read(orZero(client.priceAllowance));
  if (priceAllowance.ok && max.value + priceAllowance.value > MAX_MONEY) return { fields, form: MESSAGE_TOO_LARGE };
  const area = parseAmount(areaText(orZero(client.areaAllowance)));
  if (client.maxArea.trim() === '' && area.ok && area.value > 0n) return { fields, form: 'حدد المساحة المطلوبة قبل إضافة هامش فوقها.' };
  if (client.maxArea.trim() !== '') {
    const maxArea = parseAmount(areaText(client.maxArea));
    if (maxArea.ok && area.ok && maxArea.value + area.value > MAX_MONEY) return { fields, form: MESSAGE_TOO_LARGE };
  }
  const years = (client.criteria.mortgageYears ?? '').trim();
  if (client.type === 'mortgage' && years !== '') {
    const folded = normalizeNumber(years);
    if (!/^[0-9]+$/.test(folded) || /^0+$/.test(folded)) return { fields, form: 'مدة الرهن بالسنوات يجب أن تكون عدداً صحيحاً أكبر من صفر.' };
  }
  const ranges = checkCriteriaRanges(client.criteria);
  return { fields, form: ranges };
}

const orZero = (text: string | undefined): string => (text === undefined || text.trim() === '' ? '0' : text);

/** The ranged criteria of a request with their kinds and labels, in the order they are checked. */
export const CRITERIA_RANGES: ReadonlyArray<{ key: string; whole: boolean; label: string }> = [
  { key: 'areaSqm', whole: false, label: 'المساحة (م²)' },
  { key: 'frontageM', whole: false, label: 'الواجهة (م)' },
  { key: 'depthM', whole: false, label: 'النزال (م)' },
  { key: 'streetWidthM', whole: false, label: 'عرض الشارع (م)' },
  { key: 'bedrooms', whole: true, label: 'غرف النوم' },
  { key: 'bathrooms', whole: true, label: 'الحمامات' },
  { key: 'floors', whole: true, label: 'الطوابق' },
];

/** The range checks of the criteria ("{}Min" and "{}Max"); the first failure's message, or null. */
export function checkCriteriaRanges(criteria: Record<string, string>): string | null {
  for (const { key, whole, label } of CRITERIA_RANGES) {
    const bounds: bigint[] = [];
    for (const end of ['Min', 'Max']) {
      const text = criteria[`${key}${end}`] ?? '';
      if (text === '') continue;
      const value = areaText(text);
      const r = parseAmount(value);
      if (!r.ok) return r.message;
      if (whole && !/^[0-9]+$/.test(normalizeNumber(value))) return `${label}: اكتب عدداً صحيحاً غير سالب.`;
      bounds[end === 'Min' ? 0 : 1] = r.value;
    }
    const [low, high] = bounds;
    if (low !== undefined && high !== undefined && high < low) return `${label}: الحد الأدنى لا يتجاوز الأعلى.`;
  }
  return null;
}

/**
 * The line under the budget: how far prices and areas reach with the
 * allowances; null while a value does not read, or with an area allowance
 * but no area.
 */
export function budgetPreview(client: Client): string | null {
  const read = (text: string) => parseAmount(normalizeNumber(text.trim()));
  const max = read(client.max);
  if (client.max.trim() === '' || !max.ok) return null;
  const priceAllowance = read(orZero(client.priceAllowance));
  const areaAllowance = parseAmount(areaText(orZero(client.areaAllowance)));
  if (!priceAllowance.ok || !areaAllowance.ok) return null;
  const period = client.type === 'rent' ? ` ${PERIOD_AFTER_LABELS[client.period]}` : '';
  const prices = `تظهر الأسعار حتى ${displayAmount(formatAmount(max.value + priceAllowance.value))} د.ع${period}`;
  if (client.maxArea.trim() === '') return areaAllowance.value > 0n ? null : `${prices}؛ المساحة غير مقيدة.`;
  const maxArea = parseAmount(areaText(client.maxArea));
  if (!maxArea.ok) return null;
  return `${prices}، والمساحات حتى ${displayAmount(formatAmount(maxArea.value + areaAllowance.value))} م².`;
}

/** The request as sent to `client_save`. */
export function clientToSend(client: Client): Client {
  const criteria: Record<string, string> = {};
  for (const [key, value] of Object.entries(client.criteria)) {
    if (value === '') continue;
    criteria[key] = /(Min|Max)$/.test(key) ? areaText(value) : value;
  }
  const sent: Client = {
    ...client,
    name: client.name.trim(),
    phone: phoneLocalForm(client.phone) ?? client.phone.trim(),
    min: amountThree(client.min),
    max: amountThree(client.max),
    maxArea: client.maxArea.trim() === '' ? '' : areaText(client.maxArea),
    priceAllowance: amountThree(client.priceAllowance ?? ''),
    areaAllowance: amountThree(areaText(client.areaAllowance ?? '')),
    criteria,
  };
  const notes = (client.notes ?? '').trim();
  if (notes === '') delete sent.notes;
  else sent.notes = notes;
  return sent;
}

/** The request as the form edits it. */
export function clientForForm(client: Client): Client {
  const area = client.areaAllowance ? displayAmount(client.areaAllowance).replace(/,/g, '') : '';
  return { ...client, priceAllowance: client.priceAllowance ?? '', areaAllowance: area === '0' ? '' : area, notes: client.notes ?? '' };
}
