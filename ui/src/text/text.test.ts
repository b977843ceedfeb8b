import { afterEach, describe, expect, it, vi } from 'vitest';
import { arabicCount, NOUNS } from './count';
import {
  daysBetween,
  displayDate,
  displayDateTime,
  displayDatesIn,
  frontEndToday,
  isValidDate,
  officeDateOf,
  readDateInput,
  relativeDayText,
  setServerToday,
} from './dates';
import { failureText, GENERIC_FAILURE_TEXT } from './failure';
import { isolateNumbers } from './isolate';

describe('arabicCount', () => {
  it.each([
    [0, '0 يوم'],
    [1, 'يوم واحد'],
    [2, 'يومان'],
    [3, '3 أيام'],
    [10, '10 أيام'],
    [11, '11 يوماً'],
    [99, '99 يوماً'],
    [100, '100 يوم'],
    [102, '102 يوم'],
    [103, '103 أيام'],
    [110, '110 أيام'],
    [111, '111 يوماً'],
    [-3, '-3 أيام'],
    [5.9, '5 أيام'],
    [Number.POSITIVE_INFINITY, 'Infinity يوم'],
  ])('counts %s days', (n, text) => {
    expect(arabicCount(n, NOUNS.days)).toBe(text);
  });

  it.each([
    ['oblique dual', arabicCount(2, NOUNS.days, { oblique: true }), 'يومين'],
    ['oblique without its own form', arabicCount(2, NOUNS.months, { oblique: true }), 'شهران'],
    ['zero option', arabicCount(0, NOUNS.files, { zero: 'لا ملفات' }), 'لا ملفات'],
    ['feminine one', arabicCount(1, NOUNS.minutes), 'دقيقة واحدة'],
    ['masculine one', arabicCount(1, NOUNS.properties), 'عقار واحد'],
    ['single phrase', arabicCount(1, NOUNS.matchingProperties), 'عقار واحد مطابق'],
    ['minutes two', arabicCount(2, NOUNS.minutes), 'دقيقتان'],
    ['minutes few', arabicCount(5, NOUNS.minutes), '5 دقائق'],
    ['minutes many', arabicCount(15, NOUNS.minutes), '15 دقيقة'],
    ['seconds one', arabicCount(1, NOUNS.seconds), 'ثانية واحدة'],
    ['seconds two', arabicCount(2, NOUNS.seconds), 'ثانيتين'],
    ['seconds few', arabicCount(30 % 27, NOUNS.seconds), '3 ثوانٍ'],
    ['seconds many', arabicCount(30, NOUNS.seconds), '30 ثانية'],
    ['years hundred', arabicCount(200, NOUNS.years), '200 سنة'],
    ['matching many', arabicCount(12, NOUNS.matchingProperties), '12 عقاراً مطابقاً'],
  ])('%s', (_label, actual, expected) => {
    expect(actual).toBe(expected);
  });
});

describe('relativeDayText', () => {
  const today = '2024-03-05';
  it.each([
    ['2024-03-05', 'اليوم'],
    ['2024-03-06', 'غداً'],
    ['2024-03-07', 'بعد يومين'],
    ['2024-03-10', 'بعد 5 أيام'],
    ['2024-03-15', 'بعد 10 أيام'],
    ['2024-03-04', 'منذ أمس'],
    ['2024-03-03', 'منذ يومين'],
    ['2024-02-22', 'منذ 12 يوماً'],
    ['2024-03-25', 'في 25/3/2024'],
    ['2024-04-05', 'في 5/4/2024'],
  ])('%s', (date, text) => {
    expect(relativeDayText(date, today)).toBe(text);
  });

  it('counts across a change of month and a leap day', () => {
    expect(daysBetween('2024-03-01', '2024-02-28')).toBe(2);
    expect(daysBetween('2023-03-01', '2023-02-28')).toBe(1);
  });
});

