// Character classes shared by the page's money, date and search rules. They
// are the same sets as the core's (core/src/text/code_points.h).

/** The page whitespace set: the front end's own trim set (holds U+FEFF, not U+0085). */
export function isPageWhitespace(c: number): boolean {
  return (
    (c >= 0x09 && c <= 0x0d) ||
    c === 0x20 ||
    c === 0xa0 ||
    c === 0x1680 ||
    (c >= 0x2000 && c <= 0x200a) ||
    c === 0x2028 ||
    c === 0x2029 ||
    c === 0x202f ||
    c === 0x205f ||
    c === 0x3000 ||
    c === 0xfeff
  );
}

/** The Unicode White_Space property: the page set without U+FEFF, with U+0085. */
export function isUnicodeWhitespace(c: number): boolean {
  return c === 0x85 || (c !== 0xfeff && isPageWhitespace(c));
}

/** Arabic-Indic and Extended Arabic-Indic digits to the ASCII digit code; others unchanged. */
export function foldArabicDigit(c: number): number {
  if (c >= 0x0660 && c <= 0x0669) return 0x30 + (c - 0x0660);
  if (c >= 0x06f0 && c <= 0x06f9) return 0x30 + (c - 0x06f0);
  return c;
}

export function isAsciiDigit(c: number): boolean {
  return c >= 0x30 && c <= 0x39;
}

/** The code points of a text (a lone surrogate counts as one). */
export function codePoints(text: string): number[] {
  const out: number[] = [];
  for (const ch of text) out.push(ch.codePointAt(0) ?? 0);
  return out;
}

function trimBy(text: string, isSpace: (c: number) => boolean): string {
  const chars = Array.from(text);
  let begin = 0;
  let end = chars.length;
  while (begin < end && isSpace(chars[begin]?.codePointAt(0) ?? 0)) begin++;
  while (end > begin && isSpace(chars[end - 1]?.codePointAt(0) ?? 0)) end--;
  return begin === 0 && end === chars.length ? text : chars.slice(begin, end).join('');
}

/** The text without page whitespace at either end. */
export function trimPageWhitespace(text: string): string {
  return trimBy(text, isPageWhitespace);
}

/** The text without Unicode White_Space at either end. */
export function trimUnicodeWhitespace(text: string): string {
  return trimBy(text, isUnicodeWhitespace);
}

/** The number of bytes of the text's UTF-8 form. */
export function utf8Length(text: string): number {
  let n = 0;
  for (const ch of text) {
    const c = ch.codePointAt(0) ?? 0;
    n += c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
  }
  return n;
}
