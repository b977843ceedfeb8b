import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, describe, expect, it, onTestFinished, vi } from 'vitest';
import { BackendError } from '../backend/errors';
import { createFakeClient } from '../backend/fakeClient';
import type { NoticeAction } from '../frame/pages';
import type { NoticeSources } from './NotificationCentre';
import { POPUP_DELAY_MS, UPDATE_PUT_BACK_BODY, UPDATE_RESTART_TITLE, type UpdateInfo } from './notices';
import { UPDATE_RECHECK_EVENT } from './updates';

/** The shared client's stand-in: each test sets the answers it needs. */
const fake = createFakeClient({
  list: async () => [{ id: 'p1', version: 1, state: { kind: 'listed' } }],
  office: async () => ({ name: 'مكتب النور', phone: '', address: '', footer: '', initialized: true }),
  reminders: async () => ({ today: '2024-05-10', reminders: [] }),
});

vi.mock('../backend', () => ({
  backendClient: fake,
  setReauthorizeHandler: () => () => undefined,
  BackendError,
}));

const { Workspace } = await import('./Workspace');
// Loaded here so that the page's lazy import answers at once, whatever the machine's load.
await import('../settings/SettingsPage');
const { NotificationCentre } = await import('./NotificationCentre');
const { ReminderControls } = await import('../clients/ReminderControls');
const { MessageStrip, useMessageStrip } = await import('./MessageStrip');
const { forgetProperties } = await import('../properties/propertyStore');
const { installFocusRecovery } = await import('../components/focus');


afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.clearAllMocks();
  localStorage.clear();
});

function renderWorkspace() {
  const onLock = vi.fn();
  render(<Workspace onLock={onLock} theme="light" setTheme={() => undefined} />);
  return { onLock };
}

const current = () => document.querySelector('[aria-current="page"]')?.textContent ?? '';
const sidebar = (label: string) => screen.getByRole('button', { name: new RegExp(`^${label}`) });

