// The page's money rules: exact amounts as BigInt counts of thousandths (or
// millionths of a percent for rates), the lenient reader of typed number
// text, the writers and the half-up rounding rules. They are the twins of the
// core's (core/src/money/money.h) and run the same case table
// (testdata/rules/money.json). No floating point touches money.

import { foldArabicDigit, isPageWhitespace } from './text';

/** The largest value the reader yields, for any number of places (10^18 - 1). */
export const MAX_MONEY = 999999999999999999n;

export const MESSAGE_TOO_LARGE = 'المبلغ أكبر من الحد المدعوم.';
export const MESSAGE_BAD_BASIS = 'أساس الحساب غير صالح.';
/** The standard message for a required amount left empty. */
export const MESSAGE_AMOUNT_REQUIRED = 'أدخل مبلغاً أكبر من صفر.';

export function decimalsMessage(places: number): string {
  return `أدخل رقماً موجباً بدقة حتى ${places} منازل عشرية.`;
}

/** A reading that either gives a value or the Arabic message of its failure. */
export type Reading<T> = { ok: true; value: T } | { ok: false; message: string };

const fail = (message: string): { ok: false; message: string } => ({ ok: false, message });

/** Arabic-Indic and Extended Arabic-Indic digits to ASCII. */
export function asciiDigits(text: string): string {
  let out = '';
  for (const ch of text) {
    const c = ch.codePointAt(0) ?? 0;
    const folded = foldArabicDigit(c);
    out += folded === c ? ch : String.fromCharCode(folded);
  }
  return out;
}

const ALL_DIGITS = /^[0-9]*$/;

function isValidGrouping(integer: string): boolean {
  const groups = integer.split(',');
  const first = groups[0] ?? '';
  if (!/^[1-9][0-9]{0,2}$/.test(first)) return false;
  return groups.slice(1).every((g) => /^[0-9]{3}$/.test(g));
}

/** The page's `normalize_number_text`: same steps, same results. */
export function normalizeNumber(text: string): string {
  // Step 1: digits to ASCII, invisible marks dropped.
  const mapped: string[] = [];
  for (const ch of text) {
    const c = foldArabicDigit(ch.codePointAt(0) ?? 0);
    if (c === 0x061c || c === 0x200e || c === 0x200f || c === 0xfeff) continue;
    mapped.push(String.fromCodePoint(c));
  }
  // Step 2: trim page whitespace.
  let begin = 0;
  let end = mapped.length;
  while (begin < end && isPageWhitespace(mapped[begin]?.codePointAt(0) ?? 0)) begin++;
  while (end > begin && isPageWhitespace(mapped[end - 1]?.codePointAt(0) ?? 0)) end--;
  // Steps 3 and 4.
  let groupingMark = false;
  let rewritten = '';
  let inSpace = false;
  for (let i = begin; i < end; i++) {
    const ch = mapped[i] ?? '';
    const c = ch.codePointAt(0) ?? 0;
    if (isPageWhitespace(c)) {
      groupingMark = true;
      if (!inSpace) rewritten += ',';
      inSpace = true;
      continue;
    }
    inSpace = false;
    if (c === 0x066c) groupingMark = true;
    if (c === 0x060c || c === 0x066c) rewritten += ',';
    else if (c === 0x066b) rewritten += '.';
    else rewritten += ch;
  }
  // Step 5.
  const dot = rewritten.indexOf('.');
  const hasDot = dot >= 0;
  const integer = hasDot ? rewritten.slice(0, dot) : rewritten;
  const fraction = hasDot ? rewritten.slice(dot + 1) : '';
  if (hasDot && (fraction.includes('.') || fraction.includes(','))) return rewritten;
  // Step 6.
  if (!integer.includes(',')) return rewritten;
  // Step 7.
  if (isValidGrouping(integer)) return integer.replaceAll(',', '') + (hasDot ? '.' + fraction : '');
  // Step 8.
  if (!hasDot && !groupingMark) {
    const m = /^([0-9]+),([0-9]{1,3})$/.exec(integer);
    if (m) return `${m[1]}.${m[2]}`;
  }
  return rewritten;
}

/** The twin of `parse_fixed_point`: a scaled non-negative integer or a message. */
export function parseFixedPoint(text: string, places: number): Reading<bigint> {
  return parseNormalized(normalizeNumber(text), places);
}

function parseNormalized(normalized: string, places: number): Reading<bigint> {
  const dot = normalized.indexOf('.');
  const hasDot = dot >= 0;
  let integer = hasDot ? normalized.slice(0, dot) : normalized;
  const fraction = hasDot ? normalized.slice(dot + 1) : '';
  if (
    integer === '' ||
    !ALL_DIGITS.test(integer) ||
    (hasDot && (fraction === '' || fraction.length > places || !ALL_DIGITS.test(fraction)))
  )
    return fail(decimalsMessage(places));
  integer = integer.replace(/^0+(?=.)/, '');
  if (integer.length >= 20) return fail(MESSAGE_TOO_LARGE);
  const value = BigInt(integer + fraction.padEnd(places, '0'));
  if (value > MAX_MONEY) return fail(MESSAGE_TOO_LARGE);
  return { ok: true, value };
}

