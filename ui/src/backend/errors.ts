/** The one error class of every failed back-end call, and the reading of failures into it. */

export const CONNECTION_LOST_MESSAGE = 'تعذر الاتصال بخدمة البرنامج. أعد المحاولة.';
export const GENERIC_REFUSAL_MESSAGE =
  'تعذر تنفيذ الطلب داخل البرنامج. أعد المحاولة، وإن تكرر فأعد تشغيل البرنامج.';

/**
 * The code of the shell's refusal of every operation while it is still
 * opening the office data (or waits in a start-up box for the user): its HTTP
 * 503 carries `{code: DATA_OPENING, message}`, with `boxWaiting: true` while a
 * box waits. The client reads it as a state to wait out, not a failure.
 */
export const DATA_OPENING_CODE = 'DATA_OPENING';

/**
 * A failure of the back end or of the road to it. `message` is always an
 * Arabic sentence fit to show the user; `code` is the back end's code, or
 * `INTERNAL`, `NETWORK_UNAVAILABLE` or `FILE_MISSING` made by the client.
 */
export class BackendError extends Error {
  readonly code: string;
  readonly fieldErrors?: Record<string, string>;
  /** With DATA_OPENING: a start-up box of the program waits for the user's answer. */
  readonly boxWaiting?: boolean;

  constructor(code: string, message: string, fieldErrors?: Record<string, string>, boxWaiting?: boolean) {
    super(message);
    this.name = 'BackendError';
    this.code = code;
    if (fieldErrors) this.fieldErrors = fieldErrors;
    if (boxWaiting) this.boxWaiting = true;
  }
}

const ARABIC_LETTER = /[\u0600-\u06FF]/;

/** The value when it is a text holding at least one character of the Arabic block, else null. */
export function arabicOrNull(value: unknown): string | null {
  return typeof value === 'string' && ARABIC_LETTER.test(value) ? value : null;
}

/**
 * Whether a failure is a failure of the road itself: the call could not be
 * made or answered. The transport reports these as `TypeError`, the form in
 * which a failed script-bridge or fetch call surfaces.
 */
export function isTransportFailure(failure: unknown): boolean {
  return failure instanceof TypeError;
}

function isPlainObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/** Turns any failure of a call into a `BackendError`. */
export function toBackendError(failure: unknown): BackendError {
  if (failure instanceof BackendError) return failure;
  if (isPlainObject(failure) && 'code' in failure && !(failure instanceof Error)) {
    const code = typeof failure.code === 'string' && failure.code.length > 0 ? failure.code : 'INTERNAL';
    let message = arabicOrNull(failure.message);
    if (message === null) {
      console.error('[hesto] backend refusal without an Arabic message', failure);
      message = GENERIC_REFUSAL_MESSAGE;
    }
    let fieldErrors: Record<string, string> | undefined;
    if (isPlainObject(failure.fieldErrors)) {
      fieldErrors = {};
      for (const [key, value] of Object.entries(failure.fieldErrors)) {
        const text = arabicOrNull(value);
        if (text !== null) fieldErrors[key] = text;
      }
    }
    return new BackendError(code, message, fieldErrors, code === DATA_OPENING_CODE && failure.boxWaiting === true);
  }
  if (typeof failure === 'string') {
    console.error('[hesto] backend call failed:', failure);
    return new BackendError('INTERNAL', arabicOrNull(failure) ?? GENERIC_REFUSAL_MESSAGE);
  }
  if (failure instanceof Error && !isTransportFailure(failure)) {
    console.error('[hesto] backend call failed', failure);
  }
  return new BackendError('NETWORK_UNAVAILABLE', CONNECTION_LOST_MESSAGE);
}

/** Whether a refusal concerns the office code typed: its field is then marked. */
export function isWrongCode(failure: unknown): boolean {
  return failure instanceof BackendError && failure.code === 'PASSWORD_INVALID';
}
