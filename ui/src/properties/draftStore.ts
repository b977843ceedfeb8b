/**
 * The draft of a new property, kept in the browser database
 * "hesto-property-draft-v1" (store "drafts", key "new"). Operations run one
 * after the other through one queue; a failed one does not block the next.
 */
import { openDB, type IDBPDatabase, type IDBPObjectStore } from 'idb';

type DraftObjectStore = IDBPObjectStore<unknown, [string], string, 'readwrite'>;

export const DRAFT_DB = 'hesto-property-draft-v1';
const STORE = 'drafts';
const KEY = 'new';

export const MESSAGE_BLOCKED = 'أغلق نافذة HESTO الأخرى وأعد المحاولة.';
export const MESSAGE_UNREADABLE = 'تعذر قراءة المسودة. احتفظ بها وأعد المحاولة.';
export const MESSAGE_STALE = 'العقار محفوظ بالفعل؛ تعذر تنظيف مسودته القديمة. أعد المحاولة قبل إضافة عقار جديد.';
export const MESSAGE_WRITE = 'تعذر حفظ المسودة محلياً.';

export interface DraftRecord {
  version: 1;
  spec: Record<string, unknown>;
  type: string;
  period: string;
  marketStatus: string;
  years: string;
  rawCounts?: Record<string, string>;
  swap?: { mode: string; difference?: string; payer?: string };
  swapWanted?: string;
  notes?: string;
  price: string;
  floor: string;
  rate: string;
  name: string;
  phone: string;
  pictures: Array<{ name: string; kind: string; blob: Blob }>;
  documents: Array<{ name: string; kind: string; blob: Blob }>;
  updatedAt: string;
}

const isText = (v: unknown): v is string => typeof v === 'string';
const TYPES = ['house', 'apartment', 'land', 'shop', 'building'];

function isFileList(value: unknown, kinds: string[]): boolean {
  return (
    Array.isArray(value) &&
    value.every((item) => {
      const f = item as Record<string, unknown>;
      return typeof f === 'object' && f !== null && isText(f.name) && kinds.includes(String(f.kind)) && f.blob instanceof Blob;
    })
  );
}

/** Whether a stored value has the shape of a draft record. */
export function isDraftRecord(value: unknown): value is DraftRecord {
  if (typeof value !== 'object' || value === null) return false;
  const r = value as Record<string, unknown>;
  const spec = r.spec as Record<string, unknown> | undefined;
  if (r.version !== 1 || typeof spec !== 'object' || spec === null) return false;
  if (!TYPES.includes(String(spec.propertyType)) || !isText(spec.district) || !isText(spec.areaSqm)) return false;
  if (!Array.isArray(spec.amenities) || !Array.isArray(spec.services)) return false;
  if (!['sale', 'rent', 'swap', 'mortgage'].includes(String(r.type))) return false;
  if (!['monthly', 'quarterly', 'half_yearly', 'yearly'].includes(String(r.period))) return false;
  if (!['available', 'reserved', 'negotiating'].includes(String(r.marketStatus))) return false;
  if (![r.years, r.price, r.floor, r.rate, r.name, r.phone].every(isText)) return false;
  if (r.notes !== undefined && !isText(r.notes)) return false;
  if (!isFileList(r.pictures, ['image', 'video']) || !isFileList(r.documents, ['image'])) return false;
  return isText(r.updatedAt) && !Number.isNaN(Date.parse(r.updatedAt));
}

let completing = false;
let queue: Promise<unknown> = Promise.resolve();

function enqueue<T>(work: () => Promise<T>): Promise<T> {
  const run = queue.then(work, work);
  queue = run.catch(() => undefined);
  return run;
}

async function open(): Promise<IDBPDatabase> {
  let blockedFailure: (() => void) | null = null;
  const blocked = new Promise<never>((_, reject) => {
    blockedFailure = () => reject(new Error(MESSAGE_BLOCKED));
  });
  const opening = openDB(DRAFT_DB, 1, {
    upgrade(db) {
      if (!db.objectStoreNames.contains(STORE)) db.createObjectStore(STORE);
    },
    blocked() {
      blockedFailure?.();
    },
    blocking(_current, _next, event) {
      (event.target as IDBDatabase).close();
    },
  });
  const db = await Promise.race([opening, blocked]);
  return db;
}

async function inTransaction<T>(work: (store: DraftObjectStore) => Promise<T>): Promise<T> {
  const db = await open();
  try {
    const tx = db.transaction(STORE, 'readwrite');
    const result = await work(tx.objectStore(STORE) as unknown as DraftObjectStore);
    await tx.done;
    return result;
  } catch (failure) {
    throw failure instanceof Error && /[\u0600-\u06FF]/.test(failure.message) ? failure : new Error(MESSAGE_WRITE);
  } finally {
    db.close();
  }
}

function clearNow(): Promise<void> {
  return inTransaction(async (store) => {
    await store.delete(KEY);
  }).then(() => {
    completing = false;
  });
}

export const draftStore = {
  /** The stored draft, or null; a stale draft of a saved property is deleted first. */
  read(): Promise<DraftRecord | null> {
    return enqueue(async () => {
      if (completing) {
        try {
          await clearNow();
        } catch {
          throw new Error(MESSAGE_STALE);
        }
      }
      const value: unknown = await inTransaction((store) => store.get(KEY));
      if (value === undefined) return null;
      if (!isDraftRecord(value)) throw new Error(MESSAGE_UNREADABLE);
      return value;
    });
  },
  write(record: DraftRecord): Promise<void> {
    return enqueue(() =>
      inTransaction(async (store) => {
        await store.put(record, KEY);
      }),
    );
  },
  /** Resolves once every write asked so far has ended, well or not. */
  settled(): Promise<void> {
    return enqueue(async () => undefined);
  },
  clear(): Promise<void> {
    return enqueue(clearNow);
  },
  complete(): Promise<void> {
    completing = true;
    return enqueue(clearNow);
  },
};
