import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, describe, expect, it } from 'vitest';
import { Amount, MonthlyAmount } from './Amount';
import { AmountField } from './AmountField';
import { CurrencyUnitProvider } from './currencyUnit';

function Harness({ initial = '', secret = false, error }: { initial?: string; secret?: boolean; error?: string }) {
  const [value, setValue] = useState(initial);
  return (
    <>
      <AmountField label="السعر" value={value} onChange={setValue} required secret={secret} error={error} hint="تلميح" />
      <output data-testid="value">{value}</output>
    </>
  );
}

afterEach(cleanup);

const input = () => document.querySelector('.money-control input') as HTMLInputElement;
const valueOf = () => screen.getByTestId('value').textContent;

const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;

/**
 * One key pressed in the focused field as a browser handles it: keydown
 * (where the field may move the caret), caret keys move it, an editing key
 * goes through beforeinput, the changed text with the caret left where the
 * browser leaves it, and input with its type.
 */
function press(key: string): void {
  const field = input();
  if (!fireEvent.keyDown(field, { key })) return;
  const start = field.selectionStart ?? 0;
  const end = field.selectionEnd ?? 0;
  const text = field.value;
  if (key === 'Home' || key === 'End' || key === 'ArrowLeft' || key === 'ArrowRight') {
    // The field is left to right whatever the page's direction.
    const caret = { Home: 0, End: text.length, ArrowLeft: Math.max(0, start - 1), ArrowRight: Math.min(text.length, end + 1) }[key];
    field.setSelectionRange(caret, caret);
    return;
  }
  let from = start;
  let to = end;
  let inserted = '';
  let inputType = 'insertText';
  if (key === 'Backspace') {
    inputType = 'deleteContentBackward';
    if (from === to) from = Math.max(0, from - 1);
  } else if (key === 'Delete') {
    inputType = 'deleteContentForward';
    if (from === to) to = Math.min(text.length, to + 1);
  } else {
    inserted = key;
  }
  field.dispatchEvent(new InputEvent('beforeinput', { bubbles: true, cancelable: true, inputType, data: inserted || null }));
  act(() => {
    setValue.call(field, text.slice(0, from) + inserted + text.slice(to));
    field.setSelectionRange(from + inserted.length, from + inserted.length);
    field.dispatchEvent(new InputEvent('input', { bubbles: true, inputType, data: inserted || null }));
  });
}

