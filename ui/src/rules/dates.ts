// The page's twins of the core's date and rent-term rules
// (core/src/rental/date_text.h, rent_terms.h), run against the same case
// table (testdata/rules/dates.json). Dates are "YYYY-MM-DD" texts and compare
// as texts; the arithmetic is on whole days, never on time stamps, so no time
// zone can shift a date.

import {
  type FeeRule,
  type Reading,
  MESSAGE_BAD_BASIS,
  divRoundWhole,
  divideHalfUp,
  formatAmount,
  normalizeNumber,
  parseFixedPoint,
  roundWholeUnits,
} from './money';

export const MESSAGE_YEAR_RANGE = 'السنة غير صحيحة. اكتب سنة بين 1900 و2100.';
export const MESSAGE_RENT_TERM = 'حدد تاريخاً صحيحاً ومدة بين شهر و120 شهراً.';
export const MESSAGE_RETURN_DATE_INVALID = 'تاريخ الإعادة غير صالح.';
export const MESSAGE_RECEIPT_DATE_FORM = 'اكتب تاريخ القبض صحيحاً بالشكل يوم/شهر/سنة.';
export const MESSAGE_RECEIPT_DATE_FUTURE = 'تاريخ القبض لا يكون في المستقبل.';
export const MESSAGE_RETURN_DATE_FORM = 'اكتب تاريخ إعادة صحيحاً لا يكون في المستقبل.';

export interface CalendarDate {
  year: number;
  month: number; // 1..12
  day: number; // 1..31
}

const pad = (n: number, width: number): string => String(n).padStart(width, '0');

function isLeap(year: number): boolean {
  return (year % 4 === 0 && year % 100 !== 0) || year % 400 === 0;
}

function daysInMonth(year: number, month: number): number {
  return month === 2 ? (isLeap(year) ? 29 : 28) : [4, 6, 9, 11].includes(month) ? 30 : 31;
}

/** Days since 1970-01-01 of a proleptic Gregorian date. */
function dayNumber(d: CalendarDate): number {
  const y = d.month <= 2 ? d.year - 1 : d.year;
  const era = Math.floor(y / 400);
  const yoe = y - era * 400;
  const mp = (d.month + 9) % 12;
  const doy = Math.floor((153 * mp + 2) / 5) + d.day - 1;
  const doe = yoe * 365 + Math.floor(yoe / 4) - Math.floor(yoe / 100) + doy;
  return era * 146097 + doe - 719468;
}

function fromDayNumber(n: number): CalendarDate {
  const z = n + 719468;
  const era = Math.floor(z / 146097);
  const doe = z - era * 146097;
  const yoe = Math.floor((doe - Math.floor(doe / 1460) + Math.floor(doe / 36524) - Math.floor(doe / 146096)) / 365);
  const doy = doe - (365 * yoe + Math.floor(yoe / 4) - Math.floor(yoe / 100));
  const mp = Math.floor((5 * doy + 2) / 153);
  const day = doy - Math.floor((153 * mp + 2) / 5) + 1;
  const month = mp < 10 ? mp + 3 : mp - 9;
  return { year: yoe + era * 400 + (month <= 2 ? 1 : 0), month, day };
}

/** The date `days` days after `date`. */
export function addDays(date: CalendarDate, days: number): CalendarDate {
  return fromDayNumber(dayNumber(date) + days);
}

/** Whole days from `from` to `to`. */
export function daysBetween(from: CalendarDate, to: CalendarDate): number {
  return dayNumber(to) - dayNumber(from);
}

function compareDates(a: CalendarDate, b: CalendarDate): number {
  return dayNumber(a) - dayNumber(b);
}

/** The year message for a date-shaped text whose year is outside 1900..2100, else null. */
export function checkYearRange(text: string): string | null {
  const pieces = text.split('-');
  if (pieces.length !== 3) return null;
  const [year = '', month = '', day = ''] = pieces;
  const shaped =
    /^[0-9]{4}$/.test(year) && /^[0-9]{1,2}$/.test(month) && /^[0-9]{1,2}$/.test(day);
  if (!shaped) return null;
  const value = Number(year);
  return value < 1900 || value > 2100 ? MESSAGE_YEAR_RANGE : null;
}

/** The date of a canonical "YYYY-MM-DD" text naming a real date, else null. */
export function parseIsoDate(text: string): CalendarDate | null {
  const m = /^([0-9]{4})-([0-9]{2})-([0-9]{2})$/.exec(text);
  if (!m) return null;
  const year = Number(m[1]);
  const month = Number(m[2]);
  const day = Number(m[3]);
  if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month)) return null;
  return { year, month, day };
}

export function isCanonicalDate(text: string): boolean {
  return parseIsoDate(text) !== null;
}

export function formatIsoDate(date: CalendarDate): string {
  return `${pad(date.year, 4)}-${pad(date.month, 2)}-${pad(date.day, 2)}`;
}

function fromMonthIndex(index: number, day: number): CalendarDate {
  const year = Math.floor(index / 12);
  return { year, month: index - year * 12 + 1, day };
}

const monthIndex = (d: CalendarDate): number => d.year * 12 + (d.month - 1);

/** The same day `months` months later, clamped to the end of a shorter month. */
export function addMonthsClamped(date: CalendarDate, months: number): CalendarDate {
  const first = fromMonthIndex(monthIndex(date) + months, 1);
  return { ...first, day: Math.min(date.day, daysInMonth(first.year, first.month)) };
}

