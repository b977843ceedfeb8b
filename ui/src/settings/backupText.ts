/**
 * The texts of the backup and support panels, read from the back end's
 * answers. Every answer is read defensively: a missing or odd member shows as
 * absent, never as a crash of the settings page.
 */
import { arabicCount, NOUNS } from '../text/count';
import { displayDate, displayDateTime } from '../text/dates';

const FSI = '\u2068';
const PDI = '\u2069';
const NBSP = '\u00a0';

export const AUTO_PREFIX = 'auto-';
export const PRE_RESTORE_PREFIX = 'pre-restore-';
export const MANUAL_PREFIX = 'hesto-backup-';

export const BACKUP_PANEL_TITLE = 'النسخ الاحتياطي';
export const BACKUP_PANEL_DESCRIPTION = 'يحفظ البرنامج نسخة تلقائية كل يوم على هذا الجهاز، بلا الصور.';
export const LOAD_FAILED_TEXT =
  'تعذرت قراءة النسخ الاحتياطية على هذا الجهاز، فقد لا يظهر هنا كل ما هو محفوظ. اضغط «إعادة المحاولة»، وإذا تكرر ذلك فراجع الدعم.';
export const RETRY_LABEL = 'إعادة المحاولة';
export const NO_MANUAL_TEXT = 'لم تُحفظ نسخة يدوية بعد. اضغط «حفظ نسخة احتياطية الآن» واختر ذاكرة USB مكاناً للحفظ.';
export const MISSING_MEDIA_TEXT = 'لم تشملها آخر نسخة تلقائية. إن كانت ما زالت مطلوبة فأعد إرفاقها من الصور الأصلية.';
export const DISK_LOW_TITLE = 'لا توجد مساحة كافية على القرص';
export const DISK_LOW_AFTER_SAVE = 'حرّر مساحة على القرص أو اختر قرصاً آخر لحفظ النسخة، ثم أعد المحاولة.';
export const DISK_LOW_AFTER_RESTORE = 'حرّر مساحة على قرص هذا الجهاز ثم أعد الاسترجاع.';
export const SAVE_NOW_LABEL = 'حفظ نسخة احتياطية الآن';
export const RESTORE_FROM_FILE_LABEL = 'استرجاع من ملف';
export const NOTE_BOLD = 'النسخ التلقائية لا تضم الصور وتبقى على هذا الجهاز';
export const NOTE_REST_BEFORE_AUTO = '، فلا تحميك إذا تعطل الجهاز. تبدأ أسماء ملفاتها بـ' + NBSP;
export const NOTE_REST_BEFORE_MANUAL =
  '. للنسخة الكاملة مع الصور: اضغط «حفظ نسخة احتياطية الآن»، ثم انسخ ملفها الذي يبدأ اسمه بـ' + NBSP;
export const NOTE_REST_END = ' إلى ذاكرة USB.';
export const LIST_LABEL = 'النسخ المحفوظة على هذا الجهاز';
export const LIST_CAPTION = 'النسخ المحفوظة';
export const NO_PHOTOS_NOTE = 'بلا صور · تبقى على هذا الجهاز';
export const SAVE_ACCESS_TITLE = 'حفظ نسخة احتياطية';
export const RESTORE_TITLE = 'استرجاع نسخة احتياطية';
export const INSPECTING_TEXT = 'جارٍ قراءة النسخة…';
export const CHOOSE_FILE_TEXT = 'اختر ملف النسخة الاحتياطية؛ يعرض البرنامج تاريخه وما فيه قبل الاسترجاع.';
export const CHOOSE_FILE_LABEL = 'اختيار الملف';
export const CHOOSE_OTHER_LABEL = 'اختيار ملف آخر';
export const RESTORE_THIS_LABEL = 'استرجاع هذه النسخة';
export const BACK_LABEL = 'تراجع';
export const RESTORE_WARNING =
  'تحل بيانات النسخة محل كل بيانات البرنامج الحالية على هذا الجهاز. يحفظ البرنامج نسخة من الحالية قبل الاسترجاع، ثم يطلب تسجيل الدخول.';
export const RESTORE_BUSY_TEXT = 'قد يستغرق ذلك دقيقة بسبب برنامج الحماية؛ لا تغلق البرنامج.';
export const SUPPORT_PANEL_TITLE = 'الدعم';
export const SUPPORT_TEXT =
  'يضم ملف الدعم سجلات عمل البرنامج وملخصاً تقنياً عن هذا الجهاز (الإصدار والتواريخ وأعداد السجلات) لإرساله إلى دعم HESTO، دون أسماء أو هواتف أو أسعار أو كلمات مرور.';
export const SUPPORT_SAVE_LABEL = 'حفظ ملف للدعم';

/** An answer member as a record, or an empty one. */
export function recordOf(value: unknown): Record<string, unknown> {
  return value !== null && typeof value === 'object' && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
}

function textOf(value: unknown): string | null {
  return typeof value === 'string' ? value : null;
}