describe('AmountField', () => {
  it('gives whole units, groups while typing and previews with the unit', () => {
    const { container } = render(<Harness />);
    fireEvent.focus(input());
    fireEvent.change(input(), { target: { value: '1500000' } });
    expect(input().value).toBe('1,500,000');
    expect(valueOf()).toBe('1500000');
    expect(container.querySelector('.amount-scale')?.textContent).toBe('مليون');
    expect(container.querySelector('.amount-preview')?.textContent).toBe('1,500,000 د.ع');
  });

  it.each([
    ['Backspace after the second of a run of zeros', '100000000', ['Home', 'ArrowRight', 'ArrowRight', 'Backspace', '5'], '150,000,000'],
    ['Delete before the first of fifteen nines', '9'.repeat(15), ['Home', 'Delete', '1'], '199,999,999,999,999'],
    ['Backspace just after a grouping comma', '1000000', ['End', 'ArrowLeft', 'ArrowLeft', 'ArrowLeft', 'Backspace', '5'], '1,005,000'],
    ['Delete just before a grouping comma', '1000000', ['Home', 'ArrowRight', 'ArrowRight', 'ArrowRight', 'ArrowRight', 'ArrowRight', 'Delete', '5'], '1,000,500'],
    ['Backspace in sixteen ungrouped digits', '1'.padEnd(16, '0'), ['Home', 'ArrowRight', 'ArrowRight', 'Backspace'], '100,000,000,000,000'],
  ])('takes the digit at the caret out of a run of equal digits: %s', (_, typed, keys, shown) => {
    render(<Harness />);
    input().focus();
    for (const digit of typed) press(digit);
    for (const key of keys) press(key);
    expect(input().value).toBe(shown);
    expect(valueOf()).toBe(shown.replaceAll(',', ''));
  });

  it('hands on what it cannot read as an error-marked value, shown once the field is left', () => {
    const { container } = render(<Harness />);
    fireEvent.focus(input());
    fireEvent.change(input(), { target: { value: '1.5' } });
    expect(valueOf()).toBe('!اكتب المبلغ كاملاً بالدينار، مثل 1,500,000');
    expect(input().value).toBe('1.5');
    expect(container.querySelector('.field-error')).toBeNull();
    fireEvent.blur(input());
    expect(container.querySelector('.field-error')?.textContent).toBe('اكتب المبلغ كاملاً بالدينار، مثل 1,500,000');
    expect(input().getAttribute('aria-invalid')).toBe('true');
    expect(input().value).toBe('1.5');
  });

  it('tells the limit of an amount typed digit by digit past it, once the field is left', () => {
    const { container } = render(<Harness />);
    fireEvent.focus(input());
    for (let n = 0; n < 16; n++) fireEvent.change(input(), { target: { value: `${input().value}9` } });
    expect(input().value).toBe('9999999999999999');
    expect(valueOf()).toBe('!المبلغ أكبر من الحد المدعوم.');
    fireEvent.blur(input());
    expect(container.querySelector('.field-error')?.textContent).toBe('المبلغ أكبر من الحد المدعوم.');
  });

  it('shows the reading error at once over the page error', () => {
    const { container } = render(<Harness error="أدخل مبلغاً أكبر من صفر." />);
    expect(container.querySelector('.field-error')?.textContent).toBe('أدخل مبلغاً أكبر من صفر.');
    fireEvent.focus(input());
    fireEvent.change(input(), { target: { value: '-5' } });
    expect(container.querySelector('.field-error')?.textContent).toBe('المبلغ لا يكون سالباً.');
  });

  it('shows an empty text for a reloaded error-marked value', () => {
    render(<Harness initial="!رسالة" />);
    expect(input().value).toBe('');
  });

  it('shows a stored money text without trailing zeros', () => {
    render(<Harness initial="2.500" />);
    expect(input().value).toBe('2.5');
  });

  it('hides a secret amount until the clerk shows it', () => {
    const { container } = render(<Harness initial="250000" secret />);
    expect(input().type).toBe('password');
    expect(container.querySelector('.amount-scale')).toBeNull();
    expect(container.querySelector('.amount-preview')).toBeNull();
    const toggle = screen.getByRole('button', { name: 'إظهار السعر' });
    expect(toggle.getAttribute('aria-pressed')).toBe('false');
    fireEvent.click(toggle);
    expect(input().type).toBe('text');
    expect(toggle.getAttribute('aria-pressed')).toBe('true');
    expect(container.querySelector('.amount-scale')?.textContent).toBe('ألف');
  });
});

describe('AmountField under a page that sets the value', () => {
  it('shows a value the page sets in place of the edit in progress', () => {
    function Resetting() {
      const [value, setValue] = useState('');
      return (
        <>
          <AmountField label="السعر" value={value} onChange={setValue} />
          <button type="button" onClick={() => setValue('')}>
            مسح
          </button>
        </>
      );
    }
    render(<Resetting />);
    fireEvent.focus(input());
    fireEvent.change(input(), { target: { value: '2 مليون' } });
    expect(input().value).toBe('2 مليون');
    fireEvent.click(screen.getByRole('button', { name: 'مسح' }));
    expect(input().value).toBe('');
  });
});

describe('Amount and MonthlyAmount', () => {
  it('shows a negative value with U+2212, isolated left to right, with the unit', () => {
    const { container } = render(<Amount value={-1500000n} />);
    expect(container.querySelector('bdi[dir="ltr"]')?.textContent).toBe('\u22121,500');
    expect(container.textContent).toBe('\u22121,500 د.ع');
  });

  it('takes the unit of the provider, or none', () => {
    const { container } = render(
      <CurrencyUnitProvider currency="USD">
        <Amount value="1500000.500" />|<Amount value="2.500" unit={null} />
      </CurrencyUnitProvider>,
    );
    expect(container.textContent).toBe('1,500,000.5 $|2.5');
  });

  it('marks a rounded rule 2 monthly amount as approximate', () => {
    expect(render(<MonthlyAmount monthly="1500.400" rule={2} />).container.textContent).toBe('≈ 1,500 د.ع');
    expect(render(<MonthlyAmount monthly="1500.400" rule={1} />).container.textContent).toBe('1,500.4 د.ع');
  });
});
