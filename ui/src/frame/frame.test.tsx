import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { BackendError } from '../backend/errors';
import { createFakeClient } from '../backend/fakeClient';

/** The shared client's stand-in: each test sets the answers it needs. */
const fake = createFakeClient();

const reauth: { handler: (() => Promise<boolean>) | null } = { handler: null };

vi.mock('../backend', () => ({
  backendClient: fake,
  setReauthorizeHandler: (handler: () => Promise<boolean>) => {
    reauth.handler = handler;
    return () => {
      if (reauth.handler === handler) reauth.handler = null;
    };
  },
  BackendError,
}));

/** Whether the window says that a close puts the previous release back. */
const updateWaiting = { answer: false };
vi.mock('../app/updateWaiting', () => ({
  closePutsPreviousReleaseBack: () => Promise.resolve(updateWaiting.answer),
}));

const { App } = await import('../app/App');
const { AutoLockPanel, AutoLockTimer, AUTOLOCK_CHANGED_EVENT } = await import('./autolock');
const { AccessDialog } = await import('./AccessDialog');
const { forgetRulesAcceptance } = await import('./rules');
const { Workspace } = await import('../workspace/Workspace');


afterEach(() => {
  cleanup();
  updateWaiting.answer = false;
  forgetRulesAcceptance();
  vi.useRealTimers();
  vi.clearAllMocks();
  fake.hasPassword.mockReturnValue(true);
});

describe('start-up', () => {
  it('shows the failure screen with its code when bootstrap fails', async () => {
    fake.ready.mockRejectedValueOnce(new BackendError('STORAGE_ERROR', 'تعذر فتح قاعدة البيانات.'));
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    render(<App />);
    expect(await screen.findByRole('heading', { name: 'تعذر تشغيل خدمة البرنامج' })).toBeTruthy();
    expect(screen.getByRole('alert').textContent).toContain(
      'أغلق البرنامج وأعد فتحه. إذا تكرر الخطأ فراجع الدعم مع رمز الخطأ: BACKEND_START.',
    );
    expect(screen.getByRole('button', { name: 'إعادة المحاولة' })).toBeTruthy();
  });
});

describe('opening the office data', () => {
  it('says the data are opening while the program opens them, then shows the sign-in by itself', async () => {
    let open: () => void = () => undefined;
    fake.ready.mockImplementationOnce((onOpening?: (boxWaiting: boolean) => void) => {
      onOpening?.(false);
      return new Promise<void>((resolve) => {
        open = resolve;
      });
    });
    render(<App />);
    expect(await screen.findByRole('heading', { name: 'يفتح HESTO بيانات المكتب' })).toBeTruthy();
    expect(screen.queryByText('تعذر تشغيل خدمة البرنامج')).toBeNull();
    expect(screen.queryByLabelText('رمز المكتب')).toBeNull();
    await act(async () => open());
    expect(await screen.findByLabelText('رمز المكتب')).toBeTruthy();
    expect(screen.queryByText('يفتح HESTO بيانات المكتب')).toBeNull();
  });

  it('tells after a while that a large office takes time, while no box of the program waits', async () => {
    vi.useFakeTimers();
    fake.ready.mockImplementationOnce((onOpening?: (boxWaiting: boolean) => void) => {
      onOpening?.(false);
      return new Promise<void>(() => undefined);
    });
    render(<App />);
    await act(async () => undefined);
    expect(screen.getByRole('status').textContent).not.toContain('بضع دقائق');
    await act(async () => vi.advanceTimersByTime(10_000));
    const told = screen.getByRole('status').textContent ?? '';
    expect(told).toContain('ما زال البرنامج يعمل؛ قد يستغرق فتح بيانات مكتب كبير بضع دقائق.');
    expect(told).not.toContain('تنتظر ردك');
  });

  it('says that a box of the program waits for an answer while it does, never that the program works', async () => {
    vi.useFakeTimers();
    let tell: (boxWaiting: boolean) => void = () => undefined;
    fake.ready.mockImplementationOnce((onOpening?: (boxWaiting: boolean) => void) => {
      tell = (waiting) => onOpening?.(waiting);
      tell(true);
      return new Promise<void>(() => undefined);
    });
    render(<App />);
    await act(async () => undefined);
    expect(screen.getByRole('status').textContent).toContain('يعرض البرنامج رسالة تنتظر ردك عليها.');
    await act(async () => vi.advanceTimersByTime(10_000));
    expect(screen.getByRole('status').textContent).not.toContain('ما زال البرنامج يعمل');
    // Answered: the program works on the data again.
    await act(async () => tell(false));
    const told = screen.getByRole('status').textContent ?? '';
    expect(told).not.toContain('تنتظر ردك');
    expect(told).toContain('ما زال البرنامج يعمل');
  });

  it('tells after a while that closing brings the previous release back, for as long as the window says so', async () => {
    vi.useFakeTimers();
    updateWaiting.answer = true;
    fake.ready.mockImplementationOnce((onOpening?: (boxWaiting: boolean) => void) => {
      onOpening?.(false);
      return new Promise<void>(() => undefined);
    });
    render(<App />);
    await act(async () => undefined);
    const closing = 'فأغلق هذه النافذة: يعود HESTO إلى الإصدار السابق الذي كان يعمل';
    expect(screen.getByRole('status').textContent).not.toContain(closing);
    await act(async () => vi.advanceTimersByTime(10_000));
    expect(screen.getByRole('status').textContent).toContain(closing);
    // The new release began to upgrade the data: a close keeps it.
    updateWaiting.answer = false;
    await act(async () => vi.advanceTimersByTime(2_000));
    expect(screen.getByRole('status').textContent).not.toContain(closing);
    expect(screen.getByRole('status').textContent).toContain('ما زال البرنامج يعمل');
  });
});