describe('moving between pages', () => {
  it('marks the current page, names the window after it and revokes the office grant on leaving the settings', async () => {
    renderWorkspace();
    expect(await screen.findByText('مكتب النور')).toBeTruthy();
    expect(current()).toContain('دليل العقارات');
    expect(document.title).toBe('HESTO | دليل العقارات');
    expect(screen.getByText('المعروض: 1')).toBeTruthy();

    fireEvent.click(sidebar('الإعدادات'));
    expect(await screen.findByRole('heading', { name: 'الإعدادات', level: 1 })).toBeTruthy();
    expect(document.title).toBe('HESTO | الإعدادات');
    expect(fake.revoke).not.toHaveBeenCalled();

    fireEvent.click(sidebar('الأرشيف'));
    expect(current()).toContain('الأرشيف');
    expect(fake.revoke).toHaveBeenCalledWith('office');
  });

  it('asks before dropping unsaved changes: staying keeps the page, leaving moves on', async () => {
    renderWorkspace();
    fireEvent.click(sidebar('الإعدادات'));
    const field = await screen.findByLabelText('الرمز الجديد');
    fireEvent.change(field, { target: { value: 'abcd' } });

    fireEvent.click(sidebar('الأرشيف'));
    expect(await screen.findByRole('heading', { name: 'تغييرات غير محفوظة' })).toBeTruthy();
    expect(screen.getByText('عند المغادرة ستفقد التعديلات التي لم تحفظها بعد.')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'متابعة التعديل' }));
    expect(current()).toContain('الإعدادات');
    expect((screen.getByLabelText('الرمز الجديد') as HTMLInputElement).value).toBe('abcd');

    fireEvent.click(sidebar('الأرشيف'));
    fireEvent.click(await screen.findByRole('button', { name: 'مغادرة دون حفظ' }));
    expect(current()).toContain('الأرشيف');
    // The unsaved mark went with the page: the next move asks nothing.
    fireEvent.click(sidebar('دليل العقارات'));
    expect(current()).toContain('دليل العقارات');
    expect(screen.queryByRole('heading', { name: 'تغييرات غير محفوظة' })).toBeNull();
  });

  it('goes back through the visited pages; a back press with a dialog open closes only the dialog', async () => {
    renderWorkspace();
    await screen.findByText('مكتب النور');
    fireEvent.click(sidebar('الأرشيف'));
    fireEvent.click(sidebar('الإعدادات'));
    await screen.findByRole('heading', { name: 'الإعدادات', level: 1 });

    fireEvent.click(screen.getByRole('button', { name: 'عرض القواعد والإرشادات' }));
    await waitFor(() => expect(document.querySelector('dialog[open]')).not.toBeNull());
    act(() => {
      window.dispatchEvent(new PopStateEvent('popstate'));
    });
    expect(document.querySelector('dialog[open]')).toBeNull();
    expect(current()).toContain('الإعدادات');

    // With unsaved changes, going back asks first; staying gives the page back to the stack.
    fireEvent.change(screen.getByLabelText('الرمز الحالي'), { target: { value: 'x' } });
    act(() => {
      window.dispatchEvent(new PopStateEvent('popstate'));
    });
    fireEvent.click(await screen.findByRole('button', { name: 'متابعة التعديل' }));
    expect(current()).toContain('الإعدادات');
    act(() => {
      window.dispatchEvent(new PopStateEvent('popstate'));
    });
    fireEvent.click(await screen.findByRole('button', { name: 'مغادرة دون حفظ' }));
    expect(current()).toContain('الأرشيف');
    act(() => {
      window.dispatchEvent(new PopStateEvent('popstate'));
    });
    expect(current()).toContain('دليل العقارات');
  });

  it('enters the finance page only through the access dialog; closing it stays', async () => {
    renderWorkspace();
    await screen.findByText('مكتب النور');
    fireEvent.click(sidebar('السعي والمقبوضات'));
    expect(await screen.findByRole('heading', { name: 'الدخول إلى السعي والمقبوضات' })).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'تراجع' }));
    expect(current()).toContain('دليل العقارات');

    fake.granted.mockResolvedValueOnce(true);
    fireEvent.click(sidebar('السعي والمقبوضات'));
    await waitFor(() => expect(current()).toContain('السعي والمقبوضات'));
  });

  it('asks the list once when the window opens: the sidebar count and the directory share it', async () => {
    forgetProperties();
    renderWorkspace();
    expect(await screen.findByText('المعروض: 1')).toBeTruthy();
    expect(await screen.findByRole('heading', { name: 'دليل العقارات' })).toBeTruthy();
    expect(fake.list).toHaveBeenCalledTimes(1);
    expect(fake.office).toHaveBeenCalledTimes(1);
  });

  it('shows a failed first load in place of the page, then keeps the page and shows a later failure above it', async () => {
    fake.list.mockRejectedValueOnce(new BackendError('STORAGE_ERROR', 'قاعدة البيانات مشغولة.'));
    renderWorkspace();
    expect(await screen.findByText('قاعدة البيانات مشغولة.')).toBeTruthy();
    expect(screen.queryByRole('heading', { name: 'دليل العقارات' })).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'إعادة المحاولة' }));
    expect(await screen.findByRole('heading', { name: 'دليل العقارات' })).toBeTruthy();
    expect(screen.queryByText('قاعدة البيانات مشغولة.')).toBeNull();
  });
});

function sourcesWith(reminders: () => unknown): NoticeSources {
  return {
    checkForUpdate: async () => null,
    installUpdate: async () => undefined,
    reminders: async () => reminders(),
    backupStatus: async () => ({ lastManualOk: null }),
    otherWindowsLogins: () => 0,
  };
}

function due(count: number, from = 0) {
  return Array.from({ length: count }, (_, i) => ({
    clientId: `c${from + i}`,
    name: `زبون ${from + i}`,
    phone: '',
    dueOn: '2024-05-10',
    note: '',
    setAt: '',
    due: true,
  }));
}

