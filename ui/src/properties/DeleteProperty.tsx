import { useEffect, useRef, useState, type FormEvent } from 'react';
import { backendClient } from '../backend';
import { Button } from '../components/Button';
import { Alert } from '../components/containers';
import { Dialog } from '../components/Dialog';
import { CheckLine, SecretField } from '../components/fields';
import { arabicCount, NOUNS } from '../text/count';
import { failureText } from '../text/failure';
import { isolateNumbers } from '../text/isolate';
import type { Property } from '../backend/propertyRecord';
import { NOT_SET, propertyTitle } from './labels';
import { Form } from '../components/Form';
import { isWrongCode } from '../backend/errors';

export interface DeletePropertyProps {
  property: Property;
  onClose: () => void;
  onConfirmed: () => void;
}

/** "حذف العقار نهائياً": asks for the office code before an archived property is removed. */
export function DeleteProperty({ property, onClose, onConfirmed }: DeletePropertyProps) {
  const [code, setCode] = useState('');
  const [understood, setUnderstood] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [wrongCode, setWrongCode] = useState(false);
  const [busy, setBusy] = useState(false);
  const confirmed = useRef(false);
  const scope = `delete:${property.id}`;
  const spec = property.specifications;
  const mediaCount = backendClient.media(property.id).length;

  useEffect(
    () => () => {
      if (!confirmed.current) backendClient.revoke(scope);
    },
    [scope],
  );

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (busy || !understood || code === '') return;
    setBusy(true);
    setError(null);
    setWrongCode(false);
    try {
      await backendClient.authorize(code, scope);
      confirmed.current = true;
      onConfirmed();
    } catch (failure) {
      backendClient.revoke(scope);
      setError(failureText(failure));
      setWrongCode(isWrongCode(failure));
      setBusy(false);
    }
  };

  return (
    <Dialog title="حذف العقار نهائياً" onClose={onClose} busy={busy}>
      <p>
        <strong>{propertyTitle(property)}</strong>
      </p>
      <dl className="public-list">
        <div>
          <dt>المساحة</dt>
          <dd>{isolateNumbers(`${spec.areaSqm} م²`)}</dd>
        </div>
        <div>
          <dt>رقم القطعة / المقاطعة</dt>
          <dd>{isolateNumbers(`${spec.plotNumber || NOT_SET} / ${spec.sectionNumber || NOT_SET}`)}</dd>
        </div>
        <div>
          <dt>الصور والفيديوهات العامة</dt>
          <dd>{arabicCount(mediaCount, NOUNS.files, { zero: 'لا توجد ملفات' })}</dd>
        </div>
      </dl>
      <p>سيُحذف العقار وصوره وفيديوهاته وبيانات مالكه ومستنداته الخاصة. لا يمكن استرجاعه بعد الحذف. تبقى الصفقات والمقبوضات السابقة محفوظة في «السعي والمقبوضات».</p>
      <Form onSubmit={submit}>
        <SecretField value={code} onChange={setCode} autoFocus disabled={busy} invalid={wrongCode ? error : null} />
        <CheckLine checked={understood} onChange={setUnderstood}>
          أفهم أن الحذف نهائي ولا يمكن التراجع عنه
        </CheckLine>
        {error && <Alert>{error}</Alert>}
        <div className="dialog-actions">
          <Button tone="ghost" onClick={onClose} disabled={busy}>
            تراجع
          </Button>
          <Button type="submit" tone="danger" busy={busy} disabled={!understood || code === ''}>
            حذف نهائي
          </Button>
        </div>
      </Form>
    </Dialog>
  );
}
