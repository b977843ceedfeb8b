// @vitest-environment node
//
// Differential test of the page's rules against the core's: the same random
// texts go through both, and every result must be identical. The core side
// is the rules_oracle program built with the core (build/bin/rules_oracle, or
// the path in HESTO_RULES_ORACLE); the test fails, saying so, when it has
// not been built.
import { spawnSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { resolve } from 'node:path';
import { describe, expect, it } from 'vitest';
import { phoneLocalForm } from './phone';
import { checkYearRange, isCanonicalDate, receiptDateCheck, rentAccrual } from './dates';
import { repositoryRoot } from './fixtures';
import { type FeeRule, type Reading, normalizeNumber, parseFixedPoint, parseMoneyText } from './money';
import {
  cleanPhoneText,
  cleanPhoneTextClients,
  foldSearchText,
  normalizePlotNumber,
  normalizeSearchText,
  phoneSearchForm,
  phoneSearchFormClients,
  prepareSearchQuery,
  trimPageWhitespace,
} from './searchText';

const CASES = 100_000;
const SEED = 0x4e5354;

const oracle = process.env.HESTO_RULES_ORACLE ?? resolve(repositoryRoot, 'build/bin/rules_oracle');

/** Runs the oracle over the given lines; a missing oracle fails the test that needs it. */
function runOracle(input: string) {
  if (!existsSync(oracle)) {
    throw new Error(`the rules oracle is not built (${oracle}); build it with scripts/build.sh before the front-end tests`);
  }
  return spawnSync(oracle, [], { input, encoding: 'utf8', maxBuffer: 1 << 30 });
}

/** mulberry32: a small seeded generator, so a failure can be replayed. */
function generator(seed: number): () => number {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const range = (from: number, to: number): string[] =>
  Array.from({ length: to - from + 1 }, (_, i) => String.fromCodePoint(from + i));

// Character pools. The letters outside Arabic are those whose case mapping
// has been stable for many Unicode versions, so the two runtimes' Unicode
// tables (which may be of different versions) agree on them.
const POOLS: string[][] = [
  range(0x0600, 0x06ff), // the whole Arabic block: letters, marks, digits, punctuation
  ['\u0622', '\u0623', '\u0625', '\u0627', '\u0629', '\u0649', '\u064a', '\u0640', '\u064b', '\u0650', '\u0652'],
  [...range(0x41, 0x5a), ...range(0x61, 0x7a)],
  [...range(0xc0, 0x17f), ...range(0x391, 0x3a9), ...range(0x3b1, 0x3c9), ...range(0x410, 0x44f)],
  ['\u0130', '\u03a3', '\u212a', '\u2126', '\u00df', '\u0301', '\uff21', '\u2160'],
  range(0x30, 0x39),
  range(0x0660, 0x0669),
  range(0x06f0, 0x06f9),
  [',', '.', '\u066b', '\u066c', '\u060c', '/', '\\', '\uff0f', '-', '+', '(', ')', '[', ']', '\u2013', '\u2212', '!', '0', '964'],
  ['\u200b', '\u200c', '\u200d', '\u200e', '\u200f', '\u061c', '\ufeff', ...range(0x202a, 0x202e), ...range(0x2066, 0x2069)],
  [...range(0x09, 0x0d), ' ', '\u0085', '\u00a0', '\u1680', ...range(0x2000, 0x200a), '\u2028', '\u2029', '\u202f', '\u205f', '\u3000'],
];

// Shapes that reach the deeper paths of each rule (grouping, decimals, dates,
// telephone prefixes), filled with random digits and separators.
const DIGIT_POOLS = [range(0x30, 0x39), range(0x0660, 0x0669), range(0x06f0, 0x06f9)];
const SEPARATORS = [',', '.', '\u066b', '\u066c', '\u060c', ' ', '  ', '\u00a0', '-', '/'];

function randomText(next: () => number): string {
  const pick = <T>(items: T[]): T => items[Math.floor(next() * items.length)] as T;
  const digits = (n: number): string => {
    const pool = pick(DIGIT_POOLS);
    let s = '';
    for (let i = 0; i < n; i++) s += pick(pool);
    return s;
  };
  const shape = next();
  if (shape < 0.45) {
    let s = '';
    const length = Math.floor(next() * 14);
    for (let i = 0; i < length; i++) s += pick(pick(POOLS));
    return s;
  }
  if (shape < 0.7) {
    // A number with groups and separators.
    let s = digits(1 + Math.floor(next() * 4));
    const groups = Math.floor(next() * 4);
    for (let i = 0; i < groups; i++) s += pick(SEPARATORS) + digits(1 + Math.floor(next() * 4));
    if (next() < 0.2) s = pick(POOLS[10] as string[]) + s + pick(POOLS[10] as string[]);
    if (next() < 0.1) s = pick(POOLS[9] as string[]) + s;
    return s;
  }
  if (shape < 0.85) {
    // A date, well formed or nearly: years around the allowed range, months
    // and days around their limits, in any digits, padded or not.
    const pool = next() < 0.6 ? (DIGIT_POOLS[0] as string[]) : pick(DIGIT_POOLS);
    const inDigits = (n: number, width: number): string =>
      Array.from(String(n).padStart(next() < 0.9 ? width : 1, '0'), (d) => pool[Number(d)] ?? d).join('');
    const year = next() < 0.9 ? 1890 + Math.floor(next() * 225) : Math.floor(next() * 100000);
    const sep = next() < 0.9 ? '-' : pick(SEPARATORS);
    const month = Math.floor(next() * 14);
    const day = Math.floor(next() * 33);
    const text = `${inDigits(year, 4)}${sep}${inDigits(month, 2)}${sep}${inDigits(day, 2)}`;
    return next() < 0.1 ? text + pick(POOLS[10] as string[]) : text;
  }
  // A telephone number.
  const prefix = pick(['', '+', '00', '+00', '0']) + pick(['964', '', '9640']);
  let s = prefix;
  const parts = 1 + Math.floor(next() * 4);
  for (let i = 0; i < parts; i++) s += pick(['', ' ', '-', '(', ')', '.', '\u200f', '\u2066']) + digits(1 + Math.floor(next() * 4));
  return s;
}

function outcome(r: Reading<bigint | string>): string {
  return r.ok ? `v:${r.value.toString()}` : `e:${r.message}`;
}

const COLUMNS = [
  'normalize_number_text',
  'parse_fixed_point 3',
  'parse_fixed_point 6',
  'parse_money_text',
  'fold_search_text true',
  'fold_search_text false',
  'normalize_search_text',
  'normalize_plot_number',
  'clean_phone_text',
  'clean_phone_text_clients',
  'phone_search_form',
  'phone_search_form_clients',
  'prepare_search_query text',
  'prepare_search_query phone',
  'trim_page_whitespace',
  'check_year_range',
  'is_canonical_date',
  'receipt_date_check',
  'phone_local_form',
];

function pageResults(text: string): unknown[] {
  const query = prepareSearchQuery(text);
  const year = checkYearRange(text);
  return [
    normalizeNumber(text),
    outcome(parseFixedPoint(text, 3)),
    outcome(parseFixedPoint(text, 6)),
    outcome(parseMoneyText(text)),
    foldSearchText(text, true),
    foldSearchText(text, false),
    normalizeSearchText(text),
    normalizePlotNumber(text),
    cleanPhoneText(text),
    cleanPhoneTextClients(text),
    phoneSearchForm(text),
    phoneSearchFormClients(text),
    query.text,
    query.phone,
    trimPageWhitespace(text),
    year === null ? 'v:' : `e:${year}`,
    isCanonicalDate(text),
    outcome(receiptDateCheck(text, '2024-02-29')),
    phoneLocalForm(text),
  ];
}

describe('page rules against the core', () => {
  it(`agree on ${CASES} random texts for every rule`, { timeout: 120_000 }, () => {
    const next = generator(SEED);
    const texts = Array.from({ length: CASES }, () => randomText(next));
    const run = runOracle(texts.map((t) => JSON.stringify(t)).join('\n') + '\n');
    expect(run.status, run.stderr).toBe(0);
    const lines = run.stdout.split('\n');
    expect(lines.length).toBe(CASES + 1);

    const mismatches: string[] = [];
    const perColumn = new Array<number>(COLUMNS.length).fill(0);
    texts.forEach((text, i) => {
      const core = JSON.parse(lines[i] as string) as unknown[];
      const page = pageResults(text);
      COLUMNS.forEach((column, k) => {
        perColumn[k] = (perColumn[k] ?? 0) + 1;
        if (core[k] !== page[k] && mismatches.length < 20)
          mismatches.push(`${column} ${JSON.stringify(text)}: core ${JSON.stringify(core[k])} page ${JSON.stringify(page[k])}`);
      });
    });
    expect(mismatches).toEqual([]);
    expect(Math.min(...perColumn)).toBeGreaterThanOrEqual(CASES);
  });
});

describe('rent accrual against the core', () => {
  it(`agrees on ${CASES} random terms under both rules`, { timeout: 120_000 }, () => {
    const next = generator(SEED + 1);
    const pad = (n: number) => String(n).padStart(2, '0');
    const randomDate = () =>
      `${2015 + Math.floor(next() * 20)}-${pad(1 + Math.floor(next() * 12))}-${pad(1 + Math.floor(next() * 31))}`;
    const calls = Array.from({ length: CASES }, () => {
      const whole = String(Math.floor(next() * 10 ** (1 + Math.floor(next() * 15))));
      const monthly = next() < 0.05 ? '999999999999999.999' : `${whole}.${String(Math.floor(next() * 1000)).padStart(3, '0')}`;
      const months = next() < 0.03 ? Math.floor(next() * 130) - 5 : 1 + Math.floor(next() * 120);
      const returned = next() < 0.3 ? null : randomDate();
      const rule: FeeRule = next() < 0.5 ? 1 : 2;
      return ['rent_accrual', monthly, randomDate(), months, returned, rule] as const;
    });
    const run = runOracle(calls.map((c) => JSON.stringify(c)).join('\n') + '\n');
    expect(run.status, run.stderr).toBe(0);
    const lines = run.stdout.split('\n');
    expect(lines.length).toBe(CASES + 1);
    const mismatches: string[] = [];
    calls.forEach(([, monthly, start, months, returned, rule], i) => {
      const core = JSON.parse(lines[i] as string) as string;
      const page = outcome(rentAccrual(monthly, start, months, returned, rule));
      if (core !== page && mismatches.length < 20)
        mismatches.push(`${JSON.stringify(calls[i])}: core ${core} page ${page}`);
    });
    expect(mismatches).toEqual([]);
  });
});
