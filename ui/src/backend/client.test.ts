import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createBackendClient, withReauthorization, type Payload, type Transport } from './client';
import { BackendError, CONNECTION_LOST_MESSAGE, DATA_OPENING_CODE, GENERIC_REFUSAL_MESSAGE, toBackendError } from './errors';
import { OPENING_POLL_MS } from './session';

/** The shell's refusal while the office data are opening, as the transport hands it on. */
const DATA_OPENING_REFUSAL = { code: DATA_OPENING_CODE, message: 'يفتح HESTO بيانات المكتب.' };

interface Sent {
  operation: string;
  payload: Payload;
  at: number;
}

/** A scripted transport: answers by operation, records what was sent and when. */
function scriptedTransport(script: (operation: string, payload: Payload, attempt: number) => unknown) {
  const sent: Sent[] = [];
  const attempts = new Map<string, number>();
  const transport: Transport = async (operation, payload) => {
    sent.push({ operation, payload, at: Date.now() });
    const attempt = (attempts.get(operation) ?? 0) + 1;
    attempts.set(operation, attempt);
    const answer = script(operation, payload, attempt);
    if (answer instanceof Promise) return answer;
    if (answer instanceof Error || (typeof answer === 'object' && answer !== null && 'code' in answer)) throw answer;
    return answer;
  };
  return { sent, transport };
}

/** A picked file whose slices answer their bytes at once (this test environment's blobs cannot). */
function pickedFile(bytes: Uint8Array, type: string): Blob {
  const slice = (start = 0, end = bytes.length) => ({ size: Math.max(0, Math.min(end, bytes.length) - start), arrayBuffer: async () => bytes.slice(start, end).buffer });
  return { size: bytes.length, type, slice } as unknown as Blob;
}

let idCounter = 0;
function makeClient(transport: Transport) {
  return createBackendClient({
    transport,
    mediaUrl: (id) => `/media/${id}`,
    quit: () => undefined,
    mode: 'desktop',
    newOperationId: () => `op-${++idCounter}`,
  });
}

beforeEach(() => {
  idCounter = 0;
  vi.useFakeTimers();
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
});
afterEach(() => {
  vi.useRealTimers();
});

describe('resending', () => {
  it('resends a mutating call after 400 ms then 800 ms with the same operation id', async () => {
    const { sent, transport } = scriptedTransport((_op, _p, attempt) =>
      attempt < 3 ? new TypeError('Failed to fetch') : {},
    );
    const client = makeClient(transport);
    const start = Date.now();
    const done = client.archive('p1', 'بيع');
    await vi.advanceTimersByTimeAsync(399);
    expect(sent).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(sent).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(799);
    expect(sent).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(1);
    await done;
    expect(sent.map((s) => s.at - start)).toEqual([0, 400, 1200]);
    expect(new Set(sent.map((s) => s.payload.operationId))).toEqual(new Set(['op-1']));
    expect(sent[0]?.payload).toEqual({ id: 'p1', reason: 'بيع', operationId: 'op-1' });
  });

  it('gives up after two resends with the connection-lost error', async () => {
    const { sent, transport } = scriptedTransport(() => new TypeError('Failed to fetch'));
    const client = makeClient(transport);
    const done = client.archive('p1', 'x').catch((e: unknown) => e);
    await vi.advanceTimersByTimeAsync(2000);
    const error = await done;
    expect(sent).toHaveLength(3);
    expect(error).toBeInstanceOf(BackendError);
    expect(error).toMatchObject({ code: 'NETWORK_UNAVAILABLE', message: CONNECTION_LOST_MESSAGE });
  });

  it('never resends a reading call, and never resends a refusal', async () => {
    const { sent, transport } = scriptedTransport((op) =>
      op === 'properties_list_compact' ? new TypeError('Failed to fetch') : { code: 'VERSION_CONFLICT', message: 'تغيّر العقار.' },
    );
    const client = makeClient(transport);
    await expect(client.list()).rejects.toMatchObject({ code: 'NETWORK_UNAVAILABLE', message: CONNECTION_LOST_MESSAGE });
    await expect(client.restore('p1')).rejects.toMatchObject({ code: 'VERSION_CONFLICT', message: 'تغيّر العقار.' });
    expect(sent.map((s) => s.operation)).toEqual(['properties_list_compact', 'property_restore']);
  });

  it('gives each new mutating call its own operation id and leaves reading payloads alone', async () => {
    const { sent, transport } = scriptedTransport(() => ({}));
    const client = makeClient(transport);
    await client.archive('a', 'r');
    await client.archive('a', 'r');
    await client.granted('finance');
    expect(sent.map((s) => s.payload.operationId)).toEqual(['op-1', 'op-2', undefined]);
  });
});

