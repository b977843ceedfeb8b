import { lazy, type ComponentType, type LazyExoticComponent } from 'react';
import { Archive, Building2, Settings, SquarePlus, Users, Wallet, type LucideIcon } from 'lucide-react';
import type { PageKey, PageProps } from '../frame/pages';

export interface PageEntry {
  key: PageKey;
  label: string;
  icon: LucideIcon;
  component: ComponentType<PageProps> | LazyExoticComponent<ComponentType<PageProps>>;
}

// The directory is the first page after sign-in: its module is fetched while
// the sign-in is checked, through the same import the page list uses.
const directoryModule = () => import('./Directory');

/** Starts fetching the first page's module (the directory); loading it twice costs nothing. */
export function preloadFirstPage(): void {
  void directoryModule().catch(() => undefined);
}

/** The sidebar's pages in their order. */
export const PAGES: readonly PageEntry[] = [
  { key: 'directory', label: 'دليل العقارات', icon: Building2, component: lazy(directoryModule) },
  { key: 'newProperty', label: 'إضافة عقار', icon: SquarePlus, component: lazy(() => import('./NewProperty')) },
  { key: 'clients', label: 'طلبات الزبائن', icon: Users, component: lazy(() => import('./Clients')) },
  { key: 'finance', label: 'السعي والمقبوضات', icon: Wallet, component: lazy(() => import('./Finance')) },
  { key: 'archive', label: 'الأرشيف', icon: Archive, component: lazy(() => import('./Archive')) },
  { key: 'settings', label: 'الإعدادات', icon: Settings, component: lazy(() => import('../settings/SettingsPage')) },
];
