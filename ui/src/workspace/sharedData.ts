/**
 * The office data every page shares: the property listing and the office
 * profile, asked together when the workspace opens and whenever a page
 * reports a change. Only the answers of the latest request count.
 */
import { useCallback, useEffect, useRef, useState } from 'react';
import { backendClient } from '../backend';
import { failureText } from '../text/failure';

export interface OfficeProfile {
  name: string;
  phone: string;
  address: string;
  footer: string;
  initialized: boolean;
}

/** The name shown until the office saves its own. */
export const DEFAULT_OFFICE_NAME = 'مكتبك العقاري';

export function readOffice(value: unknown): OfficeProfile {
  const v = (typeof value === 'object' && value !== null ? value : {}) as Record<string, unknown>;
  const text = (key: string) => (typeof v[key] === 'string' ? (v[key] as string) : '');
  return {
    name: text('name'),
    phone: text('phone'),
    address: text('address'),
    footer: text('footer'),
    initialized: v.initialized === true,
  };
}

export interface SharedData {
  properties: unknown[];
  office: OfficeProfile | null;
  /** True once a load has succeeded. */
  loaded: boolean;
  /** The text of the last failed load (or restore), empty when none shows. */
  error: string;
  loading: boolean;
  reload: () => void;
  /** Asks the editor's form of one property and puts it in the list in place of the old one. */
  refreshOne: (id: string) => Promise<void>;
  setOffice: (office: OfficeProfile) => void;
  showError: (text: string) => void;
  clearError: () => void;
}

export interface SharedSources {
  list: () => Promise<unknown[]>;
  office: () => Promise<unknown>;
  editor: (id: string) => Promise<{ property: unknown }>;
}

const backendSharedSources: SharedSources = {
  list: async () => backendClient.list(),
  office: async () => backendClient.office(),
  editor: async (id) => backendClient.editor(id),
};

function idOf(value: unknown): unknown {
  return typeof value === 'object' && value !== null ? (value as { id?: unknown }).id : undefined;
}

function versionOf(value: unknown): number {
  const version = typeof value === 'object' && value !== null ? (value as { version?: unknown }).version : undefined;
  return typeof version === 'number' ? version : -Infinity;
}

export function useSharedData(sources: SharedSources = backendSharedSources): SharedData {
  const [properties, setProperties] = useState<unknown[]>([]);
  const [office, setOffice] = useState<OfficeProfile | null>(null);
  const [loaded, setLoaded] = useState(false);
  const [error, setError] = useState('');
  const [loading, setLoading] = useState(false);
  const ticket = useRef(0);
  const loadingRef = useRef(false);
  const live = useRef(true);

  const reload = useCallback(() => {
    const mine = ++ticket.current;
    loadingRef.current = true;
    setLoading(true);
    Promise.all([sources.list(), sources.office()]).then(
      ([list, profile]) => {
        if (mine !== ticket.current || !live.current) return;
        loadingRef.current = false;
        setProperties(list);
        setOffice(readOffice(profile));
        setLoaded(true);
        setError('');
        setLoading(false);
      },
      (failure: unknown) => {
        if (mine !== ticket.current || !live.current) return;
        loadingRef.current = false;
        setError(failureText(failure));
        setLoading(false);
      },
    );
  }, [sources]);

  useEffect(() => {
    live.current = true;
    reload();
    return () => {
      live.current = false;
    };
  }, [reload]);

  const refreshOne = useCallback(
    async (id: string) => {
      if (loadingRef.current) {
        reload();
        return;
      }
      try {
        const { property } = await sources.editor(id);
        if (!live.current) return;
        setProperties((list) => {
          const index = list.findIndex((entry) => idOf(entry) === id);
          if (index < 0) return [...list, property];
          if (versionOf(list[index]) > versionOf(property)) return list;
          const next = list.slice();
          next[index] = property;
          return next;
        });
      } catch {
        reload();
      }
    },
    [sources, reload],
  );

  return {
    properties,
    office,
    loaded,
    error,
    loading,
    reload,
    refreshOne,
    setOffice,
    showError: setError,
    clearError: useCallback(() => setError(''), []),
  };
}

/** The number of listed properties (the directory's count). */
export function listedCount(properties: readonly unknown[]): number {
  return properties.filter((p) => {
    const state = typeof p === 'object' && p !== null ? (p as { state?: { kind?: unknown } }).state : undefined;
    return state?.kind === 'listed';
  }).length;
}