describe('queued calls', () => {
  it('sends a lock before a list made right after it, and the list waits for the answer', async () => {
    let releaseLock: () => void = () => undefined;
    const { sent, transport } = scriptedTransport((op) =>
      op === 'session_lock'
        ? new Promise((resolve) => {
            releaseLock = () => resolve({});
          })
        : { properties: [] },
    );
    const client = makeClient(transport);
    const locked = client.lock();
    const listed = client.list();
    await vi.advanceTimersByTimeAsync(0);
    expect(sent.map((s) => s.operation)).toEqual(['session_lock']);
    releaseLock();
    await locked;
    await listed;
    expect(sent.map((s) => s.operation)).toEqual(['session_lock', 'properties_list_compact']);
  });

  it('runs fire-and-forget calls one after another in the order made', async () => {
    const order: string[] = [];
    const transport: Transport = (op, payload) =>
      new Promise((resolve) => {
        // The first call answers last if nothing keeps them in order.
        const delay = payload.scope === 'office' ? 30 : 5;
        setTimeout(() => {
          order.push(`${op}:${String(payload.scope ?? '')}`);
          resolve({});
        }, delay);
      });
    const client = makeClient(transport);
    client.revoke('office');
    client.revoke('backup');
    const locked = client.lock();
    await vi.advanceTimersByTimeAsync(100);
    await locked;
    expect(order).toEqual(['access_revoke:office', 'access_revoke:backup', 'session_lock:']);
  });

  it('resends a failed revoke once after 50 ms, then only warns', async () => {
    const { sent, transport } = scriptedTransport(() => ({ code: 'INTERNAL', message: 'خطأ داخلي.' }));
    const client = makeClient(transport);
    client.revoke('office');
    await vi.advanceTimersByTimeAsync(49);
    expect(sent).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(sent).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(5000);
    expect(sent).toHaveLength(2);
    expect(console.warn).toHaveBeenCalledWith('[hesto] access_revoke was not applied by the core', expect.anything());
    // The queue is empty again: a later call is sent at once.
    await client.granted('finance').catch(() => undefined);
    expect(sent).toHaveLength(3);
  });

  it('tries a failed lock again until the back end acknowledges it, holding back a login', async () => {
    const { sent, transport } = scriptedTransport((op, _p, attempt) =>
      op === 'session_lock' && attempt <= 4 ? new TypeError('Failed to fetch') : { epoch: 3, defaultCode: false },
    );
    const client = makeClient(transport);
    let acknowledged = false;
    void client.lock().then(() => {
      acknowledged = true;
    });
    const login = client.login('secret');
    await vi.advanceTimersByTimeAsync(50 + 100 + 200);
    expect(acknowledged).toBe(false);
    expect(sent.every((s) => s.operation === 'session_lock')).toBe(true);
    await vi.advanceTimersByTimeAsync(400);
    await login;
    expect(acknowledged).toBe(true);
    expect(sent.map((s) => s.operation)).toEqual([
      'session_lock',
      'session_lock',
      'session_lock',
      'session_lock',
      'session_lock',
      'session_login',
    ]);
  });
});

