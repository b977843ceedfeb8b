/**
 * What a printed receipt says: its figures as they stood when the payment
 * was recorded, its number, the property number, the cleaned payer name,
 * whether it was printed before (copy mark), and this computer's own record
 * of printed receipts and of the receipt paper. Money is exact thousandths.
 */
import { formatAmount, parseAmount } from '../rules/money';
import { rentAccrual } from '../rules/dates';
import { officeDateOf } from '../text/dates';
import { dealRule } from './commission';
import type { CommissionHistory, Deal, Receipt } from './model';

export type Paper = 'a5' | 'a4' | '80mm';
export const PAPERS: ReadonlyArray<readonly [Paper, string]> = [
  ['a5', 'ورق A5 (نصف A4)'],
  ['a4', 'ورق A4'],
  ['80mm', 'طابعة حرارية 80 مم (تجريبي)'],
];
export const PAPER_KEY = 'hesto-receipt-paper';
export const PRINTED_KEY = 'hesto-printed-receipts';
export const PRINTED_LIMIT = 5000;

function storage(): Storage | null {
  try {
    return typeof window === 'undefined' ? null : window.localStorage;
  } catch {
    return null;
  }
}

/** The receipt paper of this computer: `a5` unless `a4` or `80mm` was chosen. */
export function readPaper(): Paper {
  try {
    const value = storage()?.getItem(PAPER_KEY);
    return value === 'a4' || value === '80mm' ? value : 'a5';
  } catch {
    return 'a5';
  }
}

export function writePaper(paper: Paper): void {
  try {
    storage()?.setItem(PAPER_KEY, paper);
  } catch {
    // No storage, or a full one: the choice lasts for this session only.
  }
}

/** The receipt keys printed on this computer (empty when absent or unreadable). */
export function readPrinted(): string[] {
  try {
    const value: unknown = JSON.parse(storage()?.getItem(PRINTED_KEY) ?? '[]');
    return Array.isArray(value) ? value.filter((item): item is string => typeof item === 'string') : [];
  } catch {
    return [];
  }
}

/** Adds a key to this computer's printed list, keeping the last 5000. */
export function addPrinted(key: string): void {
  const list = readPrinted();
  if (list.includes(key)) return;
  list.push(key);
  try {
    storage()?.setItem(PRINTED_KEY, JSON.stringify(list.slice(-PRINTED_LIMIT)));
  } catch {
    // A full or missing storage only loses the local mark.
  }
}

/** The local key of a payment: a corrected payment is a new document. */
export function receiptKey(receipt: Receipt): string {
  const count = receipt.corrections?.length ?? 0;
  return count > 0 ? `${receipt.id}#${count}` : receipt.id;
}

/** Whether payment `receiptId` of `deal` was printed before, here or on any computer. */
export function printedBefore(deal: Deal, receiptId: string, local: readonly string[]): boolean {
  const receipt = deal.receipts.find((item) => item.id === receiptId);
  if (!receipt) return local.includes(receiptId);
  const corrections = receipt.corrections ?? [];
  const corrected = corrections.length > 0 ? corrections[corrections.length - 1]!.at : null;
  const last = receipt.lastPrintedAt ?? receipt.printedAt ?? null;
  const counted = corrected !== null ? last !== null && last >= corrected : Boolean(receipt.printedAt);
  return counted || local.includes(receiptKey(receipt));
}

/** "ABC123-2": the deal's first six characters in upper case and the payment's position. */
export function receiptNumber(deal: Deal, receiptId: string): string {
  const index = deal.receipts.findIndex((item) => item.id === receiptId);
  return `${deal.id.slice(0, 6).toUpperCase()}-${index + 1}`;
}

/** A demo property's trailing digits padded to 4, else the id's first six characters in upper case. */
export function propertyNumber(propertyId: string): string {
  const demo = /^demo.*?(\d+)$/.exec(propertyId);
  return demo ? demo[1]!.padStart(4, '0') : propertyId.slice(0, 6).toUpperCase();
}

const DIRECTION_CONTROLS = /[\u202A-\u202E\u2066-\u2069]/g;
const EMOJI_SEQUENCE =
  /(?:\p{Extended_Pictographic}|\p{Regional_Indicator})(?:[\u{1F3FB}-\u{1F3FF}\uFE0F\u20E3\u{E0020}-\u{E007F}]|\u200D(?:\p{Extended_Pictographic}|\p{Regional_Indicator}))*/gu;
const EMOJI_LEFTOVERS = /[\uFE0F\u20E3\u{1F3FB}-\u{1F3FF}\u{E0020}-\u{E007F}]/gu;

