/**
 * What the finance dialogs share: the frame that shows a deal's amounts in
 * its currency, the one change each sends, its date field and its action bar.
 */
import { useState, type ReactNode } from 'react';
import { Button } from '../components/Button';
import { Dialog } from '../components/Dialog';
import { TextField } from '../components/fields';
import { CurrencyUnitProvider } from '../components/amount';
import { parseAmount } from '../rules/money';
import { receiptDateCheck } from '../rules/dates';
import { readDateInput } from '../text/dates';
import { failureText } from '../text/failure';
import { refusedFields } from '../components/refusal';
import { type Deal } from './model';

export const DATE_HINT = 'يوم/شهر/سنة';
export const money = (text: string | null | undefined): bigint => {
  const reading = parseAmount(text ?? '');
  return reading.ok ? reading.value : 0n;
};

export interface FinanceDialogProps {
  deal: Deal;
  onClose: () => void;
  onSaved: (notice: string) => void;
  onRefused: () => void;
}

/**
 * The one change a finance dialog sends: busy while it runs; when refused,
 * its message goes to the dialog's box, the inputs the back end names are
 * marked (`refusedFields`), and the page refreshes the deal. The dialog's
 * `Form` then puts the focus on the first field marked, else on the box.
 */
export function useDealChange(onSaved: (text: string) => void, onRefused: () => void) {
  const [boxError, setBox] = useState<string | null>(null);
  const [backEndFields, setBackEndFields] = useState<Record<string, string>>({});
  const [busy, setBusy] = useState(false);
  const setBoxError = (text: string | null) => {
    setBox(text);
    setBackEndFields({});
  };
  const run = async (send: () => Promise<unknown>, savedText: string) => {
    setBusy(true);
    try {
      await send();
      setBusy(false);
      onSaved(savedText);
    } catch (failure) {
      setBusy(false);
      setBox(failureText(failure));
      setBackEndFields(refusedFields(failure));
      onRefused();
    }
  };
  return { boxError, setBoxError, refusedFields: backEndFields, busy, run };
}

export function DealDialogFrame({ title, deal, children, onClose, busy, wide }: { title: string; deal: Deal; children: ReactNode; onClose: () => void; busy: boolean; wide?: boolean }) {
  return (
    <Dialog title={title} onClose={onClose} busy={busy} wide={wide} className="finance-dialog">
      <CurrencyUnitProvider currency={deal.currency}>{children}</CurrencyUnitProvider>
    </Dialog>
  );
}

/** A date typed as day/month/year or year-month-day, sent as YYYY-MM-DD. */
export function DateField({ label, value, onChange, hint, error }: { label: string; value: string; onChange: (value: string) => void; hint?: string; error?: string | null }) {
  return <TextField label={label} value={value} onChange={(event) => onChange(event.target.value)} hint={hint ?? DATE_HINT} error={error} dir="ltr" inputMode="numeric" autoComplete="off" />;
}

/** The receipt date as the back end will store it, or the message of its fault. */
export function paymentDate(text: string, today: string) {
  return receiptDateCheck(readDateInput(text.trim()), today);
}

/**
 * The foot of a finance dialog: its submit, any further step beside it, and
 * the way back without saving (closed to the user while the change runs).
 */
export function FinanceActions({
  submitText,
  busy,
  disabled,
  onCancel,
  cancelText = 'تراجع',
  children,
}: {
  submitText: string;
  busy: boolean;
  disabled?: boolean;
  onCancel: () => void;
  cancelText?: string;
  children?: ReactNode;
}) {
  return (
    <div className="dialog-actions">
      <Button type="submit" tone="primary" busy={busy} disabled={disabled}>
        {submitText}
      </Button>
      {children}
      <Button tone="ghost" onClick={onCancel} disabled={busy}>
        {cancelText}
      </Button>
    </div>
  );
}
