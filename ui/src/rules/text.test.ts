// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { replaceCodePoints, trimPageWhitespace, trimUnicodeWhitespace } from './text';

describe('replaceCodePoints', () => {
  // Replaces ة with ه, drops the tatweel, doubles 𝐀 (an astral letter) and keeps everything else.
  const rule = (c: number): string | null => (c === 0x0629 ? 'ه' : c === 0x0640 ? '' : c === 0x1d400 ? '𝐀𝐀' : null);
  it.each([
    ['', ''],
    ['دار سكنية', 'دار سكنيه'],
    ['ةةة', 'ههه'],
    ['شـقـة', 'شقه'],
    ['ـ', ''],
    ['a𝐀b', 'a𝐀𝐀b'],
    ['𝐀', '𝐀𝐀'],
    // A lone surrogate is one code point of its own and is kept.
    ['\ud800ة', '\ud800ه'],
    ['plain text', 'plain text'],
  ])('%j -> %j', (text, out) => {
    expect(replaceCodePoints(text, rule)).toBe(out);
  });

  it('hands every code point to the rule once, in order', () => {
    const seen: number[] = [];
    replaceCodePoints('aة𝐀\udc00', (c) => {
      seen.push(c);
      return null;
    });
    expect(seen).toEqual([0x61, 0x0629, 0x1d400, 0xdc00]);
  });
});

describe('trimming', () => {
  it.each([
    ['\u00a0\u2003 نص \ufeff', 'نص', 'نص \ufeff'],
    ['\u0085x\u0085', '\u0085x\u0085', 'x'],
    ['   ', '', ''],
    ['\ud800 ', '\ud800', '\ud800'],
    ['x', 'x', 'x'],
  ])('%j', (text, page, unicode) => {
    expect(trimPageWhitespace(text)).toBe(page);
    expect(trimUnicodeWhitespace(text)).toBe(unicode);
  });
});
