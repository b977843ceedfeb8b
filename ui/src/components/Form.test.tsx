// @vitest-environment jsdom
import { readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, describe, expect, it } from 'vitest';
import { Form } from './Form';
import { TextField } from './fields';
import { Alert } from './containers';
import { dialogShown, focusKeySelector, recordFocusKey } from './focus';

afterEach(() => cleanup());

/**
 * A form of two fields; `refuse` says what its refusal marks (a field, or
 * only the form's message: an error, or a notice that refuses nothing),
 * after `wait` when given.
 */
function Probe({ refuse, wait, onDone }: { refuse: 'first' | 'second' | 'message' | 'notice' | null; wait?: Promise<void>; onDone?: () => void }) {
  const [error, setError] = useState<'first' | 'second' | 'message' | 'notice' | null>(null);
  const [shown, setShown] = useState(true);
  const submit = async () => {
    if (wait) await wait;
    setError(refuse);
    if (refuse === null) {
      setShown(false);
      onDone?.();
    }
  };
  return (
    <>
      <TextField label="خارج النموذج" error="خطأ قديم" />
      {shown && (
        <Form onSubmit={submit}>
          <TextField label="الأول" error={error === 'first' ? 'خطأ' : null} />
          <TextField label="الثاني" error={error === 'second' ? 'خطأ' : null} />
          {error === 'message' && <Alert>رفض لا يخص حقلاً</Alert>}
          {error === 'notice' && <Alert tone="info">تنبيه</Alert>}
          <button type="submit">حفظ</button>
        </Form>
      )}
    </>
  );
}

const frame = () => act(() => new Promise<void>((resolve) => requestAnimationFrame(() => resolve())));

describe('a form refused on submit', () => {
  it.each([
    ['at once', undefined],
    ['after waiting for the back end', Promise.resolve()],
  ])('puts the focus on its first field in error %s', async (_, wait) => {
    render(<Probe refuse="second" wait={wait} />);
    const save = screen.getByRole('button', { name: 'حفظ' });
    save.focus();
    await act(async () => {
      fireEvent.submit(save.closest('form')!);
    });
    await frame();
    expect(document.activeElement).toBe(screen.getByLabelText('الثاني'));
  });

  it.each([
    ['at once', undefined],
    ['after waiting for the back end', Promise.resolve()],
  ])('puts the focus on its message when the refusal concerns no field, %s', async (_, wait) => {
    render(<Probe refuse="message" wait={wait} />);
    const save = screen.getByRole('button', { name: 'حفظ' });
    save.focus();
    await act(async () => {
      fireEvent.submit(save.closest('form')!);
    });
    await frame();
    expect(document.activeElement).toBe(screen.getByRole('alert'));
    expect(screen.getByRole('alert').tabIndex).toBe(-1);
  });

  it('leaves the focus on the submit when the form only adds a notice', async () => {
    render(<Probe refuse="notice" />);
    const save = screen.getByRole('button', { name: 'حفظ' });
    save.focus();
    await act(async () => {
      fireEvent.submit(save.closest('form')!);
    });
    await frame();
    expect(document.activeElement).toBe(save);
  });

  it('leaves the focus to a dialog shown on top of the form since its submit', async () => {
    render(<Probe refuse="second" />);
    const save = screen.getByRole('button', { name: 'حفظ' });
    save.focus();
    const next = document.createElement('dialog');
    next.setAttribute('open', '');
    document.body.append(next);
    const drop = dialogShown(next);
    try {
      await act(async () => {
        fireEvent.submit(save.closest('form')!);
      });
      await frame();
      expect(document.activeElement).toBe(save);
    } finally {
      drop();
      next.remove();
    }
  });

  it('leaves the focus alone when the submit closed the form, also with a field in error elsewhere on the page', async () => {
    render(<Probe refuse={null} />);
    const save = screen.getByRole('button', { name: 'حفظ' });
    save.focus();
    await act(async () => {
      fireEvent.submit(save.closest('form')!);
    });
    await frame();
    expect(document.activeElement).not.toBe(screen.getByLabelText('خارج النموذج'));
  });

  it('leaves the focus where the user moved it meanwhile', async () => {
    let release = () => {};
    const wait = new Promise<void>((resolve) => (release = resolve));
    render(<Probe refuse="first" wait={wait} />);
    const save = screen.getByRole('button', { name: 'حفظ' });
    save.focus();
    fireEvent.submit(save.closest('form')!);
    await act(async () => {
      requestAnimationFrame(() => screen.getByLabelText('الثاني').focus());
      await frame();
      release();
    });
    await frame();
    expect(document.activeElement).toBe(screen.getByLabelText('الثاني'));
  });
});

describe('every form of the program', () => {
  it('is drawn through Form, so that a refused submit always reaches its first field in error', () => {
    const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
    const raw: string[] = [];
    const walk = (folder: string) => {
      for (const entry of readdirSync(folder, { withFileTypes: true })) {
        const full = path.join(folder, entry.name);
        if (entry.isDirectory()) walk(full);
        else if (/\.tsx$/.test(entry.name) && !/\.test\.tsx$/.test(entry.name) && !full.endsWith(path.join('components', 'Form.tsx'))) {
          if (/<form[\s>]/.test(readFileSync(full, 'utf8'))) raw.push(path.relative(root, full));
        }
      }
    };
    walk(root);
    expect(raw).toEqual([]);
  });
});

describe('a record focus key', () => {
  it.each([['property', 'c3351bcd-61ae'], ['deal-payments', 'a"b\\c']])('is found by its selector (%s, %s)', (kind, id) => {
    document.body.innerHTML = '<p data-focus-key="other"></p><p id="target"></p>';
    document.getElementById('target')!.dataset.focusKey = recordFocusKey(kind, id);
    expect(document.querySelector(focusKeySelector(recordFocusKey(kind, id)))?.id).toBe('target');
  });
});