describe('error mapping', () => {
  it.each([
    ['a back-end refusal', { code: 'PASSWORD_INVALID', message: 'الرمز غير صحيح. أعد المحاولة.' }, 'PASSWORD_INVALID', 'الرمز غير صحيح. أعد المحاولة.'],
    ['a refusal in English', { code: 'STORAGE_ERROR', message: 'disk I/O error' }, 'STORAGE_ERROR', GENERIC_REFUSAL_MESSAGE],
    ['an empty code', { code: '', message: 'خطأ.' }, 'INTERNAL', 'خطأ.'],
    ['a numeric code', { code: 7, message: 'خطأ.' }, 'INTERNAL', 'خطأ.'],
    ['a shell text in Arabic', 'تعذر بدء الخدمة.', 'INTERNAL', 'تعذر بدء الخدمة.'],
    ['a shell text in English', 'state not managed', 'INTERNAL', GENERIC_REFUSAL_MESSAGE],
    ['a failed road', new TypeError('Failed to fetch'), 'NETWORK_UNAVAILABLE', CONNECTION_LOST_MESSAGE],
    ['another error', new RangeError('boom'), 'NETWORK_UNAVAILABLE', CONNECTION_LOST_MESSAGE],
    ['nothing at all', undefined, 'NETWORK_UNAVAILABLE', CONNECTION_LOST_MESSAGE],
  ])('%s', (_label, failure, code, message) => {
    const error = toBackendError(failure);
    expect(error).toBeInstanceOf(BackendError);
    expect(error).toBeInstanceOf(Error);
    expect(error.name).toBe('BackendError');
    expect({ code: error.code, message: error.message }).toEqual({ code, message });
  });

  it('keeps only the Arabic field errors of an object', () => {
    const error = toBackendError({
      code: 'VALIDATION_ERROR',
      message: 'بيانات غير صالحة.',
      fieldErrors: { area: 'المساحة مطلوبة.', price: 'bad', n: 5 },
    });
    expect(error.fieldErrors).toEqual({ area: 'المساحة مطلوبة.' });
    expect(toBackendError({ code: 'X', message: 'خطأ.', fieldErrors: ['a'] }).fieldErrors).toBeUndefined();
  });

  it('passes a BackendError through unchanged', () => {
    const error = new BackendError('FORBIDDEN', 'أدخل رمز المكتب لفتح هذا القسم.');
    expect(toBackendError(error)).toBe(error);
  });

  it('answers false and 0 when the back end does not know the PIN and auto-lock operations', async () => {
    const { transport } = scriptedTransport(() => ({ code: 'UNKNOWN_COMMAND', message: 'عملية غير معروفة.' }));
    const client = makeClient(transport);
    await expect(client.pinStatus()).resolves.toBe(false);
    await expect(client.autoLockMinutes()).resolves.toBe(0);
    await expect(client.granted('finance')).rejects.toMatchObject({ code: 'UNKNOWN_COMMAND' });
  });
});