function countOf(value: unknown): number {
  return typeof value === 'number' && Number.isFinite(value) && value > 0 ? Math.trunc(value) : 0;
}

/** A time stamp as the panels show it; null when it does not read as a time. */
export function backupTime(value: unknown): string | null {
  const text = textOf(value);
  if (text === null || !/^\d{4}-\d{2}-\d{2}T/.test(text) || Number.isNaN(new Date(text).getTime())) return null;
  return displayDateTime(text);
}

/** Bytes in megabytes with one decimal and " م.ب". */
export function sizeText(bytes: unknown): string {
  const value = typeof bytes === 'number' && Number.isFinite(bytes) && bytes > 0 ? bytes : 0;
  return `${(value / 1024 / 1024).toFixed(1)} م.ب`;
}

/** A file name shown left to right inside Arabic text. */
export function isolated(text: string): string {
  return `${FSI}${text}${PDI}`;
}

export type BackupKind = 'auto' | 'preRestore' | 'manual';

export function backupKind(fileName: string): BackupKind {
  if (fileName.startsWith(AUTO_PREFIX)) return 'auto';
  if (fileName.startsWith(PRE_RESTORE_PREFIX)) return 'preRestore';
  return 'manual';
}

export function backupKindLabel(kind: BackupKind): string {
  if (kind === 'auto') return 'نسخة تلقائية';
  if (kind === 'preRestore') return 'قبل الاسترجاع';
  return 'نسخة محفوظة';
}

export interface BackupEntry {
  fileName: string;
  path: string;
  bytes: number;
  modified: string | null;
}

/** The list answer, newest modification first (an entry without a time last). */
export function readBackupList(answer: unknown): BackupEntry[] {
  if (!Array.isArray(answer)) return [];
  const entries = answer.map((item) => {
    const entry = recordOf(item);
    return {
      fileName: textOf(entry.fileName) ?? '',
      path: textOf(entry.path) ?? '',
      bytes: typeof entry.bytes === 'number' ? entry.bytes : 0,
      modified: textOf(entry.modified),
    };
  });
  const instant = (entry: BackupEntry) => (entry.modified === null ? Number.NEGATIVE_INFINITY : new Date(entry.modified).getTime() || Number.NEGATIVE_INFINITY);
  return entries.sort((a, b) => instant(b) - instant(a));
}

export interface BackupStatus {
  lastAutoOk: string | null;
  autoError: { code: string; message: string; at: unknown } | null;
  autoMissingMedia: number;
  lastManualOk: string | null;
}

export function readBackupStatus(answer: unknown): BackupStatus {
  const status = recordOf(answer);
  const error = status.autoError === null || status.autoError === undefined ? null : recordOf(status.autoError);
  return {
    lastAutoOk: textOf(status.lastAutoOk),
    autoError: error ? { code: textOf(error.code) ?? '', message: textOf(error.message) ?? '', at: error.at } : null,
    autoMissingMedia: countOf(status.autoMissingMedia),
    lastManualOk: textOf(status.lastManualOk),
  };
}

/** The automatic-backup line: an error box, a quiet status line, or nothing. */
export type AutoLine = { kind: 'error'; text: string } | { kind: 'status'; text: string } | null;

export function autoBackupLine(status: BackupStatus, list: readonly BackupEntry[]): AutoLine {
  const lastOk = backupTime(status.lastAutoOk);
  if (status.autoError) {
    const at = backupTime(status.autoError.at) ?? '';
    let text = `تعذّر إنشاء النسخة التلقائية (${at}): ${status.autoError.message}`;
    if (status.lastAutoOk !== null) text += ` آخر نسخة تلقائية ناجحة: ${lastOk ?? status.lastAutoOk}.`;
    return { kind: 'error', text };
  }
  if (status.lastAutoOk === null && list.length === 0) return null;
  const parts: string[] = [];
  if (status.lastAutoOk !== null) parts.push(`آخر نسخة تلقائية: ${lastOk ?? status.lastAutoOk}`);
  const newest = list[0] ? backupTime(list[0].modified) : null;
  if (newest !== null) parts.push(`آخر نسخة على هذا الجهاز: ${newest}`);
  return parts.length === 0 ? null : { kind: 'status', text: parts.join(' · ') };
}

/** The manual-backup line: quiet with a last manual backup, highlighted without one. */
export function manualBackupLine(status: BackupStatus): { highlighted: boolean; text: string } {
  if (status.lastManualOk !== null) {
    return { highlighted: false, text: `آخر نسخة يدوية: ${backupTime(status.lastManualOk) ?? status.lastManualOk}` };
  }
  return { highlighted: true, text: NO_MANUAL_TEXT };
}

export function missingMediaTitle(count: number): string {
  return `ملفات مرفقة لم تعد على هذا الجهاز (${arabicCount(count, NOUNS.files)})`;
}

export function savedBackupText(fileName: string): string {
  return `حُفظت النسخة الاحتياطية ${isolated(fileName)}.`;
}

