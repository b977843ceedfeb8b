/**
 * The actions of a due reminder in the notifications: open its request on the
 * clients page, clear it, or postpone it by 1, 3 or 7 days.
 */
import { useState } from 'react';
import { backendClient } from '../backend';
import { Button } from '../components/Button';
import { arabicCount, NOUNS } from '../text/count';
import { displayDate, frontEndToday } from '../text/dates';
import { failureText } from '../text/failure';
import type { ReminderRow } from '../backend/clients';
import { dueText, readReminders } from './clientModel';
import { REMINDERS_CHANGED } from './ReminderDialog';
import { requestClientFocus } from './focusRequest';

const POSTPONE_DAYS = [1, 3, 7] as const;

export function ReminderControls({
  reminder,
  close,
  finished,
  openClients,
}: {
  reminder: ReminderRow;
  close: () => void;
  /** Takes the message of a clear or a postpone that succeeded. */
  finished: (message: string) => void;
  openClients: () => void;
}) {
  const [postponing, setPostponing] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const act = async (run: () => Promise<string>) => {
    setBusy(true);
    setError(null);
    try {
      const message = await run();
      // The refetch drops this notice; the message outlives it in the centre.
      window.dispatchEvent(new Event(REMINDERS_CHANGED));
      finished(message);
    } catch (failure) {
      setError(failureText(failure));
      setBusy(false);
    }
  };

  return (
    <div className="reminder-controls">
      <p className="notice-date">
        الموعد: {dueText(reminder.dueOn, frontEndToday())} · <span dir="ltr">{reminder.phone}</span>
      </p>
      <div className="reminder-control-buttons">
        <Button
          tone="primary"
          disabled={busy}
          onClick={() => {
            close();
            requestClientFocus({ id: reminder.clientId, phone: reminder.phone });
            openClients();
          }}
        >
          فتح الطلب
        </Button>
        <Button
          tone="ghost"
          disabled={busy}
          onClick={() =>
            void act(async () => {
              await backendClient.reminderDone(reminder.clientId);
              return `أُنهي تذكير طلب ${reminder.name}.`;
            })
          }
        >
          إنهاء التذكير
        </Button>
        <Button tone="ghost" disabled={busy} aria-expanded={postponing} onClick={() => setPostponing((now) => !now)}>
          تأجيل التذكير
        </Button>
      </div>
      {postponing && (
        <div role="group" aria-label="التأجيل:" className="reminder-control-buttons">
          <span>التأجيل:</span>
          {POSTPONE_DAYS.map((days) => (
            <Button
              key={days}
              tone="ghost"
              disabled={busy}
              onClick={() =>
                void act(async () => {
                  const answer = await backendClient.postponeReminder(reminder.clientId, days);
                  const row = readReminders({ reminders: [answer] }).rows[0];
                  return `أُجّل تذكير طلب ${reminder.name} إلى ${displayDate(row?.dueOn ?? '')}.`;
                })
              }
            >
              {arabicCount(days, NOUNS.days)}
            </Button>
          ))}
        </div>
      )}
      {error && <p className="field-error" role="alert">{error}</p>}
    </div>
  );
}
