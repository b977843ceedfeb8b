/**
 * The notification centre's items and its bookkeeping, kept free of React so
 * that the rules (ids, order, plural forms, the backup reminder's issue day)
 * can be tested on their own.
 *
 * Item ids are stable across refreshes: an item stays read once read, and a
 * new id (a new version, a new due date, a new issue day) makes it unread
 * again. The read and popped id lists live in local storage and outlive the
 * process; every storage access is wrapped so a failure counts as empty.
 */
import type { ReminderRow } from '../backend/clients';
import { readStored, writeStored } from '../frame/preferences';
import { arabicCount, NOUNS } from '../text/count';
import { daysBetween, displayDate, isValidDate, officeDateOf } from '../text/dates';

export const READ_NOTICES_KEY = 'hesto-read-notices';
export const POPPED_NOTICES_KEY = 'hesto-popped-notices';
export const BACKUP_REMINDER_ISSUED_KEY = 'hesto-backup-reminder-issued';
/** Only the latest ids stay in a stored list; the oldest drop out first. */
export const STORED_IDS_LIMIT = 200;

export const REMINDER_POLL_MS = 60_000;
export const BACKUP_STATUS_POLL_MS = 3_600_000;
export const POPUP_DELAY_MS = 1_200;
export const POPUP_LIFE_MS = 20_000;
/** The age in days of the last full backup from which the reminder shows. */
export const BACKUP_AGE_DAYS = 30;

export const BELL_NAME = 'الإشعارات';
export const BACKUP_REMINDER_TITLE = 'حان وقت النسخة الاحتياطية';
export const BACKUP_NEVER_BODY =
  'لم تُحفظ نسخة احتياطية كاملة بعد. النسخة التلقائية اليومية تبقى على هذا الجهاز ولا تشمل الصور؛ احفظ نسخة على ذاكرة USB.';
export const BACKUP_NOW_BUTTON = 'حفظ نسخة احتياطية الآن';
export const OTHER_ACCOUNTS_TITLE = 'فُتح البرنامج من حساب Windows آخر';
export const OTHER_ACCOUNTS_BODY =
  'لكل حساب Windows بيانات HESTO منفصلة، فلا تظهر عقارات حساب في الآخر. استخدم حساباً واحداً للمكتب على هذا الجهاز، ولا تفتح البرنامج من الحسابات الأخرى.';
export const UPDATE_RESTART_TITLE = 'أعد تشغيل HESTO';
export const UPDATE_DEFAULT_BODY = 'يُنزَّل ويُثبَّت من داخل البرنامج ثم يُعاد تشغيله، وتبقى بيانات المكتب كما هي.';
export const UPDATE_PUT_BACK_BODY =
  'لم يعمل الإصدار الجديد بعد تثبيته، فأُعيد الإصدار السابق كما كان، وبقيت بيانات المكتب كما هي.';
export const UPDATE_OFFER_AGAIN = 'عرض التحديث من جديد';
export function updatePutBackTitle(version: string): string {
  return `تعذر تشغيل تحديث HESTO (${version})`;
}

export type NoticeKind = 'update' | 'reminder' | 'backup' | 'login';

export interface NotificationItem {
  id: string;
  kind: NoticeKind;
  title: string;
  body: string;
  /** A date or time text, or null. */
  createdAt: string | null;
  /** The update notice: it carries the install control. */
  installable?: boolean;
  /**
   * The notice of a put-back whose version the feed still offers: the time
   * of the put-back, for the control that offers that version again.
   */
  offerAgain?: string;
  /** A due reminder: the reminder itself, for its controls. */
  reminder?: ReminderRow;
}

/**
 * The answer of `hesto_update_check` when a newer release exists; or, with
 * `restartMessage`, when the program was updated since this window opened
 * (another window installed it): then nothing can be installed here.
 */
export interface UpdateInfo {
  version: string;
  notes: string;
  restartMessage?: string;
  /**
   * An update that did not come up, and this program put back in its place:
   * its version and when. `version` is then empty when nothing is offered.
   */
  putBack?: { version: string; at: string };
}