describe('first office code', () => {
  beforeEach(() => fake.hasPassword.mockReturnValue(false));

  it.each([
    ['too short', 'abc', 'abc', 'رمز المكتب من 4 إلى 15 محرفاً.', 'رمز المكتب'],
    ['too long', 'a'.repeat(16), 'a'.repeat(16), 'رمز المكتب من 4 إلى 15 محرفاً.', 'رمز المكتب'],
    ['not confirmed', 'سرّي١٢٣', 'سرّي123', 'الرمزان غير متطابقين.', 'تأكيد الرمز'],
  ])('refuses a code %s in the page', async (_label, code, confirmation, message, field) => {
    render(<App />);
    const codeField = await screen.findByLabelText('رمز المكتب');
    fireEvent.change(codeField, { target: { value: code } });
    fireEvent.change(screen.getByLabelText('تأكيد الرمز'), { target: { value: confirmation } });
    fireEvent.click(screen.getByRole('button', { name: 'حفظ الرمز والدخول' }));
    expect((await screen.findByRole('alert')).textContent).toBe(message);
    expect(screen.getByLabelText(field).getAttribute('aria-invalid')).toBe('true');
    expect(fake.createOfficeCode).not.toHaveBeenCalled();
  });

  it('counts 15 Arabic letters as 15 characters and creates the code', async () => {
    const code = 'ابتثجحخدذرزسشصض';
    render(<App />);
    fireEvent.change(await screen.findByLabelText('رمز المكتب'), { target: { value: code } });
    fireEvent.change(screen.getByLabelText('تأكيد الرمز'), { target: { value: code } });
    fireEvent.click(screen.getByRole('button', { name: 'حفظ الرمز والدخول' }));
    await waitFor(() => expect(fake.createOfficeCode).toHaveBeenCalledWith(code));
    expect(await screen.findByRole('button', { name: 'قفل البرنامج' })).toBeTruthy();
  });
});

