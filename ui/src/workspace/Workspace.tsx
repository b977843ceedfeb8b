/**
 * The workspace shell: the sidebar with the pages, the top bar with the
 * page's name, the bell and the theme switch, the message strip, and the
 * page itself. It owns the moves between pages (unsaved-changes questions,
 * the back button, the finance entry), the office data every page shares and
 * the window title. It lives from the login to the next lock.
 */
import { Suspense, useCallback, useEffect, useRef, useState } from 'react';
import { Lock, Moon, RotateCcw, Sun, X } from 'lucide-react';
import { backendClient } from '../backend';
import { listen } from '../backend/transport';
import { Button } from '../components/Button';
import { Loading } from '../components/containers';
import { Dialog } from '../components/Dialog';
import { focusLater, topmostDialog } from '../components/focus';
import { AccessDialog } from '../frame/AccessDialog';
import { AutoLockTimer } from '../frame/autolock';
import { ErrorBoundary } from '../frame/ErrorBoundary';
import { FinanceReauthDialog } from '../frame/FinanceReauthDialog';
import { Logo } from '../frame/Logo';
import { PAGES, type PageKey, type PageProps } from '../frame/pages';
import { readStored, writeStored, type Theme } from '../frame/preferences';
import type { SettingsPageProps } from '../settings/SettingsPage';
import { failureText } from '../text/failure';
import { MessageStrip, useMessageStrip, type Notify } from './MessageStrip';
import { leaveQuestion, PageStack } from './navigation';
import { backupStatusWanted } from './notices';
import { NotificationCentre } from './NotificationCentre';
import { preloadPageModules } from './preload';
import { DEFAULT_OFFICE_NAME, listedCount, useSharedData, type OfficeProfile } from './sharedData';
import { APP_VERSION } from './version';
import './workspace.css';

export const LOCK_BUTTON = 'قفل البرنامج';
export const PRODUCT_TITLE = 'HESTO';
export const NO_PAGE_TITLE = 'إدارة العقارات';
export const RETRY = 'إعادة المحاولة';
/** A window event the desktop shell may send when the user asks to close the window. */
export const CLOSE_REQUESTED_EVENT = 'hesto-close-requested';

export interface WorkspaceProps {
  /** Locks the session and returns to the login screen with the notice. */
  onLock: (notice: string) => void;
  theme: Theme;
  setTheme: (theme: Theme) => void;
}

/** What the workspace gives every page, beyond the frame's `PageProps`. */
export interface WorkspacePageProps extends PageProps {
  notify: Notify;
  /** The office profile as last loaded (null until the first load). */
  office: OfficeProfile | null;
  /** Hands a saved profile back to the workspace. */
  onOfficeSaved: (office: OfficeProfile) => void;
  /** Reports a change of the office's data: the shared data are asked again, joining a load of the property list started just before. */
  reportChange: () => void;
  /** The add page or the property editor saved a property (`isNew` for the add page). */
  onPropertySaved: (id: string, isNew: boolean) => void;
  /** The archive page asks to put an archived property back on the list. */
  restoreArchived: (id: string) => void;
  /** A request handed to the page on opening ("new-request": the clients page starts a new request). */
  pageRequest: string | null;
}

export const SAVED_EDIT_MESSAGE = 'تم حفظ التعديلات.';
export const ADDED_MESSAGE = 'تمت إضافة العقار.';
export const FIRST_PROPERTY_MESSAGE = 'تمت إضافة العقار. الخطوة التالية: سجّل طلب زبون ليعرض البرنامج العقارات المطابقة له.';
export const FIRST_PROPERTY_ACTION = 'تسجيل طلب زبون';
export const RESTORED_MESSAGE = 'أُعيد العقار للمعروض.';
/** The key that records the first-property hint as given. */
export const FIRST_PROPERTY_HINT_KEY = 'hesto-hint:demo:first-property-next';

// Remembered for the life of the page, so a storage failure does not repeat the hint.
let firstPropertyHintGiven = false;

function hintGiven(): boolean {
  return firstPropertyHintGiven || readStored(FIRST_PROPERTY_HINT_KEY) === 'done';
}

