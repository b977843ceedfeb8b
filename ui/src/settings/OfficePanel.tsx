import { useEffect, useId, useRef, useState, type FormEvent } from 'react';
import { backendClient } from '../backend';
import { Alert, Panel } from '../components/containers';
import { Button } from '../components/Button';
import { TextArea, TextField } from '../components/fields';
import { focusInArea } from '../components/focus';
import { AccessDialog } from '../frame/AccessDialog';
import { failureText } from '../text/failure';
import { readOffice, type OfficeProfile } from '../backend/office';
import { officeProfileRefusal, type FieldRefusal } from './rules';
import { Form as FormFrame } from '../components/Form';

export const OFFICE_SAVED = 'تم حفظ بيانات المكتب.';
export const SAVE_OFFICE = 'حفظ بيانات المكتب';
export const EDIT_OFFICE = 'تعديل بيانات المكتب';

interface Form {
  name: string;
  phone: string;
  address: string;
  footer: string;
}

function formOf(office: OfficeProfile): Form {
  return { name: office.name, phone: office.phone, address: office.address, footer: office.footer };
}

export interface OfficePanelProps {
  office: OfficeProfile;
  onSaved: (office: OfficeProfile) => void;
  setDirty: (dirty: boolean) => void;
  notify: (text: string) => void;
  /** Focuses the phone field (or the address when a phone is set) on opening. */
  focusFields?: boolean;
}

/**
 * The office profile. A profile never saved is editable at once; a saved one
 * opens for editing only after the office code ("office" grant), which the
 * save uses up.
 */
export function OfficePanel({ office, onSaved, setDirty, notify, focusFields }: OfficePanelProps) {
  const [form, setForm] = useState<Form>(() => formOf(office));
  const [editing, setEditing] = useState(!office.initialized);
  const [asking, setAsking] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [refusal, setRefusal] = useState<FieldRefusal<'name' | 'phone'> | null>(null);
  const busyRef = useRef(false);
  const phoneId = useId();
  const addressId = useId();

  useEffect(() => {
    if (!focusFields) return;
    const field = document.getElementById(office.phone.trim() === '' ? phoneId : addressId);
    focusInArea(field);
    // Only on opening.
  }, []);

  const change = (key: keyof Form) => (value: string) => {
    setForm((now) => ({ ...now, [key]: value }));
  };
  // Unsaved means different from the profile the panel opened with, or last saved.
  const [opened, setOpened] = useState<Form>(() => formOf(office));
  const changed = (Object.keys(form) as (keyof Form)[]).some((key) => form[key] !== opened[key]);
  useEffect(() => setDirty(changed), [changed, setDirty]);

  const save = async (event?: FormEvent) => {
    event?.preventDefault();
    if (busyRef.current) return;
    setError(null);
    const refused = officeProfileRefusal(form.name, form.phone);
    setRefusal(refused);
    if (refused) return;
    busyRef.current = true;
    setBusy(true);
    try {
      await backendClient.saveOffice({ ...form, initialized: true });
      const saved = readOffice(await backendClient.office());
      setForm(formOf(saved));
      setOpened(formOf(saved));
      onSaved(saved);
      setEditing(false);
      notify(OFFICE_SAVED);
    } catch (failure) {
      setError(failureText(failure));
    } finally {
      busyRef.current = false;
      setBusy(false);
    }
  };

  const locked = !editing;
  return (
    <Panel title="بيانات المكتب" description="تُستخدم معلومات الاتصال في الإعلان المنسوخ والوصل وورقة العقار.">
      <FormFrame className="settings-form" onSubmit={save}>
        <TextField
          label="اسم المكتب"
          value={form.name}
          disabled={locked}
          error={refusal?.field === 'name' ? refusal.message : null}
          errorIsAlert
          onChange={(e) => change('name')(e.target.value)}
        />
        <TextField
          id={phoneId}
          label="رقم هاتف المكتب"
          value={form.phone}
          disabled={locked}
          dir="ltr"
          type="tel"
          inputMode="tel"
          maxLength={24}
          hint="محمول 07XXXXXXXXX أو رقم أرضي"
          error={refusal?.field === 'phone' ? refusal.message : null}
          errorIsAlert
          onChange={(e) => change('phone')(e.target.value)}
        />
        <TextField
          id={addressId}
          label="عنوان المكتب"
          value={form.address}
          disabled={locked}
          hint="يُطبع في الوصل وورقة العقار."
          onChange={(e) => change('address')(e.target.value)}
        />
        <TextArea
          label="خاتمة الإعلان"
          value={form.footer}
          disabled={locked}
          hint="تظهر في آخر الإعلان المنسوخ، وأسفل الوصل وورقة العقار المطبوعة."
          onChange={change('footer')}
        />
        {error && <Alert>{error}</Alert>}
        {editing ? (
          <Button type="submit" tone="primary" busy={busy}>
            {SAVE_OFFICE}
          </Button>
        ) : (
          <Button onClick={() => setAsking(true)}>{EDIT_OFFICE}</Button>
        )}
      </FormFrame>
      {asking && (
        <AccessDialog
          scope="office"
          title={EDIT_OFFICE}
          onSuccess={() => {
            setAsking(false);
            setError(null);
            setEditing(true);
          }}
          onClose={() => setAsking(false)}
        />
      )}
    </Panel>
  );
}
