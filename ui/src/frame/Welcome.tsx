import { useState, type FormEvent } from 'react';
import { backendClient } from '../backend';
import { Alert } from '../components/containers';
import { Button } from '../components/Button';
import { SecretField } from '../components/fields';
import { failureText } from '../text/failure';
import { Brand } from './Logo';
import { Form } from '../components/Form';

export const FIRST_CODE_LENGTH_ERROR = 'رمز المكتب من 4 إلى 15 محرفاً.';
export const FIRST_CODE_MISMATCH = 'الرمزان غير متطابقين.';

/** Counts characters as the back end does: Unicode code points. */
function codePoints(text: string): number {
  return [...text].length;
}

/** The first start of an office: it chooses the office code everyone signs in with. */
export default function FirstOfficeCodeForm({ onDone }: { onDone: () => void }) {
  const [code, setCode] = useState('');
  const [confirmation, setConfirmation] = useState('');
  const [codeError, setCodeError] = useState<string | null>(null);
  const [confirmError, setConfirmError] = useState<string | null>(null);
  const [refusal, setRefusal] = useState<string | null>(null);
  const [running, setRunning] = useState(false);

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (running) return;
    setCodeError(null);
    setConfirmError(null);
    setRefusal(null);
    const length = codePoints(code);
    if (length < 4 || length > 15) {
      setCodeError(FIRST_CODE_LENGTH_ERROR);
      return;
    }
    if (confirmation !== code) {
      setConfirmError(FIRST_CODE_MISMATCH);
      return;
    }
    setRunning(true);
    try {
      await backendClient.createOfficeCode(code);
      onDone();
    } catch (failure) {
      setRefusal(failureText(failure));
      setRunning(false);
    }
  };

  return (
    <div className="card login-card welcome-card">
      <Brand />
      <h1 className="login-heading" tabIndex={-1}>
        رمز المكتب
      </h1>
      <p className="login-tagline">تختار رمزاً الآن، ويدخل به الجميع إلى البرنامج على هذا الجهاز.</p>
      <Form className="login-form" onSubmit={submit}>
        <SecretField
          label="رمز المكتب"
          value={code}
          onChange={setCode}
          error={codeError}
          autoComplete="new-password"
          hint="من 4 إلى 15 حرفاً أو رقماً. يسجّل به الدخول كل من يعمل على هذا الجهاز."
          focusOnOpen
        />
        <SecretField
          label="تأكيد الرمز"
          value={confirmation}
          onChange={setConfirmation}
          error={confirmError}
          autoComplete="new-password"
        />
        {refusal && <Alert>{refusal}</Alert>}
        <Button type="submit" tone="primary" className="btn-block" busy={running}>
          حفظ الرمز والدخول
        </Button>
      </Form>
    </div>
  );
}