describe('login', () => {
  it('shows a refusal under the field, clears it and keeps the focus there', async () => {
    fake.login.mockRejectedValueOnce(new BackendError('PASSWORD_INVALID', 'الرمز غير صحيح. أعد المحاولة.'));
    render(<App />);
    const field = (await screen.findByLabelText('رمز المكتب')) as HTMLInputElement;
    fireEvent.change(field, { target: { value: 'wrong' } });
    fireEvent.click(screen.getByRole('button', { name: 'الدخول إلى البرنامج' }));
    expect((await screen.findByRole('alert')).textContent).toBe('الرمز غير صحيح. أعد المحاولة.');
    expect(field.value).toBe('');
    await waitFor(() => expect(document.activeElement).toBe(field));
  });

  it('lays out the workspace type styles out of sight only while the sign-in is checked', async () => {
    let answer: () => void = () => undefined;
    fake.login.mockImplementationOnce(
      () =>
        new Promise((resolve) => {
          answer = () => resolve(undefined);
        }),
    );
    const { container } = render(<App />);
    fireEvent.change(await screen.findByLabelText('رمز المكتب'), { target: { value: 'good-code' } });
    expect(container.querySelector('.type-warmup')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'الدخول إلى البرنامج' }));
    const warmup = await waitFor(() => {
      const found = container.querySelector('.type-warmup');
      expect(found).not.toBeNull();
      return found as HTMLElement;
    });
    expect(warmup.getAttribute('aria-hidden')).toBe('true');
    expect(warmup.querySelectorAll('span').length).toBeGreaterThan(1);
    await act(async () => answer());
    await waitFor(() => expect(container.querySelector('.type-warmup')).toBeNull());
  });

  it('leaves PIN mode when the PIN was switched off by wrong tries', async () => {
    fake.pinStatus.mockResolvedValueOnce(true).mockResolvedValueOnce(false);
    fake.loginPin.mockRejectedValueOnce(
      new BackendError('PIN_DISABLED', 'أُدخل الرمز السريع خطأً 5 مرات فأُوقف. ادخل بكلمة المرور، ثم فعّله من جديد من الإعدادات.'),
    );
    render(<App />);
    const pin = await screen.findByLabelText('الرمز السريع');
    expect(pin.getAttribute('inputmode')).toBe('numeric');
    fireEvent.change(pin, { target: { value: '2580' } });
    fireEvent.click(screen.getByRole('button', { name: 'الدخول إلى البرنامج' }));
    expect(await screen.findByLabelText('رمز المكتب')).toBeTruthy();
    expect(screen.getByRole('alert').textContent).toContain('أُوقف');
    expect(screen.queryByRole('button', { name: 'الدخول برمز المكتب' })).toBeNull();
  });

  it('shows the rules card after login when the rules are required, then the workspace', async () => {
    fake.rules.status.mockResolvedValueOnce({ required: true, version: 1, acceptedAt: '2024-01-01T00:00:00.000Z' });
    render(<App />);
    fireEvent.change(await screen.findByLabelText('رمز المكتب'), { target: { value: 'good-code' } });
    fireEvent.click(screen.getByRole('button', { name: 'الدخول إلى البرنامج' }));
    expect(await screen.findByRole('heading', { name: 'قبل أن تبدأ' })).toBeTruthy();
    expect(screen.getByText(/^تغيّرت القواعد منذ آخر موافقة للمكتب/)).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'موافق، ابدأ' }));
    await waitFor(() => expect(fake.rules.accept).toHaveBeenCalledWith(2));
    expect(await screen.findByRole('button', { name: 'قفل البرنامج' })).toBeTruthy();
  });
});

describe('locking', () => {
  it('shows the login screen only once the back end has acknowledged the lock', async () => {
    let acknowledge: () => void = () => undefined;
    fake.lock.mockImplementationOnce(
      () =>
        new Promise<undefined>((resolve) => {
          acknowledge = () => resolve(undefined);
        }),
    );
    render(<App />);
    fireEvent.change(await screen.findByLabelText('رمز المكتب'), { target: { value: 'good-code' } });
    fireEvent.click(screen.getByRole('button', { name: 'الدخول إلى البرنامج' }));
    fireEvent.click(await screen.findByRole('button', { name: 'قفل البرنامج' }));
    // The workspace is gone at once, but nothing claims to be locked yet.
    expect(screen.queryByRole('button', { name: 'قفل البرنامج' })).toBeNull();
    expect(screen.queryByRole('button', { name: 'الدخول إلى البرنامج' })).toBeNull();
    await act(async () => acknowledge());
    expect(await screen.findByRole('button', { name: 'الدخول إلى البرنامج' })).toBeTruthy();
    expect(fake.lock).toHaveBeenCalledTimes(1);
  });
});

