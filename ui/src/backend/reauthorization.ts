/**
 * Asking the office code again for the money methods: a `FORBIDDEN` refusal
 * (the finance grant lapsed) asks the registered handler once (calls that
 * fail together share one question) and, when the code was accepted, calls
 * the method once more.
 */
import { BackendError } from './errors';
import type { BackendClient } from './client';

export const REAUTHORIZE_METHODS = ['updateCommission', 'receipt', 'correctReceipt', 'refund', 'relist'] as const;

/** A handler that asks the user for the office code again; answers whether it was accepted. */
export type ReauthorizeHandler = () => Promise<boolean>;

/** Wraps the money methods of `client`; answers the wrapped client and the handler's registration. */
export function withReauthorization(client: BackendClient) {
  let handler: ReauthorizeHandler | null = null;
  let question: Promise<boolean> | null = null;

  function ask(current: ReauthorizeHandler): Promise<boolean> {
    question ??= current()
      .catch(() => false)
      .finally(() => {
        question = null;
      });
    return question;
  }

  function wrap<A extends unknown[], R>(method: (...args: A) => Promise<R>): (...args: A) => Promise<R> {
    return async (...args: A) => {
      try {
        return await method(...args);
      } catch (error) {
        const current = handler;
        if (!(error instanceof BackendError) || error.code !== 'FORBIDDEN' || current === null) throw error;
        if (!(await ask(current))) throw error;
        return method(...args);
      }
    };
  }

  const wrapped: BackendClient = {
    ...client,
    updateCommission: wrap(client.updateCommission),
    receipt: wrap(client.receipt),
    correctReceipt: wrap(client.correctReceipt),
    refund: wrap(client.refund),
    relist: wrap(client.relist),
  };

  /** Registers the handler; answers the function that removes it (while it is still the registered one). */
  function setReauthorizeHandler(next: ReauthorizeHandler): () => void {
    handler = next;
    return () => {
      if (handler === next) handler = null;
    };
  }

  return { client: wrapped, setReauthorizeHandler };
}
