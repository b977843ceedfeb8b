/** The text a page shows for a failure. */
import { displayDatesIn } from './dates';

export const GENERIC_FAILURE_TEXT = 'تعذر إكمال العملية. أعد المحاولة.';

const ARABIC = /[\u0600-\u06FF]/;

/**
 * An error's own message when it is Arabic (with its dates written
 * day/month/year); otherwise the generic failure text, and the failure goes
 * to the console.
 */
export function failureText(failure: unknown): string {
  if (failure instanceof Error && ARABIC.test(failure.message)) return displayDatesIn(failure.message);
  if (failure !== undefined && failure !== null) {
    console.error('[hesto] failure without an Arabic message', failure);
  }
  return GENERIC_FAILURE_TEXT;
}