describe('auto-lock timer', () => {
  it('warns 30 seconds before, ignores movement during the warning, and locks with its notice', async () => {
    vi.useFakeTimers();
    fake.autoLockMinutes.mockResolvedValueOnce(5);
    const onLock = vi.fn();
    render(<AutoLockTimer hold={false} draftKept={false} onLock={onLock} />);
    await act(async () => undefined); // the period arrives
    await act(async () => {
      await vi.advanceTimersByTimeAsync(270_000 - 1000);
    });
    expect(screen.queryByRole('dialog')).toBeNull();

    await act(async () => {
      await vi.advanceTimersByTimeAsync(1000);
    });
    expect(screen.getByRole('heading', { name: 'سيُقفل البرنامج بعد 30 ثانية' })).toBeTruthy();
    fireEvent.mouseMove(window);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(28_000);
    });
    expect(screen.getByRole('heading', { name: 'سيُقفل البرنامج بعد ثانيتين' })).toBeTruthy();
    expect(screen.getByRole('status').textContent).toBe('سيُقفل البرنامج بعد 10 ثوانٍ.');
    await act(async () => {
      await vi.advanceTimersByTimeAsync(2000);
    });
    expect(onLock).toHaveBeenCalledWith('أُقفل البرنامج تلقائياً بعد 5 دقائق دون استخدام.');
  });

  it('never locks while held, and stops at once when the period changes to 0', async () => {
    vi.useFakeTimers();
    fake.autoLockMinutes.mockResolvedValueOnce(5);
    const onLock = vi.fn();
    const { rerender } = render(<AutoLockTimer hold draftKept={false} onLock={onLock} />);
    await act(async () => undefined);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(600_000);
    });
    expect(onLock).not.toHaveBeenCalled();
    rerender(<AutoLockTimer hold={false} draftKept onLock={onLock} />);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(285_000);
    });
    expect(screen.getByText(/تبقى مسودة العقار الجديد محفوظة على هذا الجهاز\.$/)).toBeTruthy();
    act(() => {
      window.dispatchEvent(new CustomEvent(AUTOLOCK_CHANGED_EVENT, { detail: 0 }));
    });
    await act(async () => {
      await vi.advanceTimersByTimeAsync(600_000);
    });
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(onLock).not.toHaveBeenCalled();
  });
});

describe('auto-lock setting', () => {
  it('sends a choice made while another is under way only after it, and reports only the latest', async () => {
    const answers: Array<() => void> = [];
    const inFlight: number[] = [];
    let concurrent = 0;
    fake.autoLockMinutes.mockResolvedValueOnce(0);
    fake.setAutoLockMinutes.mockImplementation(
      (minutes: number) =>
        new Promise<void>((resolve) => {
          inFlight.push(minutes);
          concurrent = Math.max(concurrent, inFlight.length);
          answers.push(() => {
            inFlight.splice(inFlight.indexOf(minutes), 1);
            resolve();
          });
        }),
    );
    const notify = vi.fn();
    const changes: unknown[] = [];
    const onChanged = (event: Event) => changes.push((event as CustomEvent).detail);
    window.addEventListener(AUTOLOCK_CHANGED_EVENT, onChanged);
    render(<AutoLockPanel notify={notify} />);
    const select = (await screen.findByLabelText('قفل البرنامج')) as HTMLSelectElement;
    fireEvent.change(select, { target: { value: '5' } });
    await waitFor(() => expect(answers).toHaveLength(1));
    fireEvent.change(select, { target: { value: '10' } });
    expect(select.value).toBe('10');
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(answers).toHaveLength(1);
    answers[0]!();
    await waitFor(() => expect(answers).toHaveLength(2));
    answers[1]!();
    await waitFor(() => expect(notify).toHaveBeenCalledTimes(1));
    window.removeEventListener(AUTOLOCK_CHANGED_EVENT, onChanged);
    expect(fake.setAutoLockMinutes.mock.calls.map((call) => call[0])).toEqual([5, 10]);
    expect(concurrent).toBe(1);
    expect(notify).toHaveBeenCalledWith('فُعّل القفل التلقائي بعد 10 دقائق دون استخدام.');
    expect(changes.at(-1)).toBe(10);
  });

  it('puts the previous choice back when the change is refused', async () => {
    fake.autoLockMinutes.mockResolvedValueOnce(15);
    fake.setAutoLockMinutes.mockRejectedValueOnce(new BackendError('SESSION_LOCKED', 'الجلسة مقفلة. أدخل رمز المكتب.'));
    render(<AutoLockPanel notify={vi.fn()} />);
    const select = (await screen.findByLabelText('قفل البرنامج')) as HTMLSelectElement;
    expect(select.value).toBe('15');
    fireEvent.change(select, { target: { value: '30' } });
    await waitFor(() => expect(select.value).toBe('15'));
    expect(screen.getByText('الجلسة مقفلة. أدخل رمز المكتب.')).toBeTruthy();
  });
});