describe('waiting for the office data at start-up', () => {
  /** Refuses `bootstrap` as the shell does while the data are not open, `refusals` times, then answers it. */
  function openingTransport(refusals: number, then: () => unknown = () => ({ hasPassword: false, returning: true })) {
    let asked = 0;
    const transport: Transport = async (operation) => {
      if (operation !== 'bootstrap') return {};
      asked += 1;
      if (asked <= refusals) throw DATA_OPENING_REFUSAL;
      return then();
    };
    return { transport, asked: () => asked };
  }

  it('asks again while the data are opening, tells it once and keeps the answer', async () => {
    const { transport, asked } = openingTransport(5);
    const pauses: number[] = [];
    const client = createBackendClient({ transport, mediaUrl: (id) => id, quit: () => undefined, mode: 'desktop', sleep: async (ms) => void pauses.push(ms) });
    const opening = vi.fn();
    const late = vi.fn();
    const errors = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    errors.mockClear();
    const first = client.ready(opening);
    await vi.waitFor(() => expect(opening).toHaveBeenCalledTimes(1));
    const second = client.ready(late);
    await Promise.all([first, second]);
    expect(asked()).toBe(6);
    expect(pauses).toEqual(Array(5).fill(OPENING_POLL_MS));
    expect(opening).toHaveBeenCalledTimes(1);
    expect(late).toHaveBeenCalledTimes(1);
    expect(client.hasPassword()).toBe(false);
    expect(client.returning()).toBe(true);
    // Waiting is no failure: nothing is written to the console for it.
    expect(errors).not.toHaveBeenCalled();
    await client.ready();
    expect(asked()).toBe(6);
  });

  it('tells each time a start-up box of the program begins or ends to wait for the user', async () => {
    const refusals: unknown[] = [
      DATA_OPENING_REFUSAL,
      { ...DATA_OPENING_REFUSAL, boxWaiting: true },
      { ...DATA_OPENING_REFUSAL, boxWaiting: true },
      DATA_OPENING_REFUSAL,
    ];
    const transport: Transport = async (operation) => {
      if (operation !== 'bootstrap') return {};
      const refusal = refusals.shift();
      if (refusal !== undefined) throw refusal;
      return { returning: true };
    };
    const client = createBackendClient({ transport, mediaUrl: (id) => id, quit: () => undefined, mode: 'desktop', sleep: async () => undefined });
    const told: boolean[] = [];
    await client.ready((boxWaiting) => told.push(boxWaiting));
    expect(told).toEqual([false, true, false]);
  });

  it('does not speak of opening when the data are open at once', async () => {
    const { transport, asked } = openingTransport(0);
    const client = makeClient(transport);
    const opening = vi.fn();
    await client.ready(opening);
    expect(opening).not.toHaveBeenCalled();
    expect(asked()).toBe(1);
  });

  it.each([
    ['another refusal of the shell', 'invalid argument `payload` of app command `hesto_call`', 'INTERNAL'],
    ['a refusal of the back end', { code: 'INTERNAL', message: 'تعذر فتح قاعدة البيانات.' }, 'INTERNAL'],
    ['a failed road', new TypeError('app command hesto_call answered HTTP 500: boom'), 'NETWORK_UNAVAILABLE'],
  ])('fails at once on %s, even after waiting', async (_name, failure, code) => {
    let asked = 0;
    const transport: Transport = async () => {
      asked += 1;
      if (asked <= 2) throw DATA_OPENING_REFUSAL;
      throw failure;
    };
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const client = createBackendClient({ transport, mediaUrl: (id) => id, quit: () => undefined, mode: 'desktop', sleep: async () => undefined });
    await expect(client.ready()).rejects.toMatchObject({ code });
    expect(asked).toBe(3);
  });
});

describe('remembered state', () => {
  it('runs bootstrap once and keeps its answer', async () => {
    const { sent, transport } = scriptedTransport(() => ({
      hasPassword: false,
      returning: false,
      otherWindowsLogins: 'two',
      restoreRecovery: 'completed',
      schemaVersion: 4,
      unlocked: false,
      devTools: false,
    }));
    const client = makeClient(transport);
    await Promise.all([client.ready(), client.ready()]);
    await client.ready();
    expect(sent).toHaveLength(1);
    expect(client.hasPassword()).toBe(false);
    expect(client.returning()).toBe(false);
    expect(client.otherWindowsLogins()).toBe(0);
    expect(client.restoreRecovery()).toBe('completed');
    expect(client.deviceInfo()).toEqual({ schemaVersion: 4 });
  });

  it('marks the office as having a code and returning after the first code', async () => {
    const { sent, transport } = scriptedTransport((op) => (op === 'bootstrap' ? { hasPassword: false } : { epoch: 1 }));
    const client = makeClient(transport);
    await client.ready();
    await client.createOfficeCode('سرّي123');
    expect(sent[1]).toMatchObject({ operation: 'office_code_create', payload: { code: 'سرّي123' } });
    expect(client.hasPassword()).toBe(true);
    expect(client.returning()).toBe(true);
    expect(client.usesDefaultCode()).toBe(false);
  });

  it('sends a 2 MiB file as two pieces and an empty one as none', async () => {
    const { sent, transport } = scriptedTransport((op) => (op === 'media_begin' ? { id: 'm1' } : {}));
    const files: Record<string, Blob> = { 'blob:big': pickedFile(new Uint8Array(2 * 1_048_576), 'image/jpeg'), 'blob:empty': pickedFile(new Uint8Array(0), 'image/jpeg') };
    const client = createBackendClient({
      transport,
      mediaUrl: (id) => `/media/${id}`,
      quit: () => undefined,
      mode: 'desktop',
      openPickedFile: async (url) => files[url]!,
    });
    await client.uploadMedia('blob:big', 'a.jpg', 'public');
    expect(sent.filter((s) => s.operation === 'media_chunk').map((s) => s.payload.offset)).toEqual([0, 1_048_576]);
    sent.length = 0;
    await client.uploadMedia('blob:empty', 'b.jpg', 'public');
    expect(sent.map((s) => s.operation)).toEqual(['media_begin', 'media_finish']);
    sent.length = 0;
    await expect(client.uploadMedia('blob:big', 'a.jpg', 'public')).resolves.toBe('m1');
    expect(sent).toHaveLength(0);
    await expect(client.uploadMedia('file:///x.jpg', 'x.jpg', 'public')).rejects.toMatchObject({ code: 'FILE_MISSING' });
  }, 30_000);

  it('cancels a failed upload once and tries it afresh next time', async () => {
    let failChunk = true;
    const { sent, transport } = scriptedTransport((op) => {
      if (op === 'media_begin') return { id: 'm9' };
      if (op === 'media_chunk' && failChunk) return { code: 'STORAGE_ERROR', message: 'القرص ممتلئ.' };
      return {};
    });
    const client = createBackendClient({
      transport,
      mediaUrl: (id) => `/media/${id}`,
      quit: () => undefined,
      mode: 'desktop',
      openPickedFile: async () => pickedFile(new Uint8Array(10), 'image/png'),
    });
    await expect(client.uploadMedia('blob:x', 'x.png', 'public')).rejects.toMatchObject({ code: 'STORAGE_ERROR' });
    await vi.advanceTimersByTimeAsync(0);
    expect(sent.filter((s) => s.operation === 'media_cancel').map((s) => s.payload)).toEqual([{ id: 'm9' }]);
    failChunk = false;
    await expect(client.uploadMedia('blob:x', 'x.png', 'public')).resolves.toBe('m9');
  });
});

