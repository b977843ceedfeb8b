import { describe, expect, it, vi } from 'vitest';
import { checkForUpdate, installUpdate, progressPercent, UPDATE_PROGRESS_EVENT, UPDATE_RECHECK_EVENT, type UpdateDeps } from './updates';
import { updateStatusLine } from './UpdateAction';

function deps(answer: () => Promise<unknown>, desktop = true) {
  const emit: { callback: ((payload: unknown) => void) | null } = { callback: null };
  const stop = vi.fn();
  const d: UpdateDeps = {
    invoke: vi.fn(answer),
    listen: vi.fn((event: string, callback: (payload: unknown) => void) => {
      expect(event).toBe(UPDATE_PROGRESS_EVENT);
      emit.callback = callback;
      return stop;
    }),
    inDesktopWindow: () => desktop,
  };
  return { d, emit, stop };
}

describe('checkForUpdate', () => {
  it('never asks outside the desktop window', async () => {
    const { d } = deps(async () => ({ version: '9.0.0', notes: '' }), false);
    expect(await checkForUpdate(d)).toBeNull();
    expect(d.invoke).not.toHaveBeenCalled();
  });

  it.each([
    ['a release', async () => ({ version: '1.0.20', notes: 'ملاحظات' }), { version: '1.0.20', notes: 'ملاحظات' }],
    ['a release without notes', async () => ({ version: '1.0.20', notes: null }), { version: '1.0.20', notes: '' }],
    ['no release', async () => null, null],
    ['a failed check', () => Promise.reject('تعذر التحقق من وجود تحديث الآن. أعد المحاولة لاحقاً.'), null],
    [
      'the program updated since the window opened',
      async () => ({ restartNeeded: true, message: 'أغلق البرنامج وافتحه من جديد.' }),
      { version: '', notes: '', restartMessage: 'أغلق البرنامج وافتحه من جديد.' },
    ],
    ['a restart without its text', async () => ({ restartNeeded: true }), null],
    [
      'a put-back with the release offered',
      async () => ({ version: '1.0.23', notes: '', putBack: { version: '1.0.23', at: '2026-12-17T10:04:34.120Z' } }),
      { version: '1.0.23', notes: '', putBack: { version: '1.0.23', at: '2026-12-17T10:04:34.120Z' } },
    ],
    [
      'a put-back with nothing offered',
      async () => ({ putBack: { version: '1.0.23', at: '2026-12-17T10:04:34.120Z' } }),
      { version: '', notes: '', putBack: { version: '1.0.23', at: '2026-12-17T10:04:34.120Z' } },
    ],
    [
      'a put-back that does not read',
      async () => ({ version: '1.0.23', notes: '', putBack: { version: '1.0.23', at: 7 } }),
      { version: '1.0.23', notes: '' },
    ],
    ['a put-back without its time, nothing offered', async () => ({ putBack: { version: '1.0.23' } }), null],
  ])('%s', async (_name, answer, expected) => {
    const { d } = deps(answer);
    expect(await checkForUpdate(d)).toEqual(expected);
  });
});

describe('installUpdate', () => {
  it('reports percentages while the install runs and stops listening when it fails', async () => {
    let fail: (reason: unknown) => void = () => undefined;
    const { d, emit, stop } = deps(() => new Promise((_resolve, reject) => (fail = reject)));
    const seen: Array<number | null> = [];
    const running = installUpdate((percent) => seen.push(percent), d);
    emit.callback?.({ done: 50, total: 200 });
    emit.callback?.({ done: 300, total: 200 });
    emit.callback?.({ done: 10, total: null });
    fail('تعذر تنزيل التحديث أو التحقق منه، ولم يتغير شيء. أعد المحاولة لاحقاً.');
    await expect(running).rejects.toBe('تعذر تنزيل التحديث أو التحقق منه، ولم يتغير شيء. أعد المحاولة لاحقاً.');
    expect(seen).toEqual([25, 100, null]);
    expect(stop).toHaveBeenCalledOnce();
  });

  it('asks the notice to check again when the install fails, and not while it runs', async () => {
    let fail: (reason: unknown) => void = () => undefined;
    const { d } = deps(() => new Promise((_resolve, reject) => (fail = reject)));
    const rechecks = vi.fn();
    window.addEventListener(UPDATE_RECHECK_EVENT, rechecks);
    try {
      const running = installUpdate(() => undefined, d);
      await Promise.resolve();
      expect(rechecks).not.toHaveBeenCalled();
      fail('ثُبِّت إصدار جديد');
      await expect(running).rejects.toBe('ثُبِّت إصدار جديد');
      expect(rechecks).toHaveBeenCalledOnce();
    } finally {
      window.removeEventListener(UPDATE_RECHECK_EVENT, rechecks);
    }
  });

  it.each([
    [{ done: 1, total: 3 }, 33],
    [{ done: 2, total: 3 }, 67],
    [{ done: 0, total: 0 }, null],
    [{ done: 5 }, null],
    [null, null],
  ])('the event %j gives %s', (payload, percent) => {
    expect(progressPercent(payload)).toBe(percent);
  });

  it.each([
    [null, 'جارٍ تنزيل التحديث…'],
    [42, 'جارٍ تنزيل التحديث… 42%'],
    [100, 'يُثبَّت التحديث ويُعاد تشغيل HESTO…'],
  ])('the status line for %s', (percent, line) => {
    expect(updateStatusLine(percent)).toBe(line);
  });
});
