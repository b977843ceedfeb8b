/**
 * The notification centre: the bell in the top bar, its list and its pop-up.
 *
 * Each source refreshes on its own (the update check, the due reminders, the
 * backup status, the other-accounts count); a failed refresh keeps what the
 * source had. Only the answer to the latest reminders or backup request
 * counts. What is read, what has popped up and the backup reminder's issue
 * day are kept in local storage (see notices.ts).
 */
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { Bell, BellRing, CalendarClock, Download, HardDriveDownload, UserRound, X } from 'lucide-react';
import { backendClient } from '../backend';
import { BACKUPS_CHANGED_EVENT } from '../backend/backups';
import type { ReminderRow } from '../backend/clients';
import { Button } from '../components/Button';
import { topmostDialog } from '../components/focus';
import { readStored, writeStored } from '../frame/preferences';
import { frontEndToday } from '../text/dates';
import { isolateNumbers } from '../text/isolate';
import {
  addToIdList,
  BACKUP_NOW_BUTTON,
  BACKUP_REMINDER_ISSUED_KEY,
  BACKUP_STATUS_POLL_MS,
  backupReminder,
  badgeText,
  bellLabel,
  BELL_NAME,
  dueReminders,
  itemDate,
  orderItems,
  otherAccountsItem,
  POPPED_NOTICES_KEY,
  POPUP_DELAY_MS,
  POPUP_LIFE_MS,
  READ_NOTICES_KEY,
  readIdList,
  REMINDER_POLL_MS,
  UPDATE_OFFER_AGAIN,
  updateItem,
  type NotificationItem,
  type UpdateInfo,
} from './notices';
import { UpdateAction } from './UpdateAction';
import { checkForUpdate, installUpdate, UPDATE_CHECK_INTERVAL_MS, UPDATE_RECHECK_EVENT } from './updates';

export const REMINDERS_CHANGED_EVENT = 'hesto:reminders-changed';
export const EMPTY_LIST_NOTE = 'لا إشعارات. تظهر هنا تذكيرات طلبات الزبائن ورسائل HESTO والإصدارات الجديدة.';
export const POPUP_LABEL = 'إشعار جديد';
export const POPUP_CLOSE_LABEL = 'إغلاق الإشعار';
export const ALL_NOTICES = 'كل الإشعارات';
export const UPDATE_OFFERED_AGAIN = 'عُرض التحديث من جديد في أول القائمة.';

/** Where the centre's items come from; replaced in tests. */
export interface NoticeSources {
  checkForUpdate: () => Promise<UpdateInfo | null>;
  installUpdate: (onPercent: (percent: number | null) => void) => Promise<void>;
  reminders: () => Promise<unknown>;
  backupStatus: () => Promise<unknown>;
  otherWindowsLogins: () => unknown;
}

export const backendSources: NoticeSources = {
  checkForUpdate: () => checkForUpdate(),
  installUpdate: (onPercent) => installUpdate(onPercent),
  reminders: async () => backendClient.reminders(),
  backupStatus: async () => backendClient.backups.status(),
  otherWindowsLogins: () => backendClient.otherWindowsLogins(),
};

export interface NotificationCentreProps {
  /** Whether the office holds enough for the backup status to be asked (see `backupStatusWanted`). */
  backupWanted: boolean;
  /** Opens the backup panel of the settings page. */
  onOpenBackup: () => void;
  /**
   * The controls of a due reminder (its subsystem's): `close` closes the list
   * and the pop-up; `finished` reports the message of an action that
   * succeeded (announced in the list, or the pop-up closes).
   */
  reminderControls?: (reminder: ReminderRow, close: () => void, finished: (message: string) => void) => ReactNode;
  sources?: NoticeSources;
}

/** Runs `load` now, every `everyMs`, on window focus and on the named window events; stops on unmount. */
/**
 * Whether the pop-up in `centre` lies over the control that has the focus
 * (outside the centre), its ring included. A heading or region the page
 * focused for a screen reader is no control a user works in.
 */
function popupCoversFocus(centre: HTMLElement | null): boolean {
  const focused = document.activeElement;
  const box = centre?.querySelector('.notice-popup')?.getBoundingClientRect();
  // A dialog lies above the pop-up.
  if (!box || !(focused instanceof HTMLElement) || focused.tabIndex < 0 || centre?.contains(focused) || focused.closest('dialog')) return false;
  const ring = focused.getBoundingClientRect();
  const reach = 6;
  return ring.right + reach > box.left && ring.left - reach < box.right && ring.bottom + reach > box.top && ring.top - reach < box.bottom;
}