/** The twin of `parse_money_text`: an error-marked value fails with its own message. */
export function parseMoneyText(text: string): Reading<bigint> {
  if (text.startsWith('!')) return fail(text.slice(1));
  return parseFixedPoint(text, 3);
}

/**
 * The page's reader of an amount: an error-marked value fails with its
 * message; otherwise the rules and messages of `parse_fixed_point`.
 */
export function parseAmount(text: string, places = 3): Reading<bigint> {
  if (hasAmountError(text)) return fail(amountErrorOf(text));
  const plain = /^[0-9]+(\.[0-9]+)?$/.test(text);
  return parseNormalized(plain ? text : normalizeNumber(text), places);
}

/** Integer text: optional "-" and the plain digits (the twin of `format_int128`). */
export function formatInteger(value: bigint): string {
  return value.toString();
}

/** Money text with exactly three decimals (the twin of `format_thousandths`). */
export function formatAmount(value: bigint): string {
  const magnitude = value < 0n ? -value : value;
  const fraction = (magnitude % 1000n).toString().padStart(3, '0');
  return `${value < 0n ? '-' : ''}${magnitude / 1000n}.${fraction}`;
}

function groupThousands(digits: string): string {
  return digits.replace(/\B(?=(\d{3})+(?!\d))/g, ',');
}

/**
 * Display text of a money text (anything `parseAmount` reads): the whole part
 * grouped by ",", then the decimals without trailing zeros unless they are
 * all zero (1500000.500 shows as 1,500,000.5). A text that does not read is
 * shown as typed.
 */
export function displayAmount(text: string): string {
  const reading = parseAmount(text);
  if (!reading.ok) return text;
  return displayThousandths(reading.value);
}

function displayThousandths(magnitude: bigint): string {
  const whole = groupThousands((magnitude / 1000n).toString());
  const decimals = (magnitude % 1000n).toString().padStart(3, '0').replace(/0+$/, '');
  return decimals === '' ? whole : `${whole}.${decimals}`;
}

/** Display text of a scaled integer, with U+2212 before a negative value. */
export function displaySignedAmount(value: bigint): string {
  return value < 0n ? `\u2212${displayThousandths(-value)}` : displayThousandths(value);
}

/** (n + d ÷ 2) ÷ d with truncating division: half up to thousandths. */
export function divideHalfUp(n: bigint, d: bigint): Reading<bigint> {
  if (d <= 0n) return fail(MESSAGE_BAD_BASIS);
  return { ok: true, value: (n + d / 2n) / d };
}

/** The twin of `div_round_whole`: half up to whole units of n ÷ d thousandths. */
export function divRoundWhole(n: bigint, d: bigint): Reading<bigint> {
  if (d <= 0n) return fail(MESSAGE_BAD_BASIS);
  const r = ((n + d * 500n) / (d * 1000n)) * 1000n;
  return { ok: true, value: r > MAX_MONEY ? r - 1000n : r };
}

/** Half up to whole units of an amount in thousandths, one unit less above MAX_MONEY. */
export function roundWholeUnits(x: bigint): bigint {
  const shifted = x + 500n;
  const r = shifted - (shifted % 1000n);
  return r > MAX_MONEY ? r - 1000n : r;
}

/** Fee rule of a rent deal: 1 calendar months, 2 whole months from the start day. */
export type FeeRule = 1 | 2;

/**
 * The monthly amount of a rent commission as shown: under rule 1 unchanged;
 * under rule 2 rounded to whole units, `about` when the rounding changed it.
 * Null when the text does not read.
 */
export function monthlyForRule(
  monthly: string,
  rule: FeeRule,
): { value: bigint; about: boolean } | null {
  const reading = parseAmount(monthly);
  if (!reading.ok) return null;
  if (rule === 1) return { value: reading.value, about: false };
  const rounded = roundWholeUnits(reading.value);
  return { value: rounded, about: rounded !== reading.value };
}

/** "$" for US dollars, "د.ع" for anything else. */
export function currencyUnit(currency: string | null | undefined): string {
  return currency === 'USD' ? '$' : 'د.ع';
}

/** A deal's currency: "USD" or "IQD". */
export function dealCurrency(currency: string | null | undefined): 'USD' | 'IQD' {
  return currency === 'USD' ? 'USD' : 'IQD';
}

/** An error-marked field value carrying `message`. */
export function markAmountError(message: string): string {
  return `!${message}`;
}

export function hasAmountError(value: string): boolean {
  return value.startsWith('!');
}

/** The message of an error-marked value, else the empty text. */
export function amountErrorOf(value: string): string {
  return hasAmountError(value) ? value.slice(1) : '';
}
