import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { BackendError } from '../backend/errors';
import { createFakeClient } from '../backend/fakeClient';
import {
  officeCodeError,
  officeCodeRefusal,
  officeProfileRefusal,
  OFFICE_CODE_INVALID,
  OFFICE_NAME_REQUIRED,
  OFFICE_PHONE_INVALID,
  PIN_LENGTH,
  PIN_MISMATCH,
  PIN_RUN,
  pinError,
  pinRefusal,
} from './rules';
import { APP_VERSION } from '../backend/version';

const savedOffice = { name: 'مكتب النور', phone: '07701234567', address: 'بغداد', footer: '', initialized: true };

const fake = createFakeClient({
  office: async () => savedOffice,
  rules: { status: async () => ({ required: false, version: 2, acceptedAt: '2024-03-05T09:00:00.000Z' }) },
});

vi.mock('../backend', () => ({ backendClient: fake, BackendError }));

const { default: SettingsPage } = await import('./SettingsPage');


afterEach(() => {
  cleanup();
  vi.clearAllMocks();
  localStorage.clear();
  document.documentElement.removeAttribute('data-text-size');
});

function renderSettings(office: unknown = savedOffice) {
  const props = {
    setDirty: vi.fn(),
    setDraftKept: vi.fn(),
    onLock: vi.fn(),
    openPage: vi.fn(),
    notify: vi.fn(),
    theme: 'light' as const,
    setTheme: vi.fn(),
    office: office as never,
    onOfficeSaved: vi.fn(),
  };
  render(<SettingsPage {...props} />);
  return props;
}

const button = (name: string) => screen.getByRole('button', { name });

describe('the form rules', () => {
  it.each([
    ['abc', 'abc', OFFICE_CODE_INVALID],
    ['ابتثجحخدذرزسشصض', 'ابتثجحخدذرزسشصض', null],
    ['ابتثجحخدذرزسشصضط', 'ابتثجحخدذرزسشصضط', OFFICE_CODE_INVALID],
    ['abcd', 'abce', OFFICE_CODE_INVALID],
    ['😀😀😀😀', '😀😀😀😀', null],
  ])('a new office code %s confirmed as %s', (next, confirmation, message) => {
    expect(officeCodeError(next, confirmation)).toBe(message);
  });

  it.each([
    ['٢٥٨٠', '2580', null],
    [' 2580 ', '۲۵۸۰', null],
    ['123', '123', PIN_LENGTH],
    ['1234567', '1234567', PIN_LENGTH],
    ['12a4', '12a4', PIN_LENGTH],
    ['1111', '1111', PIN_RUN],
    ['123456', '123456', PIN_RUN],
    ['4321', '4321', PIN_RUN],
    ['8901', '8901', null],
    ['1112', '1112', null],
    ['2580', '2581', PIN_MISMATCH],
    ['2580', '', PIN_MISMATCH],
  ])('a quick PIN %s confirmed as %s', (pin, confirmation, message) => {
    expect(pinError(pin, confirmation)).toBe(message);
  });

  // A refusal names the field whose error it is: that field is marked and takes the focus.
  it.each([
    ['a profile without a name, also with a bad phone', () => officeProfileRefusal('  ', '12'), { field: 'name', message: OFFICE_NAME_REQUIRED }],
    ['a named profile with a bad phone', () => officeProfileRefusal('مكتب النور', '12'), { field: 'phone', message: OFFICE_PHONE_INVALID }],
    ['a named profile without a phone', () => officeProfileRefusal('مكتب النور', ''), null],
    ['a code too short, also unconfirmed', () => officeCodeRefusal('abc', ''), { field: 'next', message: OFFICE_CODE_INVALID }],
    ['a code too long', () => officeCodeRefusal('ابتثجحخدذرزسشصضط', 'ابتثجحخدذرزسشصضط'), { field: 'next', message: OFFICE_CODE_INVALID }],
    ['a code its confirmation differs from', () => officeCodeRefusal('abcd', 'abce'), { field: 'confirmation', message: OFFICE_CODE_INVALID }],
    ['a code confirmed', () => officeCodeRefusal('😀😀😀😀', '😀😀😀😀'), null],
    ['a PIN of a run, also unconfirmed', () => pinRefusal('1234', ''), { field: 'pin', message: PIN_RUN }],
    ['a PIN too short', () => pinRefusal('12', '12'), { field: 'pin', message: PIN_LENGTH }],
    ['a PIN its confirmation differs from', () => pinRefusal('2580', '2581'), { field: 'confirmation', message: PIN_MISMATCH }],
    ['a PIN confirmed in other digits', () => pinRefusal('٢٥٨٠', '2580'), null],
  ])('%s', (_, refusal, expected) => {
    expect(refusal()).toEqual(expected);
  });
});

