import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, expect, it } from 'vitest';
import { PrintingPanel } from './PrintingPanel';

afterEach(() => {
  cleanup();
  localStorage.clear();
});

it('writes the receipt paper at once and warns that the roll is untried', () => {
  render(<PrintingPanel />);
  const choice = screen.getByLabelText('ورق وصل القبض') as HTMLSelectElement;
  expect(choice.value).toBe('a5');
  expect(Array.from(choice.options, (option) => option.text)).toEqual(['ورق A5 (نصف A4)', 'ورق A4', 'طابعة حرارية 80 مم (تجريبي)']);
  fireEvent.change(choice, { target: { value: '80mm' } });
  expect(localStorage.getItem('hesto-receipt-paper')).toBe('80mm');
  expect(screen.getByText(/^تجريبي: لم يُجرَّب بعد على طابعة حرارية حقيقية/)).toBeTruthy();
});
