// The finance page's focus property (the property whose deal was just
// closed) and the return that goes on to the property editor.
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { BackendError } from '../backend/errors';
import { createFakeClient } from '../backend/fakeClient';

const fake = createFakeClient();
const SLOW = { timeout: 10_000 };
vi.mock('../backend', () => ({ backendClient: fake, BackendError }));
const { FinancePage } = await import('./FinancePage');

afterEach(() => {
  cleanup();
  vi.clearAllMocks();
  fake.financePage.mockReset();
});

const pending = {
  id: 'd1', propertyId: 'p1', title: 'دار في المنصور', type: 'sale', amount: '150000000.000', period: 'monthly', rate: '2', monthly: null, months: 1,
  start: '2026-12-01', date: '2026-12-01', fee: '0.000', buyer: 'علي', phone: '07701234567', version: 1, returned: false, commissionPending: true,
  receipts: [],
};
const settled = { ...pending, id: 'd2', propertyId: 'p2', title: 'شقة في زيونة', buyer: 'سارة', commissionPending: false, fee: '3000000.000', version: 2 };

/** A finance answer; `focus` is what the back end found for the request's focus property. */
function answer(focus: Record<string, unknown> | null) {
  return {
    total: 2, dueCounts: { pending: 1, outstanding: 1, complete: 0, settlement: 0, settled: 0 }, endingLeases: 0, years: ['2026'],
    collected: '0', refunded: '0', remaining: '0', refundDue: '0', buckets: [], values: [], found: 2, page: 1, rows: [pending, settled], focus,
  };
}

const sentFocus = (call: number) => (fake.financePage.mock.calls[call]?.[0] as { focusProperty: unknown }).focusProperty;
const commissionDialog = () => screen.queryByRole('dialog', { name: 'ضبط سعي المكتب' });

describe('the focus property', () => {
  it('is sent until answered, starts the commission step of a pending deal once, and a new focus is sent again', { timeout: 30_000 }, async () => {
    fake.granted.mockResolvedValue(true);
    // The back end keeps answering the focus deal: only the page's own bookkeeping stops a second start.
    fake.financePage.mockResolvedValue(answer(pending));
    const view = render(<FinancePage openPage={vi.fn()} focusProperty="p1" />);
    await screen.findByRole('dialog', { name: 'ضبط سعي المكتب' }, SLOW);
    expect(sentFocus(0)).toBe('p1');
    expect(fake.granted).toHaveBeenCalledWith('commission:d1');
    // Not the collect-all mode: nothing is collected unless chosen.
    expect((screen.getByLabelText('حالة القبض الآن') as HTMLSelectElement).value).toBe('none');
    fireEvent.click(screen.getByRole('button', { name: 'تراجع' }));
    await waitFor(() => expect(commissionDialog()).toBeNull(), SLOW);

    fireEvent.change(screen.getByLabelText('تصفية حسب المعاملة'), { target: { value: 'sale' } });
    await waitFor(() => expect(fake.financePage).toHaveBeenCalledTimes(2), SLOW);
    expect(sentFocus(1)).toBeNull();
    await screen.findByText('دار في المنصور', {}, SLOW);
    expect(commissionDialog()).toBeNull();

    // The frame hands a new focus: it is sent once more; its deal is not pending, so no step starts.
    fake.financePage.mockResolvedValue(answer(settled));
    view.rerender(<FinancePage openPage={vi.fn()} focusProperty="p2" />);
    await waitFor(() => expect(fake.financePage).toHaveBeenCalledTimes(3), SLOW);
    expect(sentFocus(2)).toBe('p2');
    await waitFor(() => expect(screen.getByRole('heading', { name: 'العقارات المنجزة ومستحقات المكتب' })).toBeTruthy(), SLOW);
    expect(commissionDialog()).toBeNull();
  });

  it('stays wanted after a failed request: the retry carries it and acts on its answer', { timeout: 30_000 }, async () => {
    fake.granted.mockResolvedValue(true);
    fake.financePage.mockRejectedValueOnce(new BackendError('STORAGE_ERROR', 'تعذر قراءة البيانات.')).mockResolvedValue(answer(pending));
    render(<FinancePage openPage={vi.fn()} focusProperty="p1" />);
    fireEvent.click(await screen.findByRole('button', { name: 'إعادة المحاولة' }, SLOW));
    await screen.findByRole('dialog', { name: 'ضبط سعي المكتب' }, SLOW);
    expect([sentFocus(0), sentFocus(1)]).toEqual(['p1', 'p1']);
  });

  it('without a focus property nothing starts, whatever the answer carries', { timeout: 30_000 }, async () => {
    fake.granted.mockResolvedValue(true);
    fake.financePage.mockResolvedValue(answer(pending));
    render(<FinancePage openPage={vi.fn()} />);
    await screen.findByText('دار في المنصور', {}, SLOW);
    expect(sentFocus(0)).toBeNull();
    expect(commissionDialog()).toBeNull();
  });
});

