/**
 * The workspace shell: the sidebar with the pages, the top bar with the
 * page's name, the bell and the theme switch, the message strip, and the
 * page itself. It owns the moves between pages (unsaved-changes questions,
 * the back button, the finance entry), the office data every page shares and
 * the window title. It lives from the login to the next lock.
 *
 * Which step a move takes is decided by the pure functions of navigation.ts;
 * the sidebar, the questions and the window's events are their own modules.
 */
import { Suspense, useCallback, useEffect, useRef, useState, type MouseEvent } from 'react';
import { Moon, RotateCcw, Sun, X } from 'lucide-react';
import { backendClient } from '../backend';
import { Button } from '../components/Button';
import { Loading } from '../components/containers';
import { focusInArea, focusKeySelector, focusLater, recordFocusKey } from '../components/focus';
import { AccessDialog } from '../frame/AccessDialog';
import { AutoLockTimer } from '../frame/autolock';
import { ErrorBoundary } from '../frame/ErrorBoundary';
import { FinanceReauthDialog } from '../frame/FinanceReauthDialog';
import type { Notify, PageKey, PageProps, Subview } from '../frame/pages';
import { PAGES } from '../pages';
import type { Theme } from '../frame/preferences';
import type { SettingsPageProps } from '../settings/SettingsPage';
import { failureText } from '../text/failure';
import { hintGiven, recordHint } from './firstPropertyHint';
import { MessageStrip, useMessageStrip } from './MessageStrip';
import { moveStep, PageStack, proceedStep, showPage, type PageMove, type ShownPage } from './navigation';
import { backupStatusWanted } from './notices';
import { NotificationCentre } from './NotificationCentre';
import { ReminderControls } from '../clients/ReminderControls';
import { preloadPageModules } from './preload';
import { returnedEditRequest } from '../properties/returnedEdit';
import { leaveQuestion, LOCK_QUESTION, UnsavedQuestion } from '../frame/Questions';
import { RestoreRecoveryNotice } from './RestoreRecoveryNotice';
import type { OfficeProfile } from '../backend/office';
import { DEFAULT_OFFICE_NAME, listedCount, useSharedData } from './sharedData';
import { Sidebar } from './Sidebar';
import { useBackButton, useCloseRequest, useSearchKey } from './windowEvents';
import './workspace.css';

export { LOCK_BUTTON } from './Sidebar';
export { CLOSE_REQUESTED_EVENT } from './windowEvents';
export { FIRST_PROPERTY_HINT_KEY, forgetFirstPropertyHint } from './firstPropertyHint';

export const PRODUCT_TITLE = 'HESTO';
export const NO_PAGE_TITLE = 'إدارة العقارات';
export const RETRY = 'إعادة المحاولة';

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
  /** The finance page's focus property: the property whose deal was just closed, until the user leaves the section. */
  focusProperty: string | null;
  /** A deal was closed on the property: the notice offers to set its commission now. */
  onDealClosed: (propertyId: string) => void;
  /** Opens a property that went back to the listings in the directory's editor, with the notice to update it. */
  openEditor: (propertyId: string) => void;
  /** A view opened inside the page (null when it closes): it names the window and the top bar, and the page's sidebar entry leaves it. */
  setSubview: (subview: Subview | null) => void;
}

export const SAVED_EDIT_MESSAGE = 'تم حفظ التعديلات.';
export const ADDED_MESSAGE = 'تمت إضافة العقار.';
export const FIRST_PROPERTY_MESSAGE = 'تمت إضافة العقار. الخطوة التالية: سجّل طلب زبون ليعرض البرنامج العقارات المطابقة له.';
export const FIRST_PROPERTY_ACTION = 'تسجيل طلب زبون';
export const RESTORED_MESSAGE = 'أُعيد العقار للمعروض.';
export const DEAL_CLOSED_MESSAGE = 'أُغلقت الصفقة.';
export const ADJUST_COMMISSION_ACTION = 'ضبط السعي الآن';

/** Sets the document title (which the desktop window follows) for a page label. */
export function setWindowTitle(label: string | null): void {
  try {
    document.title = `${PRODUCT_TITLE} | ${label ?? NO_PAGE_TITLE}`;
  } catch {
    console.warn('[hesto] could not set the window title');
  }
}

type Pending = PageMove<PageKey>;

/** What a move started by a notice or a page brings to the page it opens. */
interface Arrival {
  page: PageKey;
  request: string | null;
  focus: string | null;
}

