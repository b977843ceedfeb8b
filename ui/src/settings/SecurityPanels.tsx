import { useEffect, useRef, useState, type FormEvent } from 'react';
import { backendClient } from '../backend';
import { Alert, Panel } from '../components/containers';
import { Button } from '../components/Button';
import { SecretField } from '../components/fields';
import { failureText } from '../text/failure';
import { officeCodeRefusal, pinRefusal, type FieldRefusal } from './rules';
import { Form } from '../components/Form';
import { focusInArea } from '../components/focus';
import { isWrongCode } from '../backend/errors';

export const CODE_CHANGED_NOTICE = 'تم تغيير الرمز. سجّل الدخول بالرمز الجديد.';
export const PIN_ON = 'الدخول السريع مفعّل على هذا الجهاز.';
export const PIN_OFF = 'الدخول السريع غير مفعّل. يدخل المكتب برمز المكتب.';
export const PIN_CHANGE = 'تغيير الرمز السريع';
export const PIN_ENABLE = 'تفعيل الدخول السريع';
export const PIN_DISABLE = 'إيقاف الدخول السريع';
export const PIN_DISABLED_DONE = 'أُوقف الدخول السريع على هذا الجهاز.';
export const PIN_SAVED = 'فُعّل الدخول السريع. استخدمه في المرة القادمة عند الدخول.';
export const PIN_SAVE = 'حفظ الرمز السريع';
export const PIN_CANCEL = 'تراجع';

/** Changing the office code; success locks the program with the notice of the new code. */
export function OfficeCodePanel({ setDirty, onLock }: { setDirty: (dirty: boolean) => void; onLock: (notice: string) => void }) {
  const [current, setCurrent] = useState('');
  const [next, setNext] = useState('');
  const [confirmation, setConfirmation] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [refusal, setRefusal] = useState<FieldRefusal<'next' | 'confirmation'> | null>(null);
  const [busy, setBusy] = useState(false);
  const busyRef = useRef(false);

  const typed = (set: (value: string) => void) => (value: string) => set(value);
  // Unsaved means something typed: the panel opens empty.
  const changed = current !== '' || next !== '' || confirmation !== '';
  useEffect(() => setDirty(changed), [changed, setDirty]);
  const [wrongCode, setWrongCode] = useState(false);

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (busyRef.current) return;
    const fault = officeCodeRefusal(next, confirmation);
    setRefusal(fault);
    setWrongCode(false);
    setError(null);
    if (fault) return;
    busyRef.current = true;
    setBusy(true);
    try {
      await backendClient.changePassword(current, next);
      setDirty(false);
      onLock(CODE_CHANGED_NOTICE);
    } catch (failure) {
      setError(failureText(failure));
      setWrongCode(isWrongCode(failure));
      busyRef.current = false;
      setBusy(false);
    }
  };

  return (
    <Panel title="تغيير رمز المكتب" description="حروف أو أرقام أو رموز، من 4 إلى 15 محرفاً.">
      <Form className="settings-form" onSubmit={submit}>
        <SecretField label="الرمز الحالي" value={current} onChange={typed(setCurrent)} invalid={wrongCode ? error : null} />
        <SecretField label="الرمز الجديد" value={next} onChange={typed(setNext)} autoComplete="new-password" error={refusal?.field === 'next' ? refusal.message : null} />
        <SecretField
          label="تأكيد الرمز الجديد"
          value={confirmation}
          onChange={typed(setConfirmation)}
          autoComplete="new-password"
          error={refusal?.field === 'confirmation' ? refusal.message : null}
        />
        {error && <Alert>{error}</Alert>}
        <Button type="submit" tone="primary" busy={busy}>
          تغيير الرمز وإعادة الدخول
        </Button>
      </Form>
    </Panel>
  );
}

/**
 * The quick PIN of this computer: its status, setting it and switching it
 * off. Its form opens empty, so something typed in it is unsaved.
 */