describe('returning a property to edit its owner and price', () => {
  const returned = { ...settled, id: 'd3', propertyId: 'p3', title: 'بيت في الكرادة', buyer: 'حسن', phone: '07712345678', version: 5 };
  // The party's request ended at the deal: a plain return offers to reopen it.
  const endedRequest = { id: 'c1', name: 'حسن', phone: '0771 234 5678', type: 'sale', active: false };

  async function openReturn(onOpenEditor?: (id: string) => void) {
    fake.granted.mockResolvedValue(true);
    fake.financePage.mockResolvedValue({ ...answer(null), total: 1, found: 1, rows: [returned] });
    fake.clients.mockResolvedValue([endedRequest]);
    const notify = vi.fn();
    const onPropertyChanged = vi.fn();
    render(<FinancePage openPage={vi.fn()} notify={notify} onPropertyChanged={onPropertyChanged} onOpenEditor={onOpenEditor} />);
    fireEvent.click(await screen.findByRole('button', { name: /إعادة للمعروض/ }, SLOW));
    const dialog = await screen.findByRole('dialog', { name: 'إعادة العقار للمعروض' }, SLOW);
    return { dialog, notify, onPropertyChanged };
  }
  const fillAvailable = () => {
    fireEvent.change(screen.getByLabelText('نوع الإعادة'), { target: { value: 'available' } });
    fireEvent.change(screen.getByLabelText('سبب الإعادة'), { target: { value: 'أخلى المشتري' } });
    fireEvent.click(screen.getByLabelText(/راجعت المقبوض والمتبقي، والمالك والسعر المعلن/));
  };
  const editButton = () => screen.queryByRole('button', { name: 'إعادة وتعديل المالك والسعر' });

  it('opens the editor instead of the reopen offer, and sends the same return', { timeout: 30_000 }, async () => {
    const onOpenEditor = vi.fn();
    const { dialog, notify, onPropertyChanged } = await openReturn(onOpenEditor);
    // Only an available return can go on to the editor.
    expect(editButton()).toBeNull();
    fireEvent.change(screen.getByLabelText('نوع الإعادة'), { target: { value: 'cancelled' } });
    expect(editButton()).toBeNull();
    fillAvailable();
    fireEvent.click(editButton()!);
    await waitFor(() => expect(onOpenEditor).toHaveBeenCalledWith('p3'), SLOW);
    expect(fake.relist).toHaveBeenCalledWith('d3', 'أخلى المشتري', expect.stringMatching(/^\d{4}-\d{2}-\d{2}$/), { kind: 'available', disposition: '', expectedVersion: 5 });
    expect(onPropertyChanged).toHaveBeenCalledTimes(1);
    expect(dialog.isConnected).toBe(false);
    expect(fake.clients).not.toHaveBeenCalled();
    expect(screen.queryByRole('dialog', { name: 'إعادة فتح طلب الزبون؟' })).toBeNull();
    expect(notify).not.toHaveBeenCalled();
    // The return was a success: its scope is not given back as for a closed dialog.
    expect(fake.revoke).not.toHaveBeenCalledWith('relist:d3');
  });

  it('a plain return offers to reopen the ended request', { timeout: 30_000 }, async () => {
    const onOpenEditor = vi.fn();
    const { notify, onPropertyChanged } = await openReturn(onOpenEditor);
    fillAvailable();
    fireEvent.click(screen.getByRole('button', { name: 'تأكيد الإعادة' }));
    expect(await screen.findByRole('dialog', { name: 'إعادة فتح طلب الزبون؟' }, SLOW)).toBeTruthy();
    expect(notify).toHaveBeenCalledWith('أُعيد العقار للمعروض وحُفظت معاملته السابقة.');
    expect(onPropertyChanged).toHaveBeenCalledTimes(1);
    expect(onOpenEditor).not.toHaveBeenCalled();
  });

  it('a refused return stays in the dialog and opens nothing', { timeout: 30_000 }, async () => {
    const onOpenEditor = vi.fn();
    await openReturn(onOpenEditor);
    fake.relist.mockRejectedValueOnce(new BackendError('VERSION_CONFLICT', 'تغيّرت المعاملة. أعد فتح نافذة الإعادة.'));
    fillAvailable();
    fireEvent.click(editButton()!);
    expect(await screen.findByText('تغيّرت المعاملة. أعد فتح نافذة الإعادة.', {}, SLOW)).toBeTruthy();
    expect(onOpenEditor).not.toHaveBeenCalled();
    expect(screen.getByRole('dialog', { name: 'إعادة العقار للمعروض' })).toBeTruthy();
  });

  it('a return whose grant has lapsed asks for the office code first and sends nothing', { timeout: 30_000 }, async () => {
    await openReturn(vi.fn());
    fake.granted.mockResolvedValue(false);
    fillAvailable();
    fireEvent.click(screen.getByRole('button', { name: 'تأكيد الإعادة' }));
    expect(await screen.findByText('تحقق من رمز المكتب أولاً.', {}, SLOW)).toBeTruthy();
    expect(fake.granted).toHaveBeenLastCalledWith('relist:d3');
    expect(fake.relist).not.toHaveBeenCalled();
    expect(screen.getByRole('dialog', { name: 'إعادة العقار للمعروض' })).toBeTruthy();
  });

  it('without the frame\'s editor the choice is not offered', { timeout: 30_000 }, async () => {
    await openReturn(undefined);
    fillAvailable();
    expect(editButton()).toBeNull();
  });
});