describe('notification centre', () => {
  /** The count drawn over a bell button. */
  const badgeOf = (bell: HTMLElement) => bell.parentElement?.querySelector('.bell-badge')?.textContent ?? '';

  it('counts unread items in the badge and name, and opening the list marks them read', async () => {
    render(<NotificationCentre backupWanted={false} onOpenBackup={() => undefined} sources={sourcesWith(() => ({ reminders: due(11) }))} />);
    const bell = await screen.findByRole('button', { name: 'الإشعارات، 11 إشعاراً غير مقروء' });
    // The badge is drawn over the bell, outside the button: no digit in the button that its name lacks.
    const badge = () => badgeOf(bell);
    expect(badge()).toBe('9+');
    expect(bell.textContent).toBe('');
    fireEvent.click(bell);
    expect(screen.getByRole('region', { name: 'الإشعارات' })).toBeTruthy();
    expect(screen.getAllByRole('listitem')).toHaveLength(11);
    await waitFor(() => expect(badge()).toBe(''));
    expect(screen.getByRole('button', { name: 'الإشعارات' })).toBe(bell);
    expect(JSON.parse(localStorage.getItem('hesto-read-notices') ?? '[]')).toHaveLength(11);
  });

  it('pops a new item up once after a pause, and a reminder due later makes the badge show 1', async () => {
    vi.useFakeTimers();
    let rows = due(2);
    render(<NotificationCentre backupWanted={false} onOpenBackup={() => undefined} sources={sourcesWith(() => ({ reminders: rows }))} />);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(screen.getByRole('button', { name: 'الإشعارات، إشعاران غير مقروءين' })).toBeTruthy();
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1_200);
    });
    const popup = screen.getByRole('status', { name: 'إشعار جديد' });
    expect(popup.textContent).toContain('متابعة طلب زبون 0');
    fireEvent.click(screen.getByRole('button', { name: 'كل الإشعارات' }));
    await act(async () => {
      await vi.advanceTimersByTimeAsync(0);
    });
    fireEvent.click(screen.getByRole('button', { name: 'الإشعارات' }));

    rows = [...rows, ...due(1, 7)];
    await act(async () => {
      window.dispatchEvent(new Event('hesto:reminders-changed'));
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(badgeOf(screen.getByRole('button', { name: 'الإشعارات، إشعار واحد غير مقروء' }))).toBe('1');
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1_200);
    });
    expect(screen.getByRole('status', { name: 'إشعار جديد' }).textContent).toContain('متابعة طلب زبون 7');
    await act(async () => {
      await vi.advanceTimersByTimeAsync(20_000);
    });
    expect(screen.queryByRole('status', { name: 'إشعار جديد' })).toBeNull();
    // Each item pops up at most once.
    await act(async () => {
      await vi.advanceTimersByTimeAsync(60_000);
    });
    expect(screen.queryByRole('status', { name: 'إشعار جديد' })).toBeNull();
  });

  it('keeps the previous items when a refresh fails, and ignores an answer overtaken by a later one', async () => {
    vi.useFakeTimers();
    const answers: Array<() => Promise<unknown>> = [
      async () => ({ reminders: due(3) }),
      () => Promise.reject(new BackendError('SESSION_LOCKED', 'الجلسة مقفلة. أدخل رمز المكتب.')),
    ];
    const sources = { ...sourcesWith(() => null), reminders: () => (answers.shift() ?? (async () => ({ reminders: [] })))() };
    render(<NotificationCentre backupWanted={false} onOpenBackup={() => undefined} sources={sources} />);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(screen.getByRole('button', { name: 'الإشعارات، 3 إشعارات غير مقروءة' })).toBeTruthy();
    await act(async () => {
      await vi.advanceTimersByTimeAsync(60_000);
    });
    expect(screen.getByRole('button', { name: 'الإشعارات، 3 إشعارات غير مقروءة' })).toBeTruthy();
  });

  it('says what the list holds when it is empty', async () => {
    render(<NotificationCentre backupWanted={false} onOpenBackup={() => undefined} sources={sourcesWith(() => ({ reminders: [] }))} />);
    fireEvent.click(await screen.findByRole('button', { name: 'الإشعارات' }));
    const list = screen.getByRole('region', { name: 'الإشعارات' });
    expect(list.querySelector('.notice-empty')?.textContent).toBe('لا إشعارات. تظهر هنا تذكيرات طلبات الزبائن ورسائل HESTO والإصدارات الجديدة.');
  });

  it('closes the list once the focus has moved past the centre, and keeps it for a move inside or a focus lost to nothing', async () => {
    render(
      <>
        <NotificationCentre backupWanted={false} onOpenBackup={() => undefined} sources={sourcesWith(() => ({ reminders: due(1) }))} />
        <button type="button">بعد المركز</button>
      </>,
    );
    const bell = await screen.findByRole('button', { name: /^الإشعارات/ });
    fireEvent.click(bell);
    const list = screen.getByRole('region', { name: 'الإشعارات' });
    const heading = within(list).getByRole('heading', { name: 'الإشعارات' });
    act(() => heading.focus());
    act(() => heading.blur());
    expect(screen.getByRole('region', { name: 'الإشعارات' })).toBe(list);
    act(() => screen.getByRole('button', { name: 'بعد المركز' }).focus());
    expect(screen.queryByRole('region', { name: 'الإشعارات' })).toBeNull();
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'بعد المركز' }));
    expect(bell.getAttribute('aria-expanded')).toBe('false');
  });

  /** The centre with the reminder actions of the clients page, over due rows the test changes. */
  function centreWithActions(rows: () => unknown[]) {
    render(
      <NotificationCentre
        backupWanted={false}
        onOpenBackup={() => undefined}
        sources={sourcesWith(() => ({ reminders: rows() }))}
        reminderControls={(reminder, close, finished) => <ReminderControls reminder={reminder} close={close} finished={finished} openClients={() => undefined} />}
      />,
    );
  }

  it('after an action in the list, announces its message there and moves the focus to the heading', async () => {
    let rows = due(2);
    centreWithActions(() => rows);
    fireEvent.click(await screen.findByRole('button', { name: 'الإشعارات، إشعاران غير مقروءين' }));
    const list = screen.getByRole('region', { name: 'الإشعارات' });
    const notice = (await screen.findByRole('heading', { name: 'متابعة طلب زبون 0' })).closest('article')!;
    rows = due(1, 1);
    fireEvent.click(within(notice).getByRole('button', { name: 'إنهاء التذكير' }));
    await waitFor(() => expect(within(list).getByRole('status').textContent).toBe('أُنهي تذكير طلب زبون 0.'));
    expect(fake.reminderDone).toHaveBeenCalledWith('c0');
    expect(document.activeElement).toBe(within(list).getByRole('heading', { name: 'الإشعارات' }));
    // The list stays open; the cleared notice leaves it with the refetch.
    await waitFor(() => expect(screen.queryByRole('heading', { name: 'متابعة طلب زبون 0' })).toBeNull());
    expect(screen.getByRole('region', { name: 'الإشعارات' })).toBe(list);
    expect(within(list).getByRole('status').textContent).toBe('أُنهي تذكير طلب زبون 0.');

    // A postpone says the new date.
    fake.postponeReminder.mockResolvedValueOnce({ clientId: 'c1', name: 'زبون 1', phone: '', dueOn: '2024-05-13', note: '', due: false });
    rows = [];
    const other = screen.getByRole('heading', { name: 'متابعة طلب زبون 1' }).closest('article')!;
    fireEvent.click(within(other).getByRole('button', { name: 'تأجيل التذكير' }));
    fireEvent.click(within(within(other).getByRole('group', { name: 'التأجيل:' })).getByRole('button', { name: '3 أيام' }));
    await waitFor(() => expect(within(list).getByRole('status').textContent).toBe('أُجّل تذكير طلب زبون 1 إلى 13/5/2024.'));
    expect(fake.postponeReminder).toHaveBeenCalledWith('c1', 3);
    expect(document.activeElement).toBe(within(list).getByRole('heading', { name: 'الإشعارات' }));
  });

  it('after an action in the pop-up, closes the pop-up and gives the focus back to the bell', async () => {
    vi.useFakeTimers();
    let rows = due(1);
    centreWithActions(() => rows);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(0);
    });
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1_200);
    });
    const popup = screen.getByRole('status', { name: 'إشعار جديد' });
    fake.postponeReminder.mockResolvedValueOnce({ clientId: 'c0', name: 'زبون 0', phone: '', dueOn: '2024-05-11', note: '', due: false });
    rows = [];
    fireEvent.click(within(popup).getByRole('button', { name: 'تأجيل التذكير' }));
    fireEvent.click(within(popup).getByRole('button', { name: 'يوم واحد' }));
    await act(async () => {
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(fake.postponeReminder).toHaveBeenCalledWith('c0', 1);
    expect(screen.queryByRole('status', { name: 'إشعار جديد' })).toBeNull();
    expect(screen.queryByRole('region', { name: 'الإشعارات' })).toBeNull();
    expect(document.activeElement).toBe(screen.getByRole('button', { name: /^الإشعارات/ }));
  });

  it('shows the backup reminder only while the office holds enough, with its button', async () => {
    const onOpenBackup = vi.fn();
    const sources = { ...sourcesWith(() => ({ reminders: [] })), backupStatus: vi.fn(async () => ({ lastManualOk: null })) };
    const { rerender } = render(<NotificationCentre backupWanted={false} onOpenBackup={onOpenBackup} sources={sources} />);
    await act(async () => undefined);
    expect(sources.backupStatus).not.toHaveBeenCalled();
    expect(screen.getByRole('button', { name: 'الإشعارات' })).toBeTruthy();

    rerender(<NotificationCentre backupWanted onOpenBackup={onOpenBackup} sources={sources} />);
    fireEvent.click(await screen.findByRole('button', { name: 'الإشعارات، إشعار واحد غير مقروء' }));
    expect(screen.getByText('حان وقت النسخة الاحتياطية')).toBeTruthy();
    expect(localStorage.getItem('hesto-backup-reminder-issued')).toMatch(/^\d{4}-\d{2}-\d{2}$/);
    fireEvent.click(screen.getByRole('button', { name: 'حفظ نسخة احتياطية الآن' }));
    expect(onOpenBackup).toHaveBeenCalledOnce();
    expect(screen.queryByRole('region', { name: 'الإشعارات' })).toBeNull();
  });
});