function useRefresher(load: () => void, everyMs: number, events: readonly string[], enabled = true) {
  const loadRef = useRef(load);
  loadRef.current = load;
  const eventsKey = events.join(' ');
  useEffect(() => {
    if (!enabled) return;
    const run = () => loadRef.current();
    run();
    const timer = setInterval(run, everyMs);
    const names = eventsKey === '' ? [] : eventsKey.split(' ');
    for (const name of names) window.addEventListener(name, run);
    return () => {
      clearInterval(timer);
      for (const name of names) window.removeEventListener(name, run);
    };
  }, [everyMs, eventsKey, enabled]);
}

/**
 * The items of the centre from its sources; `askedAgain`, the time of the
 * put-back whose version the user asked to be offered again.
 */
export function useNotificationItems(
  sources: NoticeSources,
  backupWanted: boolean,
  askedAgain: string | null = null,
): NotificationItem[] {
  const [update, setUpdate] = useState<UpdateInfo | null>(null);
  const [reminders, setReminders] = useState<ReminderRow[]>([]);
  const [lastManualOk, setLastManualOk] = useState<string | null | undefined>(undefined);
  const [today, setToday] = useState(() => frontEndToday());
  const reminderTicket = useRef(0);
  const backupTicket = useRef(0);
  const live = useRef(true);
  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);

  useRefresher(
    () => {
      sources.checkForUpdate().then(
        (info) => {
          // A null answer leaves an existing notice in place.
          if (info && live.current) setUpdate(info);
        },
        () => undefined,
      );
    },
    UPDATE_CHECK_INTERVAL_MS,
    [UPDATE_RECHECK_EVENT],
  );

  useRefresher(
    () => {
      const ticket = ++reminderTicket.current;
      sources.reminders().then(
        (answer) => {
          if (ticket !== reminderTicket.current || !live.current) return;
          setReminders(dueReminders(answer));
          setToday(frontEndToday());
        },
        () => undefined,
      );
    },
    REMINDER_POLL_MS,
    ['focus', REMINDERS_CHANGED_EVENT],
  );

  useRefresher(
    () => {
      const ticket = ++backupTicket.current;
      sources.backupStatus().then(
        (answer) => {
          if (ticket !== backupTicket.current || !live.current) return;
          const value = (answer as { lastManualOk?: unknown } | null)?.lastManualOk;
          setLastManualOk(typeof value === 'string' ? value : null);
          setToday(frontEndToday());
        },
        () => undefined,
      );
    },
    BACKUP_STATUS_POLL_MS,
    ['focus', BACKUPS_CHANGED_EVENT],
    backupWanted,
  );

  const otherAccounts = useMemo(() => {
    try {
      return otherAccountsItem(sources.otherWindowsLogins());
    } catch {
      return null;
    }
  }, [sources]);

  const backup = useMemo(() => {
    if (!backupWanted || lastManualOk === undefined) return null;
    return backupReminder(lastManualOk, today, readStored(BACKUP_REMINDER_ISSUED_KEY));
  }, [backupWanted, lastManualOk, today]);

  useEffect(() => {
    if (backup?.issueDay && readStored(BACKUP_REMINDER_ISSUED_KEY) !== backup.issueDay) {
      writeStored(BACKUP_REMINDER_ISSUED_KEY, backup.issueDay);
    }
  }, [backup]);

  return useMemo(
    () =>
      orderItems({
        update: update ? updateItem(update, askedAgain) : null,
        reminders,
        otherAccounts,
        backup: backup?.item ?? null,
      }),
    [update, askedAgain, reminders, otherAccounts, backup],
  );
}

function KindIcon({ kind }: { kind: NotificationItem['kind'] }) {
  const Icon = { update: Download, reminder: CalendarClock, backup: HardDriveDownload, login: UserRound }[kind];
  return <Icon className={`notice-icon notice-icon-${kind}`} size={20} aria-hidden="true" />;
}

function NoticeEntry({
  item,
  close,
  finished,
  props,
}: {
  item: NotificationItem;
  close: () => void;
  finished: (message: string) => void;
  props: NotificationCentreProps & { sources: NoticeSources; offerAgain: (at: string) => void };
}) {
  const date = itemDate(item);
  return (
    <article className={`notice notice-${item.kind}`}>
      <KindIcon kind={item.kind} />
      <div className="notice-content">
        <h3 className="notice-title">{isolateNumbers(item.title)}</h3>
        {item.body !== '' && <p className="notice-body">{isolateNumbers(item.body)}</p>}
        {date !== '' && (
          <p className="notice-date">
            <span dir="ltr">{date}</span>
          </p>
        )}
        {item.installable && <UpdateAction install={props.sources.installUpdate} />}
        {item.offerAgain !== undefined && (
          <Button onClick={() => props.offerAgain(item.offerAgain ?? '')}>{UPDATE_OFFER_AGAIN}</Button>
        )}
        {item.reminder && props.reminderControls?.(item.reminder, close, finished)}
        {item.kind === 'backup' && (
          <Button
            tone="primary"
            onClick={() => {
              close();
              props.onOpenBackup();
            }}
          >
            {BACKUP_NOW_BUTTON}
          </Button>
        )}
      </div>
    </article>
  );
}

