import { cleanup, fireEvent, render, screen } from '@testing-library/react';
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
