/**
 * The commission arithmetic of the commission dialog: the page's twins of
 * the back end's `compute_commission` and `is_commission_above_price`, the
 * payment-period length and the fee rule of a deal, so that the dialog shows
 * while the user types the figures the back end will store.
 */
import {
  MESSAGE_BAD_BASIS,
  MAX_MONEY,
  type FeeRule,
  type Reading,
  divRoundWhole,
  parseAmount,
  parseFixedPoint,
} from '../rules/money';
import type { Deal } from './model';

/** 100% read with six places: rates are millionths of a percent. */
export const FULL_RATE = 100000000n;

const PERIOD_MONTHS: Record<string, number> = { monthly: 1, quarterly: 3, half_yearly: 6, yearly: 12 };

/** The months of one rent payment period (1 for every other type). */
export function periodMonths(deal: Pick<Deal, 'type' | 'period'>): number {
  return deal.type === 'rent' ? (PERIOD_MONTHS[deal.period] ?? 1) : 1;
}

/** Rule 2 for a deal on rule 2 or still pending, else rule 1. */
export function dealRule(deal: Pick<Deal, 'feeRule' | 'commissionPending'>): FeeRule {
  return deal.feeRule === 2 || deal.commissionPending === true ? 2 : 1;
}

/** A rate in millionths of a percent as text: 2500000 gives "2.5", 3000000 "3", 1 "0.000001". */
export function rateText(millionths: bigint): string {
  const whole = millionths / 1000000n;
  const fraction = (millionths % 1000000n).toString().padStart(6, '0').replace(/0+$/, '');
  return fraction === '' ? whole.toString() : `${whole}.${fraction}`;
}

export interface Commission {
  /** The commission per month (the whole commission for types other than rent), in thousandths. */
  monthly: bigint;
  /** The rate text stored with it. */
  rate: string;
}

/**
 * The commission per month and its rate from the mode, the value text, the
 * base in thousandths, the period months, the rent flag and the rule.
 */
export function computeCommission(rateMode: boolean, value: string, base: bigint, period: number, rent: boolean, rule: FeeRule): Reading<Commission> {
  if (base < 0n) return { ok: false, message: MESSAGE_BAD_BASIS };
  const p = BigInt(period);
  if (rateMode) {
    const rate = parseFixedPoint(value, 6);
    if (!rate.ok) return rate;
    const divisor = FULL_RATE * p;
    let monthly: bigint;
    if (rule === 2 && !rent) {
      const rounded = divRoundWhole(base * rate.value, divisor);
      if (!rounded.ok) return rounded;
      monthly = rounded.value;
    } else {
      monthly = (base * rate.value + divisor / 2n) / divisor;
    }
    return { ok: true, value: { monthly, rate: value } };
  }
  const amount = parseAmount(value);
  if (!amount.ok) return amount;
  let monthly = amount.value;
  if (rule === 2 && !rent) {
    monthly = ((monthly + 500n) / 1000n) * 1000n;
    if (monthly > MAX_MONEY) monthly -= 1000n;
  }
  if (base === 0n) return { ok: true, value: { monthly, rate: '0' } };
  const rate = (monthly * p * FULL_RATE + base / 2n) / base;
  return { ok: true, value: { monthly, rate: rateText(rate) } };
}

/** Whether an amount-mode commission over one payment period exceeds the base. */
export function isCommissionAbovePrice(rateMode: boolean, commission: bigint, base: bigint, period: number): boolean {
  if (rateMode || base <= 0n) return false;
  return commission * BigInt(period) > base;
}