function recordHint(): void {
  firstPropertyHintGiven = true;
  writeStored(FIRST_PROPERTY_HINT_KEY, 'done');
}

/** Forgets the in-memory record of the hint (tests). */
export function forgetFirstPropertyHint(): void {
  firstPropertyHintGiven = false;
}

/** Sets the document title (which the desktop window follows) for a page label. */
export function setWindowTitle(label: string | null): void {
  try {
    document.title = `${PRODUCT_TITLE} | ${label ?? NO_PAGE_TITLE}`;
  } catch {
    console.warn('[hesto] could not set the window title');
  }
}

type Pending = { target: PageKey; fromBack: boolean };

export function Workspace({ onLock, theme, setTheme }: WorkspaceProps) {
  const [page, setPage] = useState<PageKey>('directory');
  const [pageSerial, setPageSerial] = useState(0);
  const [dirty, setDirtyState] = useState(false);
  const [draftKept, setDraftKept] = useState(false);
  const [leaving, setLeaving] = useState<Pending | null>(null);
  const [askingFinance, setAskingFinance] = useState<Pending | null>(null);
  const [confirmLock, setConfirmLock] = useState(false);
  const [closing, setClosing] = useState(false);
  const [pageRequest, setPageRequest] = useState<string | null>(null);
  const shared = useSharedData();
  const strip = useMessageStrip();
  const stack = useRef(new PageStack<PageKey>());
  const pageRef = useRef(page);
  pageRef.current = page;
  const dirtyRef = useRef(false);
  const draftRef = useRef(false);
  const mainRef = useRef<HTMLElement | null>(null);

  const setDirty = useCallback((value: boolean) => {
    dirtyRef.current = value;
    setDirtyState(value);
  }, []);
  const setDraft = useCallback((value: boolean) => {
    draftRef.current = value;
    setDraftKept(value);
  }, []);

  const current = PAGES.find((entry) => entry.key === page) ?? PAGES[0]!;
  useEffect(() => setWindowTitle(current.label), [current.label]);

  /** Shows a page at once: the last step of every move. */
  const show = useCallback(
    (next: PageKey, fromBack: boolean) => {
      const from = pageRef.current;
      if (from === 'settings' && next !== 'settings') backendClient.revoke('office');
      if (!fromBack && next !== from) stack.current.push(from);
      setDirty(false);
      setDraft(false);
      setPageRequest(null);
      pageRef.current = next;
      setPage(next);
      // Entering "add" starts a new property: the page is drawn anew.
      if (next === 'newProperty') setPageSerial((n) => n + 1);
      mainRef.current?.scrollTo?.({ top: 0 });
    },
    [setDirty, setDraft],
  );

  /** The move after any question about unsaved changes. */
  const proceed = useCallback(
    (move: Pending) => {
      if (move.target === 'finance' && pageRef.current !== 'finance') setAskingFinance(move);
      else show(move.target, move.fromBack);
    },
    [show],
  );

  const navigate = useCallback(
    (target: PageKey, fromBack = false) => {
      const move = { target, fromBack };
      if (dirtyRef.current && target !== pageRef.current) setLeaving(move);
      // Pressing "add" again starts another new property, unless the one open has changes.
      else if (target !== pageRef.current || (target === 'newProperty' && !dirtyRef.current)) proceed(move);
    },
    [proceed],
  );

  /** A move back that did not happen gives its page back to the stack. */
  const cancelMove = (move: Pending | null) => {
    if (move?.fromBack) stack.current.restore(move.target);
  };

  // The back button: a base entry and one more; each back is answered here.
  const navigateRef = useRef(navigate);
  navigateRef.current = navigate;
  useEffect(() => {
    try {
      history.replaceState({ hesto: 'base' }, '');
      history.pushState({ hesto: 'top' }, '');
    } catch {
      return;
    }
    const onPop = () => {
      history.pushState({ hesto: 'top' }, '');
      const dialog = topmostDialog();
      if (dialog) {
        dialog.dispatchEvent(new Event('cancel', { cancelable: true }));
        return;
      }
      const previous = stack.current.pop();
      if (previous !== undefined) navigateRef.current(previous, true);
    };
    window.addEventListener('popstate', onPop);
    return () => window.removeEventListener('popstate', onPop);
  }, []);

  // Closing the window: held back while there are unsaved changes.
  useEffect(() => {
    const onBeforeUnload = (event: BeforeUnloadEvent) => {
      if (!dirtyRef.current) return;
      event.preventDefault();
      event.returnValue = '';
    };
    window.addEventListener('beforeunload', onBeforeUnload);
    const stop = listen(CLOSE_REQUESTED_EVENT, () => {
      if (dirtyRef.current) setClosing(true);
      else backendClient.quit();
    });
    return () => {
      window.removeEventListener('beforeunload', onBeforeUnload);
      stop();
    };
  }, []);

  // After the first successful load, the other pages' modules are fetched ahead of use.
  const loaded = shared.loaded;
  useEffect(() => (loaded ? preloadPageModules() : undefined), [loaded]);

  // "/" moves the focus to the page's search field.
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== '/' || event.ctrlKey || event.metaKey || event.altKey) return;
      const active = document.activeElement;
      if (active instanceof HTMLInputElement || active instanceof HTMLTextAreaElement || active instanceof HTMLSelectElement) return;
      if (active instanceof HTMLElement && active.isContentEditable) return;
      if (topmostDialog()) return;
      const search = mainRef.current?.querySelector<HTMLInputElement>('input[type="search"]');
      if (!search) return;
      event.preventDefault();
      search.focus();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  const requestLock = () => {
    if (dirty && !draftKept) setConfirmLock(true);
    else onLock('');
  };

  const openPage = useCallback((next: PageKey) => navigate(next), [navigate]);

  const propertiesRef = useRef(shared.properties);
  propertiesRef.current = shared.properties;
  const onPropertySaved = useCallback(
    (id: string, isNew: boolean) => {
      const hadNone = propertiesRef.current.length === 0;
      setDirty(false);
      setDraft(false);
      if (pageRef.current === 'newProperty') show('directory', false);
      focusLater(`[data-focus-key="${id.replace(/["\\]/g, '\\$&')}"]`);
      void shared.refreshOne(id).then(() => {
        if (!isNew) strip.notify(SAVED_EDIT_MESSAGE);
        else if (hadNone && !hintGiven()) {
          recordHint();
          strip.notify(FIRST_PROPERTY_MESSAGE, {
            label: FIRST_PROPERTY_ACTION,
            run: () => {
              navigate('clients');
              setPageRequest('new-request');
            },
          });
        } else strip.notify(ADDED_MESSAGE);
      });
    },
    [setDirty, setDraft, show, shared, strip, navigate],
  );

  const restoreArchived = useCallback(
    (id: string) => {
      backendClient.restore(id).then(
        () => {
          shared.reload();
          strip.notify(RESTORED_MESSAGE);
        },
        (failure: unknown) => shared.showError(failureText(failure)),
      );
    },
    [shared, strip],
  );
  const pageProps: WorkspacePageProps & SettingsPageProps = {
    setDirty,
    setDraftKept: setDraft,
    onLock,
    openPage,
    notify: strip.notify,
    theme,
    setTheme,
    office: shared.office,
    onOfficeSaved: shared.setOffice,
    reportChange: shared.changed,
    onPropertySaved,
    restoreArchived,
    pageRequest,
  };
  const Page = current.component;
  const officeName = shared.office?.initialized && shared.office.name.trim() !== '' ? shared.office.name : DEFAULT_OFFICE_NAME;
  const listed = listedCount(shared.properties);
  const question = leaving ? leaveQuestion(draftKept, 'leave') : null;
  const closeQuestion = closing ? leaveQuestion(draftKept, 'close') : null;

  return (
    <div className="workspace">
      <a className="skip-link" href="#main">
        انتقل إلى المحتوى
      </a>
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
                    {entry.key === 'directory' && shared.loaded && (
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
      <div className="workspace-body">
        <header className="topbar">
          <p className="topbar-title">{current.label}</p>
          <div className="topbar-tools">
            <NotificationCentre
              backupWanted={backupStatusWanted(shared.properties)}
              onOpenBackup={() => navigate('settings')}
            />
            <Button
              tone="ghost"
              className="theme-switch"
              aria-label={theme === 'dark' ? 'تفعيل الوضع الفاتح' : 'تفعيل الوضع الداكن'}
              onClick={() => setTheme(theme === 'dark' ? 'light' : 'dark')}
            >
              {theme === 'dark' ? <Sun size={20} aria-hidden="true" /> : <Moon size={20} aria-hidden="true" />}
            </Button>
          </div>
        </header>
        <main className="workspace-main" id="main" ref={mainRef} tabIndex={-1}>
          {shared.loaded && shared.error !== '' && (
            <div className="shared-error" role="alert">
              <p>{shared.error}</p>
              <Button onClick={shared.reload}>
                <RotateCcw size={16} aria-hidden="true" />
                {RETRY}
              </Button>
              <Button tone="ghost" onClick={shared.clearError}>
                <X size={16} aria-hidden="true" />
                إغلاق
              </Button>
            </div>
          )}
          {!shared.loaded && shared.error !== '' ? (
            <div className="page-failure" role="alert">
              <p>{shared.error}</p>
              <Button tone="primary" busy={shared.loading} onClick={shared.reload}>
                <RotateCcw size={18} aria-hidden="true" />
                {RETRY}
              </Button>
            </div>
          ) : (
            <ErrorBoundary
              resetKey={`${page}-${pageSerial}`}
              fallback={() => (
                <div className="page-failure" role="alert">
                  <p>تعذر عرض هذه الصفحة. بياناتك محفوظة؛ افتح صفحة أخرى أو عُد إلى دليل العقارات.</p>
                  <Button tone="primary" onClick={() => show('directory', false)}>
                    دليل العقارات
                  </Button>
                </div>
              )}
            >
              <Suspense fallback={<Loading />}>
                <Page key={`${page}-${pageSerial}`} {...pageProps} />
              </Suspense>
            </ErrorBoundary>
          )}
        </main>
      </div>
      <MessageStrip message={strip.message} onDismiss={strip.dismiss} onPress={strip.press} />
      {question && (
        <Dialog
          title={question.title}
          onClose={() => {
            cancelMove(leaving);
            setLeaving(null);
          }}
        >
          <p>{question.text}</p>
          <div className="dialog-actions">
            <Button
              tone="primary"
              data-autofocus
              onClick={() => {
                cancelMove(leaving);
                setLeaving(null);
              }}
            >
              {question.stay}
            </Button>
            <Button
              tone="danger"
              onClick={() => {
                const move = leaving;
                setLeaving(null);
                setDirty(false);
                if (move) proceed(move);
              }}
            >
              {question.leave}
            </Button>
          </div>
        </Dialog>
      )}
      {closeQuestion && (
        <Dialog title={closeQuestion.title} onClose={() => setClosing(false)}>
          <p>{closeQuestion.text}</p>
          <div className="dialog-actions">
            <Button tone="primary" data-autofocus onClick={() => setClosing(false)}>
              {closeQuestion.stay}
            </Button>
            <Button
              tone="danger"
              onClick={() => {
                setClosing(false);
                setDirty(false);
                backendClient.quit();
              }}
            >
              {closeQuestion.leave}
            </Button>
          </div>
        </Dialog>
      )}
      {askingFinance && (
        <AccessDialog
          scope="finance"
          title="الدخول إلى السعي والمقبوضات"
          onSuccess={() => {
            const move = askingFinance;
            setAskingFinance(null);
            show('finance', move.fromBack);
          }}
          onClose={() => {
            cancelMove(askingFinance);
            setAskingFinance(null);
          }}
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
      <AutoLockTimer hold={dirty && !draftKept} draftKept={draftKept} onLock={onLock} />
      <FinanceReauthDialog />
    </div>
  );
}
