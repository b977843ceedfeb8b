import { cleanup, render, screen } from '@testing-library/react';
import { afterEach, expect, it, vi } from 'vitest';
import { BackendError } from '../backend/errors';
import { createFakeClient } from '../backend/fakeClient';

const fake = createFakeClient();
vi.mock('../backend', () => ({ backendClient: fake, BackendError }));

const { ClientsPage } = await import('./ClientsPage');


afterEach(() => {
  cleanup();
  vi.clearAllMocks();
});

const page = {
  setDirty: vi.fn(),
  setDraftKept: vi.fn(),
  onLock: vi.fn(),
  openPage: vi.fn(),
  notify: vi.fn(),
  theme: 'light' as const,
  setTheme: vi.fn(),
};

it.each([
  [true, 1],
  [false, 0],
])('opened for a new request (%s), the page shows the new request form %i times', async (startNew, forms) => {
  render(<ClientsPage page={page} startNew={startNew} />);
  expect(await screen.findByRole('heading', { name: 'طلبات الزبائن والمطابقة', level: 1 })).toBeTruthy();
  expect(screen.queryAllByRole('dialog', { name: 'تسجيل طلب زبون' })).toHaveLength(forms);
});