export function restoreRowLabel(entry: BackupEntry): string {
  return `استرجاع نسخة ${backupTime(entry.modified) ?? ''}`;
}

const ZERO_COUNTS = { properties: 'لا عقارات', clients: 'لا طلبات', deals: 'لا معاملات' } as const;

/** What the restore dialog shows of an inspected file. */
export interface BackupPreview {
  title: string;
  detail: string;
  fileName: string;
  path: string;
  photosNote: string | null;
}

export function backupPreview(answer: unknown): BackupPreview {
  const summary = recordOf(answer);
  const fileName = textOf(summary.fileName) ?? '';
  const contents = summary.contents === null || summary.contents === undefined ? null : recordOf(summary.contents);
  const created = contents ? backupTime(contents.createdAt) : null;
  let title: string;
  let detail: string;
  if (contents && created !== null) {
    title = `نسخة ${created}`;
    const count = (key: keyof typeof ZERO_COUNTS, noun: (typeof NOUNS)[keyof typeof NOUNS]) =>
      arabicCount(countOf(contents[key]), noun, { zero: ZERO_COUNTS[key] });
    detail = [count('properties', NOUNS.properties), count('clients', NOUNS.requests), count('deals', NOUNS.transactions)].join('، ');
  } else {
    const modified = backupTime(summary.modified);
    title = modified !== null ? `ملف بتاريخ ${modified}` : 'ملف بلا تاريخ';
    detail = `الحجم ${sizeText(summary.bytes)}. لا يذكر الملف ما يحتويه؛ تأكد أنه الملف الصحيح.`;
  }
  const external = contents ? countOf(contents.externalMedia) : 0;
  const automaticName = backupKind(fileName) !== 'manual';
  let photosNote: string | null = null;
  if (external > 0 || (contents === null && automaticName)) {
    photosNote =
      'هذه نسخة تلقائية لا تضم الصور والمستندات المرفقة' +
      (external > 0 ? ` (${arabicCount(external, NOUNS.files)})` : '') +
      ': يأخذها البرنامج من مجلده على هذا الجهاز. على جهاز آخر تعود البيانات بلا صور؛ للنقل استخدم نسخة محفوظة بالزر «حفظ نسخة احتياطية الآن».';
  }
  return { title, detail, fileName, path: textOf(summary.path) ?? '', photosNote };
}

/** The message after a successful restore, shown on the lock screen. */
export function restoredMessage(result: unknown): string {
  const answer = recordOf(result);
  const created = textOf(answer.createdAt);
  const date = created !== null && backupTime(created) !== null ? ` (${displayDate(created)})` : '';
  const missing = Array.isArray(answer.missingMedia) ? answer.missingMedia.length : 0;
  let photos = '';
  if (missing === 1) photos = ' لم يُسترجع ملف واحد مرفق لأنه لم يكن على هذا الجهاز؛ أعد إرفاقه من الصور الأصلية.';
  else if (missing > 1) photos = ` لم تُسترجع ${arabicCount(missing, NOUNS.files)} مرفقة لأنها لم تكن على هذا الجهاز؛ أعد إرفاقها من الصور الأصلية.`;
  return `تم استرجاع النسخة الاحتياطية${date}.${photos} سجّل الدخول برمز المكتب لمتابعة العمل.`;
}

/** The last component of a saved path, split at / or \. */
export function lastComponent(path: unknown): string {
  const text = textOf(path) ?? '';
  const parts = text.split(/[/\\]/);
  return parts[parts.length - 1] ?? '';
}

export function supportSavedText(path: unknown): string {
  return `حُفظ ملف الدعم ${isolated(lastComponent(path))}.`;
}

export type RecoveryWord = 'completed' | 'rolledBack' | 'held';

export const RECOVERY_NOTICES: Record<RecoveryWord, { title: string; text: string }> = {
  completed: {
    title: 'أُكمل استرجاع سابق توقف قبل نهايته',
    text: 'انقطع الاسترجاع الأخير قبل أن يكتمل، فأكمله البرنامج عند التشغيل. البيانات الحالية هي بيانات النسخة المسترجعة مع صورها.',
  },
  rolledBack: {
    title: 'أُلغي استرجاع سابق توقف قبل نهايته',
    text: 'انقطع الاسترجاع الأخير قبل أن يكتمل، فأعاد البرنامج البيانات والصور كما كانت قبله. لم يُسترجع شيء من النسخة.',
  },
  held: {
    title: 'استرجاع سابق لم يكتمل',
    text: 'انقطع استرجاع سابق وتعذر التراجع عنه، فأبقى البرنامج ملفاته دون تغيير. تواصل مع دعم HESTO لمراجعتها.',
  },
};

export function recoveryWord(value: unknown): RecoveryWord | null {
  return value === 'completed' || value === 'rolledBack' || value === 'held' ? value : null;
}

export const RECOVERY_SEEN_KEY = 'hesto-restore-recovery-seen';
export const RECOVERY_DISMISS_LABEL = 'إخفاء تنبيه الاسترجاع';
