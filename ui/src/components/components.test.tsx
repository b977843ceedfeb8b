import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { installKeyboardHandler } from '../frame/keyboard';
import { Button } from './Button';
import { Pager } from './containers';
import { Dialog, useUnsavedClose } from './Dialog';
import { topmostDialog } from './focus';
import { SecretField, SelectField, TextArea, TextField } from './fields';
import { AmountField } from './amount';

afterEach(() => cleanup());

describe('Button', () => {
  it('is a plain button that ignores clicks while busy and says so', () => {
    const onClick = vi.fn();
    const { rerender } = render(<Button busy onClick={onClick}>حفظ</Button>);
    const button = screen.getByRole('button', { name: 'حفظ' });
    expect(button.getAttribute('type')).toBe('button');
    expect(button.getAttribute('aria-busy')).toBe('true');
    expect(button.getAttribute('aria-disabled')).toBe('true');
    fireEvent.click(button);
    expect(onClick).not.toHaveBeenCalled();
    rerender(<Button onClick={onClick}>حفظ</Button>);
    fireEvent.click(button);
    expect(onClick).toHaveBeenCalledTimes(1);
  });
});

describe('fields', () => {
  it('describes a control by its error and hint, numbers isolated', () => {
    render(<TextField label="الهاتف" required error="اكتب 0770 123 4567." hint="محمول" value="" onChange={() => undefined} />);
    const input = screen.getByLabelText(/الهاتف/);
    expect(input.getAttribute('aria-invalid')).toBe('true');
    const described = (input.getAttribute('aria-describedby') ?? '').split(' ').map((id) => document.getElementById(id)?.textContent);
    expect(described).toEqual(['اكتب \u20660770 123 4567\u2069.', 'محمول']);
  });

  it('puts the empty choice first unless the page gives the empty text', () => {
    const { rerender } = render(<SelectField label="النوع" value="" onChange={() => undefined} options={{ house: 'بيت', plot: 'قطعة' }} />);
    expect([...screen.getByRole('combobox').querySelectorAll('option')].map((o) => o.textContent)).toEqual(['غير محدد', 'بيت', 'قطعة']);
    rerender(<SelectField label="النوع" value="plot" emptyText="" onChange={() => undefined} options={[['plot', 'قطعة']]} />);
    expect([...screen.getByRole('combobox').querySelectorAll('option')].map((o) => o.textContent)).toEqual(['قطعة']);
  });

  it('shows and hides a secret, left to right, numeric when asked', () => {
    render(<SecretField value="2580" onChange={() => undefined} numeric label="الرمز السريع" />);
    const input = screen.getByLabelText('الرمز السريع');
    const toggle = screen.getByRole('button', { name: 'إظهار الرمز' });
    expect(input.getAttribute('type')).toBe('password');
    expect(input.getAttribute('dir')).toBe('ltr');
    expect(input.getAttribute('maxlength')).toBe('6');
    expect(toggle.getAttribute('aria-pressed')).toBe('false');
    fireEvent.click(toggle);
    expect(input.getAttribute('type')).toBe('text');
    expect(toggle.getAttribute('aria-pressed')).toBe('true');
  });
});