describe('access dialog', () => {
  it('opens at once without asking while the finance grant lives', async () => {
    fake.granted.mockResolvedValueOnce(true);
    const onSuccess = vi.fn();
    render(<AccessDialog scope="finance" title="الدخول إلى السعي والمقبوضات" onSuccess={onSuccess} onClose={vi.fn()} />);
    await waitFor(() => expect(onSuccess).toHaveBeenCalledTimes(1));
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('asks for the code with the note of its scope and shows a refusal under the field', async () => {
    fake.authorize.mockRejectedValueOnce(new BackendError('PASSWORD_INVALID', 'الرمز غير صحيح. لم يُفتح القسم.'));
    const onSuccess = vi.fn();
    render(<AccessDialog scope="owner:p1" title="بيانات المالك" onSuccess={onSuccess} onClose={vi.fn()} />);
    const dialog = await screen.findByRole('dialog', { name: 'بيانات المالك' });
    expect(dialog.textContent).toContain('أدخل رمز المكتب للمتابعة. يُطلب الرمز في كل مرة لهذه الخطوة.');
    const field = screen.getByLabelText('رمز المكتب') as HTMLInputElement;
    fireEvent.change(field, { target: { value: 'nope' } });
    fireEvent.click(screen.getByRole('button', { name: 'متابعة' }));
    expect((await screen.findByRole('alert')).textContent).toBe('الرمز غير صحيح. لم يُفتح القسم.');
    expect(field.value).toBe('');
    expect(fake.authorize).toHaveBeenCalledWith('nope', 'owner:p1');
    expect(onSuccess).not.toHaveBeenCalled();
  });
});

describe('finance re-authorisation', () => {
  it('asks for the code when the grant ran out, answers the client, and lets go when the workspace closes', async () => {
    const { unmount } = render(<Workspace onLock={vi.fn()} theme="light" setTheme={vi.fn()} />);
    await screen.findByRole('button', { name: 'قفل البرنامج' });
    expect(reauth.handler).not.toBeNull();

    let answer = reauth.handler!();
    const dialog = await screen.findByRole('dialog', { name: 'انتهت مهلة السعي والمقبوضات' });
    expect(dialog.textContent).toContain('مرّت 10 دقائق بلا استخدام. أدخل رمز المكتب ليُحفظ ما كتبته.');
    fireEvent.click(screen.getByRole('button', { name: 'تراجع' }));
    await expect(answer).resolves.toBe(false);

    answer = reauth.handler!();
    fireEvent.change(await screen.findByLabelText('رمز المكتب'), { target: { value: 'good-code' } });
    fireEvent.click(screen.getByRole('button', { name: 'متابعة' }));
    await expect(answer).resolves.toBe(true);
    expect(fake.authorize).toHaveBeenLastCalledWith('good-code', 'finance');

    answer = reauth.handler!();
    await screen.findByRole('dialog', { name: 'انتهت مهلة السعي والمقبوضات' });
    unmount();
    await expect(answer).resolves.toBe(false);
    expect(reauth.handler).toBeNull();
  });
});
