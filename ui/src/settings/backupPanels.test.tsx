import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { BackendError } from '../backend/errors';
import { createFakeClient } from '../backend/fakeClient';
import {
  autoBackupLine,
  backupPreview,
  manualBackupLine,
  missingMediaTitle,
  NO_MANUAL_TEXT,
  readBackupList,
  readBackupStatus,
  restoredMessage,
  sizeText,
  supportSavedText,
} from './backupText';
import { APP_VERSION } from '../backend/version';

const fake = createFakeClient();
vi.mock('../backend', () => ({ backendClient: fake, BackendError }));

const { BackupPanel, SupportPanel } = await import('./BackupPanels');
const { RestoreRecoveryNotice } = await import('../workspace/RestoreRecoveryNotice');

// 2026-03-05T09:07:00Z is 12:07 in the office (UTC+3).
const MORNING = '2026-03-05T06:07:00.000Z';
const EVENING = '2026-03-05T15:30:00.000Z';


afterEach(() => {
  cleanup();
  vi.clearAllMocks();
  localStorage.clear();
  sessionStorage.clear();
});

const status = (over: Record<string, unknown> = {}) =>
  readBackupStatus({ lastAutoOk: null, autoError: null, autoMissingMedia: 0, lastManualOk: null, ...over });

describe('the backup panel texts', () => {
  it.each([
    ['no status and no files', status(), [], null],
    [
      'an automatic failure after a success',
      status({ lastAutoOk: MORNING, autoError: { code: 'DISK_SPACE_LOW', message: 'لا توجد مساحة.', at: EVENING } }),
      [],
      { kind: 'error', text: 'تعذّر إنشاء النسخة التلقائية (5/3/2026 6:30 م): لا توجد مساحة. آخر نسخة تلقائية ناجحة: 5/3/2026 9:07 ص.' },
    ],
    [
      'an automatic failure and no success',
      status({ autoError: { code: 'X', message: 'خطأ.', at: EVENING } }),
      [],
      { kind: 'error', text: 'تعذّر إنشاء النسخة التلقائية (5/3/2026 6:30 م): خطأ.' },
    ],
    ['a last automatic backup only', status({ lastAutoOk: MORNING }), [], { kind: 'status', text: 'آخر نسخة تلقائية: 5/3/2026 9:07 ص' }],
    [
      'both parts',
      status({ lastAutoOk: MORNING }),
      readBackupList([{ fileName: 'a.hestobak', path: '/b/a.hestobak', bytes: 1, modified: EVENING }]),
      { kind: 'status', text: 'آخر نسخة تلقائية: 5/3/2026 9:07 ص · آخر نسخة على هذا الجهاز: 5/3/2026 6:30 م' },
    ],
    [
      'files but no automatic backup',
      status(),
      readBackupList([{ fileName: 'a.hestobak', path: '/b/a.hestobak', bytes: 1, modified: EVENING }]),
      { kind: 'status', text: 'آخر نسخة على هذا الجهاز: 5/3/2026 6:30 م' },
    ],
  ])('the automatic line with %s', (_name, given, list, expected) => {
    expect(autoBackupLine(given, list)).toEqual(expected);
  });

  it('highlights a missing manual backup and names the last one otherwise', () => {
    expect(manualBackupLine(status())).toEqual({ highlighted: true, text: NO_MANUAL_TEXT });
    expect(manualBackupLine(status({ lastManualOk: MORNING }))).toEqual({ highlighted: false, text: 'آخر نسخة يدوية: 5/3/2026 9:07 ص' });
  });

  it.each([
    [1, 'ملفات مرفقة لم تعد على هذا الجهاز (ملف واحد)'],
    [2, 'ملفات مرفقة لم تعد على هذا الجهاز (ملفان)'],
    [12, 'ملفات مرفقة لم تعد على هذا الجهاز (12 ملفاً)'],
  ])('the missing-photos title for %i', (count, title) => {
    expect(missingMediaTitle(count)).toBe(title);
  });

  it.each([
    [{ autoMissingMedia: '+7' }, 0],
    [{ autoMissingMedia: 3 }, 3],
    [{ autoMissingMedia: -1 }, 0],
  ])('reads the missing count of %j as %i', (over, count) => {
    expect(status(over).autoMissingMedia).toBe(count);
  });

  it('sorts the list newest first and shows sizes in megabytes', () => {
    const list = readBackupList([
      { fileName: 'old.hestobak', path: '/o', bytes: 0, modified: MORNING },
      { fileName: 'odd.hestobak', path: '/x', bytes: 0, modified: null },
      { fileName: 'new.hestobak', path: '/n', bytes: 0, modified: EVENING },
    ]);
    expect(list.map((entry) => entry.fileName)).toEqual(['new.hestobak', 'old.hestobak', 'odd.hestobak']);
    expect(sizeText(1572864)).toBe('1.5 م.ب');
    expect(sizeText(0)).toBe('0.0 م.ب');
  });

  it.each([
    [
      'a backup with counts',
      { fileName: 'hesto-backup-1.hestobak', path: '/p', bytes: 10, modified: EVENING, contents: { createdAt: MORNING, properties: 3, clients: 0, deals: 1, externalMedia: 0 } },
      { title: 'نسخة 5/3/2026 9:07 ص', detail: '3 عقارات، لا طلبات، معاملة واحدة', photosNote: null },
    ],
    [
      'a file that is not a backup',
      { fileName: 'notes.hestobak', path: '/p', bytes: 2097152, modified: EVENING, contents: null },
      { title: 'ملف بتاريخ 5/3/2026 6:30 م', detail: 'الحجم 2.0 م.ب. لا يذكر الملف ما يحتويه؛ تأكد أنه الملف الصحيح.', photosNote: null },
    ],
    [
      'an unreadable automatic backup without a date',
      { fileName: 'auto-2026-03-05.hestobak', path: '/p', bytes: 0, modified: null, contents: null },
      { title: 'ملف بلا تاريخ', detail: 'الحجم 0.0 م.ب. لا يذكر الملف ما يحتويه؛ تأكد أنه الملف الصحيح.', photosNote: 'auto' },
    ],
    [
      'a backup with photos in the shared store',
      { fileName: 'auto-1.hestobak', path: '/p', bytes: 0, modified: EVENING, contents: { createdAt: MORNING, properties: 1, clients: 2, deals: 0, externalMedia: 3 } },
      { title: 'نسخة 5/3/2026 9:07 ص', detail: 'عقار واحد، طلبان، لا معاملات', photosNote: '3 ملفات' },
    ],
  ])('previews %s', (_name, answer, expected) => {
    const preview = backupPreview(answer);
    expect(preview.title).toBe(expected.title);
    expect(preview.detail).toBe(expected.detail);
    if (expected.photosNote === null) expect(preview.photosNote).toBeNull();
    else {
      expect(preview.photosNote).toMatch(/^هذه نسخة تلقائية لا تضم الصور والمستندات المرفقة/);
      if (expected.photosNote !== 'auto') expect(preview.photosNote).toContain(`(${expected.photosNote})`);
    }
  });

  it.each([
    [{ createdAt: MORNING, missingMedia: [] }, 'تم استرجاع النسخة الاحتياطية (5/3/2026). سجّل الدخول برمز المكتب لمتابعة العمل.'],
    [
      { createdAt: 'later', missingMedia: ['m1'] },
      'تم استرجاع النسخة الاحتياطية. لم يُسترجع ملف واحد مرفق لأنه لم يكن على هذا الجهاز؛ أعد إرفاقه من الصور الأصلية. سجّل الدخول برمز المكتب لمتابعة العمل.',
    ],
    [
      { createdAt: MORNING, missingMedia: ['a', 'b', 'c'] },
      'تم استرجاع النسخة الاحتياطية (5/3/2026). لم تُسترجع 3 ملفات مرفقة لأنها لم تكن على هذا الجهاز؛ أعد إرفاقها من الصور الأصلية. سجّل الدخول برمز المكتب لمتابعة العمل.',
    ],
  ])('the restored message for %j', (result, message) => {
    expect(restoredMessage(result)).toBe(message);
  });

  it('names the saved support file by its last component', () => {
    expect(supportSavedText('C:\\Users\\x\\hesto-support.zip')).toBe('حُفظ ملف الدعم \u2068hesto-support.zip\u2069.');
    expect(supportSavedText('/home/x/support.zip')).toBe('حُفظ ملف الدعم \u2068support.zip\u2069.');
  });
});

