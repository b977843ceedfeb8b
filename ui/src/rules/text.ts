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

// Every character of both whitespace sets is a single UTF-16 code unit (none
// is a surrogate), so the ends can be scanned unit by unit.
function trimBy(text: string, isSpace: (c: number) => boolean): string {
  let begin = 0;
  let end = text.length;
  while (begin < end && isSpace(text.charCodeAt(begin))) begin++;
  while (end > begin && isSpace(text.charCodeAt(end - 1))) end--;
  return begin === 0 && end === text.length ? text : text.slice(begin, end);
}

/**
 * The text with some of its code points replaced: `replace` answers a code
 * point's replacement ('' drops it), or null to keep it as it is. The answer
 * is one flat text, and the text itself when nothing was replaced: the search
 * folds run over every loaded property, and a text grown a character at a
 * time would be kept as a chain of one-character pieces.
 */
export function replaceCodePoints(text: string, replace: (c: number) => string | null): string {
  let parts: string[] | null = null;
  let copied = 0;
  for (let i = 0; i < text.length; ) {
    const c = text.codePointAt(i) ?? 0;
    const size = c > 0xffff ? 2 : 1;
    const piece = replace(c);
    if (piece !== null) {
      parts ??= [];
      if (i > copied) parts.push(text.slice(copied, i));
      parts.push(piece);
      copied = i + size;
    }
    i += size;
  }
  if (parts === null) return text;
  if (copied < text.length) parts.push(text.slice(copied));
  return parts.join('');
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
