/**
 * Dates as the office reads them. The office time zone is fixed to
 * Asia/Baghdad whatever the computer says, as in the back end; calendar dates
 * are "YYYY-MM-DD" texts with Latin digits and compare as text.
 */
import { arabicCount, NOUNS } from './count';

export const OFFICE_TIME_ZONE = 'Asia/Baghdad';

const DATE_ONLY = /^(\d{4})-(\d{2})-(\d{2})$/;
const DAY_MS = 86_400_000;

const officeParts = new Intl.DateTimeFormat('en-US', {
  timeZone: OFFICE_TIME_ZONE,
  year: 'numeric',
  month: '2-digit',
  day: '2-digit',
  hour: '2-digit',
  minute: '2-digit',
  hourCycle: 'h23',
  numberingSystem: 'latn',
});

interface OfficeClock {
  date: string;
  hour: number;
  minute: number;
}

function toInstant(value: Date | number | string): Date | null {
  const instant = value instanceof Date ? value : new Date(value);
  return Number.isNaN(instant.getTime()) ? null : instant;
}

function officeClock(instant: Date): OfficeClock {
  const parts: Record<string, string> = {};
  for (const part of officeParts.formatToParts(instant)) parts[part.type] = part.value;
  return {
    date: `${parts.year}-${parts.month}-${parts.day}`,
    hour: Number(parts.hour) % 24,
    minute: Number(parts.minute),
  };
}

/** The office date of an instant or time-stamp text; the empty text when it reads as no time. */
export function officeDateOf(value: Date | number | string): string {
  const instant = toInstant(value);
  return instant ? officeClock(instant).date : '';
}

/** Exactly "YYYY-MM-DD" and a real calendar date. */
export function isValidDate(text: string): boolean {
  if (!DATE_ONLY.test(text)) return false;
  const noon = new Date(`${text}T12:00:00Z`);
  return !Number.isNaN(noon.getTime()) && noon.toISOString().slice(0, 10) === text;
}

let serverToday: string | null = null;

/** Remembers the back end's date of today; anything but a valid date forgets the earlier one. */
export function setServerToday(date: string): void {
  serverToday = isValidDate(date) ? date : null;
}

/** Today in the office: the later of the computer's office date and the back end's last word. */
export function frontEndToday(now: Date = new Date()): string {
  const local = officeDateOf(now);
  return serverToday !== null && serverToday > local ? serverToday : local;
}

function utcMidnight(date: string): number {
  const match = DATE_ONLY.exec(date);
  if (!match) return Number.NaN;
  return Date.UTC(Number(match[1]), Number(match[2]) - 1, Number(match[3]));
}

/** Whole days from `b` to `a`. */
export function daysBetween(a: string, b: string): number {
  return Math.round((utcMidnight(a) - utcMidnight(b)) / DAY_MS);
}

function dayMonthYear(date: string): string {
  const match = DATE_ONLY.exec(date);
  if (!match) return date;
  return `${Number(match[3])}/${Number(match[2])}/${match[1]}`;
}

/** A time stamp: a text that begins with a date and "T" and reads as a time. */
function timeStampInstant(text: string): Date | null {
  if (!/^\d{4}-\d{2}-\d{2}T/.test(text)) return null;
  return toInstant(text);
}

/** "YYYY-MM-DD" or a time stamp as day/month/year without leading zeros; other text unchanged. */
export function displayDate(text: string): string {
  if (text === '') return '';
  if (DATE_ONLY.test(text)) return dayMonthYear(text);
  const instant = timeStampInstant(text);
  return instant ? dayMonthYear(officeClock(instant).date) : text;
}

/** A date as `displayDate`; a time stamp with its office time on a 12-hour clock and ص or م. */
export function displayDateTime(text: string): string {
  if (text === '' || DATE_ONLY.test(text)) return displayDate(text);
  const instant = timeStampInstant(text);
  if (!instant) return text;
  const clock = officeClock(instant);
  const hour = clock.hour % 12 === 0 ? 12 : clock.hour % 12;
  const minute = String(clock.minute).padStart(2, '0');
  return `${dayMonthYear(clock.date)} ${hour}:${minute} ${clock.hour < 12 ? 'ص' : 'م'}`;
}

/** Rewrites every free-standing "YYYY-MM-DD" inside a text as day/month/year. */
export function displayDatesIn(text: string): string {
  return text.replace(/(?<![\d/])(\d{4}-\d{2}-\d{2})(?![\d:T])/g, (date) => dayMonthYear(date));
}

const EASTERN_DIGITS = /[\u0660-\u0669\u06F0-\u06F9]/g;

/** Reads what a user typed as a date into "YYYY-MM-DD" when it has a date's shape. */
export function readDateInput(text: string): string {
  const cleaned = text
    .replace(EASTERN_DIGITS, (digit) => String((digit.codePointAt(0) ?? 0) & 0xf))
    .replace(/[\u200E\u200F\u061C\uFEFF]|\s/g, '')
    .replace(/[/\\.\u066B\u060D\u2010-\u2015\u2212]/g, '-');
  const pad = (part: string) => part.padStart(2, '0');
  let match = /^(\d{4})-(\d{1,2})-(\d{1,2})$/.exec(cleaned);
  if (match) return `${match[1]}-${pad(match[2]!)}-${pad(match[3]!)}`;
  match = /^(\d{1,2})-(\d{1,2})-(\d{4})$/.exec(cleaned);
  if (match) return `${match[3]}-${pad(match[2]!)}-${pad(match[1]!)}`;
  return cleaned;
}

/** The day of a date told from today ("اليوم", "غداً", "منذ يومين", ...). */
export function relativeDayText(date: string, today: string): string {
  const n = daysBetween(date, today);
  if (n === 0) return 'اليوم';
  if (n === 1) return 'غداً';
  if (n === 2) return 'بعد يومين';
  if (n >= 3 && n <= 10) return `بعد ${arabicCount(n, NOUNS.days)}`;
  if (n === -1) return 'منذ أمس';
  if (n === -2) return 'منذ يومين';
  if (n < -2) return `منذ ${arabicCount(-n, NOUNS.days)}`;
  return `في ${displayDate(date)}`;
}
