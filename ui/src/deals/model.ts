/**
 * The deal as the back end answers it, the finance page's answer, and the
 * per-deal figures the page computes from the deal itself (the same rules as
 * the back end's totals and follow-up state).
 */
import { displayAmount, parseAmount } from '../rules/money';

export type DealType = 'sale' | 'rent' | 'swap' | 'mortgage';
export type DueStatus = 'pending' | 'outstanding' | 'complete' | 'settlement' | 'settled';

export interface Correction {
  at: string;
  previous: string;
  amount: string;
  reason: string;
}

export interface Receipt {
  id: string;
  amount: string;
  correctedAmount?: string | null;
  corrections?: Correction[] | null;
  date: string;
  recordedAt?: string | null;
  printedAt?: string | null;
  lastPrintedAt?: string | null;
  prints?: number;
}

export interface Refund {
  id: string;
  amount: string;
  date: string;
  reason?: string;
  recordedAt?: string | null;
}

export interface CommissionHistory {
  at: string;
  reason?: string;
  rate?: string;
  fee: string;
  monthly?: string | null;
  months?: number;
  start?: string;
  base?: string;
}

export interface Deal {
  id: string;
  propertyId: string;
  title: string;
  type: DealType;
  amount: string;
  period: string;
  rate: string;
  monthly: string | null;
  months: number;
  start: string;
  date: string;
  fee: string;
  originalFee?: string | null;
  feeRule?: number | null;
  commissionHistory?: CommissionHistory[] | null;
  buyer: string;
  phone: string;
  receipts: Receipt[];
  refunds?: Refund[] | null;
  returned: boolean;
  returnReason?: string | null;
  returnedOn?: string | null;
  returnedAt?: string | null;
  cancelled?: boolean | null;
  cancellationDisposition?: string | null;
  commissionPending?: boolean | null;
  commissionBase?: string | null;
  currency?: string | null;
  mortgageYears?: number | null;
  swapPair?: string | null;
  swap?: { mode: string; difference?: string | null; payer?: string | null } | null;
  counterpart?: { propertyId: string; title?: string } | null;
  version: number;
}

export interface CurrencyFigures {
  collected: bigint;
  refunded: bigint;
  remaining: bigint;
  refundDue: bigint;
  values: bigint[];
}

export interface FinanceAnswer extends CurrencyFigures {
  total: number;
  dueCounts: Record<DueStatus, number>;
  endingLeases: number;
  years: string[];
  buckets: string[];
  usd: CurrencyFigures | null;
  found: number;
  page: number;
  rows: Deal[];
  focus: Deal | null;
}

export const DUE_LABELS: Record<DueStatus, string> = {
  pending: 'بانتظار ضبط السعي',
  outstanding: 'مستحق جزئياً',
  complete: 'مكتمل',
  settlement: 'يحتاج تسوية',
  settled: 'مسوّاة',
};
export const DUE_WORDS = Object.keys(DUE_LABELS) as DueStatus[];

export const TYPE_LABELS: Record<DealType, string> = {
  sale: 'بيع',
  rent: 'إيجار',
  swap: 'بدل / مقايضة',
  mortgage: 'رهن',
};

/** Who pays a swap's price difference, as the office says it. */
export const SWAP_PAYER_LABELS = {
  owner: 'مالك العقار يدفع للطرف المقابل',
  counterparty: 'الطرف المقابل يدفع لمالك العقار',
} as const;

/** A swap's terms in words, the difference grouped as an amount in `unit`. */
export function swapTermsText(mode: string, difference: string, payer: string | null | undefined, unit: string): string {
  if (mode !== 'difference') return 'بدل مباشر — دون فارق سعري';
  const who = payer === 'owner' ? SWAP_PAYER_LABELS.owner : SWAP_PAYER_LABELS.counterparty;
  return `بدل مع فارق سعري: ${displayAmount(difference)} ${unit} · ${who}`;
}

