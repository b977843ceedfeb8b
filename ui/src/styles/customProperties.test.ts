// @vitest-environment node
//
// Every colour and size a style sheet takes from a custom property must be
// one the themes define: a name that no theme sets falls back to the text
// after it, or to nothing, in every theme alike, so a light fallback shows on
// the dark theme and the look drifts from the page's own without a sign.
import { readdirSync, readFileSync } from 'node:fs';
import { join, relative } from 'node:path';
import { describe, expect, it } from 'vitest';

const source = join(__dirname, '..');

function styleSheets(folder: string): string[] {
  return readdirSync(folder, { withFileTypes: true }).flatMap((entry) => {
    const path = join(folder, entry.name);
    if (entry.isDirectory()) return styleSheets(path);
    return entry.name.endsWith('.css') ? [path] : [];
  });
}

const sheets = styleSheets(source).map((path) => ({ path, text: readFileSync(path, 'utf8') }));

describe('custom properties of the style sheets', () => {
  it('finds the style sheets', () => {
    expect(sheets.map((sheet) => relative(source, sheet.path))).toContain('styles/app.css');
  });

  it('uses only properties that a style sheet defines', () => {
    const defined = new Set(sheets.flatMap((sheet) => [...sheet.text.matchAll(/(--[\w-]+)\s*:/g)].map((m) => m[1])));
    const undefinedUses = sheets.flatMap((sheet) =>
      [...sheet.text.matchAll(/var\(\s*(--[\w-]+)/g)]
        .map((m) => m[1])
        .filter((name) => !defined.has(name))
        .map((name) => `${relative(source, sheet.path)}: ${name}`),
    );
    expect(undefinedUses).toEqual([]);
  });
});