/** The payer's name without direction controls and emoji, white space collapsed. */
export function cleanPayerName(name: string): string {
  return name
    .replace(DIRECTION_CONTROLS, '')
    .replace(EMOJI_SEQUENCE, ' ')
    .replace(EMOJI_LEFTOVERS, '')
    .replace(/\s+/gu, ' ')
    .trim();
}

export interface ReceiptFigures {
  amount: string;
  correction: { original: string; on: string } | null;
  fee: string;
  feeIsCurrent: boolean;
  feeAfterReturn: boolean;
  paidSoFar: string;
  remaining: string;
}

const money = (text: string | null | undefined): bigint => {
  const reading = parseAmount(text ?? '');
  return reading.ok ? reading.value : 0n;
};
const effective = (receipt: Receipt): string => receipt.correctedAmount ?? receipt.amount;
const atLeastZero = (value: bigint): bigint => (value < 0n ? 0n : value);

/** Whether time stamp `at` falls after payment `receipt` was recorded. */
function laterThan(receipt: Receipt, at: string): boolean {
  return receipt.recordedAt ? at > receipt.recordedAt : officeDateOf(at) > receipt.date;
}

function beforeReturn(deal: Deal, receipt: Receipt): boolean {
  if (!deal.returned) return false;
  if (deal.cancelled) return true;
  if (deal.type !== 'rent') return false;
  if (deal.returnedAt) return !receipt.recordedAt || receipt.recordedAt < deal.returnedAt;
  return !deal.returnedOn || receipt.date <= deal.returnedOn;
}

/** A payment's amount as it stood when `subject` was recorded. */
function amountWhenRecorded(payment: Receipt, subject: Receipt): bigint {
  let current = money(payment.amount);
  let sameDay: bigint[] | null = null;
  for (const correction of payment.corrections ?? []) {
    if (!subject.recordedAt && officeDateOf(correction.at) === subject.date) {
      sameDay ??= [current];
      sameDay.push(money(correction.amount));
      continue;
    }
    if (laterThan(subject, correction.at)) continue;
    current = money(correction.amount);
  }
  return sameDay ? sameDay.reduce((low, value) => (value < low ? value : low)) : current;
}

/** The figures of payment `receiptId` of `deal`, or null when the deal holds no such payment. */
export function receiptFigures(deal: Deal, receiptId: string): ReceiptFigures | null {
  const index = deal.receipts.findIndex((item) => item.id === receiptId);
  const receipt = deal.receipts[index];
  if (!receipt) return null;
  const before = beforeReturn(deal, receipt);
  const later = [...(deal.commissionHistory ?? [])]
    .filter((entry) => laterThan(receipt, entry.at))
    .sort((a, b) => (a.at < b.at ? -1 : a.at > b.at ? 1 : 0));
  const entry: CommissionHistory | undefined = later[0];

  let feeAfterReturn = false;
  let fee: string;
  if (entry) {
    let shown: string | null = entry.fee;
    if (before) {
      const plain = deal.type !== 'rent' || entry.monthly == null || (deal.returnedAt != null && entry.at < deal.returnedAt);
      if (!plain) {
        const accrued = rentAccrual(entry.monthly ?? '', entry.start ?? '', entry.months ?? 0, null, dealRule(deal));
        if (accrued.ok) shown = accrued.value;
        else {
          shown = null;
          feeAfterReturn = true;
        }
      }
    }
    fee = shown ?? entry.fee;
  } else {
    fee = before ? (deal.originalFee ?? deal.fee) : deal.fee;
  }
  const feeIsCurrent = !entry && before && !deal.originalFee;

  let received = money(effective(receipt));
  for (const earlier of deal.receipts.slice(0, index)) received += amountWhenRecorded(earlier, receipt);
  let refunded = 0n;
  for (const refund of deal.refunds ?? []) {
    const counts = receipt.recordedAt ? !refund.recordedAt || refund.recordedAt <= receipt.recordedAt : !refund.recordedAt && refund.date <= receipt.date;
    if (counts) refunded += money(refund.amount);
  }
  const paidSoFar = atLeastZero(received - refunded);
  const corrections = receipt.corrections ?? [];
  const correction =
    corrections.length > 0 && receipt.correctedAmount
      ? { original: receipt.amount, on: officeDateOf(corrections[corrections.length - 1]!.at) }
      : null;
  return {
    amount: effective(receipt),
    correction,
    fee,
    feeIsCurrent,
    feeAfterReturn,
    paidSoFar: formatAmount(paidSoFar),
    remaining: formatAmount(atLeastZero(money(fee) - paidSoFar)),
  };
}
