import { Lock } from 'lucide-react';
import { Button } from '../components/Button';
import { Logo } from '../frame/Logo';
import type { PageKey } from '../frame/pages';
import { PAGES } from '../pages';
import { APP_VERSION } from '../backend/version';

export const LOCK_BUTTON = 'قفل البرنامج';

export interface SidebarProps {
  officeName: string;
  page: PageKey;
  /** The number of listed properties, or null before the first load. */
  listed: number | null;
  navigate: (page: PageKey) => void;
  requestLock: () => void;
}

/** The sidebar: the product, the office, the pages with the listed count, the lock and the version. */
export function Sidebar({ officeName, page, listed, navigate, requestLock }: SidebarProps) {
  return (
    <aside className="sidebar">
      <div className="sidebar-brand">
        <Logo size={36} />
        <div className="sidebar-brand-text">
          <span lang="en" dir="ltr" className="sidebar-product">
            HESTO
          </span>
          <span className="sidebar-tagline">إدارة المكاتب العقارية</span>
        </div>
      </div>
      <p className="sidebar-office">{officeName}</p>
      <nav aria-label="القائمة الرئيسية">
        <ul className="sidebar-list">
          {PAGES.map((entry) => {
            const Icon = entry.icon;
            return (
              <li key={entry.key}>
                <button
                  type="button"
                  className="sidebar-item"
                  aria-current={entry.key === page ? 'page' : undefined}
                  title={entry.label}
                  onClick={() => navigate(entry.key)}
                >
                  <Icon size={20} aria-hidden="true" />
                  <span className="sidebar-label">{entry.label}</span>
                  {entry.key === 'directory' && listed !== null && (
                    <span className="sidebar-count">
                      <span aria-hidden="true">{listed}</span>
                      <span className="visually-hidden">{`المعروض: ${listed}`}</span>
                    </span>
                  )}
                </button>
              </li>
            );
          })}
        </ul>
      </nav>
      <Button tone="ghost" className="sidebar-lock" onClick={requestLock}>
        <Lock size={18} aria-hidden="true" />
        <span>{LOCK_BUTTON}</span>
      </Button>
      <p className="sidebar-version" dir="ltr">{`HESTO / ${APP_VERSION}`}</p>
    </aside>
  );
}
