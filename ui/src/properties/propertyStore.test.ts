import { describe, expect, it, vi } from 'vitest';
import { BackendError } from '../backend/errors';
import { createFakeClient } from '../backend/fakeClient';
import type { Property } from './model';

vi.mock('../backend', () => ({ backendClient: createFakeClient({}), BackendError }));
const { visibleRows } = await import('./propertyStore');

const row = (id: string): Property => ({ id, specifications: {}, offer: {}, state: { kind: 'listed' } }) as unknown as Property;

describe('the rows the pages show', () => {
  it('are one array while the list and the pending removals stay the same, and follow either when it is replaced', () => {
    const rows = [row('a'), row('b'), { id: 'broken' } as unknown as Property, row('c')];
    const none = new Set<string>();
    const shown = visibleRows({ rows, pending: none });
    expect(shown.map((p) => p.id)).toEqual(['a', 'b', 'c']);
    expect(visibleRows({ rows, pending: none })).toBe(shown);
    // A removal waiting for its undo window: a new set of pending ids.
    expect(visibleRows({ rows, pending: new Set(['b']) }).map((p) => p.id)).toEqual(['a', 'c']);
    // A reload or a refreshed property: a new list.
    const reloaded = [row('d'), ...rows];
    expect(visibleRows({ rows: reloaded, pending: none }).map((p) => p.id)).toEqual(['d', 'a', 'b', 'c']);
    expect(visibleRows({ rows: null, pending: none })).toEqual([]);
  });
});
