import { afterEach, describe, expect, it } from 'vitest';
import {
  addToIdList,
  BACKUP_NEVER_BODY,
  backupReminder,
  backupStatusWanted,
  badgeText,
  bellLabel,
  dueReminders,
  orderItems,
  otherAccountsItem,
  READ_NOTICES_KEY,
  readIdList,
  STORED_IDS_LIMIT,
  updateItem,
  UPDATE_RESTART_TITLE,
  UPDATE_DEFAULT_BODY,
  UPDATE_PUT_BACK_BODY,
  type NotificationItem,
  type UpdateInfo,
} from './notices';

afterEach(() => localStorage.clear());

describe('the bell', () => {
  it.each([
    [0, 'الإشعارات', ''],
    [1, 'الإشعارات، إشعار واحد غير مقروء', '1'],
    [2, 'الإشعارات، إشعاران غير مقروءين', '2'],
    [3, 'الإشعارات، 3 إشعارات غير مقروءة', '3'],
    [9, 'الإشعارات، 9 إشعارات غير مقروءة', '9'],
    [10, 'الإشعارات، 10 إشعارات غير مقروءة', '9+'],
    [11, 'الإشعارات، 11 إشعاراً غير مقروء', '9+'],
    [99, 'الإشعارات، 99 إشعاراً غير مقروء', '9+'],
    [100, 'الإشعارات، 100 إشعاراً غير مقروء', '9+'],
    [102, 'الإشعارات، 102 إشعاراً غير مقروء', '9+'],
    [103, 'الإشعارات، 103 إشعارات غير مقروءة', '9+'],
    [110, 'الإشعارات، 110 إشعارات غير مقروءة', '9+'],
    [111, 'الإشعارات، 111 إشعاراً غير مقروء', '9+'],
  ])('%i unread: name and badge', (unread, name, badge) => {
    expect(bellLabel(unread)).toBe(name);
    expect(badgeText(unread)).toBe(badge);
  });
});

describe('stored id lists', () => {
  it('keeps only the last 200 ids, the oldest dropping out first, each id once', () => {
    addToIdList(READ_NOTICES_KEY, Array.from({ length: STORED_IDS_LIMIT }, (_, i) => `n-${i}`));
    addToIdList(READ_NOTICES_KEY, ['n-5', 'late-1', 'late-2']);
    const list = readIdList(READ_NOTICES_KEY);
    expect(list).toHaveLength(STORED_IDS_LIMIT);
    expect(list.slice(0, 2)).toEqual(['n-2', 'n-3']);
    expect(list.slice(-2)).toEqual(['late-1', 'late-2']);
    expect(list.filter((id) => id === 'n-5')).toHaveLength(1);
  });

  it.each(['not json', '{"a":1}', '[1,2]', '"text"', 'null'])('counts the stored value %s as empty', (stored) => {
    localStorage.setItem(READ_NOTICES_KEY, stored);
    expect(readIdList(READ_NOTICES_KEY)).toEqual([]);
    expect(addToIdList(READ_NOTICES_KEY, ['a'])).toEqual(['a']);
  });
});

describe('backup reminder', () => {
  // 10:00 in Baghdad on 2024-03-01 is 07:00 UTC.
  const lastManual = '2024-03-01T07:00:00.000Z';

  it.each([
    ['2024-03-30', null],
    ['2024-03-31', 'آخر نسخة احتياطية كاملة قبل 30 يوماً (1/3/2024). احفظ نسخة جديدة على ذاكرة USB.'],
  ])('a last manual backup seen on %s', (today, body) => {
    const { item, issueDay } = backupReminder(lastManual, today, null);
    if (body === null) {
      expect(item).toBeNull();
      expect(issueDay).toBeNull();
    } else {
      expect(item).toMatchObject({ id: `backup-${today}`, kind: 'backup', title: 'حان وقت النسخة الاحتياطية', body, createdAt: today });
      expect(issueDay).toBe(today);
    }
  });

  it('keeps its id on the following days, then takes a new one after 30 days', () => {
    const first = backupReminder(null, '2024-05-01', null);
    expect(first.item?.body).toBe(BACKUP_NEVER_BODY);
    const later = backupReminder(null, '2024-05-30', first.issueDay);
    expect(later.item?.id).toBe('backup-2024-05-01');
    const renewed = backupReminder(null, '2024-05-31', first.issueDay);
    expect(renewed.item?.id).toBe('backup-2024-05-31');
  });

  it.each(['garbage', '2024-02-30', '2024-05-11'])('takes today as the issue day when the stored one is %s', (stored) => {
    expect(backupReminder(null, '2024-05-10', stored).issueDay).toBe('2024-05-10');
  });

  it('goes away once a new manual backup is saved', () => {
    expect(backupReminder('2024-05-09T20:00:00.000Z', '2024-05-10', '2024-05-01').item).toBeNull();
  });

  it('is asked for only with a closed property or at least three properties', () => {
    const listed = { state: { kind: 'listed' } };
    expect(backupStatusWanted([listed])).toBe(false);
    expect(backupStatusWanted([listed, listed])).toBe(false);
    expect(backupStatusWanted([listed, listed, listed])).toBe(true);
    expect(backupStatusWanted([{ state: { kind: 'closed' } }])).toBe(true);
  });
});

