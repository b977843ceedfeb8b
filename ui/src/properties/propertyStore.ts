/**
 * What the workspace holds for the property pages for the life of the
 * window: the loaded list with its load sequence, the office profile, the
 * saved view of each page, the card to focus after a save, and the removals
 * waiting for their undo window to end.
 */
import { useSyncExternalStore } from 'react';
import { backendClient } from '../backend';
import { failureText } from '../text/failure';
import type { Property } from './model';
import type { OfficeProfile } from './listingText';
import { DEFAULT_VIEW, type SavedView } from './directoryView';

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

/** The rows the pages show: well-formed properties not waiting for their removal. */
export function visibleRows(s: PropertiesSnapshot): Property[] {
  return (s.rows ?? []).filter((row) => isObject(row) && isObject(row.specifications) && isObject(row.offer) && isObject(row.state) && !s.pending.has(row.id));
}

/** What the workspace adds to the frame's page props, when it does. */
export interface WorkspaceHooks {
  onPropertySaved?: (id: string, isNew: boolean) => void;
  reportChange?: () => void;
}

/** Tells the workspace that the office's properties changed (its own counts reload). */
export function reportChanged(page: object): void {
  (page as WorkspaceHooks).reportChange?.();
}

/** A whole reload: the list and the office together; only the latest load's answer counts. */
export async function loadProperties(): Promise<void> {
  const mine = ++sequence;
  loading = true;
  try {
    const [rows, office] = await Promise.all([backendClient.list(), backendClient.office()]);
    if (mine !== sequence) return;
    const o = (office ?? {}) as Record<string, unknown>;
    set({
      rows: rows as Property[],
      office: { name: String(o.name ?? ''), phone: String(o.phone ?? ''), address: String(o.address ?? ''), footer: String(o.footer ?? '') },
      loadError: null,
      banner: null,
    });
  } catch (failure) {
    if (mine !== sequence) return;
    if (snapshot.rows === null) set({ loadError: failureText(failure) });
    else set({ banner: failureText(failure) });
  } finally {
    if (mine === sequence) loading = false;
  }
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

// --- The card to focus after a save ------------------------------------------
let focusTarget: { id: string; until: number } | null = null;
export function focusCardAfterSave(id: string): void {
  focusTarget = { id, until: Date.now() + 4000 };
}
/** Focuses the card of the last save once it is on the page (tries for up to 4 seconds). */
export function focusPendingCard(): void {
  const target = focusTarget;
  if (!target) return;
  const attempt = () => {
    if (focusTarget !== target || Date.now() > target.until) return;
    const card = document.querySelector<HTMLElement>(`[data-focus-key="property-${CSS.escape(target.id)}"]`);
    const idle = document.activeElement === document.body || document.activeElement === null;
    if (card && idle) {
      card.focus();
      focusTarget = null;
      return;
    }
    setTimeout(attempt, 100);
  };
  attempt();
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
  snapshot = { rows: null, office: {}, loadError: null, banner: null, pending: new Set() };
  for (const listener of listeners) listener();
}
