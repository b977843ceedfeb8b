// The frame's road between a closed deal, the finance section and the
// editor: the notice "ضبط السعي الآن", the focus property that lives while the
// finance section is shown, and the editor opened after a return. The pages
// are stand-ins that hand out their props.
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { BackendError } from '../backend/errors';
import { createFakeClient } from '../backend/fakeClient';
import type { WorkspacePageProps } from './Workspace';

const fake = createFakeClient({ list: async () => [] });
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
      const extra = [props.pageRequest, props.focusProperty && `focus ${props.focusProperty}`].filter(Boolean).join(' · ');
      return <h1>{`${label}${extra ? ` (${extra})` : ''}`}</h1>;
    },
  });
  return {
    PAGES: [page('directory', 'دليل العقارات'), page('clients', 'طلبات الزبائن'), page('finance', 'السعي والمقبوضات')],
  };
});

const { Workspace } = await import('./Workspace');

afterEach(() => {
  cleanup();
  vi.clearAllMocks();
  fake.granted.mockReset();
  fake.granted.mockResolvedValue(false);
});

const stripText = () => document.querySelector('.message-strip [role="status"]')?.textContent ?? '';
const heading = (name: string) => screen.findByRole('heading', { name, level: 1 });
const sidebar = (label: string) => screen.getByRole('button', { name: new RegExp(`^${label}`) });

async function dealClosedOn(propertyId: string) {
  render(<Workspace onLock={() => undefined} theme="light" setTheme={() => undefined} />);
  await heading('دليل العقارات');
  act(() => seen.props!.onDealClosed(propertyId));
  await waitFor(() => expect(stripText()).toBe('أُغلقت الصفقة.'));
}

describe('the notice after a closed deal', () => {
  it('opens the finance section behind its access dialog with the closed property in focus, until the user leaves', async () => {
    await dealClosedOn('p7');
    fireEvent.click(screen.getByRole('button', { name: 'ضبط السعي الآن' }));
    const access = await screen.findByRole('dialog', { name: 'الدخول إلى السعي والمقبوضات' });
    expect(fake.granted).toHaveBeenCalledWith('finance');
    fireEvent.change(screen.getByLabelText('رمز المكتب'), { target: { value: '4759' } });
    fireEvent.click(screen.getByRole('button', { name: 'متابعة' }));
    expect(await heading('السعي والمقبوضات (focus p7)')).toBeTruthy();
    expect(fake.authorize).toHaveBeenCalledWith('4759', 'finance');
    expect(access.isConnected).toBe(false);

    // Leaving the section forgets the focus; coming back brings none.
    fireEvent.click(sidebar('طلبات الزبائن'));
    await heading('طلبات الزبائن');
    fake.granted.mockResolvedValue(true);
    fireEvent.click(sidebar('السعي والمقبوضات'));
    expect(await heading('السعي والمقبوضات')).toBeTruthy();
    expect(seen.props!.focusProperty).toBeNull();
  });

  it('drops the focus when the access dialog is closed', async () => {
    await dealClosedOn('p7');
    fireEvent.click(screen.getByRole('button', { name: 'ضبط السعي الآن' }));
    await screen.findByRole('dialog', { name: 'الدخول إلى السعي والمقبوضات' });
    fireEvent.click(screen.getByRole('button', { name: 'تراجع' }));
    await waitFor(() => expect(screen.queryByRole('dialog', { name: 'الدخول إلى السعي والمقبوضات' })).toBeNull());
    expect(screen.getByRole('heading', { name: 'دليل العقارات', level: 1 })).toBeTruthy();

    fake.granted.mockResolvedValue(true);
    fireEvent.click(sidebar('السعي والمقبوضات'));
    expect(await heading('السعي والمقبوضات')).toBeTruthy();
    expect(seen.props!.focusProperty).toBeNull();
  });

  it('followed while the finance section is shown, hands the page the new focus at once', async () => {
    fake.granted.mockResolvedValue(true);
    render(<Workspace onLock={() => undefined} theme="light" setTheme={() => undefined} />);
    await heading('دليل العقارات');
    fireEvent.click(sidebar('السعي والمقبوضات'));
    await heading('السعي والمقبوضات');
    act(() => seen.props!.onDealClosed('p8'));
    await waitFor(() => expect(stripText()).toBe('أُغلقت الصفقة.'));
    fireEvent.click(screen.getByRole('button', { name: 'ضبط السعي الآن' }));
    expect(await heading('السعي والمقبوضات (focus p8)')).toBeTruthy();
  });
});

describe('the editor after a return', () => {
  it('leaves the finance section for the directory with the request to edit the returned property', async () => {
    fake.granted.mockResolvedValue(true);
    render(<Workspace onLock={() => undefined} theme="light" setTheme={() => undefined} />);
    await heading('دليل العقارات');
    fireEvent.click(sidebar('السعي والمقبوضات'));
    await heading('السعي والمقبوضات');
    act(() => seen.props!.openEditor('p9'));
    expect(await heading('دليل العقارات (returned-edit:p9)')).toBeTruthy();
    // The request belongs to that one arrival.
    fireEvent.click(sidebar('طلبات الزبائن'));
    await heading('طلبات الزبائن');
    fireEvent.click(sidebar('دليل العقارات'));
    expect(await heading('دليل العقارات')).toBeTruthy();
  });
});