describe('office profile', () => {
  it('opens a saved profile only after the office code, saves it and locks it again', async () => {
    const props = renderSettings();
    const name = (await screen.findByLabelText('اسم المكتب')) as HTMLInputElement;
    expect(name.disabled).toBe(true);

    fireEvent.click(button('تعديل بيانات المكتب'));
    expect(await screen.findByRole('heading', { name: 'تعديل بيانات المكتب' })).toBeTruthy();
    fireEvent.change(screen.getAllByLabelText('رمز المكتب')[0]!, { target: { value: '4759' } });
    fireEvent.click(button('متابعة'));
    await waitFor(() => expect(name.disabled).toBe(false));
    expect(fake.authorize).toHaveBeenCalledWith('4759', 'office');

    fireEvent.change(name, { target: { value: 'مكتب الفجر' } });
    expect(props.setDirty).toHaveBeenLastCalledWith(true);
    fake.office.mockResolvedValueOnce({ ...savedOffice, name: 'مكتب الفجر' });
    fireEvent.click(button('حفظ بيانات المكتب'));
    await waitFor(() => expect(props.notify).toHaveBeenCalledWith('تم حفظ بيانات المكتب.'));
    expect(fake.saveOffice).toHaveBeenCalledWith({ ...savedOffice, name: 'مكتب الفجر' });
    expect(props.onOfficeSaved).toHaveBeenCalledWith({ ...savedOffice, name: 'مكتب الفجر' });
    await waitFor(() => expect(props.setDirty).toHaveBeenLastCalledWith(false));
    expect(name.disabled).toBe(true);
    expect(button('تعديل بيانات المكتب')).toBeTruthy();
  });

  it.each([
    ['   ', '', 'اكتب اسم المكتب.'],
    ['مكتب', '0770123456', 'رقم الهاتف غير صحيح. اكتب المحمول 11 رقماً يبدأ بـ 07، أو رقماً أرضياً من 7 إلى 15 رقماً.'],
  ])('refuses the name %j with the phone %j in the page', async (nameText, phone, message) => {
    renderSettings({ name: 'مكتبك العقاري', phone: '', address: '', footer: '', initialized: false });
    fireEvent.change(await screen.findByLabelText('اسم المكتب'), { target: { value: nameText } });
    fireEvent.change(screen.getByLabelText('رقم هاتف المكتب'), { target: { value: phone } });
    fireEvent.click(button('حفظ بيانات المكتب'));
    expect((await screen.findByRole('alert')).textContent).toBe(message);
    expect(fake.saveOffice).not.toHaveBeenCalled();
  });

  it('shows a refusal above the button and keeps what was typed', async () => {
    fake.saveOffice.mockRejectedValueOnce(new BackendError('FORBIDDEN', 'أدخل رمز المكتب أولاً.'));
    const props = renderSettings({ name: 'مكتبك العقاري', phone: '', address: '', footer: '', initialized: false });
    fireEvent.change(await screen.findByLabelText('عنوان المكتب'), { target: { value: 'الكرادة' } });
    fireEvent.click(button('حفظ بيانات المكتب'));
    expect((await screen.findByRole('alert')).textContent).toBe('أدخل رمز المكتب أولاً.');
    expect((screen.getByLabelText('عنوان المكتب') as HTMLInputElement).value).toBe('الكرادة');
    expect(props.notify).not.toHaveBeenCalled();
  });
});

describe('look', () => {
  it('stores and applies the text size at once, and hands the theme to the frame', async () => {
    const props = renderSettings();
    fireEvent.click(button('كبير'));
    expect(localStorage.getItem('hesto-text-size')).toBe('large');
    expect(document.documentElement.getAttribute('data-text-size')).toBe('large');
    expect(button('كبير').getAttribute('aria-pressed')).toBe('true');
    fireEvent.click(button('عادي'));
    expect(document.documentElement.hasAttribute('data-text-size')).toBe(false);

    expect(button('الوضع الفاتح').getAttribute('aria-pressed')).toBe('true');
    fireEvent.click(button('الوضع الداكن'));
    expect(props.setTheme).toHaveBeenCalledWith('dark');
  });
});

