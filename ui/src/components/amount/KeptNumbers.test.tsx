import { cleanup, render } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { Amount } from './Amount';
import { KeptNumbers } from './KeptNumbers';

afterEach(cleanup);

describe('KeptNumbers', () => {
  it.each([
    ['دار سكنية في المنصور · 200 م²', ['200 م²']],
    ['شقة 120.5 م2 · الطابق 3', ['120.5 م2', '3']],
    ['مدفوع 1,500,000 د.ع بتاريخ 15/12/2026', ['1,500,000 د.ع', '15/12/2026']],
    ['الهاتف 0770 123 4567', ['0770', '123', '4567']],
    ['نسبة 2.5% من 300 $', ['2.5%', '300 $']],
    ['قطعة ٤٥/٧ مساحة 200 متر', ['٤٥/٧', '200']],
    ['بدل مع فارق سعري: \u206625,000,000\u2069 د.ع · الطرف المقابل يدفع', ['\u206625,000,000\u2069 د.ع']],
    ['الهاتف \u20660770 123 4567\u2069 والمساحة 400 م²', ['\u20660770 123 4567\u2069', '400 م²']],
    ['دار بلا أرقام', []],
  ])('keeps the numbers of «%s» whole and leaves the text as it was', (text, runs) => {
    const { container } = render(<KeptNumbers>{text}</KeptNumbers>);
    expect(container.textContent).toBe(text);
    expect(Array.from(container.querySelectorAll('.nowrap'), (span) => span.textContent)).toEqual(runs);
  });
});

describe('Amount', () => {
  it('holds the number and its unit in one element that does not break', () => {
    const { container } = render(<Amount value="1500000.000" unit="د.ع" />);
    const amount = container.querySelector('.amount');
    expect(amount?.textContent).toBe('1,500,000 د.ع');
    expect(amount?.querySelector('bdi[dir="ltr"]')?.textContent).toBe('1,500,000');
  });
});
