/**
 * The front end's one client of the back end. Pages call its methods; each
 * method sends one operation through `hesto_call` and answers its value or
 * throws a `BackendError` with an Arabic message.
 *
 * Mutating operations carry a fresh `operationId` and are resent with the
 * same id when the road itself failed, so a change is applied exactly once.
 * Fire-and-forget calls (lock, revoke, upload cancel) run one after another
 * and every ordinary call waits for them, so a lock always reaches the back
 * end before the next request.
 */
import { BackendError, isTransportFailure, toBackendError } from './errors';
import { setServerToday } from '../text/dates';

export type Payload = Record<string, unknown>;
export type Transport = (operation: string, payload: Payload) => Promise<unknown>;

export const MUTATING_OPERATIONS: ReadonlySet<string> = new Set([
  'property_save',
  'property_archive',
  'property_restore',
  'property_remove_archived',
  'client_save',
  'deal_close_public',
  'commission_update',
  'receipt_create',
  'receipt_correct',
  'receipt_printed',
  'refund_create',
  'deal_relist',
  'office_save',
  'rules_accept',
  'reminder_set',
  'reminder_postpone',
  'reminder_done',
]);

export const UPLOAD_CHUNK_BYTES = 1_048_576;
/** Pause before resend n (1-based) of a mutating call whose road failed. */
export const RESEND_PAUSE_MS = 400;
export const MAX_RESENDS = 2;
export const QUEUED_RESEND_PAUSE_MS = 50;
/** The longest pause between two tries of an unacknowledged session lock. */
export const LOCK_RETRY_MAX_PAUSE_MS = 2_000;
export const REAUTHORIZE_METHODS = ['updateCommission', 'receipt', 'correctReceipt', 'refund', 'relist'] as const;

export const DEMO_UNAVAILABLE_MESSAGE = 'بيانات التجربة غير متاحة في برنامج سطح المكتب.';
export const FILE_GONE_MESSAGE = 'أحد الملفات لم يعد متاحاً. أعد إضافته ثم احفظ.';

export interface MediaView {
  id: string;
  name: string;
  url: string;
  kind: string;
}

export interface BackendOptions {
  transport: Transport;
  mediaUrl: (id: string) => string;
  quit: () => void;
  /** The kind of back end; pages compare it only with "demo". */
  mode: string;
  /** Reads the bytes and type of a file the user picked (a blob: URL). */
  readPickedFile?: (url: string) => Promise<{ bytes: Uint8Array; type: string }>;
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

export interface RestoreRecovery {
  outcome: string;
}

const defaultSleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

async function defaultReadPickedFile(url: string): Promise<{ bytes: Uint8Array; type: string }> {
  const response = await fetch(url);
  const blob = await response.blob();
  return { bytes: new Uint8Array(await blob.arrayBuffer()), type: blob.type };
}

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

/** Standard base64 with padding, built from slices so large files do not overflow the call stack. */
export function bytesToBase64(bytes: Uint8Array): string {
  const SLICE = 32_768;
  let binary = '';
  for (let offset = 0; offset < bytes.length; offset += SLICE) {
    binary += String.fromCharCode(...bytes.subarray(offset, offset + SLICE));
  }
  return btoa(binary);
}

function record(value: unknown): Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
}

function isUnknownCommand(error: unknown): boolean {
  return error instanceof BackendError && error.code === 'UNKNOWN_COMMAND';
}

