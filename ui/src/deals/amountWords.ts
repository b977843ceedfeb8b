/**
 * The amount of a receipt in Arabic words, as the receipt sheet prints it
 * under the figure: "فقط … لا غير", with the counted noun in the form Arabic
 * grammar asks for after the last group.
 */

const UNITS = ['', 'واحد', 'اثنان', 'ثلاثة', 'أربعة', 'خمسة', 'ستة', 'سبعة', 'ثمانية', 'تسعة'];
const TEENS = ['عشرة', 'أحد عشر', 'اثنا عشر', 'ثلاثة عشر', 'أربعة عشر', 'خمسة عشر', 'ستة عشر', 'سبعة عشر', 'ثمانية عشر', 'تسعة عشر'];
const TENS = ['', '', 'عشرون', 'ثلاثون', 'أربعون', 'خمسون', 'ستون', 'سبعون', 'ثمانون', 'تسعون'];
const HUNDREDS = ['', 'مائة', 'مئتان', 'ثلاثمائة', 'أربعمائة', 'خمسمائة', 'ستمائة', 'سبعمائة', 'ثمانمائة', 'تسعمائة'];

interface ScaleForms {
  singular: string;
  dual: string;
  plural: string;
  accusative: string;
  constructDual: string;
}

const SCALES: ScaleForms[] = [
  { singular: 'ألف', dual: 'ألفان', plural: 'آلاف', accusative: 'ألفاً', constructDual: 'ألفا' },
  { singular: 'مليون', dual: 'مليونان', plural: 'ملايين', accusative: 'مليوناً', constructDual: 'مليونا' },
  { singular: 'مليار', dual: 'ملياران', plural: 'مليارات', accusative: 'ملياراً', constructDual: 'مليارا' },
  { singular: 'تريليون', dual: 'تريليونان', plural: 'تريليونات', accusative: 'تريليوناً', constructDual: 'تريليونا' },
];

interface CurrencyForms {
  singular: string;
  plural: string;
  accusative: string;
  one: string;
  two: string;
}

const CURRENCIES: Record<'IQD' | 'USD', CurrencyForms> = {
  IQD: { singular: 'دينار عراقي', plural: 'دنانير عراقية', accusative: 'ديناراً عراقياً', one: 'دينار عراقي واحد', two: 'ديناران عراقيان' },
  USD: { singular: 'دولار أمريكي', plural: 'دولارات أمريكية', accusative: 'دولاراً أمريكياً', one: 'دولار أمريكي واحد', two: 'دولاران أمريكيان' },
};

function tens(t: number): string {
  if (t < 10) return UNITS[t] ?? '';
  if (t < 20) return TEENS[t - 10] ?? '';
  const unit = t % 10;
  const ten = TENS[Math.floor(t / 10)] ?? '';
  return unit !== 0 ? `${UNITS[unit]} و${ten}` : ten;
}

function hundreds(g: number, construct: boolean): string {
  const h = Math.floor(g / 100);
  const t = g % 100;
  const word = h === 2 && t === 0 && construct ? 'مئتا' : (HUNDREDS[h] ?? '');
  return [h > 0 ? word : '', t > 0 ? tens(t) : ''].filter((part) => part !== '').join(' و');
}

function scaleGroup(g: number, forms: ScaleForms, lowest: boolean): string {
  const h = Math.floor(g / 100);
  const t = g % 100;
  let count = '';
  if (t === 1) count = forms.singular;
  else if (t === 2) count = lowest ? forms.constructDual : forms.dual;
  else if (t >= 3 && t <= 10) count = `${tens(t)} ${forms.plural}`;
  else if (t >= 11) count = `${tens(t)} ${lowest ? forms.singular : forms.accusative}`;
  if (h === 0) return count;
  const hundredWord = h === 2 ? 'مئتا' : (HUNDREDS[h] ?? '');
  if (t === 0) return `${hundredWord} ${forms.singular}`;
  if (t <= 2) return `${hundredWord} ${forms.singular} و${count}`;
  return `${HUNDREDS[h]} و${count}`;
}

/** The words of a money text in the currency, or null when it has none (fractions, 10^15 and above, unreadable text). */
export function amountInWords(text: string, currency: 'IQD' | 'USD'): string | null {
  const match = /^([0-9]+)(?:\.([0-9]*))?$/.exec(text.trim());
  if (!match) return null;
  if (/[1-9]/.test(match[2] ?? '')) return null;
  const whole = BigInt(match[1] ?? '0');
  const forms = CURRENCIES[currency];
  if (whole === 0n) return `صفر ${forms.singular}`;
  if (whole >= 10n ** 15n) return null;
  const groups: number[] = [];
  for (let rest = whole; rest > 0n; rest /= 1000n) groups.push(Number(rest % 1000n));
  const lowest = groups.findIndex((g) => g !== 0);
  const o = lowest === 0 ? (groups[0] ?? 0) % 100 : 0;
  const oneTwo = o === 1 || o === 2;
  if (oneTwo) groups[0] = (groups[0] ?? 0) - o;
  const pieces: string[] = [];
  for (let e = groups.length - 1; e >= 0; e--) {
    const g = groups[e] ?? 0;
    if (g === 0) continue;
    if (e === 0) pieces.push(hundreds(g, !oneTwo));
    else pieces.push(scaleGroup(g, SCALES[e - 1] as ScaleForms, e === lowest));
  }
  const joined = pieces.join(' و');
  if (oneTwo) return `فقط ${joined !== '' ? `${joined} و` : ''}${o === 1 ? forms.one : forms.two} لا غير`;
  const noun = o >= 3 && o <= 10 ? forms.plural : o >= 11 ? forms.accusative : forms.singular;
  return `فقط ${joined} ${noun} لا غير`;
}
