import { lazy, type ComponentType, type LazyExoticComponent } from 'react';
import { Archive, Building2, Settings, SquarePlus, Users, Wallet, type LucideIcon } from 'lucide-react';
import type { Theme } from './preferences';
import type { NoticeAction } from '../workspace/MessageStrip';

/** What the workspace gives every page. */
export interface PageProps {
  /** Marks unsaved changes: they hold the auto-lock timer and ask before locking. */
  setDirty: (dirty: boolean) => void;
  /** Marks an unsaved new property, which is kept as a draft on this computer. */
  setDraftKept: (kept: boolean) => void;
  /** Locks the program and shows the login screen with the notice. */
  onLock: (notice: string) => void;
  /** Opens another page of the workspace. */
  openPage: (page: PageKey) => void;
  /** Shows a short confirmation, with an optional action such as an undo. */
  notify: (text: string, action?: NoticeAction) => void;
  /** The colour theme in use, and the choice of another (stored for this computer). */
  theme: Theme;
  setTheme: (theme: Theme) => void;
}

export type PageKey = 'directory' | 'newProperty' | 'clients' | 'finance' | 'archive' | 'settings';

export interface PageEntry {
  key: PageKey;
  label: string;
  icon: LucideIcon;
  component: ComponentType<PageProps> | LazyExoticComponent<ComponentType<PageProps>>;
}

// The directory is the first page after sign-in: its module is fetched while
// the sign-in is checked, through the same import the page list uses.
const directoryModule = () => import('./pages/Directory');

/** Starts fetching the first page's module (the directory); loading it twice costs nothing. */
export function preloadFirstPage(): void {
  void directoryModule().catch(() => undefined);
}

/** The sidebar's pages in their order. */
export const PAGES: readonly PageEntry[] = [
  { key: 'directory', label: 'دليل العقارات', icon: Building2, component: lazy(directoryModule) },
  { key: 'newProperty', label: 'إضافة عقار', icon: SquarePlus, component: lazy(() => import('./pages/NewProperty')) },
  { key: 'clients', label: 'طلبات الزبائن', icon: Users, component: lazy(() => import('./pages/Clients')) },
  { key: 'finance', label: 'السعي والمقبوضات', icon: Wallet, component: lazy(() => import('./pages/Finance')) },
  { key: 'archive', label: 'الأرشيف', icon: Archive, component: lazy(() => import('./pages/Archive')) },
  { key: 'settings', label: 'الإعدادات', icon: Settings, component: lazy(() => import('../settings/SettingsPage')) },
];
