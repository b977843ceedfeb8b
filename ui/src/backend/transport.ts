/**
 * The one road from the page to the program's back end.
 *
 * Every app command is a POST of a JSON object to the relative URL
 * `/ipc/<app command>`, asking with "X-Hesto-Ascii: 1" for the answer in
 * ASCII bytes; the answer is HTTP 200 with the command's JSON answer
 * (for `hesto_call`: the operation's value; a cancelled native dialog answers
 * null). A failed answer carries the header "X-Hesto-Failed: 1": either an
 * HTTP 200 whose JSON value is the back end's `{code, message}`, or the
 * shell's own refusal of the app command (an updater's failure, an invalid
 * argument), an HTTP status other than 200 with the refusal's plain text as
 * its body, or, while the office data are opening, HTTP 503 with the JSON
 * object `{code: "DATA_OPENING", message}`. The same relative URL serves
 * the desktop window (page and IPC share one custom scheme there) and the
 * test host (plain http on the loopback address).
 *
 * Failure forms, which the back-end client tells apart:
 * - the request itself could not be made or answered (no connection, an
 *   unreadable answer, an HTTP error that is no refusal): the promise rejects
 *   with a `TypeError`, the form of a failed script-bridge call;
 * - a failed answer: the promise rejects with its value, the back end's
 *   object (or the shell's DATA_OPENING object) or the shell's refusal text itself (the update's own message,
 *   which the page shows as it is).
 */

/** Marks an answer that is a refusal rather than a value. */
export const FAILED_HEADER = 'X-Hesto-Failed';
/** Asks for an answer in ASCII bytes. */
export const ASCII_HEADER = 'X-Hesto-Ascii';

export type EventCallback = (payload: unknown) => void;

declare global {
  interface Window {
    /**
     * Called by the desktop shell to push an event into the page; answers
     * whether a listener took it (see `dispatch`).
     */
    __hestoEmit?: (name: string, payload: unknown) => boolean;
  }
}

/**
 * The answer's text. The body is read as a stream and its bytes decoded once
 * at the end: for the multi-megabyte property listing this is much quicker in
 * the browser than `Response.text()`, and quicker than decoding each piece
 * and joining the pieces. A body that breaks off rejects with a `TypeError`.
 */
async function readText(response: Response): Promise<string> {
  if (!response.body) return response.text();
  const reader = response.body.getReader();
  const pieces: Uint8Array[] = [];
  let size = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    pieces.push(value);
    size += value.byteLength;
  }
  let bytes = pieces[0] ?? new Uint8Array(0);
  if (pieces.length > 1) {
    bytes = new Uint8Array(size);
    let at = 0;
    for (const piece of pieces) {
      bytes.set(piece, at);
      at += piece.byteLength;
    }
  }
  return new TextDecoder().decode(bytes);
}

function isJson(response: Response): boolean {
  return (response.headers.get('Content-Type') ?? '').startsWith('application/json');
}

/** The JSON value of the text, or the text itself where it is no JSON. */
function parsedOr(text: string): unknown {
  try {
    return JSON.parse(text) as unknown;
  } catch {
    return text;
  }
}

/** Sends one app command and resolves with its JSON answer. */
export async function invoke(command: string, args: Record<string, unknown> = {}): Promise<unknown> {
  const response = await fetch(`/ipc/${encodeURIComponent(command)}`, {
    method: 'POST',
    // Answers come in ASCII bytes (non-ASCII characters as \u escapes): the
    // same JSON, which the browser decodes several times faster.
    headers: { 'Content-Type': 'application/json', [ASCII_HEADER]: '1' },
    body: JSON.stringify(args),
    cache: 'no-store',
  });
  const text = await readText(response);
  const failed = response.headers.get(FAILED_HEADER) === '1';
  // A refusal of the shell is its plain text, or, while the office data are
  // opening, its JSON object with a code (DATA_OPENING).
  if (!response.ok && failed) throw isJson(response) ? parsedOr(text) : text;
  if (!response.ok) {
    throw new TypeError(`app command ${command} answered HTTP ${response.status}: ${text.slice(0, 200)}`);
  }
  let value: unknown;
  try {
    value = text.length === 0 ? null : (JSON.parse(text) as unknown);
  } catch {
    throw new TypeError(`app command ${command} answered no JSON`);
  }
  if (failed) throw value;
  return value;
}

const listeners = new Map<string, Set<EventCallback>>();
let eventSource: EventSource | null = null;

/**
 * Hands one event to every listener of its name. Answers whether a listener
 * took it: true when at least one listener returned without throwing. The
 * desktop window relies on this for its close request: an event nobody took
 * lets the window close by itself, so a page without a working listener can
 * never keep it open.
 */
function dispatch(name: string, payload: unknown): boolean {
  const set = listeners.get(name);
  if (!set) return false;
  let taken = false;
  for (const cb of [...set]) {
    try {
      cb(payload);
      taken = true;
    } catch (error) {
      console.error('[hesto] event listener failed', name, error);
    }
  }
  return taken;
}

function usesHttp(): boolean {
  return typeof location !== 'undefined' && /^https?:$/.test(location.protocol);
}

function ensureEventChannel(): void {
  if (typeof window === 'undefined') return;
  // The desktop shell pushes events by calling this function.
  window.__hestoEmit = dispatch;
  if (eventSource || !usesHttp() || typeof EventSource === 'undefined') return;
  eventSource = new EventSource('/events');
  eventSource.onmessage = (message: MessageEvent<string>) => {
    try {
      const data = JSON.parse(message.data) as { event?: unknown; payload?: unknown };
      if (typeof data.event === 'string') dispatch(data.event, data.payload);
    } catch {
      console.warn('[hesto] unreadable event', message.data);
    }
  };
}

/** Listens to an event pushed by the back end; answers the function that stops listening. */
export function listen(name: string, callback: EventCallback): () => void {
  ensureEventChannel();
  let set = listeners.get(name);
  if (!set) {
    set = new Set();
    listeners.set(name, set);
  }
  set.add(callback);
  return () => {
    listeners.get(name)?.delete(callback);
  };
}

/** The URL under which the page loads one stored media item. */
export function mediaUrl(id: string): string {
  const path = `/media/${encodeURIComponent(id)}`;
  return usesHttp() ? path : `hesto://localhost${path}`;
}

/** Whether the page runs inside the desktop window (not a browser tab). */
export function inDesktopWindow(): boolean {
  return !usesHttp();
}
