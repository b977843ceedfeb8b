// The page's twins of the core's search folding and telephone forms
// (core/src/properties/search_text.h), run against the same case table
// (testdata/rules/search_text.json). Lower-casing is the language's own full
// Unicode mapping, which is the same rule as the core's.

import {
  foldArabicDigit,
  isAsciiDigit,
  isPageWhitespace,
  isUnicodeWhitespace,
  replaceCodePoints,
  trimPageWhitespace,
  trimUnicodeWhitespace,
  utf8Length,
} from './text';

export { trimPageWhitespace };

const inArabicBlock = (c: number): boolean => c >= 0x0600 && c <= 0x06ff;
const isSeatedAlef = (c: number): boolean => c === 0x0622 || c === 0x0623 || c === 0x0625;
const isDroppedMark = (c: number): boolean => c === 0x0640 || (c >= 0x064b && c <= 0x065f);

/** The property search folding (see `fold_search_text`). */
export function foldSearchText(text: string, mapEndings: boolean): string {
  return replaceCodePoints(trimUnicodeWhitespace(text), (original) => {
    let c = original;
    if (isSeatedAlef(c)) c = 0x0627;
    else if (mapEndings && c === 0x0629) c = 0x0647;
    else if (mapEndings && c === 0x0649) c = 0x064a;
    else if (isDroppedMark(c)) return '';
    else c = foldArabicDigit(c);
    if (inArabicBlock(c) || c < 0x80) {
      // Lower case changes nothing in the Arabic block and only A-Z below 0x80.
      if (c >= 0x41 && c <= 0x5a) return String.fromCharCode(c + 0x20);
      return c === original ? null : String.fromCharCode(c);
    }
    const ch = String.fromCodePoint(original);
    const lower = ch.toLowerCase();
    return lower === ch ? null : lower;
  });
}

/** The clients/finance folding (see `normalize_search_text`). */
export function normalizeSearchText(text: string): string {
  const mapped = replaceCodePoints(trimPageWhitespace(text), (original) => {
    let c = original;
    if (isSeatedAlef(c)) c = 0x0627;
    if (isDroppedMark(c)) return '';
    c = foldArabicDigit(c);
    return c === original ? null : String.fromCodePoint(c);
  });
  return mapped.toLowerCase().replaceAll('\u0629', '\u0647').replaceAll('\u0649', '\u064a');
}

/** The normalised form of a section or plot number (see `normalize_plot_number`). */
export function normalizePlotNumber(text: string): string {
  let decimalSeen = false;
  const kept = replaceCodePoints(text, (original) => {
    let c = foldArabicDigit(original);
    if (
      c === 0x2c ||
      c === 0x061c ||
      c === 0x066c ||
      (c >= 0x200b && c <= 0x200f) ||
      isPageWhitespace(c)
    )
      return '';
    if (c === 0x066b && !decimalSeen) {
      decimalSeen = true;
      c = 0x2e;
    }
    return c === original ? null : String.fromCodePoint(c);
  });
  const folded = foldSearchText(trimUnicodeWhitespace(kept), false).replace(/[\\\uFF0F]/g, '/');
  return folded.replace(/[0-9]+/g, (run) => run.replace(/^0+(?=.)/, ''));
}

function isPhonePunctuation(c: number): boolean {
  return (
    c === 0x28 ||
    c === 0x29 ||
    c === 0x2d ||
    c === 0x2e ||
    c === 0x2f ||
    c === 0x5b ||
    c === 0x5d ||
    c === 0x061c ||
    c === 0x200b ||
    c === 0x200e ||
    c === 0x200f ||
    c === 0x2013 ||
    c === 0xfeff ||
    (c >= 0x202a && c <= 0x202e) ||
    (c >= 0x2066 && c <= 0x2069)
  );
}

function cleanPhone(text: string, isSpace: (c: number) => boolean): string {
  return replaceCodePoints(text, (original) => {
    const c = foldArabicDigit(original);
    if (isSpace(c) || isPhonePunctuation(c)) return '';
    return c === original ? null : String.fromCharCode(c);
  });
}

/** A telephone number reduced to its characters of substance (see `clean_phone_text`). */
export function cleanPhoneText(text: string): string {
  return cleanPhone(text, isUnicodeWhitespace);
}

/** As `cleanPhoneText`, dropping the page whitespace set instead (U+0085 stays). */
export function cleanPhoneTextClients(text: string): string {
  return cleanPhone(text, isPageWhitespace);
}

function phoneForm(cleaned: string, digitsAfter964: boolean): string {
  const rest = cleaned.startsWith('+') ? cleaned.slice(1) : cleaned;
  let local: string;
  if (rest.startsWith('00964')) {
    local = rest.slice(5);
  } else if (
    rest.startsWith('964') &&
    utf8Length(rest.slice(3)) >= 9 &&
    (!digitsAfter964 || /^[0-9]{9}/.test(rest.slice(3)))
  ) {
    local = rest.slice(3);
  } else {
    return rest;
  }
  return '0' + (local.startsWith('0') ? local.slice(1) : local);
}

/** The form in which cleaned telephone numbers are compared (see `phone_search_form`). */
export function phoneSearchForm(cleaned: string): string {
  return phoneForm(cleaned, false);
}

/** As `phoneSearchForm`, the "964" prefix counting only before 9 ASCII digits. */
export function phoneSearchFormClients(cleaned: string): string {
  return phoneForm(cleaned, true);
}

/** The prepared form of one clients or finance search; `phone` empty means absent. */
export interface PreparedQuery {
  text: string;
  phone: string;
}

export function prepareSearchQuery(query: string): PreparedQuery {
  const cleaned = cleanPhoneTextClients(trimPageWhitespace(query));
  const digits = cleaned.startsWith('+') ? cleaned.slice(1) : cleaned;
  const phoneLike = digits.length >= 4 && [...digits].every((d) => isAsciiDigit(d.charCodeAt(0)));
  return {
    text: normalizeSearchText(query),
    phone: phoneLike ? phoneSearchFormClients(cleaned) : '',
  };
}
