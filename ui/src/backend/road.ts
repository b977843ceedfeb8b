/**
 * The road every operation of the client takes, shared by its subsystem
 * modules: sending with the `operationId` rule and the resends, the queue of
 * fire-and-forget calls, and what the client remembers for the life of the
 * page across subsystems.
 *
 * Mutating operations carry a fresh `operationId` and are resent with the
 * same id when the road itself failed, so a change is applied exactly once.
 * Fire-and-forget calls (lock, revoke, upload cancel) run one after another
 * and every ordinary call waits for them, so a lock always reaches the back
 * end before the next request.
 */
import { isTransportFailure, toBackendError } from './errors';
import type { MediaView } from './media';
import { MUTATING_OPERATIONS, type OperationName } from './operations';

export type Payload = Record<string, unknown>;
export type Transport = (operation: string, payload: Payload) => Promise<unknown>;

/** Each operation a subsystem sends, marked by whether it changes the office's data. */
export type OperationTable = Readonly<Record<string, 'mutating' | 'plain'>>;

/** Pause before resend n (1-based) of a mutating call whose road failed. */
export const RESEND_PAUSE_MS = 400;
export const MAX_RESENDS = 2;
export const QUEUED_RESEND_PAUSE_MS = 50;
/** The longest pause between two tries of an unacknowledged session lock. */
export const LOCK_RETRY_MAX_PAUSE_MS = 2_000;

export interface BackendOptions {
  transport: Transport;
  mediaUrl: (id: string) => string;
  quit: () => void;
  /** The kind of back end; pages compare it only with "demo". */
  mode: string;
  /** The file the user picked behind an object address (a blob: URL); uploads read it a slice at a time. */
  openPickedFile?: (url: string) => Promise<Blob>;
  /** Waits the given milliseconds; replaced in tests. */
  sleep?: (ms: number) => Promise<void>;
  /** Makes an operation id; replaced in tests. */
  newOperationId?: () => string;
  /**
   * Turns the answer of `properties_list_compact` back into the full list's
   * `properties`, `media` and `archiveReasons` (the properties pages' reader);
   * without it the answer is taken as already in that form.
   */
  readCompactList?: (answer: unknown) => unknown;
  /** Folds a search text the way the back end compares it; an empty fold means no query. */
  foldSearchText?: (text: string) => string;
}

/** The last search the back end answered: its folded query and the ids found. */
export interface LastSearch {
  query: string;
  ids: Set<string>;
}

/** What the client remembers for the life of the page and more than one subsystem reads or clears. */
export interface ClientMemory {
  /** The media of each property, from the last listing or editor answer. */
  readonly mediaByProperty: Map<string, MediaView[]>;
  /** The archive reason of each archived property, from the last listing. */
  readonly archiveReasons: Map<string, string>;
  /** The stored media id behind each media URL the client has handed out or uploaded. */
  readonly knownMediaUrls: Map<string, string>;
  /** Cleared by every login, lock and save. */
  lastSearch: LastSearch | null;
}

/**
 * What a subsystem module builds its methods on. `Op` is the module's own
 * operation names: a module can send only the operations it declares.
 */
export interface ClientContext<Op extends string = OperationName> {
  readonly options: BackendOptions;
  readonly memory: ClientMemory;
  /** Sends one operation after the queued calls and answers its value, or throws a `BackendError`. */
  call: (operation: Op, payload?: Payload) => Promise<unknown>;
  /**
   * Queues a call whose outcome no page waits for. `untilAcknowledged` keeps
   * trying (with a growing pause) until the back end answers; it serves the
   * session lock, which must never be left undone.
   */
  fireAndForget: (operation: Op, payload?: Payload, untilAcknowledged?: boolean) => Promise<void>;
}

export const defaultSleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

/**
 * A random version 4 UUID in lower-case text form. `crypto.randomUUID` exists
 * only in secure contexts; a page served from a custom scheme the web view
 * does not count as secure still has `getRandomValues`.
 */
export function randomUuid(): string {
  if (typeof crypto.randomUUID === 'function') return crypto.randomUUID();
  const bytes = crypto.getRandomValues(new Uint8Array(16));
  bytes[6] = (bytes[6]! & 0x0f) | 0x40;
  bytes[8] = (bytes[8]! & 0x3f) | 0x80;
  const hex = [...bytes].map((byte) => byte.toString(16).padStart(2, '0')).join('');
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

/** Builds the road of one client over the given transport. */
export function createClientContext(options: BackendOptions): ClientContext {
  const sleep = options.sleep ?? defaultSleep;
  const newOperationId = options.newOperationId ?? randomUuid;
  const memory: ClientMemory = {
    mediaByProperty: new Map(),
    archiveReasons: new Map(),
    knownMediaUrls: new Map(),
    lastSearch: null,
  };

  let queuedCount = 0;
  let lastQueued: Promise<void> = Promise.resolve();

  async function send(operation: OperationName, payload: Payload): Promise<unknown> {
    const mutating = MUTATING_OPERATIONS.has(operation);
    const body = mutating ? { ...payload, operationId: newOperationId() } : payload;
    for (let resend = 0; ; resend += 1) {
      try {
        return await options.transport(operation, body);
      } catch (failure) {
        if (isTransportFailure(failure) && mutating && resend < MAX_RESENDS) {
          await sleep(RESEND_PAUSE_MS * (resend + 1));
          continue;
        }
        throw toBackendError(failure);
      }
    }
  }

  async function call(operation: OperationName, payload: Payload = {}): Promise<unknown> {
    while (queuedCount > 0) await lastQueued;
    return send(operation, payload);
  }

  function fireAndForget(operation: OperationName, payload: Payload = {}, untilAcknowledged = false): Promise<void> {
    queuedCount += 1;
    const previous = lastQueued;
    const run = (async () => {
      await previous;
      try {
        await send(operation, payload);
        return;
      } catch (firstFailure) {
        let pause = QUEUED_RESEND_PAUSE_MS;
        let failure: unknown = firstFailure;
        for (;;) {
          await sleep(pause);
          try {
            await send(operation, payload);
            return;
          } catch (next) {
            failure = next;
          }
          if (!untilAcknowledged) break;
          console.warn(`[hesto] ${operation} was not applied by the core yet; trying again`, failure);
          pause = Math.min(pause * 2, LOCK_RETRY_MAX_PAUSE_MS);
        }
        console.warn(`[hesto] ${operation} was not applied by the core`, failure);
      }
    })().finally(() => {
      queuedCount -= 1;
    });
    lastQueued = run;
    return run;
  }

  return { options, memory, call, fireAndForget };
}
