import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { BackendError } from '../backend/errors';
import { createFakeClient } from '../backend/fakeClient';
import type { Property } from '../backend/propertyRecord';

const fake = createFakeClient();

vi.mock('../backend', () => ({ backendClient: fake, BackendError }));

const { FinancePage } = await import('./FinancePage');
const { DealDialog } = await import('./DealDialog');


afterEach(() => {
  cleanup();
  vi.clearAllMocks();
});

const deal = {
  id: 'd1', propertyId: 'p1', title: 'دار سكنية في المنصور', type: 'sale', amount: '150000000.000', period: 'monthly', rate: '2', monthly: null, months: 1,
  start: '2026-12-01', date: '2026-12-01', fee: '3000000.000', buyer: 'علي', phone: '07701234567', receipts: [{ id: 'r1', amount: '1000000.000', date: '2026-12-02' }],
  returned: false, version: 3,
};

describe('finance page', () => {
  it('asks for the grant, then sends one query and shows the figures, the row and the per-deal remaining', async () => {
    fake.granted.mockResolvedValue(true);
    fake.financePage.mockResolvedValue({
      total: 1, dueCounts: { pending: 0, outstanding: 1, complete: 0, settlement: 0, settled: 0 }, endingLeases: 0, years: ['2026'],
      collected: '1000000000', refunded: '0', remaining: '2000000000', refundDue: '0', buckets: ['2026-01'], values: ['1000000000'], found: 1, page: 1, rows: [deal], focus: null,
    });
    render(<FinancePage openPage={vi.fn()} />);
    expect(await screen.findByText('دار سكنية في المنصور')).toBeTruthy();
    expect(fake.financePage).toHaveBeenCalledTimes(1);
    const query = fake.financePage.mock.calls[0]?.[0] as Record<string, unknown>;
    expect(query).toMatchObject({ search: '', due: '', type: '', page: 1, size: 10, chart: 'months', focusProperty: null });
    expect(screen.getByText('المستحقات: مستحق جزئياً')).toBeTruthy();
    expect(screen.getByRole('button', { name: 'الكل (1)' })).toBeTruthy();
    expect(screen.queryByRole('button', { name: /مسوّاة/ })).toBeNull();
    fireEvent.change(screen.getByLabelText('تصفية حسب المعاملة'), { target: { value: 'rent' } });
    await waitFor(() => expect(fake.financePage).toHaveBeenCalledTimes(2));
    expect(fake.financePage.mock.calls[1]?.[0]).toMatchObject({ type: 'rent', page: 1 });
  });
});

describe('finance row of a swap', () => {
  it('gives the swap terms in words, the difference grouped as an amount', async () => {
    const swap = { ...deal, id: 'd2', type: 'swap', title: 'بيت في الكرادة', swap: { mode: 'difference', difference: '5000000.000', payer: 'owner' } };
    fake.granted.mockResolvedValue(true);
    fake.financePage.mockResolvedValue({
      total: 1, dueCounts: { pending: 0, outstanding: 1, complete: 0, settlement: 0, settled: 0 }, endingLeases: 0, years: ['2026'],
      collected: '0', refunded: '0', remaining: '0', refundDue: '0', buckets: [], values: [], found: 1, page: 1, rows: [swap], focus: null,
    });
    render(<FinancePage openPage={vi.fn()} />);
    const terms = (await screen.findByText('اتفاق البدل')).closest('details')!;
    const text = 'بدل مع فارق سعري: 5,000,000 د.ع · مالك العقار يدفع للطرف المقابل';
    expect(within(terms).getByText((_, element) => element?.tagName === 'P' && element.textContent === text)).toBeTruthy();
    expect(terms.textContent).not.toContain('5000000.000');
  });
});

const property: Property = {
  id: 'p1', version: 4, createdAt: '', updatedAt: '', images: [], video: null,
  specifications: { propertyType: 'house', district: 'المنصور', areaSqm: '200', amenities: [], services: [] } as unknown as Property['specifications'],
  offer: { transactionType: 'sale', askingPrice: '150000000.000', rentPaymentPeriod: null },
  state: { kind: 'listed', marketStatus: 'available' },
};

