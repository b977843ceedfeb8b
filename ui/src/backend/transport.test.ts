import { afterEach, describe, expect, it, vi } from 'vitest';
import { invoke, listen, mediaUrl } from './transport';

function answer(body: string, init: ResponseInit = {}) {
  return vi.spyOn(globalThis, 'fetch').mockResolvedValue(new Response(body, { status: 200, ...init }));
}

afterEach(() => {
  vi.restoreAllMocks();
  delete window.__hestoEmit;
});

it('posts the arguments as JSON to /ipc/<command> and answers the value', async () => {
  const fetch = answer('{"granted":true}');
  await expect(invoke('hesto_call', { command: 'access_status', payload: { scope: 'finance' } })).resolves.toEqual({ granted: true });
  const [url, init] = fetch.mock.calls[0]!;
  expect(url).toBe('/ipc/hesto_call');
  expect(init?.method).toBe('POST');
  expect(new Headers(init?.headers).get('X-Hesto-Ascii')).toBe('1');
  expect(JSON.parse(String(init?.body))).toEqual({ command: 'access_status', payload: { scope: 'finance' } });
});

it.each([
  ['a back-end refusal', '{"code":"FORBIDDEN","message":"أدخل رمز المكتب لفتح هذا القسم."}', { code: 'FORBIDDEN', message: 'أدخل رمز المكتب لفتح هذا القسم.' }],
  ['a shell refusal text', '"office data are not open yet"', 'office data are not open yet'],
])('rejects with the value of a failed answer: %s', async (_label, body, value) => {
  answer(body, { headers: { 'X-Hesto-Failed': '1' } });
  await expect(invoke('hesto_call', {})).rejects.toEqual(value);
});

it.each([
  ['hesto_update_install', 500, 'تعذر تنزيل التحديث أو التحقق منه، ولم يتغير شيء. أعد المحاولة لاحقاً.'],
  ['hesto_update_check', 500, 'تعذر التحقق من وجود تحديث الآن. أعد المحاولة لاحقاً.'],
  ['hesto_selftest_report', 400, 'invalid argument `steps` of app command `hesto_selftest_report`'],
  ['hesto_exit', 413, 'request body too large (more than 8388608 bytes)'],
])('rejects with the text of the shell refusing %s (HTTP %i)', async (command, status, text) => {
  answer(text, { status, headers: { 'X-Hesto-Failed': '1', 'Content-Type': 'text/plain; charset=utf-8' } });
  await expect(invoke(command, {})).rejects.toBe(text);
});

it('rejects with the code of the shell while the office data are opening (HTTP 503)', async () => {
  const refusal = { code: 'DATA_OPENING', message: 'يفتح HESTO بيانات المكتب.' };
  answer(JSON.stringify(refusal), { status: 503, headers: { 'X-Hesto-Failed': '1', 'Content-Type': 'application/json' } });
  await expect(invoke('hesto_call', {})).rejects.toEqual(refusal);
});

it('answers null for a cancelled dialog and keeps an object that merely looks like a refusal', async () => {
  answer('null');
  await expect(invoke('hesto_call', {})).resolves.toBeNull();
  answer('{"code":"X","message":"y"}');
  await expect(invoke('hesto_call', {})).resolves.toEqual({ code: 'X', message: 'y' });
});

it.each([
  ['no connection', () => vi.spyOn(globalThis, 'fetch').mockRejectedValue(new TypeError('Failed to fetch'))],
  ['an HTTP error', () => answer('forbidden', { status: 403 })],
  ['an answer that is no JSON', () => answer('<html>')],
])('rejects with a TypeError for %s', async (_label, arrange) => {
  arrange();
  await expect(invoke('hesto_call', {})).rejects.toBeInstanceOf(TypeError);
});

/** An answer whose body arrives in the given byte pieces, optionally breaking off after them. */
function streamedAnswer(pieces: Uint8Array[], breakOff = false) {
  const body = new ReadableStream<Uint8Array>({
    start(controller) {
      for (const piece of pieces) controller.enqueue(piece);
      if (breakOff) controller.error(new TypeError('network error'));
      else controller.close();
    },
  });
  return vi.spyOn(globalThis, 'fetch').mockResolvedValue(new Response(body, { status: 200 }));
}

it('reads an answer that arrives in pieces, with Arabic letters cut between them', async () => {
  const value = { rows: [['المنصور', 'شارع ١٤'], ['زيونة', null]], note: 'ﷺ😀' };
  const bytes = new TextEncoder().encode(JSON.stringify(value));
  // Cut every few bytes, so that two-, three- and four-byte characters are split.
  const pieces: Uint8Array[] = [];
  for (let at = 0; at < bytes.length; at += 5) pieces.push(bytes.slice(at, at + 5));
  streamedAnswer(pieces);
  await expect(invoke('hesto_call', {})).resolves.toEqual(value);
});

it('rejects with a TypeError when the answer breaks off part way', async () => {
  streamedAnswer([new TextEncoder().encode('{"rows":[["المن')], true);
  await expect(invoke('hesto_call', {})).rejects.toBeInstanceOf(TypeError);
});

it('delivers events pushed by the desktop shell to their listeners until they stop', () => {
  const seen: unknown[] = [];
  const stop = listen('hesto-update-progress', (payload) => seen.push(payload));
  window.__hestoEmit?.('hesto-update-progress', { done: 1, total: 4 });
  window.__hestoEmit?.('other-event', 1);
  stop();
  window.__hestoEmit?.('hesto-update-progress', { done: 2, total: 4 });
  expect(seen).toEqual([{ done: 1, total: 4 }]);
});

describe('answers whether a listener took a pushed event', () => {
  const good = () => undefined;
  const failing = () => {
    throw new Error('listener broke');
  };
  it.each([
    ['no listener ever listened', [], false, false],
    ['a listener', [good], false, true],
    ['a listener that stopped', [good], true, false],
    ['only a listener that throws', [failing], false, false],
    ['a throwing and a working listener', [failing, good], false, true],
  ] as const)('%s', (_label, callbacks, stopFirst, taken) => {
    const name = `test-event-${_label}`;
    listen('another-event', good)(); // puts the shell's entry point in place
    const stops = callbacks.map((cb) => listen(name, cb));
    if (stopFirst) stops.forEach((stop) => stop());
    const errors = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    try {
      expect(window.__hestoEmit?.(name, null)).toBe(taken);
    } finally {
      errors.mockRestore();
      stops.forEach((stop) => stop());
    }
  });
});

it('addresses media under the page origin over http', () => {
  expect(mediaUrl('abc-1')).toBe('/media/abc-1');
});
