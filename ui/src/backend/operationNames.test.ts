// @vitest-environment node
//
// Keeps the operations the core routes and those the client sends in step.
// The core side is the operation_names program built with the core
// (build/bin/operation_names, or the path in HESTO_OPERATION_NAMES): one line
// per routed operation, "<name>\t<mutating|plain>". The test fails, saying
// so, when it has not been built.
import { spawnSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { resolve } from 'node:path';
import { describe, expect, it } from 'vitest';
import { repositoryRoot } from '../rules/fixtures';
import { MUTATING_OPERATIONS, OPERATION_NAMES, OPERATION_TABLES, OPERATIONS } from './operations';

const program = process.env.HESTO_OPERATION_NAMES ?? resolve(repositoryRoot, 'build/bin/operation_names');

type Kind = 'mutating' | 'plain';

/**
 * Sent by the client but not routed by the core yet, with the core's marking
 * of each (its 17 mutating operations include those without a body). A
 * subsystem deletes its names here as its operations land in the core.
 */
const SENT_NOT_YET_ROUTED: Readonly<Record<string, Kind>> = {
};

/** Routed only for the developer's demo data; the desktop client never sends them. */
const DEVELOPER_ONLY: ReadonlySet<string> = new Set(['dev_seed_demo', 'dev_seed_scenarios']);

/** The core's routed operations, read from its program. */
function routedOperations(): Map<string, Kind> {
  if (!existsSync(program)) {
    throw new Error(`the operation_names program is not built (${program}); build it with scripts/build.sh before the front-end tests`);
  }
  const run = spawnSync(program, [], { encoding: 'utf8' });
  if (run.status !== 0) throw new Error(`${program} ended with ${String(run.status)}: ${run.stderr}`);
  const routed = new Map<string, Kind>();
  for (const line of run.stdout.split('\n')) {
    if (line === '') continue;
    const match = /^([a-z0-9_]+)\t(mutating|plain)$/.exec(line);
    if (!match) throw new Error(`${program} printed an unreadable line: ${JSON.stringify(line)}`);
    routed.set(match[1]!, match[2] as Kind);
  }
  if (routed.size === 0) throw new Error(`${program} printed no operation`);
  return routed;
}

const sorted = (names: Iterable<string>) => [...names].sort();

describe('the client and the core name the same operations', () => {
  it('routes every operation the client sends, except those listed as not yet routed', () => {
    const routed = routedOperations();
    const sent = new Set<string>(OPERATION_NAMES);
    expect(sorted([...routed.keys()].filter((name) => !sent.has(name) && !DEVELOPER_ONLY.has(name))), 'routed by the core, unknown to the client').toEqual([]);
    expect(sorted(OPERATION_NAMES.filter((name) => !routed.has(name) && !(name in SENT_NOT_YET_ROUTED))), 'sent by the client, neither routed nor listed as not yet routed').toEqual([]);
    expect(sorted(Object.keys(SENT_NOT_YET_ROUTED).filter((name) => routed.has(name))), 'routed now: delete them from the not-yet-routed list').toEqual([]);
    expect(sorted(Object.keys(SENT_NOT_YET_ROUTED).filter((name) => !sent.has(name))), 'listed as not yet routed, but not sent by the client').toEqual([]);
  });

  it('gives an operationId to exactly the operations the core marks as mutating', () => {
    const routed = routedOperations();
    const coreMutating = [...routed.entries(), ...Object.entries(SENT_NOT_YET_ROUTED)]
      .filter(([name, kind]) => kind === 'mutating' && !DEVELOPER_ONLY.has(name))
      .map(([name]) => name);
    expect(sorted(MUTATING_OPERATIONS)).toEqual(sorted(coreMutating));
  });
});

it('declares each operation in one subsystem only, 17 of them mutating', () => {
  const declared = Object.values(OPERATION_TABLES).flatMap((table) => Object.keys(table));
  expect(declared).toHaveLength(new Set(declared).size);
  expect(sorted(declared)).toEqual(sorted(OPERATION_NAMES));
  expect(MUTATING_OPERATIONS.size).toBe(17);
  for (const name of OPERATION_NAMES) expect(MUTATING_OPERATIONS.has(name)).toBe(OPERATIONS[name] === 'mutating');
});
