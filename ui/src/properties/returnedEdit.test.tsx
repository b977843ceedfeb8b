// The directory opening a property just returned from the finance page in
// the editor, with the notice to bring its owner and price up to date.
import { cleanup, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { BackendError } from '../backend/errors';
import { createFakeClient } from '../backend/fakeClient';
import type { PageProps } from '../frame/pages';

const property = (version: number, state: Record<string, unknown>) => ({
  id: 'p3', version, createdAt: '', updatedAt: '', images: [], video: null,
  specifications: { propertyType: 'house', district: 'الكرادة', areaSqm: '200', amenities: [], services: [] },
  offer: { transactionType: 'sale', askingPrice: '150000000.000', rentPaymentPeriod: null },
  state,
});
// The held list still has the property as closed by its deal; the back end has it listed again, one version on.
const fake = createFakeClient({
  list: async () => [property(2, { kind: 'closed' })],
  editor: async () => ({ property: property(3, { kind: 'listed', marketStatus: 'available' }), rate: null }),
});
vi.mock('../backend', () => ({ backendClient: fake, BackendError }));
const { default: Directory } = await import('../pages/Directory');
const { forgetProperties } = await import('./propertyStore');
const { RETURNED_EDIT_NOTICE, returnedEditOf, returnedEditRequest } = await import('./returnedEdit');

afterEach(() => {
  cleanup();
  vi.clearAllMocks();
  forgetProperties();
});

const pageProps = (pageRequest: string | null): PageProps & { pageRequest: string | null; setSubview: ReturnType<typeof vi.fn> } => ({
  setDirty: vi.fn(), setDraftKept: vi.fn(), onLock: vi.fn(), openPage: vi.fn(), notify: vi.fn(), theme: 'light', setTheme: vi.fn(), pageRequest, setSubview: vi.fn(),
});
const editorNamed = expect.objectContaining({ label: 'تعديل العقار' });

describe('the directory after a return', () => {
  it('opens the returned property, as the back end has it now, in the editor with the notice', async () => {
    const props = pageProps(returnedEditRequest('p3'));
    render(<Directory {...props} />);
    expect(await screen.findByText(RETURNED_EDIT_NOTICE, {}, { timeout: 10_000 })).toBeTruthy();
    expect(RETURNED_EDIT_NOTICE).toBe('أُعيد العقار للمعروض. حدّث المالك والسعر ثم احفظ.');
    expect(props.setSubview).toHaveBeenLastCalledWith(editorNamed);
    expect(fake.editor).toHaveBeenCalledWith('p3');
    expect(screen.getByRole('button', { name: 'حفظ التعديلات' })).toBeTruthy();
  });

  it('a failed fetch is told as a notice and opens no editor', async () => {
    fake.editor.mockRejectedValueOnce(new BackendError('NOT_FOUND', 'العقار غير موجود.'));
    const props = pageProps(returnedEditRequest('p3'));
    render(<Directory {...props} />);
    await waitFor(() => expect(props.notify).toHaveBeenCalledWith('العقار غير موجود.'), { timeout: 10_000 });
    await waitFor(() => expect(fake.list).toHaveBeenCalled());
    expect(screen.queryByText(RETURNED_EDIT_NOTICE)).toBeNull();
    expect(props.setSubview).not.toHaveBeenCalledWith(editorNamed);
  });

  it('other requests open no editor', async () => {
    render(<Directory {...pageProps('backup-now')} />);
    await waitFor(() => expect(fake.list).toHaveBeenCalled());
    expect(fake.editor).not.toHaveBeenCalled();
    expect([returnedEditOf('returned-edit:'), returnedEditOf(null), returnedEditOf('returned-edit:x')]).toEqual([null, null, 'x']);
  });
});