/** Builds a client over the given transport. */
export function createBackendClient(options: BackendOptions) {
  const sleep = options.sleep ?? defaultSleep;
  const newOperationId = options.newOperationId ?? randomUuid;
  const readPickedFile = options.readPickedFile ?? defaultReadPickedFile;

  // What the client remembers for the life of the page.
  const mediaByProperty = new Map<string, MediaView[]>();
  const archiveReasons = new Map<string, string>();
  const knownMediaUrls = new Map<string, string>();
  const uploadsInProgress = new Map<string, Promise<string>>();
  let lastSearch: { query: string; ids: Set<string> } | null = null;
  let defaultCode = false;
  let returning = false;
  let otherWindowsLogins = 0;
  let restoreRecovery: unknown = null;
  let schemaVersion: unknown = null;
  let hasPassword = true;
  let readyPromise: Promise<void> | null = null;

  let queuedCount = 0;
  let lastQueued: Promise<void> = Promise.resolve();

  async function send(operation: string, payload: Payload): Promise<unknown> {
    const body = MUTATING_OPERATIONS.has(operation) ? { ...payload, operationId: newOperationId() } : payload;
    for (let resend = 0; ; resend += 1) {
      try {
        return await options.transport(operation, body);
      } catch (failure) {
        if (isTransportFailure(failure) && MUTATING_OPERATIONS.has(operation) && resend < MAX_RESENDS) {
          await sleep(RESEND_PAUSE_MS * (resend + 1));
          continue;
        }
        throw toBackendError(failure);
      }
    }
  }

  async function call(operation: string, payload: Payload = {}): Promise<unknown> {
    while (queuedCount > 0) await lastQueued;
    return send(operation, payload);
  }

  /**
   * Queues a call whose outcome no page waits for. `untilAcknowledged` keeps
   * trying (with a growing pause) until the back end answers; it serves the
   * session lock, which must never be left undone.
   */
  function fireAndForget(operation: string, payload: Payload = {}, untilAcknowledged = false): Promise<void> {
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

  function mediaView(item: unknown): MediaView {
    const m = record(item);
    const id = String(m.id ?? '');
    const url = options.mediaUrl(id);
    knownMediaUrls.set(url, id);
    return { id, name: String(m.name ?? ''), url, kind: String(m.kind ?? '') };
  }

  function forgetMediaState(): void {
    mediaByProperty.clear();
    archiveReasons.clear();
    knownMediaUrls.clear();
  }

  async function uploadMedia(url: string, name: string, role: string): Promise<string> {
    const known = knownMediaUrls.get(url);
    if (known !== undefined) return known;
    if (!url.startsWith('blob:')) throw new BackendError('FILE_MISSING', FILE_GONE_MESSAGE);
    const running = uploadsInProgress.get(url);
    if (running) return running;
    const upload = (async () => {
      let file: { bytes: Uint8Array; type: string };
      try {
        file = await readPickedFile(url);
      } catch {
        throw new BackendError('FILE_MISSING', FILE_GONE_MESSAGE);
      }
      const begun = record(await call('media_begin', { name, mime: file.type, role }));
      const id = String(begun.id ?? '');
      try {
        for (let offset = 0; offset < file.bytes.length; offset += UPLOAD_CHUNK_BYTES) {
          const data = bytesToBase64(file.bytes.subarray(offset, offset + UPLOAD_CHUNK_BYTES));
          await call('media_chunk', { id, offset, data });
        }
        await call('media_finish', { id });
      } catch (failure) {
        void fireAndForget('media_cancel', { id });
        throw failure;
      }
      knownMediaUrls.set(url, id);
      return id;
    })();
    uploadsInProgress.set(url, upload);
    upload.then(
      () => uploadsInProgress.delete(url),
      () => uploadsInProgress.delete(url),
    );
    return upload;
  }

  async function uploadList(items: unknown, role: string): Promise<string[]> {
    const ids: string[] = [];
    for (const item of Array.isArray(items) ? items : []) {
      const m = record(item);
      if (typeof m.id === 'string' && m.id.length > 0) ids.push(m.id);
      else ids.push(await uploadMedia(String(m.url ?? ''), String(m.name ?? ''), role));
    }
    return ids;
  }

  function afterLogin(answer: unknown): void {
    defaultCode = record(answer).defaultCode === true;
    returning = true;
    lastSearch = null;
  }

  const client = {
    mode: options.mode,

    ready(): Promise<void> {
      readyPromise ??= (async () => {
        const answer = record(await call('bootstrap'));
        returning = answer.returning === true;
        otherWindowsLogins = typeof answer.otherWindowsLogins === 'number' ? answer.otherWindowsLogins : 0;
        restoreRecovery = answer.restoreRecovery ?? null;
        schemaVersion = answer.schemaVersion;
        hasPassword = answer.hasPassword !== false;
      })();
      return readyPromise;
    },

    async login(code: string): Promise<void> {
      afterLogin(await call('session_login', { password: code }));
    },
    async loginPin(pin: string): Promise<void> {
      afterLogin(await call('session_login_pin', { pin }));
    },
    async createOfficeCode(code: string): Promise<void> {
      await call('office_code_create', { code });
      defaultCode = false;
      returning = true;
      hasPassword = true;
      lastSearch = null;
    },
    async changePassword(current: string, next: string): Promise<void> {
      await call('password_change', { current, next });
      defaultCode = false;
    },
    async pinStatus(): Promise<boolean> {
      try {
        return record(await call('pin_status')).set === true;
      } catch (error) {
        if (isUnknownCommand(error)) return false;
        throw error;
      }
    },
    async setPin(code: string, pin: string): Promise<void> {
      await call('pin_set', { password: code, pin });
    },
    async clearPin(): Promise<void> {
      await call('pin_clear');
    },
    async autoLockMinutes(): Promise<number> {
      try {
        const minutes = record(await call('autolock_get')).minutes;
        return typeof minutes === 'number' ? minutes : 0;
      } catch (error) {
        if (isUnknownCommand(error)) return 0;
        throw error;
      }
    },
    async setAutoLockMinutes(minutes: number): Promise<void> {
      await call('autolock_set', { minutes });
    },
    /**
     * Forgets the last search and queues `session_lock`. Resolves once the
     * back end has acknowledged the lock; the lock is tried again until it
     * has, and every later call waits for it.
     */
    lock(): Promise<void> {
      lastSearch = null;
      return fireAndForget('session_lock', {}, true);
    },
    async authorize(code: string, scope: string): Promise<void> {
      await call('access_authorize', { password: code, scope });
    },
    async granted(scope: string): Promise<boolean> {
      return record(await call('access_status', { scope })).granted === true;
    },
    revoke(scope: string): void {
      void fireAndForget('access_revoke', { scope });
    },

    async list(): Promise<unknown[]> {
      let answer: Record<string, unknown>;
      try {
        const compact = await call('properties_list_compact');
        answer = record(options.readCompactList ? options.readCompactList(compact) : compact);
      } catch (error) {
        if (!isUnknownCommand(error)) throw error;
        answer = record(await call('properties_list'));
      }
      mediaByProperty.clear();
      archiveReasons.clear();
      for (const [id, items] of Object.entries(record(answer.media))) {
        mediaByProperty.set(id, (Array.isArray(items) ? items : []).map(mediaView));
      }
      for (const [id, reason] of Object.entries(record(answer.archiveReasons))) {
        if (typeof reason === 'string') archiveReasons.set(id, reason);
      }
      return Array.isArray(answer.properties) ? answer.properties : [];
    },
    async editor(id: string): Promise<{ property: unknown; rate: unknown }> {
      const answer = record(await call('property_editor', { id }));
      const property = record(answer.property);
      if (Array.isArray(answer.media)) mediaByProperty.set(id, answer.media.map(mediaView));
      else if (Array.isArray(property.media)) mediaByProperty.set(id, property.media.map(mediaView));
      return { property: answer.property, rate: answer.rate };
    },
    async owner(id: string) {
      const answer = record(await call('property_owner', { id }));
      const files = Array.isArray(answer.files) ? answer.files.map(mediaView) : [];
      return { ownerName: answer.ownerName, ownerPhone: answer.ownerPhone, documents: [] as unknown[], files };
    },
    prices(id: string): Promise<unknown> {
      return call('property_prices', { id });
    },
    async save(id: string | null, input: Record<string, unknown>, signal?: AbortSignal): Promise<{ id: unknown; version: unknown }> {
      const media = await uploadList(input.media, 'public');
      const documents = await uploadList(input.documents, 'document');
      if (signal?.aborted) throw signal.reason instanceof Error ? signal.reason : new DOMException('Aborted', 'AbortError');
      const answer = record(await call('property_save', { id, input: { ...input, media, documents } }));
      lastSearch = null;
      return { id: answer.id, version: answer.version };
    },
    async archive(id: string, reason: string): Promise<void> {
      await call('property_archive', { id, reason });
    },
    async restore(id: string): Promise<void> {
      await call('property_restore', { id });
    },
    async removeArchived(id: string, version: number): Promise<void> {
      await call('property_remove_archived', { id, expectedVersion: version });
      mediaByProperty.delete(id);
    },
    media(id: string): MediaView[] {
      return (mediaByProperty.get(id) ?? []).map((view) => ({ ...view }));
    },
    archiveReason(id: string): string {
      return archiveReasons.get(id) ?? '';
    },
    image(id: string): string | undefined {
      return mediaByProperty.get(id)?.find((view) => view.kind === 'image')?.url;
    },
    async search(text: string): Promise<Set<string> | null> {
      const query = options.foldSearchText ? options.foldSearchText(text) : text.trim().replace(/\s+/g, ' ');
      if (query.length === 0) return null;
      const answer = await call('properties_search', { search: text });
      const list = Array.isArray(answer) ? answer : Array.isArray(record(answer).ids) ? (record(answer).ids as unknown[]) : [];
      const ids = new Set(list.map(String));
      lastSearch = { query, ids };
      return ids;
    },
    lastSearch(): { query: string; ids: Set<string> } | null {
      return lastSearch;
    },

    clients: () => call('clients_list'),
    clientsPage: (query: unknown) => call('clients_page', { query }),
    clientTwin: (id: string | null, phone: string) => call('client_twin', { id, phone }),
    async saveClient(clientRecord: unknown): Promise<unknown> {
      return record(await call('client_save', { client: clientRecord })).client ?? null;
    },
    async reminders(): Promise<unknown> {
      const answer = await call('reminders_list');
      const today = record(answer).today;
      if (typeof today === 'string') setServerToday(today);
      return answer;
    },
    async setReminder(clientId: string, when: { days: number } | { date: string }, note: string): Promise<unknown> {
      return record(await call('reminder_set', { clientId, ...when, note })).reminder;
    },
    async postponeReminder(clientId: string, days: number): Promise<unknown> {
      return record(await call('reminder_postpone', { clientId, days })).reminder;
    },
    async reminderDone(clientId: string): Promise<void> {
      await call('reminder_done', { clientId });
    },

    deals: () => call('deals_list'),
    financePage: (query: unknown) => call('finance_page', { query }),
    deal: (id: string) => call('deal_get', { id }),
    async closePublic(input: unknown): Promise<void> {
      await call('deal_close_public', { input });
    },
    async updateCommission(id: string, input: unknown): Promise<void> {
      await call('commission_update', { id, input });
    },
    async receipt(id: string, amount: string, version: number, date: string | null): Promise<void> {
      await call('receipt_create', { id, amount, expectedVersion: version, date: date ?? null });
    },
    async correctReceipt(id: string, receiptId: string, amount: string, reason: string, version: number): Promise<void> {
      await call('receipt_correct', { id, receiptId, amount, reason, expectedVersion: version });
    },
    receiptPrinted: (id: string, receiptId: string) => call('receipt_printed', { id, receiptId }),
    async refund(id: string, amount: string, reason: string, version: number): Promise<void> {
      await call('refund_create', { id, amount, reason, expectedVersion: version });
    },
    async relist(id: string, reason: string, date: string, relistOptions?: unknown): Promise<void> {
      await call('deal_relist', { id, reason, date, options: relistOptions ?? { kind: 'available' } });
    },

    office: () => call('office_get'),
    async saveOffice(office: unknown): Promise<void> {
      await call('office_save', { office });
    },
    auditLog: (limit = 200) => call('audit_list', { limit }),
    rules: {
      status: (version?: number) => call('rules_status', version === undefined ? {} : { version }),
      accept: (version?: number) => call('rules_accept', version === undefined ? {} : { version }),
    },
    backups: {
      create: () => call('backup_create', { path: '' }),
      inspect: (path?: string) => call('backup_inspect', { path: path ?? '' }),
      async restore(path?: string): Promise<unknown> {
        const answer = await call('backup_restore', { path: path ?? '' });
        if (answer !== null) forgetMediaState();
        return answer;
      },
      list: () => call('backup_list'),
      status: () => call('backup_status'),
    },
    backupWhileLocked: (code: string) => call('backup_create_locked', { password: code, path: '' }),
    async mediaExport(id: string, _name?: string): Promise<boolean> {
      return record(await call('media_export', { id, path: '' })).saved === true;
    },
    async mediaExportPhotos(id: string): Promise<unknown> {
      const answer = await call('media_export_photos', { id, path: '' });
      return answer === null ? null : record(answer).saved;
    },
    async diagnosticsExport(): Promise<{ path: unknown; bytes: unknown } | null> {
      const answer = record(await call('diagnostics_export', { path: '' }));
      return answer.saved === true ? { path: answer.path, bytes: answer.bytes } : null;
    },
    uploadMedia,

    returning: () => returning,
    hasPassword: () => hasPassword,
    otherWindowsLogins: () => otherWindowsLogins,
    restoreRecovery: () => restoreRecovery,
    deviceInfo: () => ({ schemaVersion }),
    usesDefaultCode: () => defaultCode,
    quit: () => options.quit(),
    loadDemoScenarios(): Promise<never> {
      return Promise.reject(new BackendError('INTERNAL', DEMO_UNAVAILABLE_MESSAGE));
    },
  };
  return client;
}

export type BackendClient = ReturnType<typeof createBackendClient>;

/** A handler that asks the user for the office code again; answers whether it was accepted. */
export type ReauthorizeHandler = () => Promise<boolean>;

/**
 * Wraps the money methods so that a `FORBIDDEN` refusal asks the registered
 * handler once (calls that fail together share one question) and, when the
 * code was accepted, calls the method once more.
 */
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

  function setReauthorizeHandler(next: ReauthorizeHandler): () => void {
    handler = next;
    return () => {
      if (handler === next) handler = null;
    };
  }

  return { client: wrapped, setReauthorizeHandler };
}
