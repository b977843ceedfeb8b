// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { listedCount } from './sharedData';

describe('the directory count', () => {
  it('counts the listed properties of each list, a new list afresh', () => {
    const first = [{ state: { kind: 'listed' } }, { state: { kind: 'archived' } }, null, { state: { kind: 'listed' } }, { id: 'x' }];
    expect(listedCount(first)).toBe(2);
    expect(listedCount(first)).toBe(2);
    expect(listedCount([...first, { state: { kind: 'listed' } }])).toBe(3);
    expect(listedCount([])).toBe(0);
  });
});
