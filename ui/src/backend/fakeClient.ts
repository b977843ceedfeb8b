/**
 * The one stand-in for the shared back-end client in the pages' unit tests
 * (never in the browser tests, which run the real back end). Every method of
 * `BackendClient` is a mock with the answer of an office that has its code,
 * no properties and nothing to report; a test passes the answers it needs to
 * `createFakeClient` and sets one-off answers on the mocks.
 *
 *   const fake = createFakeClient({ office: async () => savedOffice });
 *   vi.mock('../backend', () => ({ backendClient: fake, BackendError }));
 *
 * Test-only: no page imports it.
 */
import { vi, type Mock } from 'vitest';
import type { BackendClient } from './client';

type Method = (...args: never[]) => unknown;

/** `T` with every method a mock of the same signature. */
export type Fake<T> = {
  -readonly [K in keyof T]: T[K] extends Method ? Mock<T[K]> : T[K] extends object ? Fake<T[K]> : T[K];
};

/** Implementations that replace the defaults, method by method. */
export type FakeAnswers<T> = {
  [K in keyof T]?: T[K] extends Method ? T[K] : T[K] extends object ? FakeAnswers<T[K]> : T[K];
};

export type FakeClient = Fake<BackendClient>;

/** The answers of an office with its code, no properties and nothing to report. */
function defaults(): { [K in keyof BackendClient]: BackendClient[K] } {
  const nothing = async () => undefined;
  return {
    mode: 'desktop',
    ready: nothing,
    login: nothing,
    loginPin: nothing,
    createOfficeCode: nothing,
    changePassword: nothing,
    pinStatus: async () => false,
    setPin: nothing,
    clearPin: nothing,
    autoLockMinutes: async () => 0,
    setAutoLockMinutes: nothing,
    lock: nothing,
    authorize: nothing,
    granted: async () => false,
    revoke: () => undefined,
    office: async () => ({ name: '', phone: '', address: '', footer: '', initialized: false }),
    saveOffice: nothing,
    auditLog: async () => ({ entries: [] }),
    rules: {
      status: async () => ({ required: false, version: 2, acceptedAt: null }),
      accept: async () => ({}),
    },
    returning: () => true,
    hasPassword: () => true,
    otherWindowsLogins: () => 0,
    restoreRecovery: () => null,
    deviceInfo: () => ({ schemaVersion: null }),
    usesDefaultCode: () => false,
    quit: () => undefined,
    loadDemoScenarios: () => new Promise<never>(() => undefined),

    list: async () => [],
    editor: async () => ({ property: null, rate: null }),
    owner: async () => ({ ownerName: '', ownerPhone: '', documents: [], files: [] }),
    prices: async () => ({}),
    save: async () => ({ id: '', version: 1 }),
    archive: nothing,
    restore: nothing,
    removeArchived: nothing,
    media: () => [],
    archiveReason: () => '',
    image: () => undefined,
    search: async () => null,
    lastSearch: () => null,

    clients: async () => [],
    clientsPage: async () => ({}),
    clientTwin: async () => null,
    saveClient: async () => null,
    reminders: async () => ({ reminders: [] }),
    setReminder: async () => null,
    postponeReminder: async () => null,
    reminderDone: nothing,

    deals: async () => [],
    financePage: async () => ({}),
    deal: async () => null,
    closePublic: nothing,
    updateCommission: nothing,
    receipt: nothing,
    correctReceipt: nothing,
    receiptPrinted: async () => ({}),
    refund: nothing,
    relist: nothing,

    backups: {
      create: async () => null,
      inspect: async () => null,
      restore: async () => null,
      list: async () => [],
      status: async () => ({ lastManualOk: null }),
    },
    backupWhileLocked: async () => null,
    diagnosticsExport: async () => null,

    uploadMedia: async () => '',
    mediaUrl: (id: string) => `/media/${id}`,
    mediaExport: async () => false,
    mediaExportPhotos: async () => null,
  };
}

function fake<T extends object>(base: T, answers: FakeAnswers<T>): Fake<T> {
  const made: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(base)) {
    const answer = (answers as Record<string, unknown>)[key];
    if (typeof value === 'function') made[key] = vi.fn((answer ?? value) as Method);
    else if (typeof value === 'object' && value !== null) made[key] = fake(value, (answer ?? {}) as FakeAnswers<object>);
    else made[key] = answer ?? value;
  }
  return made as Fake<T>;
}

/** A fake client with the default answers, replaced by `answers` where given. */
export function createFakeClient(answers: FakeAnswers<BackendClient> = {}): FakeClient {
  return fake(defaults(), answers);
}
