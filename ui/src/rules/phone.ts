// The page's twin of the core's phone_local_form (core/src/properties/phone_form.cpp):
// the same steps, so the page refuses exactly the numbers the back end refuses.
import { cleanPhoneText } from './searchText';
import { trimUnicodeWhitespace } from './text';

const ASCII_DIGITS = /^[0-9]+$/;

/**
 * The canonical local form of a telephone number: a mobile becomes "07" and
 * nine digits whatever its Iraqi prefix ("+964", "00964", "964"); any other
 * number of 7 to 15 digits is kept as cleaned (with its "+"). Null when the
 * text is no such number.
 */
export function phoneLocalForm(text: string): string | null {
  const cleaned = cleanPhoneText(trimUnicodeWhitespace(text));
  const plus = cleaned.startsWith('+');
  const digits = plus ? cleaned.slice(1) : cleaned;
  if (!ASCII_DIGITS.test(digits)) return null;

  let national: string | null = null;
  if (plus) {
    if (digits.startsWith('964')) national = digits.slice(3);
  } else if (digits.length >= 5 && digits.startsWith('00964')) {
    national = digits.slice(5);
  } else if (digits.startsWith('964') && digits.length > 3 && (digits[3] === '7' || digits.slice(3).startsWith('07'))) {
    national = digits.slice(3);
  }
  if (national !== null) {
    const rest = national.startsWith('0') ? national.slice(1) : national;
    if (rest.startsWith('7')) return rest.length === 10 ? `0${rest}` : null;
  }
  if (!plus) {
    if (digits.startsWith('07')) return digits.length === 11 ? digits : null;
    if (digits.length === 10 && digits.startsWith('7')) return `0${digits}`;
  }
  return digits.length >= 7 && digits.length <= 15 ? cleaned : null;
}