export const MONTH_NAMES = [
  'كانون الثاني',
  'شباط',
  'آذار',
  'نيسان',
  'أيار',
  'حزيران',
  'تموز',
  'آب',
  'أيلول',
  'تشرين الأول',
  'تشرين الثاني',
  'كانون الأول',
];

/** The state tag of a deal: cancelled, returned, else by its type. */
export function dealStateTag(deal: Deal): string {
  if (deal.cancelled) return 'صفقة ملغاة';
  if (deal.returned) return 'أعيد للمعروض — الصفقة محفوظة';
  return { rent: 'مؤجر', sale: 'مباع', swap: 'تم البدل', mortgage: 'مرهون' }[deal.type];
}

/** A money text as thousandths; an unreadable text counts as zero. */
export function thousandths(text: string | null | undefined): bigint {
  if (!text) return 0n;
  const reading = parseAmount(text);
  return reading.ok ? reading.value : 0n;
}

export interface DealFigures {
  received: bigint;
  refunded: bigint;
  net: bigint;
  remaining: bigint;
  refundDue: bigint;
  due: DueStatus;
}

/** What was received, refunded and is still owed either way on one deal, and its follow-up state. */
export function dealFigures(deal: Deal): DealFigures {
  let received = 0n;
  for (const receipt of deal.receipts) received += thousandths(receipt.correctedAmount ?? receipt.amount);
  let refunded = 0n;
  for (const refund of deal.refunds ?? []) refunded += thousandths(refund.amount);
  const net = received - refunded;
  const fee = thousandths(deal.fee);
  const pending = deal.commissionPending === true;
  const remaining = !pending && net < fee ? fee - net : 0n;
  const refundDue = !pending && net > fee ? net - fee : 0n;
  let due: DueStatus;
  if (pending) due = 'pending';
  else if (net > fee) due = 'settlement';
  else if (deal.cancelled) due = 'settled';
  else if (net < fee) due = 'outstanding';
  else due = 'complete';
  return { received, refunded, net, remaining, refundDue, due };
}

function bigOf(value: unknown): bigint {
  return typeof value === 'string' && /^-?\d+$/.test(value) ? BigInt(value) : 0n;
}

function figuresOf(value: Record<string, unknown>): CurrencyFigures {
  return {
    collected: bigOf(value.collected),
    refunded: bigOf(value.refunded),
    remaining: bigOf(value.remaining),
    refundDue: bigOf(value.refundDue),
    values: Array.isArray(value.values) ? value.values.map(bigOf) : [],
  };
}

/** The finance answer with its money texts (signed thousandths) read as exact integers. */
export function readFinanceAnswer(raw: unknown): FinanceAnswer {
  const value = (raw ?? {}) as Record<string, unknown>;
  const counts = (value.dueCounts ?? {}) as Record<string, unknown>;
  const dueCounts = Object.fromEntries(DUE_WORDS.map((word) => [word, Number(counts[word] ?? 0)])) as Record<DueStatus, number>;
  return {
    ...figuresOf(value),
    total: Number(value.total ?? 0),
    dueCounts,
    endingLeases: Number(value.endingLeases ?? 0),
    years: Array.isArray(value.years) ? (value.years as string[]) : [],
    buckets: Array.isArray(value.buckets) ? (value.buckets as string[]) : [],
    usd: value.usd && typeof value.usd === 'object' ? figuresOf(value.usd as Record<string, unknown>) : null,
    found: Number(value.found ?? 0),
    page: Number(value.page ?? 1),
    rows: Array.isArray(value.rows) ? (value.rows as Deal[]) : [],
    focus: (value.focus as Deal | undefined) ?? null,
  };
}

/** The unit of a deal's currency. */
export function dealUnit(deal: Pick<Deal, 'currency'>): string {
  return deal.currency === 'USD' ? '$' : 'د.ع';
}
