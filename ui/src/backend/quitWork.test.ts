import { afterEach, describe, expect, it, vi } from 'vitest';
import { finishQuitWork, registerQuitWork } from './quitWork';

describe('work that must end before quitting', () => {
  const stops: Array<() => void> = [];
  afterEach(() => {
    for (const stop of stops.splice(0)) stop();
    vi.useRealTimers();
  });

  it('waits for every registered work, failed ones included', async () => {
    const ended: string[] = [];
    stops.push(registerQuitWork(async () => { await Promise.resolve(); ended.push('draft'); }));
    stops.push(registerQuitWork(async () => { throw new Error('disk full'); }));
    await finishQuitWork();
    expect(ended).toEqual(['draft']);
  });

  it('gives up on a stuck work at the limit', async () => {
    vi.useFakeTimers();
    stops.push(registerQuitWork(() => new Promise<void>(() => undefined)));
    let done = false;
    void finishQuitWork(2000).then(() => { done = true; });
    await vi.advanceTimersByTimeAsync(1999);
    expect(done).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(done).toBe(true);
  });

  it('no longer runs a work once it is unregistered', async () => {
    const run = vi.fn(async () => undefined);
    registerQuitWork(run)();
    await finishQuitWork();
    expect(run).not.toHaveBeenCalled();
  });
});
