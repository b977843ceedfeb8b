/**
 * The next step given once per office after its first property: whether it
 * was given, kept in the page's storage and, so that a storage failure does
 * not repeat it, for the life of the page.
 */
import { readStored, writeStored } from '../frame/preferences';

/** The key that records the first-property hint as given. */
export const FIRST_PROPERTY_HINT_KEY = 'hesto-hint:demo:first-property-next';

let firstPropertyHintGiven = false;

export function hintGiven(): boolean {
  return firstPropertyHintGiven || readStored(FIRST_PROPERTY_HINT_KEY) === 'done';
}

export function recordHint(): void {
  firstPropertyHintGiven = true;
  writeStored(FIRST_PROPERTY_HINT_KEY, 'done');
}

/** Forgets the in-memory record of the hint (tests). */
export function forgetFirstPropertyHint(): void {
  firstPropertyHintGiven = false;
}
