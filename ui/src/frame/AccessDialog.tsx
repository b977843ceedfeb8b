import { useEffect, useRef, useState, type FormEvent } from 'react';
import { backendClient } from '../backend';
import { Button } from '../components/Button';
import { Dialog } from '../components/Dialog';
import { SecretField } from '../components/fields';
import { failureText } from '../text/failure';
import { isFinanceScope } from './scopes';
import { Form } from '../components/Form';

export const ACCESS_DEFAULT_LEAD = 'أدخل رمز المكتب للمتابعة.';
export const ACCESS_FINANCE_NOTE = 'لن نطلب الرمز مرة أخرى لأعمال السعي والمقبوضات خلال 10 دقائق من آخر استخدام.';
export const ACCESS_EVERY_TIME_NOTE = 'يُطلب الرمز في كل مرة لهذه الخطوة.';

export interface AccessDialogProps {
  /** The protected section, as the back end names it ("finance", "office", "owner:<id>", ...). */
  scope: string;
  title: string;
  lead?: string;
  onSuccess: () => void;
  onClose: () => void;
}

/**
 * Asks for the office code before a protected section opens. When the back
 * end says the section is already open (a live finance grant), it calls
 * `onSuccess` at once and shows nothing.
 */
export function AccessDialog({ scope, title, lead, onSuccess, onClose }: AccessDialogProps) {
  const [phase, setPhase] = useState<'checking' | 'asking'>('checking');
  const [code, setCode] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const fieldRef = useRef<HTMLInputElement | null>(null);
  const successRef = useRef(onSuccess);
  successRef.current = onSuccess;

  useEffect(() => {
    let live = true;
    backendClient.granted(scope).then(
      (granted) => {
        if (!live) return;
        if (granted) successRef.current();
        else setPhase('asking');
      },
      () => {
        if (live) setPhase('asking');
      },
    );
    return () => {
      live = false;
    };
  }, [scope]);

  if (phase === 'checking') return null;

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (busy) return;
    setBusy(true);
    setError(null);
    try {
      await backendClient.authorize(code, scope);
      setCode('');
      setBusy(false);
      onSuccess();
    } catch (failure) {
      setCode('');
      setError(failureText(failure));
      setBusy(false);
      requestAnimationFrame(() => fieldRef.current?.focus());
    }
  };

  const note = isFinanceScope(scope) ? ACCESS_FINANCE_NOTE : ACCESS_EVERY_TIME_NOTE;
  return (
    <Dialog title={title} onClose={onClose} busy={busy} className="access-dialog">
      <Form onSubmit={submit}>
        <p className="dialog-lead">{`${lead ?? ACCESS_DEFAULT_LEAD} ${note}`}</p>
        <SecretField value={code} onChange={setCode} error={error} autoFocus inputRef={fieldRef} />
        <div className="dialog-actions">
          <Button type="submit" tone="primary" busy={busy}>
            متابعة
          </Button>
          <Button tone="ghost" onClick={onClose} disabled={busy}>
            تراجع
          </Button>
        </div>
      </Form>
    </Dialog>
  );
}