export function Workspace({ onLock, theme, setTheme }: WorkspaceProps) {
  const [shown, setShown] = useState<ShownPage<PageKey>>({ page: 'directory', serial: 0, request: null });
  const { page, serial: pageSerial, request: pageRequest } = shown;
  const [dirty, setDirtyState] = useState(false);
  const [draftKept, setDraftKept] = useState(false);
  const [leaving, setLeaving] = useState<Pending | null>(null);
  const [askingFinance, setAskingFinance] = useState<Pending | null>(null);
  const [confirmLock, setConfirmLock] = useState(false);
  const [closing, setClosing] = useState(false);
  const [focusProperty, setFocusProperty] = useState<string | null>(null);
  const arrival = useRef<Arrival | null>(null);
  const shared = useSharedData();
  const strip = useMessageStrip();
  const stack = useRef(new PageStack<PageKey>());
  const pageRef = useRef(page);
  pageRef.current = page;
  const dirtyRef = useRef(false);
  const draftRef = useRef(false);
  const mainRef = useRef<HTMLElement | null>(null);
  const [subview, setSubviewState] = useState<Subview | null>(null);
  const subviewRef = useRef<Subview | null>(null);
  const setSubview = useCallback((next: Subview | null) => {
    subviewRef.current = next;
    setSubviewState(next);
  }, []);
  /** Returns from the view open inside the page to the page itself. */
  const leaveSubview = useCallback(() => {
    const open = subviewRef.current;
    setSubview(null);
    open?.leave();
  }, [setSubview]);

  const setDirty = useCallback((value: boolean) => {
    dirtyRef.current = value;
    setDirtyState(value);
  }, []);
  const setDraft = useCallback((value: boolean) => {
    draftRef.current = value;
    setDraftKept(value);
  }, []);

  const current = PAGES.find((entry) => entry.key === page) ?? PAGES[0]!;
  const title = subview?.label ?? current.label;
  useEffect(() => setWindowTitle(title), [title]);

  /** Shows a page at once: the last step of every move. */
  const show = useCallback(
    (next: PageKey, fromBack: boolean) => {
      const from = pageRef.current;
      if (from === 'settings' && next !== 'settings') backendClient.revoke('office');
      if (!fromBack && next !== from) stack.current.push(from);
      const brought = arrival.current?.page === next ? arrival.current : null;
      arrival.current = null;
      // The focus property lives while the finance section is shown.
      if (brought?.focus) setFocusProperty(brought.focus);
      else if (next !== 'finance' || from !== 'finance') setFocusProperty(null);
      setDirty(false);
      setDraft(false);
      if (next !== from) setSubview(null);
      pageRef.current = next;
      setShown((before) => {
        const after = showPage(before, next, 'newProperty');
        return brought?.request ? { ...after, request: brought.request } : after;
      });
      mainRef.current?.scrollTo?.({ top: 0 });
    },
    [setDirty, setDraft, setSubview],
  );

  /** The move after any question about unsaved changes. */
  const proceed = useCallback(
    (move: Pending) => {
      if (proceedStep(move, pageRef.current, 'finance') === 'ask-grant') setAskingFinance(move);
      else show(move.target, move.fromBack);
    },
    [show],
  );

  const navigate = useCallback(
    (target: PageKey, fromBack = false) => {
      const move = { target, fromBack };
      // The entry of the page shown leaves the view open inside it, asking first about unsaved changes.
      if (target === pageRef.current && subviewRef.current) {
        if (dirtyRef.current) setLeaving(move);
        else leaveSubview();
        return;
      }
      const step = moveStep(move, pageRef.current, dirtyRef.current, 'newProperty');
      if (step === 'ask-leave') setLeaving(move);
      else if (step === 'proceed') proceed(move);
    },
    [proceed, leaveSubview],
  );

  /** A move that did not happen: a move back gives its page back to the stack, and what it brought is dropped. */
  const cancelMove = (move: Pending | null) => {
    arrival.current = null;
    if (move?.fromBack) stack.current.restore(move.target);
  };

  /**
   * Opens a page bringing a request or a focus property. The move may first
   * ask about unsaved changes or for the finance grant; what it brings is
   * taken when the page shows and dropped when the move does not happen. A
   * page already shown takes it at once.
   */
  const arrive = useCallback(
    (next: Arrival) => {
      if (pageRef.current === next.page) {
        if (next.focus) setFocusProperty(next.focus);
        if (next.request) setShown((before) => ({ ...before, request: next.request }));
        return;
      }
      arrival.current = next;
      navigate(next.page);
    },
    [navigate],
  );

  useBackButton(() => {
    const previous = stack.current.pop();
    if (previous !== undefined) navigate(previous, true);
  });
  // Closing the window: held back while there are unsaved changes.
  useCloseRequest(dirtyRef, () => {
    if (dirtyRef.current) setClosing(true);
    else backendClient.quit();
  });
  useSearchKey(mainRef);

  // After the first successful load, the other pages' modules are fetched ahead of use.
  const loaded = shared.loaded;
  useEffect(() => (loaded ? preloadPageModules() : undefined), [loaded]);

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
      focusLater(focusKeySelector(recordFocusKey('property', id)));
      void shared.refreshOne(id).then(() => {
        if (!isNew) strip.notify(SAVED_EDIT_MESSAGE);
        else if (hadNone && !hintGiven()) {
          recordHint();
          strip.notify(FIRST_PROPERTY_MESSAGE, {
            label: FIRST_PROPERTY_ACTION,
            run: () => {
              navigate('clients');
              setShown((before) => ({ ...before, request: 'new-request' }));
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
  const onDealClosed = useCallback(
    (propertyId: string) => {
      strip.notify(DEAL_CLOSED_MESSAGE, {
        label: ADJUST_COMMISSION_ACTION,
        run: () => arrive({ page: 'finance', request: null, focus: propertyId }),
      });
    },
    [strip, arrive],
  );
  const openEditor = useCallback(
    (propertyId: string) => arrive({ page: 'directory', request: returnedEditRequest(propertyId), focus: null }),
    [arrive],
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
    focusProperty,
    onDealClosed,
    openEditor,
    setSubview,
  };
  // Following the link's address would change the location's hash, which the
  // history takes as a new entry and the back button as a move: the focus is
  // moved here instead, and the page, the history and any form stay as they are.
  const skipToContent = (event: MouseEvent<HTMLAnchorElement>) => {
    event.preventDefault();
    const main = mainRef.current;
    // The page's own heading: a page kept behind the shown one has its heading too, but not drawn.
    const heading = [...(main?.querySelectorAll<HTMLElement>('h1') ?? [])].find((each) => each.getClientRects().length > 0);
    const target = heading ?? main;
    if (!target) return;
    if (target.tabIndex < 0 && !target.hasAttribute('tabindex')) target.setAttribute('tabindex', '-1');
    focusInArea(target, 'start');
  };
  const Page = current.component;
  const officeName = shared.office?.initialized && shared.office.name.trim() !== '' ? shared.office.name : DEFAULT_OFFICE_NAME;
  const question = leaving ? leaveQuestion(draftKept, 'leave') : null;
  const closeQuestion = closing ? leaveQuestion(draftKept, 'close') : null;

  return (
    <div className="workspace">
      <a className="skip-link" href="#main" onClick={skipToContent}>
        انتقل إلى المحتوى
      </a>
      <Sidebar officeName={officeName} page={page} listed={shared.loaded ? listedCount(shared.properties) : null} navigate={navigate} requestLock={requestLock} />
      <div className="workspace-body">
        <header className="topbar">
          <p className="topbar-title">{subview ? `${current.label} / ${subview.label}` : current.label}</p>
          <div className="topbar-tools">
            <NotificationCentre
              backupWanted={backupStatusWanted(shared.properties)}
              onOpenBackup={() => {
                navigate('settings');
                setShown((before) => (before.page === 'settings' ? { ...before, request: 'backup-now' } : before));
              }}
              reminderControls={(reminder, close, finished) => <ReminderControls reminder={reminder} close={close} finished={finished} openClients={() => navigate('clients')} />}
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
        <RestoreRecoveryNotice />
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
        <UnsavedQuestion
          question={question}
          onStay={() => {
            cancelMove(leaving);
            setLeaving(null);
          }}
          onLeave={() => {
            const move = leaving;
            setLeaving(null);
            setDirty(false);
            if (move?.target === pageRef.current && subviewRef.current) leaveSubview();
            else if (move) proceed(move);
          }}
        />
      )}
      {closeQuestion && (
        <UnsavedQuestion
          question={closeQuestion}
          onStay={() => setClosing(false)}
          onLeave={() => {
            setClosing(false);
            setDirty(false);
            backendClient.quit();
          }}
        />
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
        <UnsavedQuestion
          question={LOCK_QUESTION}
          onStay={() => setConfirmLock(false)}
          onLeave={() => {
            setConfirmLock(false);
            setDirty(false);
            onLock('');
          }}
        />
      )}
      <AutoLockTimer hold={dirty && !draftKept} draftKept={draftKept} onLock={onLock} />
      <FinanceReauthDialog />
    </div>
  );
}