/** The first day of the month `months` months after the date's month. */
export function firstOfMonthAfter(date: CalendarDate, months: number): CalendarDate {
  return fromMonthIndex(monthIndex(date) + months, 1);
}

/** The exclusive end of a rent commission term (see `rent_term_end`). */
export function rentTermEnd(start: string, months: number, rule: FeeRule): Reading<CalendarDate> {
  const startDate = parseIsoDate(start);
  if (!Number.isInteger(months) || months < 1 || months > 120 || !startDate)
    return { ok: false, message: MESSAGE_RENT_TERM };
  return {
    ok: true,
    value: rule === 2 ? addMonthsClamped(startDate, months) : firstOfMonthAfter(startDate, months),
  };
}

function gcd(a: bigint, b: bigint): bigint {
  let x = a < 0n ? -a : a;
  let y = b < 0n ? -b : b;
  while (y !== 0n) [x, y] = [y, x % y];
  return x;
}

/** The commission earned as money text (see `rent_accrual`). */
export function rentAccrual(
  monthly: string,
  start: string,
  months: number,
  returned: string | null,
  rule: FeeRule,
): Reading<string> {
  const term = rentTermEnd(start, months, rule);
  if (!term.ok) return term;
  let end = term.value;
  if (returned !== null) {
    const returnedDate = parseIsoDate(returned);
    if (!returnedDate) return { ok: false, message: MESSAGE_RETURN_DATE_INVALID };
    if (compareDates(returnedDate, end) < 0) end = returnedDate;
  }
  const startDate = parseIsoDate(start) as CalendarDate;
  if (compareDates(end, startDate) <= 0) return { ok: true, value: formatAmount(0n) };
  const amount = parseFixedPoint(monthly, 3);
  if (!amount.ok) return amount;
  const value = amount.value;

  let earned: Reading<bigint>;
  if (rule === 2) {
    let whole = 0;
    for (let k = 1; k <= months && compareDates(addMonthsClamped(startDate, k), end) <= 0; k++)
      whole = k;
    const anchor = addMonthsClamped(startDate, whole);
    if (compareDates(anchor, end) === 0) {
      earned = { ok: true, value: roundWholeUnits(value * BigInt(whole)) };
    } else {
      const interval = BigInt(daysBetween(anchor, addMonthsClamped(startDate, whole + 1)));
      const elapsed = BigInt(daysBetween(anchor, end));
      earned = divRoundWhole(value * (elapsed + BigInt(whole) * interval), interval);
    }
  } else {
    let numerator = 0n;
    let denominator = 1n;
    let d = startDate;
    while (compareDates(d, end) < 0) {
      const nextMonth = firstOfMonthAfter(d, 1);
      const daysInThisMonth = BigInt(daysBetween(firstOfMonthAfter(d, 0), nextMonth));
      const stop = compareDates(nextMonth, end) < 0 ? nextMonth : end;
      numerator = numerator * daysInThisMonth + BigInt(daysBetween(d, stop)) * denominator;
      denominator *= daysInThisMonth;
      const g = gcd(numerator, denominator);
      numerator /= g;
      denominator /= g;
      d = stop;
    }
    earned = denominator > 0n ? divideHalfUp(value * numerator, denominator) : { ok: false, message: MESSAGE_BAD_BASIS };
  }
  if (!earned.ok) return earned;
  return { ok: true, value: formatAmount(earned.value) };
}

/** The date to store on a receipt, or the message of its fault (see `receipt_date_check`). */
export function receiptDateCheck(text: string | null, today: string): Reading<string> {
  const normalized = text === null ? '' : normalizeNumber(text);
  if (normalized === '') return { ok: true, value: today };
  const yearMessage = checkYearRange(normalized);
  if (yearMessage) return { ok: false, message: yearMessage };
  const date = parseIsoDate(normalized);
  const todayDate = parseIsoDate(today);
  if (!date || !todayDate) return { ok: false, message: MESSAGE_RECEIPT_DATE_FORM };
  if (compareDates(date, todayDate) > 0) return { ok: false, message: MESSAGE_RECEIPT_DATE_FUTURE };
  const limit = formatIsoDate(addMonthsClamped(todayDate, -12));
  if (normalized < limit)
    return { ok: false, message: `تاريخ القبض أقدم من سنة (قبل ${limit}). راجع التاريخ.` };
  return { ok: true, value: normalized };
}

/** What `checkReturnDate` reads of a deal (its stored keys). */
export interface ReturnDateBasis {
  type: string;
  commissionPending?: boolean | null;
  start: string;
  date: string;
}

/** The message of a return date's fault, or null (see `check_return_date`). */
export function checkReturnDate(
  deal: ReturnDateBasis,
  text: string,
  cancelling: boolean,
  today: string,
): string | null {
  const yearMessage = checkYearRange(text);
  if (yearMessage) return yearMessage;
  if (!isCanonicalDate(text) || text > today) return MESSAGE_RETURN_DATE_FORM;
  const fromTermStart =
    deal.type === 'rent' && deal.commissionPending !== true && !cancelling && deal.start !== '';
  const earliest = fromTermStart ? deal.start : deal.date;
  if (text < earliest)
    return `تاريخ الإعادة لا يسبق ${earliest}. راجع تاريخ الصفقة أو بداية الإيجار.`;
  return null;
}
