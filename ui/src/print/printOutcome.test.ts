import { describe, expect, it } from 'vitest';
import { printAndConfirm, type PrintHost } from './printOutcome';

function host(inWindow: boolean) {
  const listeners = new Map<string, (payload: unknown) => void>();
  let afterPrint: (() => void) | null = null;
  const fake: PrintHost & { emit: (payload: unknown) => void; afterPrint: () => void; printed: number; listening: () => number } = {
    inWindow,
    printed: 0,
    print() {
      fake.printed += 1;
    },
    listen(name, callback) {
      listeners.set(name, callback);
      return () => listeners.delete(name);
    },
    onAfterPrint(callback) {
      afterPrint = callback;
      return () => {
        afterPrint = null;
      };
    },
    emit: (payload) => listeners.get('print-outcome')?.(payload),
    afterPrint: () => afterPrint?.(),
    listening: () => listeners.size + (afterPrint ? 1 : 0),
  };
  return fake;
}

describe('print outcome', () => {
  it.each([
    ['printed in the window', { printed: true }, true],
    ['cancelled in the window', { printed: false }, false],
    ['an unreadable answer', 'yes', false],
  ])('%s', async (_name, payload, expected) => {
    const fake = host(true);
    const outcome = printAndConfirm(fake);
    expect(fake.printed).toBe(1);
    fake.afterPrint(); // the window's afterprint says nothing about the outcome
    fake.emit(payload);
    await expect(outcome).resolves.toBe(expected);
    expect(fake.listening()).toBe(0);
  });

  it('counts afterprint as printed in a plain browser', async () => {
    const fake = host(false);
    const outcome = printAndConfirm(fake);
    fake.afterPrint();
    await expect(outcome).resolves.toBe(true);
    expect(fake.listening()).toBe(0);
  });
});