describe('office dates', () => {
  afterEach(() => setServerToday('forget'));

  it('takes the Baghdad date, not the computer or UTC date', () => {
    expect(officeDateOf('2024-03-05T21:30:00Z')).toBe('2024-03-06');
    expect(officeDateOf('2024-03-05T20:59:59.999Z')).toBe('2024-03-05');
    expect(officeDateOf('not a time')).toBe('');
  });

  it('shows a late-evening UTC time stamp on the next office day, 12-hour clock', () => {
    expect(displayDateTime('2024-03-05T21:30:00.000Z')).toBe('6/3/2024 12:30 ص');
    expect(displayDateTime('2024-03-05T10:05:00.000Z')).toBe('5/3/2024 1:05 م');
    expect(displayDateTime('2024-03-05')).toBe('5/3/2024');
    expect(displayDateTime('غداً')).toBe('غداً');
  });

  it.each([
    ['2024-03-05', '5/3/2024'],
    ['2024-12-31T22:00:00Z', '1/1/2025'],
    ['', ''],
    ['قريباً', 'قريباً'],
    ['2024-3-5', '2024-3-5'],
  ])('displayDate %s', (text, shown) => {
    expect(displayDate(text)).toBe(shown);
  });

  it('rewrites free-standing dates inside a sentence but leaves time stamps', () => {
    expect(displayDatesIn('آخر دفعة في 2024-03-05.')).toBe('آخر دفعة في 5/3/2024.');
    expect(displayDatesIn('سُجّل في 2024-03-05T10:00')).toBe('سُجّل في 2024-03-05T10:00');
    expect(displayDatesIn('رقم 12024-03-05')).toBe('رقم 12024-03-05');
  });

  it.each([
    ['٥/٣/٢٠٢٤', '2024-03-05'],
    ['2024.3.5', '2024-03-05'],
    [' 05 - 03 - 2024 ', '2024-03-05'],
    ['\u200F5\u20133\u20132024', '2024-03-05'],
    ['۲۰۲۴/۰۳/۰۵', '2024-03-05'],
    ['31/2/2024', '2024-02-31'],
    ['أمس', 'أمس'],
  ])('readDateInput %s', (typed, read) => {
    expect(readDateInput(typed)).toBe(read);
  });

  it.each([
    ['2024-02-29', true],
    ['2023-02-29', false],
    ['2024-02-31', false],
    ['2024-2-5', false],
    ['2024-03-05T00:00', false],
  ])('isValidDate %s', (text, valid) => {
    expect(isValidDate(text)).toBe(valid);
  });

  it('takes the later of the local office date and the back end date', () => {
    const now = new Date('2024-03-05T12:00:00Z');
    expect(frontEndToday(now)).toBe('2024-03-05');
    setServerToday('2024-03-06');
    expect(frontEndToday(now)).toBe('2024-03-06');
    setServerToday('2024-03-01');
    expect(frontEndToday(now)).toBe('2024-03-05');
    setServerToday('2024-03-07');
    setServerToday('rubbish');
    expect(frontEndToday(now)).toBe('2024-03-05');
  });
});

describe('isolateNumbers', () => {
  const LRI = '\u2066';
  const PDI = '\u2069';
  it.each([
    ['اتصل على 0770 123 4567 الآن', `اتصل على ${LRI}0770 123 4567${PDI} الآن`],
    ['الرقم +964 770 1234567', `الرقم ${LRI}+964 770 1234567${PDI}`],
    ['الرقم +9647701234567', `الرقم ${LRI}+9647701234567${PDI}`],
    ['في 5/3/2024 الساعة 10:30', `في ${LRI}5/3/2024${PDI} الساعة ${LRI}10:30${PDI}`],
    ['المبلغ 1,250.500 دولار', `المبلغ ${LRI}1,250.500${PDI} دولار`],
    ['من 4-15 حرفاً', `من ${LRI}4-15${PDI} حرفاً`],
    ['بعد 5 دقائق', 'بعد 5 دقائق'],
    [`الرقم ${LRI}0770 123${PDI}`, `الرقم ${LRI}0770 123${PDI}`],
  ])('%s', (text, isolated) => {
    expect(isolateNumbers(text)).toBe(isolated);
  });
});

describe('failureText', () => {
  it('shows an Arabic message with its dates as the office writes them', () => {
    expect(failureText(new Error('آخر نسخة في 2024-03-05.'))).toBe('آخر نسخة في 5/3/2024.');
  });

  it('replaces a message without Arabic and reports it', () => {
    const consoleError = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    expect(failureText(new Error('disk full'))).toBe(GENERIC_FAILURE_TEXT);
    expect(failureText('نص بلا خطأ')).toBe(GENERIC_FAILURE_TEXT);
    expect(consoleError).toHaveBeenCalledTimes(2);
    expect(consoleError.mock.calls[0]?.[0]).toBe('[hesto] failure without an Arabic message');
    consoleError.mockClear();
    expect(failureText(undefined)).toBe(GENERIC_FAILURE_TEXT);
    expect(consoleError).not.toHaveBeenCalled();
  });
});