describe('Dialog', () => {
  it.each([
    ['a text field', <TextField key="f" label="الحقل" autoFocus />],
    ['a text area', <TextArea key="f" label="الحقل" value="" onChange={() => undefined} autoFocus />],
    ['a secret field', <SecretField key="f" label="الحقل" value="" onChange={() => undefined} autoFocus />],
    ['an amount field', <AmountField key="f" label="الحقل" value="" onChange={() => undefined} autoFocusField />],
  ])('opens on %s that asks for the focus, not on its heading', (_kind, field) => {
    render(
      <Dialog title="نافذة" onClose={() => undefined}>
        <Button>قبل الحقل</Button>
        {field}
      </Dialog>,
    );
    expect(document.activeElement).toBe(screen.getByLabelText('الحقل'));
  });

  function Opener({ busy = false }: { busy?: boolean }) {
    const [open, setOpen] = useState(false);
    return (
      <>
        <button type="button" onClick={() => setOpen(true)}>
          فتح
        </button>
        {open && (
          <Dialog title="نافذة" onClose={() => setOpen(false)} busy={busy}>
            <input aria-label="حقل" data-autofocus />
          </Dialog>
        )}
      </>
    );
  }

  it('focuses its marked field, closes on Escape and gives the focus back', async () => {
    render(<Opener />);
    const opener = screen.getByRole('button', { name: 'فتح' });
    opener.focus();
    fireEvent.click(opener);
    expect(screen.getByRole('dialog', { name: 'نافذة' })).toBeTruthy();
    expect(document.activeElement).toBe(screen.getByLabelText('حقل'));
    fireEvent.keyDown(screen.getByLabelText('حقل'), { key: 'Escape' });
    expect(screen.queryByRole('dialog')).toBeNull();
    await act(async () => undefined);
    expect(document.activeElement).toBe(opener);
  });

  it('gives the focus to the redrawn row with the same focus key when the opener left the page', async () => {
    function Row() {
      const [version, setVersion] = useState(1);
      const [open, setOpen] = useState(false);
      return (
        <>
          <button key={version} type="button" data-focus-key="row-7" onClick={() => setOpen(true)}>
            {`صف ${version}`}
          </button>
          {open && (
            <Dialog
              title="تعديل"
              onClose={() => {
                setVersion(2);
                setOpen(false);
              }}
            >
              <p>نص</p>
            </Dialog>
          )}
        </>
      );
    }
    render(<Row />);
    const first = screen.getByRole('button', { name: 'صف 1' });
    first.focus();
    fireEvent.click(first);
    fireEvent.click(screen.getByRole('button', { name: 'إغلاق النافذة' }));
    await act(async () => undefined);
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'صف 2' }));
  });

  function Stacked() {
    const [outer, setOuter] = useState(false);
    const [inner, setInner] = useState(false);
    return (
      <main>
        <h1>الصفحة</h1>
        <button type="button" onClick={() => setOuter(true)}>
          فتح
        </button>
        {outer && (
          <Dialog title="الخارجية" onClose={() => setOuter(false)}>
            <button type="button" onClick={() => setInner(true)}>
              سؤال
            </button>
            {inner && (
              <Dialog title="الداخلية" onClose={() => setInner(false)}>
                <input aria-label="الرمز" data-autofocus />
                <button type="button" onClick={() => setOuter(false)}>
                  إغلاق الكل
                </button>
              </Dialog>
            )}
          </Dialog>
        )}
      </main>
    );
  }

  // Opens the outer dialog from its opener, then the inner one from the
  // outer's button, each with the focus on what opened it.
  function openBoth(): { opener: HTMLElement; question: HTMLElement } {
    render(<Stacked />);
    const opener = screen.getByRole('button', { name: 'فتح' });
    opener.focus();
    fireEvent.click(opener);
    const question = screen.getByRole('button', { name: 'سؤال' });
    question.focus();
    fireEvent.click(question);
    return { opener, question };
  }

  it('closes only the dialog on top on Escape and gives the focus back to what opened each', async () => {
    const { opener, question } = openBoth();
    fireEvent.keyDown(screen.getByLabelText('الرمز'), { key: 'Escape' });
    expect(screen.queryByRole('dialog', { name: 'الداخلية' })).toBeNull();
    expect(screen.getByRole('dialog', { name: 'الخارجية' })).toBeTruthy();
    await act(async () => undefined);
    expect(document.activeElement).toBe(question);
    fireEvent.keyDown(question, { key: 'Escape' });
    expect(screen.queryByRole('dialog')).toBeNull();
    await act(async () => undefined);
    expect(document.activeElement).toBe(opener);
  });

  it('leaves the focus to the dialog underneath when both close at once', async () => {
    const { opener } = openBoth();
    fireEvent.click(screen.getByRole('button', { name: 'إغلاق الكل' }));
    expect(screen.queryByRole('dialog')).toBeNull();
    await act(async () => undefined);
    expect(document.activeElement).toBe(opener);
  });

  it('counts the dialog shown last as the one on top, wherever it stands in the page', () => {
    function Apart() {
      const [late, setLate] = useState(false);
      return (
        <>
          {late && (
            <Dialog title="المتأخرة" onClose={() => setLate(false)}>
              <input aria-label="حقل المتأخرة" data-autofocus />
            </Dialog>
          )}
          <Dialog title="الأولى" onClose={() => undefined}>
            <button type="button" onClick={() => setLate(true)}>
              افتح
            </button>
          </Dialog>
        </>
      );
    }
    render(<Apart />);
    fireEvent.click(screen.getByRole('button', { name: 'افتح' }));
    expect(topmostDialog()).toBe(screen.getByRole('dialog', { name: 'المتأخرة' }));
    fireEvent.keyDown(screen.getByLabelText('حقل المتأخرة'), { key: 'Escape' });
    expect(screen.queryByRole('dialog', { name: 'المتأخرة' })).toBeNull();
    expect(topmostDialog()).toBe(screen.getByRole('dialog', { name: 'الأولى' }));
  });

  it('cannot be closed while busy', () => {
    render(<Opener busy />);
    fireEvent.click(screen.getByRole('button', { name: 'فتح' }));
    fireEvent.keyDown(screen.getByLabelText('حقل'), { key: 'Escape' });
    expect((screen.getByRole('button', { name: 'إغلاق النافذة' }) as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByRole('dialog')).toBeTruthy();
  });

  it('asks before closing a form with changes', () => {
    const close = vi.fn();
    function Form({ dirty }: { dirty: boolean }) {
      const { requestClose, confirmation } = useUnsavedClose(dirty, close);
      return (
        <>
          <button type="button" onClick={requestClose}>
            إغلاق
          </button>
          {confirmation}
        </>
      );
    }
    const { rerender } = render(<Form dirty />);
    fireEvent.click(screen.getByRole('button', { name: 'إغلاق' }));
    expect(screen.getByRole('dialog', { name: 'تغييرات غير محفوظة' }).textContent).toContain('عند الإغلاق ستفقد المعلومات التي لم تحفظها بعد.');
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'متابعة التعديل' }));
    fireEvent.click(screen.getByRole('button', { name: 'إغلاق دون حفظ' }));
    expect(close).toHaveBeenCalledTimes(1);
    rerender(<Form dirty={false} />);
    fireEvent.click(screen.getByRole('button', { name: 'إغلاق' }));
    expect(close).toHaveBeenCalledTimes(2);
    expect(screen.queryByRole('dialog')).toBeNull();
  });
});

