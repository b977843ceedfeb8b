/**
 * The settings forms' own checks, made in the page before anything is sent.
 * The back end applies the same rules again; these only spare a request and
 * put the message where the user is looking.
 */
import { phoneLocalForm } from '../rules/phone';
import { foldArabicDigit, trimUnicodeWhitespace } from '../rules/text';

export const OFFICE_NAME_REQUIRED = 'اكتب اسم المكتب.';
export const OFFICE_PHONE_INVALID =
  'رقم الهاتف غير صحيح. اكتب المحمول 11 رقماً يبدأ بـ 07، أو رقماً أرضياً من 7 إلى 15 رقماً.';
export const OFFICE_CODE_INVALID = 'أدخل رمزاً من 4 إلى 15 محرفاً، وتأكد من تطابقه.';
export const PIN_LENGTH = 'الرمز السريع من 4 إلى 6 أرقام.';
export const PIN_RUN = 'اختر رمزاً غير الأرقام المتكررة أو المتتالية (مثل 1111 أو 1234).';
export const PIN_MISMATCH = 'الرمزان غير متطابقين. أعد كتابة الرمز السريع.';

/** The message of an office profile that cannot be saved, or null. */
export function officeProfileError(name: string, phone: string): string | null {
  if (name.trim() === '') return OFFICE_NAME_REQUIRED;
  if (phone.trim() !== '' && phoneLocalForm(phone) === null) return OFFICE_PHONE_INVALID;
  return null;
}

/** The message of a new office code that cannot be sent, or null (lengths in code points). */
export function officeCodeError(next: string, confirmation: string): string | null {
  const length = Array.from(next).length;
  if (length < 4 || length > 15 || next !== confirmation) return OFFICE_CODE_INVALID;
  return null;
}

/** A quick PIN as the back end reads it: trimmed, Arabic digits as ASCII; or the rule's message. */
export function readPin(text: string): { ok: true; digits: string } | { ok: false; message: string } {
  const digits = Array.from(trimUnicodeWhitespace(text))
    .map((ch) => String.fromCodePoint(foldArabicDigit(ch.codePointAt(0) ?? 0)))
    .join('');
  if (!/^[0-9]{4,6}$/.test(digits)) return { ok: false, message: PIN_LENGTH };
  const steps = new Set<number>();
  for (let i = 1; i < digits.length; i += 1) steps.add(digits.charCodeAt(i) - digits.charCodeAt(i - 1));
  if (steps.size === 1) {
    const step = [...steps][0];
    if (step === 0 || step === 1 || step === -1) return { ok: false, message: PIN_RUN };
  }
  return { ok: true, digits };
}

/** The message of a new quick PIN and its confirmation, or null. */
export function pinError(pin: string, confirmation: string): string | null {
  const read = readPin(pin);
  if (!read.ok) return read.message;
  const again = readPin(confirmation);
  if (!again.ok || again.digits !== read.digits) return PIN_MISMATCH;
  return null;
}

/** A form's own refusal: the field whose error it is, so that field is marked and takes the focus. */
export interface FieldRefusal<Field extends string> {
  field: Field;
  message: string;
}

/** The office profile's refusal: a missing name, else a phone that is no phone; or null. */
export function officeProfileRefusal(name: string, phone: string): FieldRefusal<'name' | 'phone'> | null {
  const message = officeProfileError(name, phone);
  if (message === null) return null;
  return { field: message === OFFICE_NAME_REQUIRED ? 'name' : 'phone', message };
}

/** The new office code's refusal: its length on the new code, else a confirmation that differs; or null. */
export function officeCodeRefusal(next: string, confirmation: string): FieldRefusal<'next' | 'confirmation'> | null {
  const message = officeCodeError(next, confirmation);
  if (message === null) return null;
  const length = Array.from(next).length;
  return { field: length < 4 || length > 15 ? 'next' : 'confirmation', message };
}

/** The quick PIN's refusal: the PIN's own rules on the PIN, a confirmation that differs on the confirmation; or null. */
export function pinRefusal(pin: string, confirmation: string): FieldRefusal<'pin' | 'confirmation'> | null {
  const message = pinError(pin, confirmation);
  if (message === null) return null;
  return { field: message === PIN_MISMATCH ? 'confirmation' : 'pin', message };
}
