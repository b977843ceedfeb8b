import { Suspense, useCallback, useEffect, useRef, useState } from 'react';
import { Lock } from 'lucide-react';
import { backendClient } from '../backend';
import { Button } from '../components/Button';
import { Loading } from '../components/containers';
import { Dialog } from '../components/Dialog';
import { AccessDialog } from './AccessDialog';
import { AutoLockTimer } from './autolock';
import { ErrorBoundary } from './ErrorBoundary';
import { FinanceReauthDialog } from './FinanceReauthDialog';
import { Logo } from './Logo';
import { PAGES, type PageKey, type PageProps } from './pages';
import type { Theme } from './preferences';

export const LOCK_BUTTON = 'قفل البرنامج';
const PRODUCT_TITLE = 'HESTO';
/** How long a short confirmation stays on screen. */
const NOTICE_MS = 5000;

export interface WorkspaceProps {
  /** Locks the session and returns to the login screen with the notice. */
  onLock: (notice: string) => void;
  theme: Theme;
  setTheme: (theme: Theme) => void;
}

/** The workspace: the sidebar, the current page, the lock button and the auto-lock timer. */
export function Workspace({ onLock, theme, setTheme }: WorkspaceProps) {
  const [page, setPage] = useState<PageKey>('directory');
  const [askingFinance, setAskingFinance] = useState(false);
  const [confirmLock, setConfirmLock] = useState(false);
  const [dirty, setDirty] = useState(false);
  const [draftKept, setDraftKept] = useState(false);
  const [notice, setNotice] = useState('');
  const pageRef = useRef(page);
  pageRef.current = page;

  const current = PAGES.find((entry) => entry.key === page) ?? PAGES[0]!;

  useEffect(() => {
    document.title = `${PRODUCT_TITLE} | ${current.label}`;
  }, [current.label]);

  const show = useCallback((next: PageKey) => {
    if (pageRef.current === 'settings' && next !== 'settings') backendClient.revoke('office');
    setDirty(false);
    setDraftKept(false);
    setPage(next);
  }, []);

  const openPage = useCallback(
    (next: PageKey) => {
      if (next === pageRef.current) return;
      if (next === 'finance') setAskingFinance(true);
      else show(next);
    },
    [show],
  );

  const notify = useCallback((text: string) => setNotice(text), []);
  useEffect(() => {
    if (notice === '') return;
    const timer = setTimeout(() => setNotice(''), NOTICE_MS);
    return () => clearTimeout(timer);
  }, [notice]);

  const requestLock = () => {
    if (dirty) setConfirmLock(true);
    else onLock('');
  };

  const pageProps: PageProps = { setDirty, setDraftKept, onLock, openPage, notify, theme, setTheme };
  const Page = current.component;

  return (
    <div className="workspace">
      <nav className="sidebar" aria-label="أقسام البرنامج">
        <div className="sidebar-brand">
          <Logo size={36} />
          <span lang="en" dir="ltr">
            HESTO
          </span>
        </div>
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
                  onClick={() => openPage(entry.key)}
                >
                  <Icon size={20} aria-hidden="true" />
                  <span>{entry.label}</span>
                </button>
              </li>
            );
          })}
        </ul>
        <Button tone="ghost" className="sidebar-lock" onClick={requestLock}>
          <Lock size={18} aria-hidden="true" />
          <span>{LOCK_BUTTON}</span>
        </Button>
      </nav>
      <main className="workspace-main" id="main">
        <ErrorBoundary
          resetKey={page}
          fallback={() => (
            <div className="page-failure" role="alert">
              <p>تعذر عرض هذه الصفحة. بياناتك محفوظة؛ افتح صفحة أخرى أو عُد إلى دليل العقارات.</p>
              <Button tone="primary" onClick={() => show('directory')}>
                دليل العقارات
              </Button>
            </div>
          )}
        >
          <Suspense fallback={<Loading />}>
            <Page {...pageProps} />
          </Suspense>
        </ErrorBoundary>
      </main>
      {notice && (
        <div className="toast" role="status">
          {notice}
        </div>
      )}
      {askingFinance && (
        <AccessDialog
          scope="finance"
          title="الدخول إلى السعي والمقبوضات"
          onSuccess={() => {
            setAskingFinance(false);
            show('finance');
          }}
          onClose={() => setAskingFinance(false)}
        />
      )}
      {confirmLock && (
        <Dialog title="تغييرات غير محفوظة" onClose={() => setConfirmLock(false)}>
          <p>عند القفل ستفقد التعديلات التي لم تحفظها بعد.</p>
          <div className="dialog-actions">
            <Button tone="primary" data-autofocus onClick={() => setConfirmLock(false)}>
              متابعة التعديل
            </Button>
            <Button
              tone="danger"
              onClick={() => {
                setConfirmLock(false);
                setDirty(false);
                onLock('');
              }}
            >
              قفل دون حفظ
            </Button>
          </div>
        </Dialog>
      )}
      <AutoLockTimer hold={dirty} draftKept={draftKept} onLock={onLock} />
      <FinanceReauthDialog />
    </div>
  );
}