describe('deal dialog', () => {
  it('collects the field messages, then sends the input and shows its own notice below the floor', async () => {
    fake.closePublic.mockRejectedValueOnce(new BackendError('BELOW_FLOOR', 'رسالة الخدمة'));
    render(<DealDialog property={property} onClose={vi.fn()} onDone={vi.fn()} />);
    fireEvent.click(screen.getByRole('button', { name: 'مراجعة وتثبيت الصفقة' }));
    expect(await screen.findByText('اكتب اسم المشتري.')).toBeTruthy();
    expect(screen.getByText('اكتب رقم الهاتف.')).toBeTruthy();
    fireEvent.change(screen.getByLabelText(/اسم المشتري/), { target: { value: '  علي  ' } });
    fireEvent.change(screen.getByLabelText(/رقم الهاتف/), { target: { value: '0770 123 4567' } });
    fireEvent.click(screen.getByRole('button', { name: 'مراجعة وتثبيت الصفقة' }));
    fireEvent.click(await screen.findByRole('button', { name: 'تأكيد الصفقة' }));
    await waitFor(() => expect(fake.closePublic).toHaveBeenCalledTimes(1));
    expect(fake.closePublic.mock.calls[0]?.[0]).toEqual({
      mortgageYears: null, propertyId: 'p1', expectedVersion: 4, type: 'sale', amount: '150000000.000', period: 'monthly', buyer: 'علي', phone: '07701234567',
    });
    expect(await screen.findByText(/المبلغ المتفق عليه أقل من أدنى سعر مقبول لهذا العقار/)).toBeTruthy();
    expect(screen.queryByText('رسالة الخدمة')).toBeNull();
  });
});

describe('deal dialog review focus', () => {
  it('focuses the first field in error on the next frame, unless the user has moved the focus meanwhile', async () => {
    render(<DealDialog property={property} onClose={vi.fn()} onDone={vi.fn()} />);
    const review = screen.getByRole('button', { name: 'مراجعة وتثبيت الصفقة' });
    review.focus();
    fireEvent.click(review);
    await waitFor(() => expect(document.activeElement).toBe(screen.getByLabelText(/اسم المشتري/)));
    // The user moves on before the frame: the review leaves the focus where the user put it.
    review.focus();
    fireEvent.click(review);
    const phone = screen.getByLabelText(/رقم الهاتف/);
    phone.focus();
    await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => done(null))));
    expect(document.activeElement).toBe(phone);
  });
});

describe('deal dialog public details', () => {
  it('holds the public details of the property in a folded block, without price and media', () => {
    const detailed = {
      ...property,
      specifications: { ...property.specifications, landmark: 'قرب جامع الرحمن', plotNumber: '77/3' },
    } as Property;
    render(<DealDialog property={detailed} onClose={vi.fn()} onDone={vi.fn()} />);
    const block = screen.getByText('مواصفات العقار').closest('details')!;
    expect(block.open).toBe(false);
    expect(block.textContent).toContain('قرب جامع الرحمن');
    expect(within(block).getByText('رقم القطعة')).toBeTruthy();
    expect(block.textContent).toContain('77/3');
    // Neither the price nor the media: the dialog's own lines speak of money.
    expect(block.querySelector('.public-price')).toBeNull();
    expect(block.textContent).not.toContain('150,000,000');
    expect(fake.media).not.toHaveBeenCalled();
  });
});

describe('deal dialog requests and owner documents', () => {
  const request = (name: string, fields: Record<string, unknown> = {}) => ({
    id: `c-${name}`, name, phone: '07700000000', type: 'sale', propertyType: 'house', period: 'monthly',
    min: '0', max: '200000000', maxArea: '', priceAllowance: '0', areaAllowance: '0', criteria: {}, active: true, notes: '', ...fields,
  });

  it('lists the requests matching the property first with their tag, and the search keeps the tag', async () => {
    fake.clients.mockResolvedValueOnce([request('سعد', { max: '1000' }), request('نور'), request('هدى', { type: 'rent' }), request('ليث', { criteria: { district: 'المنصور' } })]);
    render(<DealDialog property={property} onClose={vi.fn()} onDone={vi.fn()} />);
    fireEvent.click(screen.getByRole('button', { name: 'اختيار من طلبات الزبائن' }));
    await screen.findByText('نور', {}, { timeout: 10_000 });
    const list = document.querySelector('.deal-request-list')!;
    const rows = list.querySelectorAll('li');
    expect([...rows].map((row) => row.querySelector('strong')?.textContent)).toEqual(['نور', 'ليث', 'سعد']);
    expect([...rows].map((row) => row.textContent?.includes('مطابق لهذا العقار'))).toEqual([true, true, false]);
    fireEvent.change(screen.getByLabelText('ابحث في الطلبات بالاسم أو الهاتف'), { target: { value: 'ليث' } });
    await waitFor(() => expect(list.querySelectorAll('li')).toHaveLength(1));
    expect(list.textContent).toContain('مطابق لهذا العقار');
    fireEvent.click(screen.getByRole('button', { name: 'اختيار طلب ليث' }));
    expect(document.querySelector('.deal-linked')?.textContent).toContain('من طلبات الزبائن: ليث');
    expect((screen.getByLabelText(/اسم المشتري/) as HTMLInputElement).value).toBe('ليث');
  });

  it('saves a copy of an owner document from its viewer: saved, cancelled, and refused without the office code', async () => {
    const file = { id: '00000000-0000-4000-8000-000000000007', name: 'سند.png', url: '/media/00000000-0000-4000-8000-000000000007', kind: 'image' };
    fake.granted.mockResolvedValue(true);
    fake.owner.mockResolvedValueOnce({ ownerName: 'مالك', ownerPhone: '07701234567', documents: [], files: [file] });
    render(<DealDialog property={property} onClose={vi.fn()} onDone={vi.fn()} />);
    fireEvent.click(screen.getByRole('button', { name: 'بيانات المالك' }));
    fireEvent.click(await screen.findByRole('button', { name: 'استعراض' }, { timeout: 10_000 }));
    const viewer = await screen.findByRole('dialog', { name: 'سند.png' });
    expect(viewer.querySelector('img')?.getAttribute('alt')).toBe('صورة مستند المالك');
    const link = screen.getByRole('link', { name: 'حفظ نسخة' });
    expect(link.getAttribute('href')).toBe(file.url);

    fake.mediaExport.mockResolvedValueOnce(true);
    fireEvent.click(link);
    expect(await screen.findByText('حُفظت نسخة من الملف.')).toBeTruthy();
    expect(fake.mediaExport).toHaveBeenLastCalledWith(file.id, file.name);

    fake.mediaExport.mockResolvedValueOnce(false);
    fireEvent.click(link);
    await waitFor(() => expect(fake.mediaExport).toHaveBeenCalledTimes(2));
    await waitFor(() => expect(screen.queryByText('حُفظت نسخة من الملف.')).toBeNull());
    expect(screen.queryByRole('alert')).toBeNull();

    fake.mediaExport.mockRejectedValueOnce(new BackendError('FORBIDDEN', 'أدخل رمز المكتب لفتح هذا القسم.'));
    fireEvent.click(link);
    expect((await screen.findByRole('alert')).textContent).toBe('أدخل رمز المكتب لحفظ نسخة من المستند.');
  });
});