// --- Stored id lists ---------------------------------------------------------

/** A stored id list; a missing or malformed value counts as empty. */
export function readIdList(key: string): string[] {
  const text = readStored(key);
  if (text === null) return [];
  try {
    const value: unknown = JSON.parse(text);
    if (Array.isArray(value) && value.every((entry) => typeof entry === 'string')) return value as string[];
  } catch {
    // Malformed: counts as empty.
  }
  return [];
}

/** Adds ids to a stored list (each once, newest last), keeping only the last `STORED_IDS_LIMIT`. */
export function addToIdList(key: string, ids: readonly string[]): string[] {
  const list = readIdList(key);
  let changed = false;
  for (const id of ids) {
    if (list.includes(id)) continue;
    list.push(id);
    changed = true;
  }
  const kept = list.slice(Math.max(0, list.length - STORED_IDS_LIMIT));
  if (changed || kept.length !== list.length) writeStored(key, JSON.stringify(kept));
  return kept;
}

// --- The bell ------------------------------------------------------------------

/** The bell's accessible name for a number of unread items. */
export function bellLabel(unread: number): string {
  if (unread <= 0) return BELL_NAME;
  if (unread === 1) return `${BELL_NAME}، إشعار واحد غير مقروء`;
  if (unread === 2) return `${BELL_NAME}، إشعاران غير مقروءين`;
  const rest = unread % 100;
  if (rest >= 3 && rest <= 10) return `${BELL_NAME}، ${unread} إشعارات غير مقروءة`;
  return `${BELL_NAME}، ${unread} إشعاراً غير مقروء`;
}

/** The badge's text: the count, "9+" above 9; empty for none. */
export function badgeText(unread: number): string {
  if (unread <= 0) return '';
  return unread > 9 ? '9+' : String(unread);
}

// --- Items -----------------------------------------------------------------------

function record(value: unknown): Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
}

function text(value: unknown): string {
  return typeof value === 'string' ? value : '';
}

/**
 * The update notice of a newer release, or the request to start the updated
 * program again; after a put-back, the word of it, which offers the version
 * put back again only once the user asked (`askedAgain`, the put-back's time).
 * A newer version than the one put back is offered as usual.
 */
export function updateItem(info: UpdateInfo, askedAgain: string | null = null): NotificationItem | null {
  const putBack = info.putBack;
  if (info.restartMessage === undefined && putBack !== undefined) {
    const same = info.version === putBack.version;
    if (info.version === '' || (same && askedAgain !== putBack.at)) {
      return {
        id: `update-put-back-${putBack.at}`,
        kind: 'update',
        title: updatePutBackTitle(putBack.version),
        body: UPDATE_PUT_BACK_BODY,
        createdAt: putBack.at,
        installable: false,
        ...(same ? { offerAgain: putBack.at } : {}),
      };
    }
  }
  if (info.restartMessage === undefined && info.version === '') return null;
  if (info.restartMessage !== undefined) {
    return {
      id: 'update-restart',
      kind: 'update',
      title: UPDATE_RESTART_TITLE,
      body: info.restartMessage,
      createdAt: null,
      installable: false,
    };
  }
  const notes = info.notes.trim();
  return {
    id: `update-${info.version}`,
    kind: 'update',
    title: `يتوفر تحديث لـ HESTO (${info.version})`,
    body: notes === '' ? UPDATE_DEFAULT_BODY : notes,
    createdAt: null,
    installable: true,
  };
}

/** The due reminders of a `reminders_list` answer, in its order; rows that do not read are skipped. */
export function dueReminders(answer: unknown): ReminderRow[] {
  const rows = record(answer).reminders;
  if (!Array.isArray(rows)) return [];
  const due: ReminderRow[] = [];
  for (const row of rows) {
    const r = record(row);
    if (r.due !== true || typeof r.clientId !== 'string' || typeof r.dueOn !== 'string') continue;
    due.push({
      clientId: r.clientId,
      name: text(r.name),
      phone: text(r.phone),
      dueOn: r.dueOn,
      note: text(r.note),
      setAt: text(r.setAt),
      due: true,
    });
  }
  return due;
}

