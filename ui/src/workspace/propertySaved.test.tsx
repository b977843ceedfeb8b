// The workspace's answers to the property pages: a saved property, a
// restored one. The pages themselves are stand-ins that hand out their props.
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { BackendError } from '../backend/errors';
import { createFakeClient } from '../backend/fakeClient';
import type { WorkspacePageProps } from './Workspace';

let properties: unknown[] = [];
const fake = createFakeClient({
  list: async () => properties,
  editor: async (id: string) => ({ property: { id, version: 1, state: { kind: 'listed' } }, rate: null }),
});

vi.mock('../backend', () => ({ backendClient: fake, setReauthorizeHandler: () => () => undefined, BackendError }));

const seen: { props: WorkspacePageProps | null } = { props: null };
vi.mock('../pages', async () => {
  const { Building2 } = await import('lucide-react');
  const page = (key: string, label: string) => ({
    key,
    label,
    icon: Building2,
    component: (props: WorkspacePageProps) => {
      seen.props = props;
      return <h1>{`${label}${props.pageRequest ? ` (${props.pageRequest})` : ''}`}</h1>;
    },
  });
  return {
    PAGES: [
      page('directory', 'دليل العقارات'),
      page('newProperty', 'إضافة عقار'),
      page('clients', 'طلبات الزبائن'),
      page('archive', 'الأرشيف'),
    ],
  };
});

const { Workspace, forgetFirstPropertyHint, FIRST_PROPERTY_HINT_KEY } = await import('./Workspace');

afterEach(() => {
  cleanup();
  vi.clearAllMocks();
  localStorage.clear();
  forgetFirstPropertyHint();
  properties = [];
});

async function openAddPage() {
  render(<Workspace onLock={() => undefined} theme="light" setTheme={() => undefined} />);
  await screen.findByRole('heading', { name: 'دليل العقارات' });
  fireEvent.click(screen.getByRole('button', { name: 'إضافة عقار' }));
  await screen.findByRole('heading', { name: 'إضافة عقار' });
}

const stripText = () => document.querySelector('.message-strip [role="status"]')?.textContent ?? '';

describe('a saved property', () => {
  it('gives the first property of the office the next step once, then the plain message', async () => {
    await openAddPage();
    act(() => seen.props!.onPropertySaved('p1', true));
    await waitFor(() => expect(stripText()).toContain('الخطوة التالية'));
    expect(screen.getByRole('heading', { name: 'دليل العقارات' })).toBeTruthy();
    expect(fake.editor).toHaveBeenCalledWith('p1');
    expect(localStorage.getItem(FIRST_PROPERTY_HINT_KEY)).toBe('done');

    fireEvent.click(screen.getByRole('button', { name: 'تسجيل طلب زبون' }));
    expect(await screen.findByRole('heading', { name: 'طلبات الزبائن (new-request)' })).toBeTruthy();

    // Deleted and added again: the list is empty once more, but the hint was given.
    cleanup();
    properties = [];
    await openAddPage();
    act(() => seen.props!.onPropertySaved('p2', true));
    await waitFor(() => expect(stripText()).toBe('تمت إضافة العقار.'));
  });

  it('says the edits were saved once the one-property refresh has answered', async () => {
    properties = [{ id: 'p1', version: 1, state: { kind: 'listed' } }];
    render(<Workspace onLock={() => undefined} theme="light" setTheme={() => undefined} />);
    await screen.findByRole('heading', { name: 'دليل العقارات' });
    act(() => seen.props!.onPropertySaved('p1', false));
    await waitFor(() => expect(stripText()).toBe('تم حفظ التعديلات.'));
  });
});

describe('restoring an archived property', () => {
  it('reloads the shared data and says so; a refusal shows in the strip above the page', async () => {
    render(<Workspace onLock={() => undefined} theme="light" setTheme={() => undefined} />);
    await screen.findByRole('heading', { name: 'دليل العقارات' });
    act(() => seen.props!.restoreArchived('p1'));
    await waitFor(() => expect(stripText()).toBe('أُعيد العقار للمعروض.'));
    expect(fake.list).toHaveBeenCalledTimes(2);

    fake.restore.mockRejectedValueOnce(new BackendError('VERSION_CONFLICT', 'تغيّر العقار. أعد فتحه.'));
    act(() => seen.props!.restoreArchived('p1'));
    expect((await screen.findByRole('alert')).textContent).toContain('تغيّر العقار. أعد فتحه.');
    expect(screen.getByRole('heading', { name: 'دليل العقارات' })).toBeTruthy();
  });
});