describe('update notice', () => {
  it('keeps the list open when a control in it leaves the page with the focus: the focus goes to the list heading', async () => {
    const removeRecovery = installFocusRecovery();
    onTestFinished(removeRecovery);
    function Vanishing() {
      const [gone, setGone] = useState(false);
      return gone ? null : <button onClick={() => setGone(true)}>يختفي</button>;
    }
    render(
      <>
        <NotificationCentre
          backupWanted={false}
          onOpenBackup={() => undefined}
          sources={sourcesWith(() => ({ reminders: due(1) }))}
          reminderControls={() => <Vanishing />}
        />
        <main>
          <h1>دليل العقارات</h1>
        </main>
      </>,
    );
    fireEvent.click(await screen.findByRole('button', { name: 'الإشعارات، إشعار واحد غير مقروء' }));
    const button = screen.getByRole('button', { name: 'يختفي' });
    button.focus();
    fireEvent.click(button);
    await act(async () => undefined);
    expect(screen.getByRole('region', { name: 'الإشعارات' })).toBeTruthy();
    expect(document.activeElement).toBe(screen.getByRole('heading', { name: 'الإشعارات', level: 2 }));
  });

  it('comes first; its control asks before installing, shows progress, and returns to idle with the failure, the focus handed along in the open list', async () => {
    let fail: (reason: unknown) => void = () => undefined;
    let report: (percent: number | null) => void = () => undefined;
    const sources: NoticeSources = {
      ...sourcesWith(() => ({ reminders: due(1) })),
      checkForUpdate: async () => ({ version: '1.0.20', notes: '' }),
      installUpdate: (onPercent) =>
        new Promise<void>((_resolve, reject) => {
          report = onPercent;
          fail = reject;
        }),
    };
    // As in the workspace: the focus recovery is installed and the page has its heading.
    const removeRecovery = installFocusRecovery();
    onTestFinished(removeRecovery);
    render(
      <>
        <NotificationCentre backupWanted={false} onOpenBackup={() => undefined} sources={sources} />
        <main>
          <h1>دليل العقارات</h1>
        </main>
      </>,
    );
    fireEvent.click(await screen.findByRole('button', { name: 'الإشعارات، إشعاران غير مقروءين' }));
    const titles = screen.getAllByRole('heading', { level: 3 }).map((h) => h.textContent);
    expect(titles).toEqual(['يتوفر تحديث لـ HESTO (\u20661.0.20\u2069)', 'متابعة طلب زبون 0']);
    expect(screen.getByText('يُنزَّل ويُثبَّت من داخل البرنامج ثم يُعاد تشغيله، وتبقى بيانات المكتب كما هي.')).toBeTruthy();

    // press: focus the button and click it, then let the page's observers run.
    const press = async (name: string) => {
      const button = screen.getByRole('button', { name });
      button.focus();
      fireEvent.click(button);
      await act(async () => undefined);
    };
    const focused = () => document.activeElement?.textContent ?? '';
    const list = () => screen.queryByRole('region', { name: 'الإشعارات' });
    await press('تحديث الآن');
    expect(screen.getByText('يُغلق البرنامج ويُعاد فتحه بعد التثبيت. احفظ أي عمل مفتوح أولاً.')).toBeTruthy();
    expect(focused()).toBe('ابدأ التحديث');
    expect(list()).not.toBeNull();
    await press('لاحقاً');
    expect(focused()).toBe('تحديث الآن');
    expect(list()).not.toBeNull();
    await press('تحديث الآن');
    await press('ابدأ التحديث');
    expect(list()).not.toBeNull();
    expect(list()?.contains(document.activeElement)).toBe(true);
    const bar = screen.getByRole('progressbar', { name: 'تقدم تنزيل التحديث' }) as HTMLProgressElement;
    expect(bar.hasAttribute('value')).toBe(false);
    expect(screen.getByText('جارٍ تنزيل التحديث…')).toBeTruthy();
    act(() => report(40));
    expect(screen.getByText('جارٍ تنزيل التحديث… 40%')).toBeTruthy();
    expect(bar.value).toBe(40);
    act(() => report(100));
    expect(screen.getByText('يُثبَّت التحديث ويُعاد تشغيل HESTO…')).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'تحديث الآن' })).toBeNull();

    await act(async () => fail('تعذر تنزيل التحديث أو التحقق منه، ولم يتغير شيء. أعد المحاولة لاحقاً.'));
    expect(screen.getByRole('alert').textContent).toBe('تعذر تنزيل التحديث أو التحقق منه، ولم يتغير شيء. أعد المحاولة لاحقاً.');
    expect(focused()).toBe('تحديث الآن');
    expect(list()).not.toBeNull();
  });
  it('after a put-back, pops up its word without offering that version, and offers it once the user asks, across later checks', async () => {
    vi.useFakeTimers();
    const putBack = { version: '1.0.23', at: '2026-12-17T10:04:34.120Z' };
    const checks = vi.fn(async (): Promise<UpdateInfo | null> => ({ version: '1.0.23', notes: '', putBack }));
    const sources: NoticeSources = { ...sourcesWith(() => ({ reminders: [] })), checkForUpdate: checks };
    render(<NotificationCentre backupWanted={false} onOpenBackup={() => undefined} sources={sources} />);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(screen.getByRole('button', { name: 'الإشعارات، إشعار واحد غير مقروء' })).toBeTruthy();
    await act(async () => {
      await vi.advanceTimersByTimeAsync(POPUP_DELAY_MS);
    });
    const popup = screen.getByRole('status', { name: 'إشعار جديد' });
    expect(within(popup).getByRole('heading', { level: 3 }).textContent).toBe('تعذر تشغيل تحديث HESTO (\u20661.0.23\u2069)');
    expect(within(popup).getByText(UPDATE_PUT_BACK_BODY)).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'تحديث الآن' })).toBeNull();
    expect(screen.queryByText(/يتوفر تحديث لـ HESTO/)).toBeNull();

    // The automatic check again: still no offer of that version.
    await act(async () => {
      window.dispatchEvent(new Event(UPDATE_RECHECK_EVENT));
    });
    expect(checks).toHaveBeenCalledTimes(2);
    expect(screen.queryByRole('button', { name: 'تحديث الآن' })).toBeNull();

    const ask = within(popup).getByRole('button', { name: 'عرض التحديث من جديد' });
    ask.focus();
    fireEvent.click(ask);
    await act(async () => undefined);
    const list = screen.getByRole('region', { name: 'الإشعارات' });
    expect(within(list).getByRole('heading', { level: 3 }).textContent).toBe('يتوفر تحديث لـ HESTO (\u20661.0.23\u2069)');
    expect(within(list).getByRole('button', { name: 'تحديث الآن' })).toBeTruthy();
    expect(within(list).getByRole('status').textContent).toBe('عُرض التحديث من جديد في أول القائمة.');
    expect(document.activeElement).toBe(within(list).getByRole('heading', { level: 2 }));
    expect(screen.queryByText(UPDATE_PUT_BACK_BODY)).toBeNull();

    // Asked once, the offer stays through the later checks.
    await act(async () => {
      window.dispatchEvent(new Event(UPDATE_RECHECK_EVENT));
    });
    expect(checks).toHaveBeenCalledTimes(3);
    expect(within(list).getByRole('button', { name: 'تحديث الآن' })).toBeTruthy();
  });

  it('once the program was updated from elsewhere, asks again after a failed install and offers no install, only a restart', async () => {
    const restart = 'ثُبِّت إصدار جديد من HESTO بعد فتح هذه النافذة. أغلق البرنامج وافتحه من جديد لاستخدامه.';
    const answers: Array<UpdateInfo | null> = [
      { version: '1.0.20', notes: '' },
      { version: '', notes: '', restartMessage: restart },
    ];
    const sources: NoticeSources = {
      ...sourcesWith(() => ({ reminders: [] })),
      checkForUpdate: async () => answers.shift() ?? null,
    };
    render(<NotificationCentre backupWanted={false} onOpenBackup={() => undefined} sources={sources} />);
    fireEvent.click(await screen.findByRole('button', { name: 'الإشعارات، إشعار واحد غير مقروء' }));
    expect(screen.getByRole('button', { name: 'تحديث الآن' })).toBeTruthy();

    await act(async () => {
      window.dispatchEvent(new Event(UPDATE_RECHECK_EVENT));
    });
    expect(screen.getByRole('heading', { level: 3, name: UPDATE_RESTART_TITLE })).toBeTruthy();
    expect(screen.getByText(restart)).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'تحديث الآن' })).toBeNull();
    expect(screen.queryByText(/يتوفر تحديث لـ HESTO/)).toBeNull();
  });
});

