/**
 * What the workspace holds for the property pages for the life of the
 * window: the loaded list with its load sequence, the office profile, the
 * saved view of each page, and the removals
 * waiting for their undo window to end.
 */
import { useSyncExternalStore } from 'react';
import { backendClient } from '../backend';
import { failureText } from '../text/failure';
import type { Property } from '../backend/propertyRecord';
import type { OfficeProfile } from './listingText';
import { DEFAULT_VIEW, type SavedView } from './directoryView';
import type { Subview } from '../frame/pages';

export interface PropertiesSnapshot {
  rows: Property[] | null;
  office: Partial<OfficeProfile>;
  /** The failure of the first load (no rows yet). */
  loadError: string | null;
  /** The failure of a later load or action, shown above the page. */
  banner: string | null;
  pending: ReadonlySet<string>;
}

let snapshot: PropertiesSnapshot = { rows: null, office: {}, loadError: null, banner: null, pending: new Set() };
const listeners = new Set<() => void>();
let sequence = 0;
let loading = false;

function set(next: Partial<PropertiesSnapshot>): void {
  snapshot = { ...snapshot, ...next };
  for (const listener of listeners) listener();
}

function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

/** The loaded list and its companions; rows waiting for removal are left out. */
export function useProperties(): PropertiesSnapshot {
  return useSyncExternalStore(subscribe, () => snapshot);
}

const isObject = (value: unknown): boolean => typeof value === 'object' && value !== null;

// The last answer of visibleRows. The held list and the pending set are
// replaced, never changed in place, so the same two objects give the same
// rows: every page shown and every render shares one array instead of
// filtering the whole list again.
let lastVisible: { rows: Property[] | null; pending: ReadonlySet<string>; visible: readonly Property[] } | null = null;

/** The rows the pages show: well-formed properties not waiting for their removal. */
export function visibleRows(s: Pick<PropertiesSnapshot, 'rows' | 'pending'>): readonly Property[] {
  if (lastVisible && lastVisible.rows === s.rows && lastVisible.pending === s.pending) return lastVisible.visible;
  const visible = (s.rows ?? []).filter((row) => isObject(row) && isObject(row.specifications) && isObject(row.offer) && isObject(row.state) && !s.pending.has(row.id));
  lastVisible = { rows: s.rows, pending: s.pending, visible };
  return visible;
}

/** What the workspace adds to the frame's page props, when it does. */
export interface WorkspaceHooks {
  onPropertySaved?: (id: string, isNew: boolean) => void;
  reportChange?: () => void;
  setSubview?: (subview: Subview | null) => void;
}

/** Tells the workspace that the office's properties changed (its own counts reload). */
export function reportChanged(page: object): void {
  (page as WorkspaceHooks).reportChange?.();
}

/**
 * After a change of the office's properties: starts one fresh load of the
 * list and tells the workspace, which joins that load instead of asking for
 * the list a second time. Failures show on the pages.
 */
export async function reloadAfterChange(page: object): Promise<void> {
  const load = startLoad(true);
  reportChanged(page);
  await load;
}

/**
 * How a load ended for its caller: `ok` with the office answer, `failed`
 * with the failure, or `stale` when the held list was forgotten meanwhile.
 * A load overtaken by a later one answers with the later load's outcome.
 */
export type LoadOutcome = { kind: 'ok'; office: unknown } | { kind: 'failed'; failure: unknown } | { kind: 'stale' };

let inflight: Promise<LoadOutcome> | null = null;
let lastOutcome: LoadOutcome | null = null;
// The sequence of the load started at sign-in, until the workspace takes its outcome.
let early: number | null = null;

/**
 * Starts a whole load of the list and the office; the held list is the one
 * copy the workspace and the property pages share. `report` puts a failure
 * on the pages (first-load failure or banner); the workspace shows its own.
 */
