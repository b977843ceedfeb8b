import { describe, expect, it, vi } from 'vitest';
import { BackendError } from '../backend/errors';
import { createFakeClient } from '../backend/fakeClient';
import type { Property } from '../backend/propertyRecord';

vi.mock('../backend', () => ({ backendClient: createFakeClient({}), BackendError }));
const { visibleRows, startEarlyLoad, loadForWorkspace, forgetProperties } = await import('./propertyStore');
const { backendClient } = await import('../backend');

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

describe('the load started at sign-in', () => {
  const list = backendClient.list as unknown as ReturnType<typeof vi.fn>;

  it('is joined by the workspace while under way, and its outcome taken once when it has ended', async () => {
    forgetProperties();
    list.mockClear();
    let answer: (rows: unknown[]) => void = () => undefined;
    list.mockImplementationOnce(() => new Promise((resolve) => (answer = resolve)));
    startEarlyLoad();
    const joined = loadForWorkspace(true);
    answer([row('a')]);
    await expect(joined).resolves.toMatchObject({ kind: 'ok' });
    expect(list).toHaveBeenCalledTimes(1);
    // Joined once: a later change of the office's data loads afresh.
    await loadForWorkspace(true);
    expect(list).toHaveBeenCalledTimes(2);

    forgetProperties();
    list.mockClear();
    startEarlyLoad();
    await vi.waitFor(() => expect(list).toHaveBeenCalledTimes(1));
    await new Promise((resolve) => setTimeout(resolve, 0));
    // Ended before the workspace opened: its outcome is taken without asking again.
    await expect(loadForWorkspace(true)).resolves.toMatchObject({ kind: 'ok' });
    expect(list).toHaveBeenCalledTimes(1);
    // Only once: the workspace's later joins are loads of their own.
    await loadForWorkspace(true);
    expect(list).toHaveBeenCalledTimes(2);
  });

  it('hands its failure to the workspace, which shows it', async () => {
    forgetProperties();
    list.mockClear();
    list.mockRejectedValueOnce(new BackendError('STORAGE_ERROR', 'x'));
    startEarlyLoad();
    await new Promise((resolve) => setTimeout(resolve, 0));
    await expect(loadForWorkspace(true)).resolves.toMatchObject({ kind: 'failed' });
    expect(list).toHaveBeenCalledTimes(1);
  });
});
