// @vitest-environment node
//
// The text colours of each theme against every surface that text stands on
// in that theme: WCAG AA asks 4.5:1 for text of ordinary size. The colours
// are read from app.css itself, so a change of either side is held here,
// also on the surfaces that the browser audit has not opened.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { contrastRatio } from './contrast';

const sheet = readFileSync(join(__dirname, 'app.css'), 'utf8');

/** The custom properties set in the first rule whose selector is `selector`. */
function themeOf(selector: string): Map<string, string> {
  const start = sheet.indexOf(`${selector} {`);
  if (start < 0) throw new Error(`app.css has no rule ${selector}`);
  const body = sheet.slice(start, sheet.indexOf('}', start));
  return new Map([...body.matchAll(/(--[\w-]+)\s*:\s*([^;]+);/g)].map((m) => [m[1]!, m[2]!.trim()]));
}

const light = themeOf(':root');
const dark = new Map([...light, ...themeOf(":root[data-theme='dark']")]);

/** WCAG 2.1 contrast ratio of two #rrggbb colours. */
function contrast(a: string, b: string): number {
  const channels = (hex: string) => [1, 3, 5].map((at) => parseInt(hex.slice(at, at + 2), 16));
  return contrastRatio(channels(a), channels(b));
}

const SURFACES = ['--paper', '--surface', '--surface-sunk', '--accent-soft', '--info-soft', '--danger-soft', '--success-soft'];
const PLAIN = ['--paper', '--surface', '--surface-sunk'];

/** Each text colour with the surfaces it stands on. */
const PAIRS: ReadonlyArray<readonly [string, readonly string[]]> = [
  // Body text, soft and muted (labels, hints, descriptions), on every surface.
  ['--ink', SURFACES],
  ['--ink-soft', SURFACES],
  ['--ink-muted', SURFACES],
  // Warnings and notes in the accent, wherever text stands.
  ['--accent-strong', SURFACES],
  // Links and ghost buttons, field errors, tags.
  ['--primary', PLAIN],
  ['--danger', PLAIN],
  ['--success', ['--surface', '--success-soft']],
  // Text on a strong fill: buttons, badges, counts.
  ['--primary-ink', ['--primary', '--primary-strong']],
  ['--danger-ink', ['--danger', '--danger-strong']],
  ['--success-ink', ['--success']],
  ['--navy', ['--accent']],
  // The sidebar.
  ['--navy-ink', ['--navy', '--navy-2']],
  ['--navy-muted', ['--navy', '--navy-2']],
];

describe('text contrast of the themes', () => {
  it('computes the ratio as WCAG does', () => {
    expect(contrast('#000000', '#ffffff')).toBeCloseTo(21, 5);
    expect(contrast('#6b7086', '#efece5')).toBeCloseTo(4.15, 2);
  });

  for (const [name, theme] of [['light', light], ['dark', dark]] as const) {
    it(`keeps every text colour at 4.5:1 or more on every surface it stands on, ${name}`, () => {
      const low = PAIRS.flatMap(([text, surfaces]) =>
        surfaces.map((surface) => {
          const [fore, back] = [theme.get(text), theme.get(surface)];
          if (!fore || !back || !/^#[0-9a-f]{6}$/i.test(fore) || !/^#[0-9a-f]{6}$/i.test(back)) return `${text} on ${surface}: not a #rrggbb colour`;
          const ratio = contrast(fore, back);
          return ratio < 4.5 ? `${text} ${fore} on ${surface} ${back}: ${ratio.toFixed(2)}:1` : null;
        }),
      ).filter((fault) => fault !== null);
      expect(low).toEqual([]);
    });
  }
});