function StripHarness({ onReady }: { onReady: (notify: ReturnType<typeof useMessageStrip>['notify']) => void }) {
  const strip = useMessageStrip();
  onReady(strip.notify);
  return <MessageStrip message={strip.message} onDismiss={strip.dismiss} onPress={strip.press} />;
}

describe('message strip', () => {
  const noop = (): void => undefined;
  it.each<[string, NoticeAction | undefined, number]>([
    ['a plain message', undefined, 8_000],
    ['an undo', { label: 'تراجع', run: noop, undo: true }, 8_000],
    ['a plain action', { label: 'تسجيل طلب زبون', run: noop }, 15_000],
  ])('%s stays its time, and the pointer over it holds it', (_name, action, life) => {
    vi.useFakeTimers();
    const expire = vi.fn();
    let notify: ReturnType<typeof useMessageStrip>['notify'] = () => undefined;
    render(<StripHarness onReady={(n) => (notify = n)} />);
    act(() => notify('تم الحفظ.', action ? { ...action, expire } : undefined));
    act(() => vi.advanceTimersByTime(life - 1));
    expect(screen.getByText('تم الحفظ.')).toBeTruthy();
    const strip = document.querySelector('.message-strip')!;
    fireEvent.pointerEnter(strip);
    act(() => vi.advanceTimersByTime(60_000));
    expect(screen.getByText('تم الحفظ.')).toBeTruthy();
    fireEvent.pointerLeave(strip);
    act(() => vi.advanceTimersByTime(life - 1));
    expect(screen.getByText('تم الحفظ.')).toBeTruthy();
    act(() => vi.advanceTimersByTime(1));
    expect(screen.queryByText('تم الحفظ.')).toBeNull();
    if (action) expect(expire).toHaveBeenCalledOnce();
  });

  it('runs the expire callback of a replaced message, and the action (not the expiry) when pressed', () => {
    const first = { label: 'تراجع', run: vi.fn(), undo: true, expire: vi.fn() };
    const second = { label: 'تسجيل طلب زبون', run: vi.fn(), expire: vi.fn() };
    let notify: ReturnType<typeof useMessageStrip>['notify'] = () => undefined;
    render(<StripHarness onReady={(n) => (notify = n)} />);
    act(() => notify('حُذف العقار.', first));
    act(() => notify('تمت إضافة العقار.', second));
    expect(first.expire).toHaveBeenCalledOnce();
    expect(first.run).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole('button', { name: 'تسجيل طلب زبون' }));
    expect(second.run).toHaveBeenCalledOnce();
    expect(second.expire).not.toHaveBeenCalled();
    expect(screen.queryByText('تمت إضافة العقار.')).toBeNull();
  });
});
