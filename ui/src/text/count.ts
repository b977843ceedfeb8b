/** Counted Arabic nouns: the number and the noun form that Arabic grammar asks for it. */

export interface Noun {
  one: string;
  two: string;
  /** The dual after a preposition ("بعد يومين"). */
  twoOblique?: string;
  /** A whole phrase for exactly one, used instead of `one` + "واحد". */
  single?: string;
  /** Plural for 3 to 10. */
  few: string;
  /** Form for 11 to 99. */
  many: string;
  feminine?: boolean;
}

export const NOUNS = {
  days: { one: 'يوم', two: 'يومان', twoOblique: 'يومين', few: 'أيام', many: 'يوماً' },
  months: { one: 'شهر', two: 'شهران', few: 'أشهر', many: 'شهراً' },
  years: { one: 'سنة', two: 'سنتان', few: 'سنوات', many: 'سنة', feminine: true },
  minutes: { one: 'دقيقة', two: 'دقيقتان', few: 'دقائق', many: 'دقيقة', feminine: true },
  seconds: { one: 'ثانية', two: 'ثانيتين', few: 'ثوانٍ', many: 'ثانية', feminine: true },
  properties: { one: 'عقار', two: 'عقاران', few: 'عقارات', many: 'عقاراً' },
  files: { one: 'ملف', two: 'ملفان', few: 'ملفات', many: 'ملفاً' },
  requests: { one: 'طلب', two: 'طلبان', few: 'طلبات', many: 'طلباً' },
  criteria: { one: 'معيار', two: 'معياران', few: 'معايير', many: 'معياراً' },
  fields: { one: 'حقل', two: 'حقلان', few: 'حقول', many: 'حقلاً' },
  matchingProperties: {
    one: 'عقار مطابق',
    two: 'عقاران مطابقان',
    few: 'عقارات مطابقة',
    many: 'عقاراً مطابقاً',
    single: 'عقار واحد مطابق',
  },
  transactions: { one: 'معاملة', two: 'معاملتان', few: 'معاملات', many: 'معاملة', feminine: true },
  alternatives: { one: 'بديل', two: 'بديلان', few: 'بدائل', many: 'بديلاً' },
  characters: { one: 'حرف', two: 'حرفان', few: 'أحرف', many: 'حرفاً' },
} satisfies Record<string, Noun>;

export interface CountOptions {
  /** Use the oblique dual for two. */
  oblique?: boolean;
  /** The whole text for zero. */
  zero?: string;
}

type Category = 'zero' | 'one' | 'two' | 'few' | 'many' | 'hundred';

function category(whole: number): Category {
  const a = Math.abs(whole);
  if (a === 0) return 'zero';
  if (a === 1) return 'one';
  if (a === 2) return 'two';
  if (a <= 10) return 'few';
  if (a <= 99) return 'many';
  const rest = a % 100;
  if (rest <= 2) return 'hundred';
  if (rest <= 10) return 'few';
  return 'many';
}

/** The Arabic text of a count with its noun, digits 0 to 9. */
export function arabicCount(n: number, noun: Noun, options: CountOptions = {}): string {
  if (!Number.isFinite(n)) return `${n} ${noun.one}`;
  const whole = Math.trunc(n) || 0;
  switch (category(whole)) {
    case 'zero':
      return options.zero ?? `0 ${noun.one}`;
    case 'one':
      return noun.single ?? `${noun.one} ${noun.feminine ? 'واحدة' : 'واحد'}`;
    case 'two':
      return options.oblique ? (noun.twoOblique ?? noun.two) : noun.two;
    case 'few':
      return `${whole} ${noun.few}`;
    case 'many':
      return `${whole} ${noun.many}`;
    case 'hundred':
      return `${whole} ${noun.one}`;
  }
}

/** "باقٍ " and the counted days. */
export function daysLeftText(days: number): string {
  return `باقٍ ${arabicCount(days, NOUNS.days)}`;
}

/** "بعد " and the counted days. */
export function afterDaysText(days: number): string {
  return `بعد ${arabicCount(days, NOUNS.days)}`;
}