describe('items', () => {
  it('lists the update first, then the due reminders, other accounts and the backup reminder', () => {
    const reminders = dueReminders({
      today: '2024-05-10',
      reminders: [
        { clientId: 'c1', name: 'سالم', phone: '07701234567', dueOn: '2024-05-09', note: 'اتصل به', setAt: 'x', due: true },
        { clientId: 'c2', name: 'ليلى', phone: '', dueOn: '2024-05-20', note: '', setAt: 'x', due: false },
        { clientId: 3, due: true },
      ],
    });
    const items = orderItems({
      update: updateItem({ version: '1.0.20', notes: '   ' }),
      reminders,
      otherAccounts: otherAccountsItem(2),
      backup: backupReminder(null, '2024-05-10', null).item,
    });
    expect(items.map((item) => item.id)).toEqual(['update-1.0.20', 'reminder-c1-2024-05-09', 'windows-logins-2', 'backup-2024-05-10']);
    expect(items[0]).toMatchObject({ title: 'يتوفر تحديث لـ HESTO (1.0.20)', body: UPDATE_DEFAULT_BODY, installable: true });
    expect(items[1]).toMatchObject({ title: 'متابعة طلب سالم', body: 'اتصل به', createdAt: null });
  });

  it('tells to start the program again, with nothing to install, when it was updated since the window opened', () => {
    const item = updateItem({ version: '', notes: '', restartMessage: 'أغلق البرنامج وافتحه من جديد.' });
    expect(item).toMatchObject({
      id: 'update-restart',
      kind: 'update',
      title: UPDATE_RESTART_TITLE,
      body: 'أغلق البرنامج وافتحه من جديد.',
      installable: false,
    });
  });

  it.each<[string, UpdateInfo, string | null, Partial<NotificationItem>]>([
    [
      'the version put back, not asked again: the word of the put-back with the control to ask',
      { version: '1.0.23', notes: 'ملاحظات', putBack: { version: '1.0.23', at: '2026-12-17T10:04:34.120Z' } },
      null,
      {
        id: 'update-put-back-2026-12-17T10:04:34.120Z',
        title: 'تعذر تشغيل تحديث HESTO (1.0.23)',
        body: UPDATE_PUT_BACK_BODY,
        createdAt: '2026-12-17T10:04:34.120Z',
        installable: false,
        offerAgain: '2026-12-17T10:04:34.120Z',
      },
    ],
    [
      'the version put back, asked again: offered',
      { version: '1.0.23', notes: 'ملاحظات', putBack: { version: '1.0.23', at: '2026-12-17T10:04:34.120Z' } },
      '2026-12-17T10:04:34.120Z',
      { id: 'update-1.0.23', body: 'ملاحظات', installable: true },
    ],
    [
      'the version put back again later, asked after the earlier put-back: not offered',
      { version: '1.0.23', notes: '', putBack: { version: '1.0.23', at: '2026-12-18T08:00:00.000Z' } },
      '2026-12-17T10:04:34.120Z',
      { id: 'update-put-back-2026-12-18T08:00:00.000Z', installable: false, offerAgain: '2026-12-18T08:00:00.000Z' },
    ],
    [
      'a newer version than the one put back: offered',
      { version: '1.0.24', notes: '', putBack: { version: '1.0.23', at: '2026-12-17T10:04:34.120Z' } },
      null,
      { id: 'update-1.0.24', installable: true },
    ],
    [
      'nothing offered: the word alone, with no control',
      { version: '', notes: '', putBack: { version: '1.0.23', at: '2026-12-17T10:04:34.120Z' } },
      '2026-12-17T10:04:34.120Z',
      { id: 'update-put-back-2026-12-17T10:04:34.120Z', installable: false },
    ],
  ])('after a put-back, %s', (_name, info, asked, expected) => {
    const item = updateItem(info, asked);
    expect(item).toMatchObject(expected);
    expect(item?.offerAgain).toBe(expected.offerAgain);
  });

  it.each([0, -1, 1.5, '2', null])('shows no other-accounts note for the count %s', (count) => {
    expect(otherAccountsItem(count)).toBeNull();
  });
});