describe('the rent term on the finance page', () => {
  const rent = {
    ...deal, receipts: [], type: 'rent', amount: '500000.000', rate: '10', fee: '100000.000',
  };
  const calendar = { ...rent, id: 'd1', title: 'شقة في زيونة', monthly: '50000.000', months: 2, start: '2026-01-15', feeRule: 1 };
  const dayToDay = { ...rent, id: 'd2', propertyId: 'p2', title: 'شقة في الكرادة', monthly: '50000.000', months: 3, start: '2026-01-31', feeRule: 2 };

  it('words the term in the commission cell and in the commission dialog, by name or by its last due day', { timeout: 30_000 }, async () => {
    fake.granted.mockResolvedValue(true);
    fake.financePage.mockResolvedValue({
      total: 2, dueCounts: { pending: 0, outstanding: 2, complete: 0, settlement: 0, settled: 0 }, endingLeases: 0, years: ['2026'],
      collected: '0', refunded: '0', remaining: '0', refundDue: '0', buckets: [], values: [], found: 2, page: 1, rows: [calendar, dayToDay], focus: null,
    });
    render(<FinancePage openPage={vi.fn()} />);
    const first = (await screen.findByText('شقة في زيونة', {}, { timeout: 10_000 })).closest('tr')!;
    const second = screen.getByText('شقة في الكرادة').closest('tr')!;
    expect(first.textContent).toContain(' شهرياً · شهران · من كانون الثاني إلى شباط 2026');
    expect(second.textContent).toContain(' شهرياً · 3 أشهر · آخر يوم مستحق 29/4/2026');

    fireEvent.click(within(first).getByRole('button', { name: 'تعديل السعي' }));
    let dialog = await screen.findByRole('dialog', { name: 'ضبط سعي المكتب' }, { timeout: 10_000 });
    let summary = dialog.querySelector('.finance-summary')!;
    expect(summary.textContent).toContain('للشهر الكامل');
    expect(summary.textContent).not.toContain('آخر يوم مستحق');
    expect(summary.textContent).toContain('من كانون الثاني إلى شباط 2026');
    fireEvent.change(within(dialog).getByLabelText(/مدة السعي بالأشهر/), { target: { value: '13' } });
    expect(summary.textContent).toContain('من كانون الثاني 2026 إلى كانون الثاني 2027');
    fireEvent.click(within(dialog).getByRole('button', { name: 'تراجع' }));
    fireEvent.click(await screen.findByRole('button', { name: 'إغلاق دون حفظ' }));
    await waitFor(() => expect(dialog.isConnected).toBe(false));

    fireEvent.click(within(second).getByRole('button', { name: 'تعديل السعي' }));
    dialog = await screen.findByRole('dialog', { name: 'ضبط سعي المكتب' }, { timeout: 10_000 });
    summary = dialog.querySelector('.finance-summary')!;
    expect(summary.textContent).toContain('للشهر الكامل · آخر يوم مستحق 29/4/2026');
    expect(summary.querySelector('.finance-term')).toBeNull();
  });
});
