/** The reminder dialog of one open request: set it after some days or on a date, or clear it. */
import { useState, type FormEvent } from 'react';
import { backendClient } from '../backend';
import { Button } from '../components/Button';
import { Alert } from '../components/containers';
import { Dialog } from '../components/Dialog';
import { TextField } from '../components/fields';
import { checkYearRange } from '../rules/dates';
import { arabicCount, NOUNS } from '../text/count';
import { displayDate, frontEndToday, isValidDate } from '../text/dates';
import { failureText } from '../text/failure';
import { dueText, readReminders, type Client, type ReminderRow } from './clientModel';
import { Form } from '../components/Form';

/** Window event telling the reminder lists to fetch again. */
export const REMINDERS_CHANGED = 'hesto:reminders-changed';

function plusDays(date: string, days: number): string {
  const d = new Date(`${date}T12:00:00Z`);
  d.setUTCDate(d.getUTCDate() + days);
  return d.toISOString().slice(0, 10);
}

/** The typed reminder date cleaned and, when it reads as a date, as year-month-day. */
export function reminderDateText(typed: string): string {
  const cleaned = typed
    .replace(/[\u0660-\u0669]/g, (c) => String(c.charCodeAt(0) - 0x0660))
    .replace(/[\u06F0-\u06F9]/g, (c) => String(c.charCodeAt(0) - 0x06f0))
    .replace(/[\u200E\u200F\u202A-\u202E\u2066-\u2069\u061C]/g, '')
    .replace(/\s+/g, '')
    .replace(/[/\\.\u066B\u060D\u2010-\u2015\u2212]/g, '-');
  let m = /^(\d{4})-(\d{1,2})-(\d{1,2})$/.exec(cleaned);
  if (m) return `${m[1]}-${m[2]!.padStart(2, '0')}-${m[3]!.padStart(2, '0')}`;
  m = /^(\d{1,2})-(\d{1,2})-(\d{4})$/.exec(cleaned);
  if (m) return `${m[3]}-${m[2]!.padStart(2, '0')}-${m[1]!.padStart(2, '0')}`;
  return cleaned;
}

const CHOICES = [1, 3, 7] as const;

export function ReminderDialog({
  client,
  reminder,
  today: knownToday,
  notify,
  onClose,
}: {
  client: Client;
  reminder: ReminderRow | null;
  today: string | null;
  notify: (text: string) => void;
  onClose: () => void;
}) {
  const today = frontEndToday();
  const [choice, setChoice] = useState<number | 'date'>(1);
  const [date, setDate] = useState('');
  const [note, setNote] = useState('');
  const [dateError, setDateError] = useState<string | null>(null);
  const [noteError, setNoteError] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);

  const changed = () => window.dispatchEvent(new Event(REMINDERS_CHANGED));

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (busy) return;
    setDateError(null);
    setNoteError(null);
    setError(null);
    let when: { days: number } | { date: string } = { days: choice === 'date' ? 0 : choice };
    if (choice === 'date') {
      const text = reminderDateText(date);
      const yearError = checkYearRange(text);
      if (yearError) return setDateError(yearError);
      if (!isValidDate(text)) return setDateError('اكتب تاريخ التذكير صحيحاً بالشكل يوم/شهر/سنة.');
      when = { date: text };
    }
    if (note.trim().replace(/\s+/g, ' ').length > 200) return setNoteError('«ملاحظة التذكير» حتى 200 حرف.');
    setBusy(true);
    try {
      const answer = await backendClient.setReminder(client.id, when, note);
      changed();
      const row = readReminders({ reminders: [answer] }).rows[0];
      notify(`سيُذكّرك البرنامج بطلب ${client.name} ${row ? dueText(row.dueOn, knownToday ?? today) : ''}.`);
      onClose();
    } catch (failure) {
      const text = failureText(failure);
      if (choice === 'date' && text.includes('تاريخ')) setDateError(text);
      else setError(text);
      setBusy(false);
    }
  };

  const clear = async () => {
    setBusy(true);
    try {
      await backendClient.reminderDone(client.id);
      changed();
      notify(`أُلغي تذكير طلب ${client.name}.`);
      onClose();
    } catch (failure) {
      setError(failureText(failure));
      setBusy(false);
    }
  };

  return (
    <Dialog title={`تذكير بطلب ${client.name}`} onClose={onClose} busy={busy} className="reminder-dialog">
      <Form onSubmit={submit}>
        <p className="dialog-lead">
          {reminder
            ? `للطلب تذكير ${dueText(reminder.dueOn, knownToday ?? today)}${reminder.note ? `: «${reminder.note}»` : ''}. الحفظ يضع الموعد الجديد مكانه.`
            : 'يظهر التذكير في الإشعارات في يومه، مع اسم الزبون وملاحظتك.'}
        </p>
        <fieldset className="reminder-choices">
          <legend>موعد التذكير</legend>
          {CHOICES.map((days) => (
            <label key={days} className="check-line">
              <input type="radio" name="reminder-when" checked={choice === days} onChange={() => setChoice(days)} />
              <span>
                بعد {arabicCount(days, NOUNS.days)} <small>{displayDate(plusDays(today, days))}</small>
              </span>
            </label>
          ))}
          <label className="check-line">
            <input type="radio" name="reminder-when" checked={choice === 'date'} onChange={() => setChoice('date')} />
            <span>
              تاريخ محدد <small>اليوم أو بعده، خلال سنة</small>
            </span>
          </label>
        </fieldset>
        {choice === 'date' && (
          <TextField label="تاريخ التذكير" value={date} placeholder={displayDate(today)} hint="يوم/شهر/سنة، مثل 20/11/2026." error={dateError} onChange={(e) => setDate(e.target.value)} dir="ltr" />
        )}
        <TextField label="ملاحظة التذكير (اختيارية)" value={note} error={noteError} onChange={(e) => setNote(e.target.value)} />
        {error && <Alert>{error}</Alert>}
        <div className="dialog-actions">
          <Button tone="ghost" onClick={onClose} disabled={busy}>
            تراجع
          </Button>
          {reminder && (
            <Button tone="danger" onClick={() => void clear()} disabled={busy}>
              إلغاء التذكير
            </Button>
          )}
          <Button type="submit" tone="primary" busy={busy}>
            حفظ التذكير
          </Button>
        </div>
      </Form>
    </Dialog>
  );
}