/** The bell with its badge, the list it opens and the pop-up of a new item. */
export function NotificationCentre(props: NotificationCentreProps) {
  const sources = props.sources ?? backendSources;
  // The put-back whose version the user asked to be offered again; for the
  // life of the page.
  const [askedAgain, setAskedAgain] = useState<string | null>(null);
  const items = useNotificationItems(sources, props.backupWanted, askedAgain);
  const [read, setRead] = useState<string[]>(() => readIdList(READ_NOTICES_KEY));
  const [open, setOpen] = useState(false);
  const [popup, setPopup] = useState<NotificationItem | null>(null);
  const [popupHeld, setPopupHeld] = useState(false);
  const [status, setStatus] = useState('');
  const root = useRef<HTMLDivElement | null>(null);
  const bell = useRef<HTMLButtonElement | null>(null);
  const heading = useRef<HTMLHeadingElement | null>(null);

  const unread = items.filter((item) => !read.includes(item.id));
  // Asked from the list or the pop-up, the offer takes the put-back's place
  // at the top of the open list, and the focus goes to its heading.
  const headingWanted = useRef(false);
  const offerAgain = useCallback((at: string) => {
    setAskedAgain(at);
    setPopup(null);
    setOpen(true);
    setStatus(UPDATE_OFFERED_AGAIN);
    headingWanted.current = true;
  }, []);
  useLayoutEffect(() => {
    if (!open || !headingWanted.current) return;
    headingWanted.current = false;
    heading.current?.focus({ preventScroll: true });
  }, [open, items]);
  const withSources = { ...props, sources, offerAgain };

  const markAllRead = useCallback(() => {
    setRead(addToIdList(READ_NOTICES_KEY, items.map((item) => item.id)));
  }, [items]);

  // Opening the list (and every change of the list while open) marks its items read.
  useEffect(() => {
    if (open && items.some((item) => !read.includes(item.id))) markAllRead();
  }, [open, items, read, markAllRead]);

  const closeAll = useCallback(() => {
    setOpen(false);
    setPopup(null);
  }, []);

  // After an action from the list its message is announced there and the
  // focus goes to the list's heading; from the pop-up, the pop-up closes and
  // the focus goes back to the bell.
  const finishedInList = useCallback((message: string) => {
    setStatus(message);
    heading.current?.focus();
  }, []);
  const finishedInPopup = useCallback(() => {
    setPopup(null);
    bell.current?.focus();
  }, []);
  useEffect(() => {
    if (!open) setStatus('');
  }, [open]);

  // The pop-up: the first item neither read nor popped, once, after a pause;
  // while it would come up over the control that has the focus, it waits
  // for the focus to move on.
  const [waiting, setWaiting] = useState(false);
  const candidate = open ? null : (unread.find((item) => !readIdList(POPPED_NOTICES_KEY).includes(item.id)) ?? null);
  const candidateId = popup || waiting ? null : (candidate?.id ?? null);
  useEffect(() => {
    if (candidateId === null) return;
    const timer = setTimeout(() => {
      const item = items.find((entry) => entry.id === candidateId);
      if (item) setPopup(item);
    }, POPUP_DELAY_MS);
    return () => clearTimeout(timer);
  }, [candidateId, items]);

  // The pop-up goes when its item leaves the list, and after its life unless held.
  const popupItem = popup ? (items.find((item) => item.id === popup.id) ?? null) : null;
  useEffect(() => {
    if (popup && !popupItem) setPopup(null);
  }, [popup, popupItem]);
  useEffect(() => {
    if (!popup || popupHeld) return;
    const timer = setTimeout(() => setPopup(null), POPUP_LIFE_MS);
    return () => clearTimeout(timer);
  }, [popup, popupHeld]);
  useEffect(() => {
    if (!popup) setPopupHeld(false);
  }, [popup]);
  // Nor does it come up over the control that has the focus, nor under a
  // modal dialog (where it could be neither read nor reached): before it is
  // painted, it is taken down to wait; shown, it counts as popped.
  const shownId = popupItem?.id ?? null;
  useLayoutEffect(() => {
    if (shownId === null || readIdList(POPPED_NOTICES_KEY).includes(shownId)) return;
    if (topmostDialog() || popupCoversFocus(root.current)) {
      setPopup(null);
      setWaiting(true);
    } else addToIdList(POPPED_NOTICES_KEY, [shownId]);
  }, [shownId]);

  // Escape and a press outside close the list and the pop-up; the focus
  // moving on past the centre (Tab) closes the list, once it has landed
  // there, and the pop-up when it lands under it; outside a dialog, it lets a
  // waiting pop-up come. A focus lost to nothing (the window left) keeps it.
  // A focus that lands outside only because the control inside that had it
  // left the page (the page's focus recovery put it there) is no move of the
  // user's: the list stays, and the focus comes back to its heading.
  const lastInside = useRef<Node | null>(null);
  useEffect(() => {
    if (!open && !popup && !waiting) return;
    const onFocusIn = (event: FocusEvent) => {
      if (!topmostDialog()) setWaiting(false);
      const target = event.target;
      if (target instanceof Node && root.current?.contains(target)) {
        lastInside.current = target;
        return;
      }
      const left = lastInside.current;
      lastInside.current = null;
      if (open && left !== null && !left.isConnected && heading.current) {
        heading.current.focus({ preventScroll: true });
        return;
      }
      if (open) setOpen(false);
      if (!(target instanceof Element)) return;
      // The pop-up gets out of the way of a control that takes the focus under it, as on a press outside;
      // looked at again once the control's area has brought it into view.
      const covered = () => {
        if (document.activeElement === target && popupCoversFocus(root.current)) setPopup(null);
      };
      covered();
      requestAnimationFrame(covered);
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Escape') return;
      const inside = root.current?.contains(document.activeElement) ?? false;
      if (open || inside) bell.current?.focus();
      setOpen(false);
      setPopup(null);
    };
    const onPointer = (event: PointerEvent) => {
      if (root.current && event.target instanceof Node && root.current.contains(event.target)) return;
      setOpen(false);
      setPopup(null);
    };
    window.addEventListener('keydown', onKey);
    window.addEventListener('pointerdown', onPointer, true);
    window.addEventListener('focusin', onFocusIn);
    return () => {
      window.removeEventListener('keydown', onKey);
      window.removeEventListener('pointerdown', onPointer, true);
      window.removeEventListener('focusin', onFocusIn);
    };
  }, [open, popup, waiting]);

  const badge = badgeText(unread.length);
  return (
    <div className="notice-centre" ref={root}>
      <button
        ref={bell}
        type="button"
        className="bell"
        aria-label={bellLabel(unread.length)}
        aria-expanded={open}
        onClick={() => {
          setPopup(null);
          setOpen((now) => !now);
        }}
      >
        {unread.length > 0 ? <BellRing size={20} aria-hidden="true" /> : <Bell size={20} aria-hidden="true" />}
      </button>
      {/* Drawn over the bell but kept out of it: the bell's name already tells the count in words, and a digit inside the button would be visible text missing from its name. */}
      {badge !== '' && (
        <span className="bell-badge" dir="ltr" aria-hidden="true">
          {badge}
        </span>
      )}
      {open && (
        <section className="notice-list" aria-label={BELL_NAME}>
          <h2 ref={heading} tabIndex={-1}>
            {BELL_NAME}
          </h2>
          <p className="notice-status" role="status">
            {status}
          </p>
          {items.length === 0 ? (
            <p className="notice-empty">{EMPTY_LIST_NOTE}</p>
          ) : (
            <ul>
              {items.map((item) => (
                <li key={item.id}>
                  <NoticeEntry item={item} close={closeAll} finished={finishedInList} props={withSources} />
                </li>
              ))}
            </ul>
          )}
        </section>
      )}
      {!open && popupItem && (
        <div
          className="notice-popup"
          role="status"
          aria-label={POPUP_LABEL}
          onPointerEnter={() => setPopupHeld(true)}
          onPointerLeave={() => setPopupHeld(false)}
          onFocus={() => setPopupHeld(true)}
          onBlur={(event) => {
            if (!event.currentTarget.contains(event.relatedTarget as Node | null)) setPopupHeld(false);
          }}
        >
          <Button tone="ghost" className="notice-popup-close" aria-label={POPUP_CLOSE_LABEL} onClick={() => setPopup(null)}>
            <X size={16} aria-hidden="true" />
          </Button>
          <NoticeEntry item={popupItem} close={closeAll} finished={finishedInPopup} props={withSources} />
          <Button
            tone="ghost"
            className="notice-popup-all"
            onClick={() => {
              setPopup(null);
              setOpen(true);
            }}
          >
            {ALL_NOTICES}
          </Button>
        </div>
      )}
    </div>
  );
}
