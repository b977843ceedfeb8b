// What the amount field makes of the clerk's typing: the field value (whole
// currency units as plain digits, empty, or an error-marked value), the text
// shown while not editing, the scale word, and the regrouping of the text
// with the caret kept in place while typing. Pure functions, so that every
// rule is tested without a browser.

import { asciiDigits, hasAmountError, markAmountError, MESSAGE_TOO_LARGE } from '../../rules/money';

/** The largest whole amount the field accepts, in currency units. */
export const MAX_WHOLE_UNITS = 999999999999999n;

export const MESSAGE_NEGATIVE = 'المبلغ لا يكون سالباً.';
export const MESSAGE_WHOLE_AMOUNT = 'اكتب المبلغ كاملاً بالدينار، مثل 1,500,000';

const INVISIBLE = /[\u200B-\u200F\u061C\uFEFF\u202A-\u202E\u2066-\u2069]/g;
const MINUS_LIKE = /^[-\u2212\u2010-\u2015]|[-\u2212\u2010-\u2015]$/;
const SCALES: [RegExp, bigint][] = [
  [/^(?:ألف|الف|آلاف|الاف|ألاف)$/, 1000n],
  [/^(?:مليون|ملايين)$/, 1000000n],
  [/^(?:مليار|مليارات)$/, 1000000000n],
];
const SCALED = /^([0-9.,\u060C\u066C\u066B ]*[0-9]) ?(\S+)$/;

/** The typed text cleaned: ASCII digits, no invisible marks, trimmed, single spaces. */
export function cleanTyped(text: string): string {
  return asciiDigits(text).replace(INVISIBLE, '').trim().replace(/\s+/g, ' ');
}

type WholeReading = { ok: true; units: bigint } | { ok: false; message: string };

/** A whole amount with at most one kind of separator ("." or space or a comma). */
function readWhole(text: string): WholeReading {
  const others = text.replace(/[0-9]/g, '');
  if (others === '') {
    const units = BigInt(text);
    return units > MAX_WHOLE_UNITS ? { ok: false, message: MESSAGE_TOO_LARGE } : { ok: true, units };
  }
  const kinds = new Set(Array.from(others, (ch) => (/[,\u060C\u066C]/.test(ch) ? ',' : ch)));
  const kind = [...kinds][0] ?? '';
  if (kinds.size !== 1 || !['.', ' ', ','].includes(kind))
    return { ok: false, message: MESSAGE_WHOLE_AMOUNT };
  const groups = (kind === ',' ? text.replace(/[\u060C\u066C]/g, ',') : text).split(kind);
  const [first = '', ...rest] = groups;
  if (!/^[0-9]{1,3}$/.test(first) || /^0+$/.test(first) || !rest.every((g) => /^[0-9]{3}$/.test(g)))
    return { ok: false, message: MESSAGE_WHOLE_AMOUNT };
  const units = BigInt(groups.join(''));
  return units > MAX_WHOLE_UNITS ? { ok: false, message: MESSAGE_TOO_LARGE } : { ok: true, units };
}

/**
 * The field value of a typed text: the empty text, the whole amount as plain
 * digits, or "!" and the Arabic message of what could not be read.
 */
export function readAmountInput(typed: string): string {
  const text = cleanTyped(typed);
  if (text === '') return '';
  if (MINUS_LIKE.test(text) && /[0-9]/.test(text)) return markAmountError(MESSAGE_NEGATIVE);

  const scaled = SCALED.exec(text);
  const scale = scaled ? SCALES.find(([word]) => word.test(scaled[2] ?? ''))?.[1] : undefined;
  if (scaled && scale !== undefined) {
    const number = scaled[1] ?? '';
    const decimal = /^([0-9]+)[.\u066B]([0-9]{1,3})$/.exec(number);
    let units: bigint;
    if (decimal) {
      const fraction = BigInt((decimal[2] ?? '').padEnd(3, '0'));
      units = BigInt(decimal[1] ?? '0') * scale + (fraction * scale) / 1000n;
    } else {
      const whole = readWhole(number);
      if (!whole.ok) return markAmountError(whole.message);
      units = whole.units * scale;
    }
    return units > MAX_WHOLE_UNITS ? markAmountError(MESSAGE_TOO_LARGE) : units.toString();
  }

  const whole = readWhole(text);
  return whole.ok ? whole.units.toString() : markAmountError(whole.message);
}

const groupDigits = (digits: string): string => digits.replace(/\B(?=(\d{3})+(?!\d))/g, ',');

/** The plain number of a field value (digits with an optional point and digits), or null. */
function plainNumber(value: string): { whole: string; decimals: string } | null {
  const m = /^([0-9]+)(?:\.([0-9]+))?$/.exec(value);
  return m ? { whole: m[1] ?? '', decimals: m[2] ?? '' } : null;
}

/**
 * The text shown while the field is not being edited: empty for an empty or
 * error-marked value; else the value without trailing decimal zeros, its
 * whole part grouped by ",". A value that is not a plain number is shown as
 * it is.
 */
export function shownText(value: string): string {
  if (value === '' || hasAmountError(value)) return '';
  const n = plainNumber(value);
  if (!n) return value;
  const decimals = n.decimals.replace(/0+$/, '');
  return groupDigits(n.whole) + (decimals ? `.${decimals}` : '');
}