describe('Pager', () => {
  function Paged() {
    const [page, setPage] = useState(2);
    return <Pager page={page} total={25} size={10} onChange={setPage} />;
  }

  it('shows the range and page, and moves the focus off a button that became disabled', () => {
    render(<Paged />);
    expect(screen.getByText('11–20 من 25')).toBeTruthy();
    expect(screen.getByText('صفحة 2 من 3')).toBeTruthy();
    const next = screen.getByRole('button', { name: 'الصفحة التالية' });
    next.focus();
    fireEvent.click(next);
    expect(screen.getByText('21–25 من 25')).toBeTruthy();
    expect((next as HTMLButtonElement).disabled).toBe(true);
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'الصفحة السابقة' }));
  });

  it('shows nothing when everything fits one page', () => {
    const { container } = render(<Pager page={1} total={10} size={10} onChange={() => undefined} />);
    expect(container.innerHTML).toBe('');
  });
});

describe('keyboard', () => {
  it('turns Ctrl+P into the one print button of the topmost dialog', () => {
    const remove = installKeyboardHandler();
    const print = vi.fn();
    render(
      <Dialog title="وصل" onClose={() => undefined}>
        <button type="button" data-print-button onClick={print}>
          طباعة
        </button>
      </Dialog>,
    );
    const event = new KeyboardEvent('keydown', { key: 'p', ctrlKey: true, bubbles: true, cancelable: true });
    window.dispatchEvent(event);
    expect(event.defaultPrevented).toBe(true);
    expect(print).toHaveBeenCalledTimes(1);
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'p', ctrlKey: true, repeat: true, cancelable: true }));
    expect(print).toHaveBeenCalledTimes(1);
    remove();
  });
});
