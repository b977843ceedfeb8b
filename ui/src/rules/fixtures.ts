// Reading of the shared rule fixtures under testdata/rules/ (the tables the
// core's tests run too). Used by tests only.
import { readFileSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

/** The repository's root folder. */
export const repositoryRoot = resolve(dirname(fileURLToPath(import.meta.url)), '../../..');

const root = resolve(repositoryRoot, 'testdata/rules') + '/';

export type Case = Record<string, any>;

export function loadRulesFixture(name: string): Record<string, Case[]> {
  return JSON.parse(readFileSync(root + name, 'utf8')) as Record<string, Case[]>;
}

/** The cases of one table; an absent or empty table fails the test. */
export function casesOf(fixture: Record<string, Case[]>, table: string): Case[] {
  const cases = fixture[table];
  if (!cases || cases.length === 0) throw new Error(`fixture table ${table} is missing`);
  return cases;
}