describe('re-authorisation', () => {
  it('asks once for calls that fail together, then sends each again with a new operation id', async () => {
    let authorised = false;
    const { sent, transport } = scriptedTransport(() =>
      authorised ? {} : { code: 'FORBIDDEN', message: 'أدخل رمز المكتب لفتح هذا القسم.' },
    );
    const { client, setReauthorizeHandler } = withReauthorization(makeClient(transport));
    const handler = vi.fn(
      () =>
        new Promise<boolean>((resolve) =>
          setTimeout(() => {
            authorised = true;
            resolve(true);
          }, 10),
        ),
    );
    setReauthorizeHandler(handler);
    const first = client.receipt('d1', '100.000', 3, null);
    const second = client.receipt('d2', '50.000', 1, '2024-03-05');
    await vi.advanceTimersByTimeAsync(20);
    await Promise.all([first, second]);
    expect(handler).toHaveBeenCalledTimes(1);
    expect(sent).toHaveLength(4);
    const ids = sent.map((s) => s.payload.operationId);
    expect(new Set(ids).size).toBe(4);
  });

  it('throws the first refusal when the user closes the dialog, and not after the handler is removed', async () => {
    const { sent, transport } = scriptedTransport(() => ({ code: 'FORBIDDEN', message: 'أدخل رمز المكتب لفتح هذا القسم.' }));
    const { client, setReauthorizeHandler } = withReauthorization(makeClient(transport));
    const remove = setReauthorizeHandler(async () => false);
    await expect(client.refund('d1', '1.000', 'خطأ', 2)).rejects.toMatchObject({ code: 'FORBIDDEN' });
    expect(sent).toHaveLength(1);
    remove();
    const later = vi.fn(async () => true);
    const removeLater = setReauthorizeHandler(later);
    remove(); // no longer the registered one: changes nothing
    await expect(client.refund('d1', '1.000', 'خطأ', 2)).rejects.toMatchObject({ code: 'FORBIDDEN' });
    expect(later).toHaveBeenCalledTimes(1);
    removeLater();
    // Methods outside the money set never ask.
    await expect(client.saveOffice({})).rejects.toMatchObject({ code: 'FORBIDDEN' });
    expect(later).toHaveBeenCalledTimes(1);
  });
});