export function QuickPinPanel({ notify, setDirty }: { notify: (text: string) => void; setDirty: (dirty: boolean) => void }) {
  const [set, setSet] = useState<boolean | null>(null);
  const [formOpen, setFormOpen] = useState(false);
  const [code, setCode] = useState('');
  const [pin, setPin] = useState('');
  const [confirmation, setConfirmation] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [refusal, setRefusal] = useState<FieldRefusal<'pin' | 'confirmation'> | null>(null);
  const [wrongCode, setWrongCode] = useState(false);
  const changed = code !== '' || pin !== '' || confirmation !== '';
  useEffect(() => setDirty(changed), [changed, setDirty]);
  const formRef = useRef<HTMLFormElement | null>(null);
  const [statusError, setStatusError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const busyRef = useRef(false);
  // The form's opener takes the focus back when the form closes with the focus in it.
  const opener = useRef<HTMLButtonElement | null>(null);
  const returning = useRef(false);
  useEffect(() => {
    if (formOpen || !returning.current) return;
    returning.current = false;
    focusInArea(opener.current, 'nearest');
  }, [formOpen]);

  useEffect(() => {
    let live = true;
    backendClient
      .pinStatus()
      .catch(() => false)
      .then((value) => live && setSet(value));
    return () => {
      live = false;
    };
  }, []);

  if (set === null) return <Panel title="الدخول السريع">{null}</Panel>;

  const closeForm = () => {
    returning.current = formRef.current?.contains(document.activeElement) ?? false;
    setFormOpen(false);
    setCode('');
    setPin('');
    setConfirmation('');
    setError(null);
    setWrongCode(false);
    setRefusal(null);
  };

  const clear = async () => {
    if (busyRef.current) return;
    busyRef.current = true;
    setBusy(true);
    setStatusError(null);
    try {
      await backendClient.clearPin();
      setSet(false);
      notify(PIN_DISABLED_DONE);
    } catch (failure) {
      setStatusError(failureText(failure));
    } finally {
      busyRef.current = false;
      setBusy(false);
    }
  };

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (busyRef.current) return;
    setError(null);
    setWrongCode(false);
    const fault = pinRefusal(pin, confirmation);
    setRefusal(fault);
    if (fault) return;
    busyRef.current = true;
    setBusy(true);
    try {
      await backendClient.setPin(code, pin);
      setSet(true);
      closeForm();
      notify(PIN_SAVED);
    } catch (failure) {
      setCode('');
      setError(failureText(failure));
      setWrongCode(isWrongCode(failure));
    } finally {
      busyRef.current = false;
      setBusy(false);
    }
  };

  return (
    <Panel
      title="الدخول السريع"
      description="رمز من 4 إلى 6 أرقام يفتح البرنامج على هذا الجهاز فقط. المالية والنسخ الاحتياطية وبيانات المكتب تبقى تطلب رمز المكتب."
    >
      {formOpen ? (
        <Form ref={formRef} className="settings-form" onSubmit={submit}>
          <SecretField label="رمز المكتب الحالي" value={code} onChange={setCode} focusOnOpen invalid={wrongCode ? error : null} />
          <SecretField
            label="الرمز السريع الجديد"
            value={pin}
            onChange={setPin}
            numeric
            autoComplete="new-password"
            hint="4 إلى 6 أرقام، لا تكرار رقم واحد ولا أرقام متتالية."
            error={refusal?.field === 'pin' ? refusal.message : null}
          />
          <SecretField
            label="تأكيد الرمز السريع"
            value={confirmation}
            onChange={setConfirmation}
            numeric
            autoComplete="new-password"
            error={refusal?.field === 'confirmation' ? refusal.message : null}
          />
          {error && <Alert>{error}</Alert>}
          <div className="settings-buttons">
            <Button type="submit" tone="primary" busy={busy}>
              {PIN_SAVE}
            </Button>
            <Button onClick={closeForm}>{PIN_CANCEL}</Button>
          </div>
        </Form>
      ) : (
        <div className="settings-form">
          <p className="settings-status">{set ? PIN_ON : PIN_OFF}</p>
          <div className="settings-buttons">
            <Button ref={opener} tone={set ? 'neutral' : 'primary'} onClick={() => setFormOpen(true)}>
              {set ? PIN_CHANGE : PIN_ENABLE}
            </Button>
            {set && (
              <Button tone="danger" busy={busy} onClick={clear}>
                {PIN_DISABLE}
              </Button>
            )}
          </div>
          {statusError && <Alert>{statusError}</Alert>}
        </div>
      )}
    </Panel>
  );
}