/** The scale word beside the input, or `unit` below one thousand or for no plain number. */
export function scaleWord(value: string, unit: string): string {
  const n = plainNumber(value);
  if (!n) return unit;
  const units = BigInt(n.whole);
  if (units >= 1000000000000n) return 'تريليون';
  if (units >= 1000000000n) return 'مليار';
  if (units >= 1000000n) return 'مليون';
  if (units >= 1000n) return 'ألف';
  return unit;
}

/** Whether the value is a plain number (the preview and scale word show for it). */
export function isPlainNumber(value: string): boolean {
  return plainNumber(value) !== null;
}

/** The caret position in `text` just after its `count`-th ASCII digit. */
export function caretAfterDigits(text: string, count: number): number {
  if (count <= 0) return 0;
  let seen = 0;
  for (let i = 0; i < text.length; i++) {
    if (/[0-9]/.test(text[i] ?? '')) {
      seen++;
      if (seen === count) return i + 1;
    }
  }
  return text.length;
}

export interface EditOutcome {
  /** What the input shows. */
  text: string;
  /** Where the caret goes; null leaves the browser's caret alone. */
  caret: number | null;
  /** The field value of the text. */
  value: string;
  /** True while the text is shown exactly as typed, without grouping. */
  raw: boolean;
}

/** Where one change of the input lies: from `start` to `endInBefore` in the old text, to `endInAfter` in the new. */
interface ChangedRegion {
  start: number;
  endInBefore: number;
  endInAfter: number;
}

/** The selection of the input: where it starts and ends. */
export interface Selection {
  start: number;
  end: number;
}

/**
 * The region a change replaced. From the selection recorded just before the
 * input where the new text agrees with it (typing, pasting, a selection
 * replaced or deleted). A deletion at a collapsed caret leaves no such
 * agreement: then from the caret the browser left after it, the end of the
 * change in the new text, with the deleted characters just after it in the
 * old text (Delete) or between it and the caret before (Backspace). Only
 * where neither agrees, the longest common start and end of the two texts,
 * which cannot tell where in a run of equal digits the change fell.
 */
function changedRegion(before: string, after: string, selection: Selection | null, caretAfter: number | null): ChangedRegion {
  const agrees = (start: number, endInBefore: number, endInAfter: number) =>
    start >= 0 &&
    start <= endInBefore &&
    start <= endInAfter &&
    endInAfter <= after.length &&
    after.startsWith(before.slice(0, start)) &&
    after.endsWith(before.slice(endInBefore));
  if (selection) {
    const endInAfter = after.length - (before.length - selection.end);
    if (agrees(selection.start, selection.end, endInAfter)) return { start: selection.start, endInBefore: selection.end, endInAfter };
  }
  if (caretAfter !== null) {
    const start = Math.min(selection?.start ?? caretAfter, caretAfter);
    const endInBefore = before.length - (after.length - caretAfter);
    if (agrees(start, endInBefore, caretAfter)) return { start, endInBefore, endInAfter: caretAfter };
  }
  let start = 0;
  const limit = Math.min(before.length, after.length);
  while (start < limit && before[start] === after[start]) start++;
  let common = 0;
  while (common < limit - start && before[before.length - 1 - common] === after[after.length - 1 - common]) common++;
  return { start, endInBefore: before.length - common, endInAfter: after.length - common };
}

const digitCount = (text: string) => text.replace(/[^0-9]/g, '').length;

/**
 * One change of the input: `before` is the text before it, `after` the text
 * the browser made, `selection` the selection recorded just before the input
 * (or null), `caretAfter` the caret the browser left after a deletion (or
 * null). While grouping, the grouping commas are removed outside the
 * changed region (the inserted characters stay as typed); a result of digits
 * that reads without error is regrouped with the caret after the same number
 * of digits, anything else (too many digits, a scale word, a point) is shown
 * as it now stands and the field turns raw: what is shown is what is read,
 * so digits typed one by one read as the same digits pasted at once. A raw
 * text is kept exactly as typed until it is digits that read again.
 */
export function applyEdit(
  before: string,
  after: string,
  selection: Selection | null,
  raw: boolean,
  caretAfter: number | null = null,
): EditOutcome {
  const { start, endInBefore, endInAfter } = changedRegion(before, after, selection, caretAfter);
  if (raw) {
    const value = readAmountInput(after);
    if (/^[0-9]+$/.test(after) && !hasAmountError(value)) {
      const text = groupDigits(after);
      return { text, caret: caretAfterDigits(text, digitCount(after.slice(0, endInAfter))), value, raw: false };
    }
    return { text: after, caret: null, value, raw: true };
  }
  const head = before.slice(0, start).replaceAll(',', '');
  const inserted = after.slice(start, endInAfter);
  const rest = before.slice(endInBefore).replaceAll(',', '');
  const candidate = head + inserted + rest;
  const value = readAmountInput(candidate);
  if (/^[0-9]+$/.test(candidate) && !hasAmountError(value)) {
    const text = groupDigits(candidate);
    return { text, caret: caretAfterDigits(text, digitCount(head + inserted)), value, raw: false };
  }
  // The browser's caret stands right only where no comma was taken out.
  return { text: candidate, caret: candidate === after ? null : head.length + inserted.length, value, raw: true };
}
