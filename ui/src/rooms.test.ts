/**
 * The rooms of the front end import only downward: a module imports its own
 * room and the rooms listed before it in room_order.txt, never one after it.
 */
import { mkdtempSync, mkdirSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';

const SRC = path.dirname(fileURLToPath(import.meta.url));
const ORDER = path.join(SRC, '..', 'room_order.txt');

/** The rooms, lowest first, from an order file ('#' starts a comment). */
function readOrder(file: string): string[] {
  return readFileSync(file, 'utf8')
    .split('\n')
    .map((line) => line.replace(/#.*/, '').trim())
    .filter((line) => line !== '');
}

function modules(folder: string): string[] {
  return readdirSync(folder).flatMap((name) => {
    const full = path.join(folder, name);
    if (statSync(full).isDirectory()) return modules(full);
    return /\.(ts|tsx)$/.test(name) ? [full] : [];
  });
}

const SPECIFIER = /(?:\bfrom|\bimport|\bimport\(|\bvi\.mock\()\s*['"](\.{1,2}\/[^'"]+)['"]/g;

/**
 * Every import under `src` from a room to a room above it, as
 * "file: room imports room (specifier)"; a folder missing from the order
 * is named too. Test files are passed over; files directly in `src` stand
 * above every room.
 */
function upwardImports(src: string, order: readonly string[]): string[] {
  const found: string[] = [];
  const folders = readdirSync(src).filter((name) => statSync(path.join(src, name)).isDirectory());
  for (const folder of folders) if (!order.includes(folder)) found.push(`room ${folder} is not in the order`);
  const rank = (room: string | null) => (room === null ? order.length : order.indexOf(room));
  const roomOf = (file: string): string | null => {
    const [first, ...rest] = path.relative(src, file).split(path.sep);
    return rest.length > 0 && first !== undefined && first !== '..' ? first : null;
  };
  for (const file of modules(src)) {
    if (/\.test\.tsx?$/.test(file)) continue;
    const room = roomOf(file);
    for (const match of readFileSync(file, 'utf8').matchAll(SPECIFIER)) {
      const target = roomOf(path.resolve(path.dirname(file), match[1]!));
      if (target === room || target === null) continue;
      if (rank(target) > rank(room)) found.push(`${path.relative(src, file)}: ${room ?? 'the entry'} imports ${target} (${match[1]})`);
    }
  }
  return found;
}

describe('rooms', () => {
  it('every import of ui/src points to its own room or one below it', () => {
    expect(upwardImports(SRC, readOrder(ORDER))).toEqual([]);
  });

  it('names an upward import and a room missing from the order', () => {
    const src = mkdtempSync(path.join(tmpdir(), 'hesto-rooms-'));
    try {
      const plant = (file: string, text: string) => {
        mkdirSync(path.dirname(path.join(src, file)), { recursive: true });
        writeFileSync(path.join(src, file), text);
      };
      plant('low/a.ts', "import { b } from '../high/b';\nexport const a = b;\n");
      plant('low/ok.ts', "import { c } from './c';\nimport type { T } from '../lowest/t';\n");
      plant('low/c.test.ts', "import { b } from '../high/b';\n");
      plant('high/b.ts', "import { a } from '../low/a';\nconst later = () => import('../top/d');\nexport const b = 1;\n");
      plant('lowest/t.ts', "export type T = 1;\n");
      plant('top/d.ts', "vi.mock('../high/b');\n");
      plant('stray/e.ts', "export const e = 1;\n");
      plant('main.ts', "import { d } from './top/d';\n");
      expect(upwardImports(src, ['lowest', 'low', 'high', 'top']).sort()).toEqual(
        [
          'room stray is not in the order',
          'low/a.ts: low imports high (../high/b)',
          'high/b.ts: high imports top (../top/d)',
        ].sort(),
      );
    } finally {
      rmSync(src, { recursive: true, force: true });
    }
  });
});