function renderPanel() {
  const props = { notify: vi.fn(), onRestored: vi.fn() };
  render(<BackupPanel {...props} />);
  return props;
}

async function giveCode() {
  const field = await screen.findByLabelText('رمز المكتب');
  fireEvent.change(field, { target: { value: '4759' } });
  fireEvent.click(screen.getByRole('button', { name: 'متابعة' }));
  await waitFor(() => expect(screen.queryByLabelText('رمز المكتب')).toBeNull());
}

describe('the backup panel', () => {
  it('lists the backups with their kinds and saves one behind the office code', async () => {
    fake.backups.status.mockResolvedValue({ lastAutoOk: MORNING, autoError: null, autoMissingMedia: 0, lastManualOk: null });
    fake.backups.list.mockResolvedValue([
      { fileName: 'auto-2026-03-05.hestobak', path: '/d/backups/auto-2026-03-05.hestobak', bytes: 1048576, modified: MORNING },
      { fileName: 'hesto-backup-x.hestobak', path: '/d/backups/hesto-backup-x.hestobak', bytes: 3145728, modified: EVENING },
    ]);
    fake.backups.create.mockResolvedValue({ fileName: 'hesto-backup-y.hestobak' });
    const props = renderPanel();
    const table = await screen.findByRole('table', { name: 'النسخ المحفوظة على هذا الجهاز' });
    const rows = within(table).getAllByRole('row').slice(1);
    expect(rows.map((row) => row.textContent)).toEqual([
      '5/3/2026 6:30 منسخة محفوظة3.0 م.باسترجاع',
      '5/3/2026 9:07 صنسخة تلقائيةبلا صور · تبقى على هذا الجهاز1.0 م.باسترجاع',
    ]);
    expect(screen.getByText(NO_MANUAL_TEXT)).toBeTruthy();
    const changed = vi.fn();
    window.addEventListener('hesto-backups-changed', changed);
    fireEvent.click(screen.getByRole('button', { name: 'حفظ نسخة احتياطية الآن' }));
    expect(await screen.findByRole('dialog', { name: 'حفظ نسخة احتياطية' })).toBeTruthy();
    await giveCode();
    await waitFor(() => expect(props.notify).toHaveBeenCalledWith('حُفظت النسخة الاحتياطية \u2068hesto-backup-y.hestobak\u2069.'));
    expect(fake.authorize).toHaveBeenCalledWith('4759', 'backup');
    expect(changed).toHaveBeenCalledTimes(1);
    window.removeEventListener('hesto-backups-changed', changed);
    await waitFor(() => expect(fake.backups.list).toHaveBeenCalledTimes(2));
  });

  it('keeps what loaded and offers a retry when a load fails', async () => {
    fake.backups.status.mockResolvedValue({ lastAutoOk: null, autoError: null, autoMissingMedia: 1, lastManualOk: MORNING });
    fake.backups.list.mockRejectedValueOnce(new BackendError('STORAGE_ERROR', 'تعذرت القراءة.')).mockResolvedValueOnce([]);
    renderPanel();
    expect(await screen.findByText(/^تعذرت قراءة النسخ الاحتياطية على هذا الجهاز/)).toBeTruthy();
    expect(screen.getByText('آخر نسخة يدوية: 5/3/2026 9:07 ص')).toBeTruthy();
    expect(screen.getByText('ملفات مرفقة لم تعد على هذا الجهاز (ملف واحد)')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'إعادة المحاولة' }));
    await waitFor(() => expect(screen.queryByText(/^تعذرت قراءة النسخ الاحتياطية/)).toBeNull());
  });

  it('words a full disk after a save, and a cancelled save dialog says nothing', async () => {
    fake.backups.status.mockResolvedValue({});
    fake.backups.list.mockResolvedValue([]);
    fake.backups.create.mockResolvedValueOnce(null).mockRejectedValueOnce(new BackendError('DISK_SPACE_LOW', 'لا مساحة.'));
    const props = renderPanel();
    for (let round = 0; round < 2; round++) {
      fireEvent.click(await screen.findByRole('button', { name: 'حفظ نسخة احتياطية الآن' }));
      await giveCode();
      await waitFor(() => expect(fake.backups.create).toHaveBeenCalledTimes(round + 1));
    }
    expect(await screen.findByText('لا توجد مساحة كافية على القرص')).toBeTruthy();
    expect(screen.getByText('حرّر مساحة على القرص أو اختر قرصاً آخر لحفظ النسخة، ثم أعد المحاولة.')).toBeTruthy();
    expect(props.notify).not.toHaveBeenCalled();
  });

  it('restores a listed backup after its preview and hands the message on', async () => {
    fake.backups.status.mockResolvedValue({});
    fake.backups.list.mockResolvedValue([{ fileName: 'hesto-backup-x.hestobak', path: '/d/x.hestobak', bytes: 5, modified: EVENING }]);
    fake.backups.inspect.mockResolvedValue({
      fileName: 'hesto-backup-x.hestobak',
      path: '/d/x.hestobak',
      bytes: 5,
      modified: EVENING,
      contents: { createdAt: MORNING, properties: 2, clients: 1, deals: 0, externalMedia: 0 },
    });
    fake.backups.restore.mockResolvedValue({ createdAt: MORNING, missingMedia: [] });
    const props = renderPanel();
    fireEvent.click(await screen.findByRole('button', { name: 'استرجاع نسخة 5/3/2026 6:30 م' }));
    await giveCode();
    const dialog = await screen.findByRole('dialog', { name: 'استرجاع نسخة احتياطية' });
    expect(await within(dialog).findByText('نسخة 5/3/2026 9:07 ص')).toBeTruthy();
    expect(within(dialog).getByText('عقاران، طلب واحد، لا معاملات')).toBeTruthy();
    expect(fake.backups.inspect).toHaveBeenCalledWith('/d/x.hestobak');
    expect(within(dialog).queryByRole('button', { name: 'اختيار ملف آخر' })).toBeNull();
    fireEvent.click(within(dialog).getByRole('button', { name: 'استرجاع هذه النسخة' }));
    await waitFor(() =>
      expect(props.onRestored).toHaveBeenCalledWith('تم استرجاع النسخة الاحتياطية (5/3/2026). سجّل الدخول برمز المكتب لمتابعة العمل.'),
    );
    expect(fake.backups.restore).toHaveBeenCalledWith('/d/x.hestobak');
  });

  it('restores from a chosen file, and a full disk during the restore stays in the dialog', async () => {
    fake.backups.status.mockResolvedValue({});
    fake.backups.list.mockResolvedValue([]);
    fake.backups.inspect.mockResolvedValueOnce(null).mockResolvedValue({ fileName: 'f.hestobak', path: '/u/f.hestobak', bytes: 0, modified: null, contents: null });
    fake.backups.restore.mockRejectedValue(new BackendError('DISK_SPACE_LOW', 'لا مساحة.'));
    const props = renderPanel();
    fireEvent.click(await screen.findByRole('button', { name: 'استرجاع من ملف' }));
    await giveCode();
    const dialog = await screen.findByRole('dialog', { name: 'استرجاع نسخة احتياطية' });
    fireEvent.click(within(dialog).getByRole('button', { name: 'اختيار الملف' }));
    await waitFor(() => expect(fake.backups.inspect).toHaveBeenCalledWith(''));
    // A cancelled choice shows the button again once the inspection has ended.
    const chooseAgain = await within(dialog).findByRole('button', { name: 'اختيار الملف' });
    expect(within(dialog).queryByRole('button', { name: 'استرجاع هذه النسخة' })).toBeNull();
    fireEvent.click(chooseAgain);
    expect(await within(dialog).findByText('ملف بلا تاريخ')).toBeTruthy();
    fireEvent.click(within(dialog).getByRole('button', { name: 'استرجاع هذه النسخة' }));
    expect(await within(dialog).findByText('حرّر مساحة على قرص هذا الجهاز ثم أعد الاسترجاع.')).toBeTruthy();
    expect(props.onRestored).not.toHaveBeenCalled();
    fireEvent.click(within(dialog).getByRole('button', { name: 'تراجع' }));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(screen.queryByText('لا توجد مساحة كافية على القرص')).toBeNull();
  });
});

