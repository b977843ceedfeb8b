/**
 * The client's session, access and office operations: the start-up state
 * (`bootstrap`, asked once it is answered: while the program is still
 * opening the office data it is asked again until they are open), the office code, login and lock, the quick PIN
 * and auto-lock, the grants of the guarded sections, the office profile, its
 * audit log and the office rules. Every login and lock forgets the last search.
 */
import { BackendError, DATA_OPENING_CODE } from './errors';
import { isUnknownCommand, record } from './answers';
import { defaultSleep, type ClientContext, type OperationTable } from './road';

/**
 * The pause between two tries of `bootstrap` while the program is still
 * opening the office data.
 */
export const OPENING_POLL_MS = 250;

export const SESSION_OPERATIONS = {
  bootstrap: 'plain',
  session_login: 'plain',
  session_login_pin: 'plain',
  session_lock: 'plain',
  office_code_create: 'plain',
  password_change: 'plain',
  pin_status: 'plain',
  pin_set: 'plain',
  pin_clear: 'plain',
  autolock_get: 'plain',
  autolock_set: 'plain',
  access_authorize: 'plain',
  access_status: 'plain',
  access_revoke: 'plain',
  office_get: 'plain',
  office_save: 'mutating',
  audit_list: 'plain',
  rules_status: 'plain',
  rules_accept: 'mutating',
} as const satisfies OperationTable;

export type SessionOperation = keyof typeof SESSION_OPERATIONS;

export const DEMO_UNAVAILABLE_MESSAGE = 'بيانات التجربة غير متاحة في برنامج سطح المكتب.';

export interface RestoreRecovery {
  outcome: string;
}

/** The session, access and office methods of the client. */
export function sessionMethods(ctx: ClientContext<SessionOperation>) {
  const { memory, options } = ctx;
  // The start-up state, from bootstrap and the later logins.
  let defaultCode = false;
  let returning = false;
  let otherWindowsLogins = 0;
  let restoreRecovery: unknown = null;
  let schemaVersion: unknown = null;
  let hasPassword = true;
  let readyPromise: Promise<void> | null = null;
  // Whether `bootstrap` has been told that the office data are still opening,
  // and who wants to hear of it.
  let opening = false;
  let boxWaiting = false;
  let settled = false;
  const openingListeners = new Set<(boxWaiting: boolean) => void>();

  function afterLogin(answer: unknown): void {
    defaultCode = record(answer).defaultCode === true;
    returning = true;
    memory.lastSearch = null;
  }

  return {
    /**
     * Runs `bootstrap` and keeps its answer; later calls share the first.
     * While the program answers that the office data are not open yet (it is
     * opening them, or a start-up box waits for the user), `bootstrap` is
     * asked again every `OPENING_POLL_MS` with no limit: the program ends
     * itself where the data never open. `onOpening` is called when that wait
     * begins (at once when it already has), and again whenever a start-up box
     * of the program begins or ends to wait for the user (`boxWaiting`).
     */
    ready(onOpening?: (boxWaiting: boolean) => void): Promise<void> {
      if (onOpening) {
        if (opening) onOpening(boxWaiting);
        if (!settled) openingListeners.add(onOpening);
      }
      readyPromise ??= (async () => {
        const sleep = options.sleep ?? defaultSleep;
        let answer: Record<string, unknown>;
        for (;;) {
          try {
            answer = record(await ctx.call('bootstrap'));
            break;
          } catch (error) {
            if (!(error instanceof BackendError) || error.code !== DATA_OPENING_CODE) throw error;
            const waiting = error.boxWaiting === true;
            if (!opening || waiting !== boxWaiting) {
              opening = true;
              boxWaiting = waiting;
              for (const listener of openingListeners) listener(waiting);
            }
            await sleep(OPENING_POLL_MS);
          }
        }
        settled = true;
        openingListeners.clear();
        returning = answer.returning === true;
        otherWindowsLogins = typeof answer.otherWindowsLogins === 'number' ? answer.otherWindowsLogins : 0;
        restoreRecovery = answer.restoreRecovery ?? null;
        schemaVersion = answer.schemaVersion;
        hasPassword = answer.hasPassword !== false;
      })();
      return readyPromise;
    },

    async login(code: string): Promise<void> {
      afterLogin(await ctx.call('session_login', { password: code }));
    },
    async loginPin(pin: string): Promise<void> {
      afterLogin(await ctx.call('session_login_pin', { pin }));
    },
    async createOfficeCode(code: string): Promise<void> {
      await ctx.call('office_code_create', { code });
      defaultCode = false;
      returning = true;
      hasPassword = true;
      memory.lastSearch = null;
    },
    async changePassword(current: string, next: string): Promise<void> {
      await ctx.call('password_change', { current, next });
      defaultCode = false;
    },
    async pinStatus(): Promise<boolean> {
      try {
        return record(await ctx.call('pin_status')).set === true;
      } catch (error) {
        if (isUnknownCommand(error)) return false;
        throw error;
      }
    },
    async setPin(code: string, pin: string): Promise<void> {
      await ctx.call('pin_set', { password: code, pin });
    },
    async clearPin(): Promise<void> {
      await ctx.call('pin_clear');
    },
    async autoLockMinutes(): Promise<number> {
      try {
        const minutes = record(await ctx.call('autolock_get')).minutes;
        return typeof minutes === 'number' ? minutes : 0;
      } catch (error) {
        if (isUnknownCommand(error)) return 0;
        throw error;
      }
    },
    async setAutoLockMinutes(minutes: number): Promise<void> {
      await ctx.call('autolock_set', { minutes });
    },
    /**
     * Forgets the last search and queues `session_lock`. Resolves once the
     * back end has acknowledged the lock; the lock is tried again until it
     * has, and every later call waits for it.
     */
    lock(): Promise<void> {
      memory.lastSearch = null;
      return ctx.fireAndForget('session_lock', {}, true);
    },
    async authorize(code: string, scope: string): Promise<void> {
      await ctx.call('access_authorize', { password: code, scope });
    },
    async granted(scope: string): Promise<boolean> {
      return record(await ctx.call('access_status', { scope })).granted === true;
    },
    revoke(scope: string): void {
      void ctx.fireAndForget('access_revoke', { scope });
    },

    office: (): Promise<unknown> => ctx.call('office_get'),
    async saveOffice(office: unknown): Promise<void> {
      await ctx.call('office_save', { office });
    },
    auditLog: (limit = 200): Promise<unknown> => ctx.call('audit_list', { limit }),
    rules: {
      status: (version?: number): Promise<unknown> => ctx.call('rules_status', version === undefined ? {} : { version }),
      accept: (version?: number): Promise<unknown> => ctx.call('rules_accept', version === undefined ? {} : { version }),
    },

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
}