describe('office code', () => {
  it('refuses a code of 16 characters in the page, then locks with the notice after a change', async () => {
    const props = renderSettings();
    fireEvent.change(screen.getByLabelText('الرمز الحالي'), { target: { value: '4759' } });
    fireEvent.change(screen.getByLabelText('الرمز الجديد'), { target: { value: 'ابتثجحخدذرزسشصضط' } });
    fireEvent.change(screen.getByLabelText('تأكيد الرمز الجديد'), { target: { value: 'ابتثجحخدذرزسشصضط' } });
    fireEvent.click(button('تغيير الرمز وإعادة الدخول'));
    expect((await screen.findByRole('alert')).textContent).toBe(OFFICE_CODE_INVALID);
    expect(fake.changePassword).not.toHaveBeenCalled();

    fireEvent.change(screen.getByLabelText('الرمز الجديد'), { target: { value: 'ابتثجحخدذرزسشصض' } });
    fireEvent.change(screen.getByLabelText('تأكيد الرمز الجديد'), { target: { value: 'ابتثجحخدذرزسشصض' } });
    fireEvent.click(button('تغيير الرمز وإعادة الدخول'));
    await waitFor(() => expect(props.onLock).toHaveBeenCalledWith('تم تغيير الرمز. سجّل الدخول بالرمز الجديد.'));
    expect(fake.changePassword).toHaveBeenCalledWith('4759', 'ابتثجحخدذرزسشصض');
    // The form's unsaved mark is cleared as it renders again after the change.
    await waitFor(() => expect(props.setDirty).toHaveBeenLastCalledWith(false));
  });

  it('shows a wrong current code above the button', async () => {
    fake.changePassword.mockRejectedValueOnce(new BackendError('PASSWORD_INVALID', 'الرمز الحالي غير صحيح.'));
    const props = renderSettings();
    fireEvent.change(screen.getByLabelText('الرمز الحالي'), { target: { value: 'خطأ1' } });
    fireEvent.change(screen.getByLabelText('الرمز الجديد'), { target: { value: 'جديد-2024' } });
    fireEvent.change(screen.getByLabelText('تأكيد الرمز الجديد'), { target: { value: 'جديد-2024' } });
    fireEvent.click(button('تغيير الرمز وإعادة الدخول'));
    expect((await screen.findByRole('alert')).textContent).toBe('الرمز الحالي غير صحيح.');
    expect(props.onLock).not.toHaveBeenCalled();
  });
});

describe('quick PIN', () => {
  it('sets a PIN typed in Arabic-Indic digits, shows it as set, then switches it off', async () => {
    const props = renderSettings();
    fireEvent.click(await screen.findByRole('button', { name: 'تفعيل الدخول السريع' }));
    fireEvent.change(screen.getByLabelText('رمز المكتب الحالي'), { target: { value: '4759' } });
    fireEvent.change(screen.getByLabelText('الرمز السريع الجديد'), { target: { value: '٢٥٨٠' } });
    fireEvent.change(screen.getByLabelText('تأكيد الرمز السريع'), { target: { value: '2580' } });
    fireEvent.click(button('حفظ الرمز السريع'));
    await waitFor(() => expect(props.notify).toHaveBeenCalledWith('فُعّل الدخول السريع. استخدمه في المرة القادمة عند الدخول.'));
    expect(fake.setPin).toHaveBeenCalledWith('4759', '٢٥٨٠');
    expect(screen.getByText('الدخول السريع مفعّل على هذا الجهاز.')).toBeTruthy();

    fireEvent.click(button('إيقاف الدخول السريع'));
    await waitFor(() => expect(props.notify).toHaveBeenCalledWith('أُوقف الدخول السريع على هذا الجهاز.'));
    expect(screen.getByText('الدخول السريع غير مفعّل. يدخل المكتب برمز المكتب.')).toBeTruthy();
  });

  it('clears only the office code after a refusal, and refuses a run in the page', async () => {
    fake.setPin.mockRejectedValueOnce(new BackendError('PASSWORD_INVALID', 'الرمز غير صحيح. أعد المحاولة.'));
    renderSettings();
    fireEvent.click(await screen.findByRole('button', { name: 'تفعيل الدخول السريع' }));
    const code = screen.getByLabelText('رمز المكتب الحالي') as HTMLInputElement;
    const pin = screen.getByLabelText('الرمز السريع الجديد') as HTMLInputElement;
    fireEvent.change(code, { target: { value: 'خطأ' } });
    fireEvent.change(pin, { target: { value: '1234' } });
    fireEvent.change(screen.getByLabelText('تأكيد الرمز السريع'), { target: { value: '1234' } });
    fireEvent.click(button('حفظ الرمز السريع'));
    expect((await screen.findByRole('alert')).textContent).toBe(PIN_RUN);
    expect(fake.setPin).not.toHaveBeenCalled();

    fireEvent.change(pin, { target: { value: '2580' } });
    fireEvent.change(screen.getByLabelText('تأكيد الرمز السريع'), { target: { value: '2580' } });
    fireEvent.click(button('حفظ الرمز السريع'));
    await waitFor(() => expect(screen.getByRole('alert').textContent).toBe('الرمز غير صحيح. أعد المحاولة.'));
    expect(code.value).toBe('');
    expect(pin.value).toBe('2580');

    fireEvent.click(button('تراجع'));
    expect(screen.queryByLabelText('رمز المكتب الحالي')).toBeNull();
    expect(screen.queryByRole('alert')).toBeNull();
  });
});

describe('page', () => {
  it('shows the panels in order, the rules acceptance day and the version line', async () => {
    renderSettings();
    expect(await screen.findByText('النسخة 2. وافق عليها المكتب في 5/3/2024.')).toBeTruthy();
    const titles = [...document.querySelectorAll('.panel h2')].map((h) => h.textContent);
    expect(titles).toEqual([
      'بيانات المكتب',
      'المظهر',
      'حجم النص',
      'الطباعة',
      'تغيير رمز المكتب',
      'الدخول السريع',
      'القفل التلقائي',
      'النسخ الاحتياطي',
      'القواعد والإرشادات',
      'الدعم',
    ]);
    expect(screen.getByText(`الإصدار ${APP_VERSION}`)).toBeTruthy();
  });
});