describe('the support panel', () => {
  it('saves the support file once while busy and names it', async () => {
    let answer: (value: { path: unknown; bytes: unknown } | null) => void = () => undefined;
    fake.diagnosticsExport.mockImplementation(() => new Promise((resolve) => (answer = resolve)));
    render(<SupportPanel />);
    const save = screen.getByRole('button', { name: 'حفظ ملف للدعم' });
    fireEvent.click(save);
    fireEvent.click(save);
    expect(fake.diagnosticsExport).toHaveBeenCalledTimes(1);
    answer({ path: '/home/office/hesto-support.zip', bytes: 10 });
    expect(await screen.findByText('حُفظ ملف الدعم \u2068hesto-support.zip\u2069.')).toBeTruthy();
    expect(screen.getByText(`الإصدار ${APP_VERSION}`)).toBeTruthy();
  });

  it('shows a failure by its message', async () => {
    fake.diagnosticsExport.mockRejectedValue(new BackendError('IO_ERROR', 'تعذر حفظ الملف.'));
    render(<SupportPanel />);
    fireEvent.click(screen.getByRole('button', { name: 'حفظ ملف للدعم' }));
    expect((await screen.findByRole('alert')).textContent).toBe('تعذر حفظ الملف.');
  });
});

describe('the restore-recovery notice', () => {
  it.each([
    ['held', localStorage, 'استرجاع سابق لم يكتمل'],
    ['completed', sessionStorage, 'أُكمل استرجاع سابق توقف قبل نهايته'],
    ['rolledBack', sessionStorage, 'أُلغي استرجاع سابق توقف قبل نهايته'],
  ] as const)('shows %s until dismissed, and remembers it where it belongs', (word, store, title) => {
    fake.restoreRecovery.mockReturnValue(word);
    const first = render(<RestoreRecoveryNotice />);
    expect(screen.getByText(title)).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'إخفاء تنبيه الاسترجاع' }));
    expect(screen.queryByText(title)).toBeNull();
    expect(store.getItem('hesto-restore-recovery-seen')).toBe(word);
    first.unmount();
    render(<RestoreRecoveryNotice />);
    expect(screen.queryByText(title)).toBeNull();
  });

  it('shows nothing for another word', () => {
    fake.restoreRecovery.mockReturnValue('other');
    const { container } = render(<RestoreRecoveryNotice />);
    expect(container.textContent).toBe('');
  });
});
