import { expect, it } from 'vitest';
import { createBackendClient, type Payload } from './client';

/** Each page method sends the operation and payload the back end reads. */
it.each<[string, (c: ReturnType<typeof createBackendClient>) => Promise<unknown>, string, Payload]>([
  ['login', (c) => c.login('رمز'), 'session_login', { password: 'رمز' }],
  ['loginPin', (c) => c.loginPin('2580'), 'session_login_pin', { pin: '2580' }],
  ['createOfficeCode', (c) => c.createOfficeCode('رمز-1'), 'office_code_create', { code: 'رمز-1' }],
  ['changePassword', (c) => c.changePassword('a', 'b'), 'password_change', { current: 'a', next: 'b' }],
  ['setPin', (c) => c.setPin('رمز', '2580'), 'pin_set', { password: 'رمز', pin: '2580' }],
  ['setAutoLockMinutes', (c) => c.setAutoLockMinutes(10), 'autolock_set', { minutes: 10 }],
  ['authorize', (c) => c.authorize('رمز', 'owner:p1'), 'access_authorize', { password: 'رمز', scope: 'owner:p1' }],
  ['granted', (c) => c.granted('finance'), 'access_status', { scope: 'finance' }],
  ['rules.status', (c) => c.rules.status(2), 'rules_status', { version: 2 }],
  ['rules.status without version', (c) => c.rules.status(), 'rules_status', {}],
  ['rules.accept', (c) => c.rules.accept(2), 'rules_accept', { version: 2, operationId: 'op' }],
  ['receipt without date', (c) => c.receipt('d1', '10.000', 3, null), 'receipt_create', { id: 'd1', amount: '10.000', expectedVersion: 3, date: null, operationId: 'op' }],
  ['relist default', (c) => c.relist('d1', 'إلغاء', '2024-03-05'), 'deal_relist', { id: 'd1', reason: 'إلغاء', date: '2024-03-05', options: { kind: 'available' }, operationId: 'op' }],
  ['removeArchived', (c) => c.removeArchived('p1', 4), 'property_remove_archived', { id: 'p1', expectedVersion: 4, operationId: 'op' }],
  ['backupWhileLocked', (c) => c.backupWhileLocked('رمز'), 'backup_create_locked', { password: 'رمز', path: '' }],
  ['backups.inspect', (c) => c.backups.inspect(), 'backup_inspect', { path: '' }],
  ['mediaExport', (c) => c.mediaExport('m1', 'a.jpg'), 'media_export', { id: 'm1', path: '' }],
  ['auditLog', (c) => c.auditLog(), 'audit_list', { limit: 200 }],
  ['setReminder by days', (c) => c.setReminder('c1', { days: 3 }, 'اتصل'), 'reminder_set', { clientId: 'c1', days: 3, note: 'اتصل', operationId: 'op' }],
])('%s', async (_label, run, operation, payload) => {
  const sent: Array<[string, Payload]> = [];
  const client = createBackendClient({
    transport: async (name, body) => {
      sent.push([name, body]);
      return {};
    },
    mediaUrl: (id) => `/media/${id}`,
    quit: () => undefined,
    mode: 'desktop',
    newOperationId: () => 'op',
  });
  await run(client);
  expect(sent).toEqual([[operation, payload]]);
});

it('answers no search for an empty query without asking the back end', async () => {
  let calls = 0;
  const client = createBackendClient({
    transport: async () => {
      calls += 1;
      return ['p1', 'p2'];
    },
    mediaUrl: (id) => `/media/${id}`,
    quit: () => undefined,
    mode: 'desktop',
  });
  await expect(client.search('   ')).resolves.toBeNull();
  expect(calls).toBe(0);
  await expect(client.search('حي الجامعة')).resolves.toEqual(new Set(['p1', 'p2']));
  expect(client.lastSearch()?.ids).toEqual(new Set(['p1', 'p2']));
  await client.login('x');
  expect(client.lastSearch()).toBeNull();
});

it('makes version 4 UUIDs also where randomUUID is missing', async () => {
  const { randomUuid } = await import('./client');
  const form = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;
  expect(randomUuid()).toMatch(form);
  const original = crypto.randomUUID;
  Object.defineProperty(crypto, 'randomUUID', { value: undefined, configurable: true });
  try {
    const ids = new Set(Array.from({ length: 50 }, () => randomUuid()));
    expect(ids.size).toBe(50);
    for (const id of ids) expect(id).toMatch(form);
  } finally {
    Object.defineProperty(crypto, 'randomUUID', { value: original, configurable: true });
  }
});