function startLoad(report: boolean): Promise<LoadOutcome> {
  const mine = ++sequence;
  loading = true;
  const run = (async (): Promise<LoadOutcome> => {
    try {
      const [rows, office] = await Promise.all([backendClient.list(), backendClient.office()]);
      if (mine !== sequence) return inflight ?? lastOutcome ?? { kind: 'stale' };
      const o = (office ?? {}) as Record<string, unknown>;
      set({
        rows: rows as Property[],
        office: { name: String(o.name ?? ''), phone: String(o.phone ?? ''), address: String(o.address ?? ''), footer: String(o.footer ?? '') },
        loadError: null,
        banner: null,
      });
      lastOutcome = { kind: 'ok', office };
      return lastOutcome;
    } catch (failure) {
      if (mine !== sequence) return inflight ?? lastOutcome ?? { kind: 'stale' };
      if (report) {
        if (snapshot.rows === null) set({ loadError: failureText(failure) });
        else set({ banner: failureText(failure) });
      }
      lastOutcome = { kind: 'failed', failure };
      return lastOutcome;
    } finally {
      if (mine === sequence) {
        loading = false;
        inflight = null;
      }
    }
  })();
  inflight = run;
  return run;
}

/** A whole reload: the list and the office together; only the latest load's answer counts. */
export async function loadProperties(): Promise<void> {
  await startLoad(true);
}

/**
 * The workspace's load: joins the load under way when `join` is set (its first
 * load, so the window asks for the list once), else starts a new one. Failures
 * are left to the workspace to show.
 */
export function loadForWorkspace(join: boolean): Promise<LoadOutcome> {
  // The load started at sign-in serves the workspace's first call only.
  const fromSignIn = early === sequence;
  early = null;
  if (join && inflight) return inflight;
  if (join && fromSignIn && lastOutcome) return Promise.resolve(lastOutcome);
  return startLoad(false);
}

/**
 * Starts the workspace's first load as soon as the session opens, while the
 * rules check and the first page's module are on their way. The workspace's
 * first load joins it, or takes its outcome when it has already ended.
 */
export function startEarlyLoad(): void {
  if (inflight) return;
  void startLoad(false);
  early = sequence;
}

/** Loads once when nothing is held yet. */
export function ensureLoaded(): void {
  if (snapshot.rows === null && !loading) void loadProperties();
}

/** Refreshes one property after a save; falls back to a whole reload. */
export async function refreshProperty(id: string): Promise<void> {
  if (loading) {
    await loadProperties();
    return;
  }
  try {
    const { property } = await backendClient.editor(id);
    const fresh = property as Property;
    const rows = snapshot.rows ?? [];
    const index = rows.findIndex((row) => row.id === id);
    if (index < 0) set({ rows: [fresh, ...rows] });
    else if ((rows[index]?.version ?? 0) <= fresh.version) set({ rows: rows.map((row, i) => (i === index ? fresh : row)) });
  } catch {
    await loadProperties();
  }
}

export function setBanner(text: string | null): void {
  set({ banner: text });
}

// --- Saved views ------------------------------------------------------------
const savedViews = new Map<string, SavedView>();
export function savedView(pageId: string): SavedView {
  return savedViews.get(pageId) ?? DEFAULT_VIEW;
}
export function rememberView(pageId: string, view: SavedView): void {
  savedViews.set(pageId, view);
}

// --- Pending removals ----------------------------------------------------------
interface Removal {
  work: () => Promise<void>;
  drop: () => void;
}
const removals = new Map<string, Removal>();

function syncPending(): void {
  set({ pending: new Set(removals.keys()) });
}

export const pendingRemovals = {
  schedule(id: string, removal: Removal): void {
    if (removals.has(id)) pendingRemovals.undo(id);
    removals.set(id, removal);
    syncPending();
  },
  has: (id: string): boolean => removals.has(id),
  /** Drops the removal: it will not run. */
  undo(id: string): void {
    const removal = removals.get(id);
    if (!removal) return;
    removals.delete(id);
    removal.drop();
    syncPending();
  },
  /** Runs the removal now. */
  async commit(id: string): Promise<void> {
    const removal = removals.get(id);
    if (!removal) return;
    removals.delete(id);
    try {
      await removal.work();
    } finally {
      syncPending();
    }
  },
  /** Drops every pending removal (the session locks or the window closes). */
  discardAll(): void {
    for (const id of [...removals.keys()]) pendingRemovals.undo(id);
  },
};

/** Forgets everything held (after a lock). */
export function forgetProperties(): void {
  pendingRemovals.discardAll();
  sequence += 1;
  loading = false;
  inflight = null;
  lastOutcome = null;
  early = null;
  snapshot = { rows: null, office: {}, loadError: null, banner: null, pending: new Set() };
  lastVisible = null;
  for (const listener of listeners) listener();
}
