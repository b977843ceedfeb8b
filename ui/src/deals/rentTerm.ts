/**
 * The rent commission term as the finance page words it. Under the calendar
 * rule (rule 1) the term is whole calendar months counted from the month of
 * the start, so it is named by its first and last month; under rule 2 each
 * month runs from the start day to the same day of the next month, which has
 * no calendar name, so the page names the term by its last due day instead.
 * Both follow `rentTermEnd`, the same term end the accrual uses.
 */
import { addDays, formatIsoDate, rentTermEnd } from '../rules/dates';
import type { FeeRule } from '../rules/money';
import { arabicCount, NOUNS } from '../text/count';
import { displayDate } from '../text/dates';
import { MONTH_NAMES } from './model';

export interface RentTermWords {
  /** The last day the commission accrues ("YYYY-MM-DD"): the day before the term end. */
  lastDay: string;
  /** The term named by its calendar months; null when the term has no such name (rule 2). */
  words: string | null;
}

/** The term of `months` months from `start` under `rule`, or null when the term itself is refused. */
export function rentTermWords(start: string, months: number, rule: FeeRule): RentTermWords | null {
  const end = rentTermEnd(start, months, rule);
  if (!end.ok) return null;
  const last = addDays(end.value, -1);
  const lastDay = formatIsoDate(last);
  if (rule === 2) return { lastDay, words: null };
  const first = { year: Number(start.slice(0, 4)), month: Number(start.slice(5, 7)) };
  const lastName = `${MONTH_NAMES[last.month - 1]} ${last.year}`;
  let words: string;
  if (first.year === last.year && first.month === last.month) words = lastName;
  else if (first.year === last.year) words = `من ${MONTH_NAMES[first.month - 1]} إلى ${lastName}`;
  else words = `من ${MONTH_NAMES[first.month - 1]} ${first.year} إلى ${lastName}`;
  return { lastDay, words };
}

/**
 * The months of a rent commission and its term, as the finance row shows them
 * after the monthly commission: the counted months, then the term's months by
 * name or, without a name, its last due day.
 */
export function rentTermLine(start: string, months: number, rule: FeeRule): string {
  const count = arabicCount(months, NOUNS.months);
  const term = rentTermWords(start, months, rule);
  if (!term) return count;
  return `${count} · ${term.words ?? `آخر يوم مستحق ${displayDate(term.lastDay)}`}`;
}
