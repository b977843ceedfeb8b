/**
 * The office data every page shares: the property listing and the office
 * profile, asked together when the workspace opens and whenever a page
 * reports a change. The listing is the property pages' held list
 * (properties/propertyStore), so the window holds and loads one copy; the
 * workspace's first load joins a load the pages already started. Only the
 * answers of the latest request count.
 */
import { useCallback, useEffect, useRef, useState } from 'react';
import { readOffice, type OfficeProfile } from '../backend/office';
import { loadForWorkspace, refreshProperty, useProperties } from '../properties/propertyStore';
import { failureText } from '../text/failure';

const EMPTY: readonly unknown[] = [];

/** The name shown until the office saves its own. */
export const DEFAULT_OFFICE_NAME = 'مكتبك العقاري';

export interface SharedData {
  properties: readonly unknown[];
  office: OfficeProfile | null;
  /** True once a load has succeeded. */
  loaded: boolean;
  /** The text of the last failed load (or restore), empty when none shows. */
  error: string;
  loading: boolean;
  reload: () => void;
  /** The property pages changed the office's data and started a load of the list: joins it (or starts one). */
  changed: () => void;
  /** Asks the editor's form of one property and puts it in the list in place of the old one. */
  refreshOne: (id: string) => Promise<void>;
  setOffice: (office: OfficeProfile) => void;
  showError: (text: string) => void;
  clearError: () => void;
}

export function useSharedData(): SharedData {
  // The listing is the property pages' held list: one copy, loaded once for both.
  const held = useProperties();
  const [office, setOffice] = useState<OfficeProfile | null>(null);
  const [loaded, setLoaded] = useState(false);
  const [error, setError] = useState('');
  const [loading, setLoading] = useState(false);
  const ticket = useRef(0);
  const live = useRef(true);

  const load = useCallback((join: boolean) => {
    const mine = ++ticket.current;
    setLoading(true);
    void loadForWorkspace(join).then((outcome) => {
      if (mine !== ticket.current || !live.current || outcome.kind === 'stale') return;
      if (outcome.kind === 'ok') {
        setOffice(readOffice(outcome.office));
        setLoaded(true);
        setError('');
      } else setError(failureText(outcome.failure));
      setLoading(false);
    });
  }, []);
  const reload = useCallback(() => load(false), [load]);

  useEffect(() => {
    live.current = true;
    load(true);
    return () => {
      live.current = false;
    };
  }, [load]);

  return {
    properties: held.rows ?? EMPTY,
    office,
    loaded,
    error,
    loading,
    reload,
    changed: useCallback(() => load(true), [load]),
    refreshOne: refreshProperty,
    setOffice,
    showError: setError,
    clearError: useCallback(() => setError(''), []),
  };
}

// The count of each held list, made once: the list is replaced, never changed
// in place, and the sidebar asks for it at every render of the workspace.
const counts = new WeakMap<readonly unknown[], number>();

/** The number of listed properties (the directory's count). */
export function listedCount(properties: readonly unknown[]): number {
  const kept = counts.get(properties);
  if (kept !== undefined) return kept;
  let count = 0;
  for (const p of properties) {
    const state = typeof p === 'object' && p !== null ? (p as { state?: { kind?: unknown } }).state : undefined;
    if (state?.kind === 'listed') count += 1;
  }
  counts.set(properties, count);
  return count;
}