export function reminderItem(reminder: ReminderRow): NotificationItem {
  return {
    id: `reminder-${reminder.clientId}-${reminder.dueOn}`,
    kind: 'reminder',
    title: `متابعة طلب ${reminder.name}`,
    body: reminder.note,
    createdAt: null,
    reminder,
  };
}

/** The note about other computer accounts, only for a whole count of at least 1. */
export function otherAccountsItem(count: unknown): NotificationItem | null {
  if (typeof count !== 'number' || !Number.isInteger(count) || count < 1) return null;
  return { id: `windows-logins-${count}`, kind: 'login', title: OTHER_ACCOUNTS_TITLE, body: OTHER_ACCOUNTS_BODY, createdAt: null };
}

export interface BackupReminder {
  /** The reminder, or null when none shows. */
  item: NotificationItem | null;
  /** The issue day to store, or null when nothing is to be stored. */
  issueDay: string | null;
}

/**
 * The backup reminder from the time of the last manual backup (null: never),
 * today and the stored issue day. The issue day stays the same from the day
 * the reminder first shows until a new manual backup is saved or 30 days
 * pass, so the reminder keeps its id (and stays read once read).
 */
export function backupReminder(lastManualOk: string | null, today: string, storedIssue: string | null): BackupReminder {
  let lastDay: string | null = null;
  let age = 0;
  if (lastManualOk !== null) {
    const day = officeDateOf(lastManualOk);
    if (day !== '') {
      lastDay = day;
      age = daysBetween(today, day);
      if (age < BACKUP_AGE_DAYS) return { item: null, issueDay: null };
    }
  }
  const s = storedIssue;
  const keepStored =
    s !== null &&
    isValidDate(s) &&
    s <= today &&
    daysBetween(today, s) < BACKUP_AGE_DAYS &&
    (lastDay === null || s >= lastDay);
  const issueDay = keepStored ? s : today;
  const body =
    lastDay === null
      ? BACKUP_NEVER_BODY
      : `آخر نسخة احتياطية كاملة قبل ${arabicCount(age, NOUNS.days)} (${displayDate(lastDay)}). احفظ نسخة جديدة على ذاكرة USB.`;
  return {
    item: { id: `backup-${issueDay}`, kind: 'backup', title: BACKUP_REMINDER_TITLE, body, createdAt: issueDay },
    issueDay,
  };
}

/** Whether the office holds enough to be reminded of backups: a closed property or at least three. */
export function backupStatusWanted(properties: readonly unknown[]): boolean {
  if (properties.length >= 3) return true;
  return properties.some((p) => record(record(p).state).kind === 'closed');
}

/** The list in its order: the update notice, due reminders, other accounts, the backup reminder. */
export function orderItems(parts: {
  update: NotificationItem | null;
  reminders: readonly ReminderRow[];
  otherAccounts: NotificationItem | null;
  backup: NotificationItem | null;
}): NotificationItem[] {
  const items: NotificationItem[] = [];
  if (parts.update) items.push(parts.update);
  for (const reminder of parts.reminders) items.push(reminderItem(reminder));
  if (parts.otherAccounts) items.push(parts.otherAccounts);
  if (parts.backup) items.push(parts.backup);
  // Ids are unique in the list: the first of a repeated id wins.
  const seen = new Set<string>();
  return items.filter((item) => (seen.has(item.id) ? false : (seen.add(item.id), true)));
}

/** The date of an item in display form, or empty when it has no valid one. */
export function itemDate(item: NotificationItem): string {
  if (item.createdAt === null) return '';
  if (isValidDate(item.createdAt)) return displayDate(item.createdAt);
  const day = officeDateOf(item.createdAt);
  return day === '' ? '' : displayDate(day);
}
