/** The return of a deal's property to the offers: a cancelled deal, or a property available again. */
import { useEffect, useMemo, useState, type FormEvent } from 'react';
import { backendClient } from '../backend';
import { Button } from '../components/Button';
import { useUnsavedClose } from '../components/Dialog';
import { Alert } from '../components/containers';
import { CheckLine, SelectField, TextField } from '../components/fields';
import { Amount, KeptNumbers } from '../components/amount';
import { checkReturnDate, rentAccrual } from '../rules/dates';
import { displayDate, frontEndToday, readDateInput } from '../text/dates';
import { failureText } from '../text/failure';
import { dealRule } from './commission';
import { dealFigures } from './model';
import { Form } from '../components/Form';
import { DATE_HINT, money, type FinanceDialogProps, DealDialogFrame, FinanceActions, DateField } from './FinanceDialogFrame';
import { type ReopenOffer, reopenOffer } from './ReopenDialog';

type ReturnKind = '' | 'cancelled' | 'available';
type Disposition = '' | 'keep' | 'refund';

/**
 * `onReturned` follows a return with the reopen offer (or null);
 * `onReturnedToEdit`, when the frame can open the editor, follows an
 * available return chosen with "إعادة وتعديل المالك والسعر" instead of
 * anything else.
 */
export function ReturnDialog({
  deal,
  onClose,
  onSaved,
  onRefused,
  onReturned,
  onReturnedToEdit,
}: FinanceDialogProps & { onReturned: (offer: ReopenOffer | null) => void; onReturnedToEdit?: () => void }) {
  const today = useMemo(() => frontEndToday(), []);
  const { net } = dealFigures(deal);
  const fee = money(deal.fee);
  const pending = deal.commissionPending === true;
  const [kind, setKind] = useState<ReturnKind>('');
  const [disposition, setDisposition] = useState<Disposition>('');
  const [date, setDate] = useState(displayDate(today));
  const [reason, setReason] = useState('');
  const [confirmed, setConfirmed] = useState(false);
  const [errors, setErrors] = useState<{ kind?: string; disposition?: string; reason?: string; confirmed?: string }>({});
  const [boxError, setBoxError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [askingPrice, setAskingPrice] = useState<string | null>(null);
  const openedOn = useMemo(() => displayDate(today), [today]);
  const { requestClose, confirmation } = useUnsavedClose(kind !== '' || disposition !== '' || date !== openedOn || reason !== '' || confirmed, onClose);

  useEffect(() => {
    let live = true;
    backendClient.editor(deal.propertyId).then(
      (answer) => {
        const offer = ((answer.property ?? {}) as { offer?: { askingPrice?: unknown } }).offer;
        if (live && typeof offer?.askingPrice === 'string') setAskingPrice(offer.askingPrice);
      },
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [deal.propertyId]);

  const dateText = readDateInput(date.trim());
  const dateFault = checkReturnDate(deal, dateText, kind === 'cancelled', today);
  const after: { ok: true; value: bigint } | { ok: false; message: string } = (() => {
    if (kind === 'cancelled') return { ok: true, value: disposition === 'refund' ? 0n : net < fee ? net : fee };
    if (kind === 'available' && deal.type === 'rent' && !pending) {
      if (deal.monthly == null)
        return { ok: false, message: 'سعي هذا الإيجار محفوظ بلا مبلغ شهري، فلا يمكن احتسابه حتى تاريخ الإعادة. افتح «تعديل السعي» واحفظ السعي الشهري، ثم أعد العقار.' };
      const accrued = rentAccrual(deal.monthly, deal.start, deal.months, dateFault ? null : dateText, dealRule(deal));
      return accrued.ok ? { ok: true, value: money(accrued.value) } : accrued;
    }
    return { ok: true, value: fee };
  })();
  const fault = dateFault ?? (after.ok ? null : after.message);
  const waiting = kind === '' || (kind === 'available' && pending);
  const difference = after.ok ? net - after.value : 0n;

  // Either submit sends: "إعادة وتعديل المالك والسعر" also opens the property's editor after.
  const submit = (event: FormEvent) => {
    event.preventDefault();
    const submitter = (event.nativeEvent as SubmitEvent).submitter;
    return send(submitter?.hasAttribute('data-to-editor') ?? false);
  };
  const send = async (toEditor: boolean) => {
    if (busy) return;
    // The step needs its grant: it may have lapsed while the dialog was open.
    setBusy(true);
    let granted: boolean;
    try {
      granted = await backendClient.granted(`relist:${deal.id}`);
    } catch (failure) {
      setBusy(false);
      setBoxError(failureText(failure));
      return;
    }
    setBusy(false);
    if (!granted) {
      setBoxError('تحقق من رمز المكتب أولاً.');
      return;
    }
    if (fault) {
      setBoxError(fault);
      return;
    }
    const next: typeof errors = {};
    if (kind === '') next.kind = 'اختر نوع الإعادة.';
    if (kind === 'cancelled' && disposition === '') next.disposition = 'اختر مصير السعي المقبوض.';
    if (reason.trim() === '') next.reason = 'اكتب سبب الإعادة.';
    if (!confirmed) next.confirmed = 'أكد مراجعة المقبوض والمتبقي قبل الإعادة.';
    setErrors(next);
    if (Object.keys(next).length > 0) {
      setBoxError('أكمل الحقول المحددة.');
      return;
    }
    setBoxError(null);
    setBusy(true);
    try {
      await backendClient.relist(deal.id, reason, dateText, { kind, disposition: kind === 'cancelled' ? disposition : '', expectedVersion: deal.version ?? 0 });
    } catch (failure) {
      setBusy(false);
      setBoxError(failureText(failure));
      onRefused();
      return;
    }
    if (toEditor && kind === 'available' && onReturnedToEdit) {
      setBusy(false);
      onReturnedToEdit();
      return;
    }
    const offer = await reopenOffer(deal).catch(() => null);
    setBusy(false);
    onSaved(kind === 'cancelled' ? 'أُلغيت الصفقة وأُعيد العقار؛ حُفظت حركة الأموال للمراجعة.' : 'أُعيد العقار للمعروض وحُفظت معاملته السابقة.');
    onReturned(offer);
  };

  return (
    <DealDialogFrame title="إعادة العقار للمعروض" deal={deal} onClose={requestClose} busy={busy} wide>
      <Form onSubmit={submit} className="finance-form">
        <p className="dialog-lead">
          <KeptNumbers>{deal.title}</KeptNumbers>
        </p>
        <SelectField
          label="نوع الإعادة"
          value={kind}
          onChange={(value) => {
            setKind(value === 'cancelled' || value === 'available' ? value : '');
            setConfirmed(false);
          }}
          options={[
            ['cancelled', 'إلغاء الصفقة بسبب تراجع أو عدم إتمامها'],
            ['available', 'العقار متاح مجدداً بعد صفقة صحيحة'],
          ]}
          error={errors.kind}
        />
        {kind === 'cancelled' && (
          <>
            <SelectField
              label="مصير السعي المقبوض"
              value={disposition}
              onChange={(value) => setDisposition(value === 'keep' || value === 'refund' ? value : '')}
              options={[
                ['keep', 'يبقى المقبوض للمكتب'],
                ['refund', 'يجب إرجاع المقبوض'],
              ]}
              error={errors.disposition}
            />
            <p className="muted">
              {'هذه العملية تلغي الصفقة وكل سعي لم يُقبض منها. المقبوض الحالي '}
              <Amount value={net} />
              {'؛ اختر الاحتفاظ به أو اعتباره واجب الإرجاع. الاحتفاظ لا يتجاوز السعي المتفق عليه، ويبقى الزائد واجب الإرجاع. لا يُسجّل رد نقدي تلقائياً.'}
            </p>
          </>
        )}
        {kind === 'available' && (
          <>
            <p className="muted">تبقى الصفقة السابقة صحيحة ودفعاتها محفوظة. يتوقف سعي الإيجار عند تاريخ الإعادة، ويبقى غير المقبوض السابق مستحقاً.</p>
            <p className="muted">
              {'يُعرض العقار بالمالك والسعر المسجّلين قبل الصفقة'}
              {askingPrice !== null && (
                <>
                  {' (السعر المعلن '}
                  <Amount value={askingPrice} />
                  {')'}
                </>
              )}
              {'. '}
              {deal.type === 'sale' || deal.type === 'swap' ? `بعد البيع يصبح المالك عادةً «${deal.buyer}». ` : ''}
              {'تأكد منهما، أو اختر «إعادة وتعديل المالك والسعر».'}
            </p>
          </>
        )}
        <div className="finance-fields">
          <DateField label="تاريخ الإعادة" value={date} onChange={setDate} hint={`${DATE_HINT}؛ لا يُحسب يوم الإعادة ضمن السعي.`} />
          <TextField label="سبب الإعادة" value={reason} onChange={(event) => setReason(event.target.value)} error={errors.reason} />
        </div>
        <dl className="finance-return-figures">
          <dt>المستحق بعد الإعادة</dt>
          <dd>{waiting ? 'بانتظار تأكيد اتفاق المكتب' : after.ok ? <Amount value={after.value} /> : '—'}</dd>
          <dt>المقبوض فعلياً</dt>
          <dd>
            <Amount value={net} />
          </dd>
          {!waiting && after.ok && (
            <>
              <dt>{difference > 0n ? 'فرق تسوية بحاجة لمعالجة' : 'المتبقي السابق'}</dt>
              <dd>
                <Amount value={difference > 0n ? difference : -difference} />
              </dd>
            </>
          )}
        </dl>
        <CheckLine checked={confirmed} onChange={setConfirmed} error={errors.confirmed}>
          {kind === 'available'
            ? 'راجعت المقبوض والمتبقي، والمالك والسعر المعلن؛ هذا التأكيد لا يسجّل دفعة أو رداً نقدياً.'
            : 'راجعت المقبوض والمتبقي وفرق التسوية؛ هذا التأكيد لا يسجّل دفعة أو رداً نقدياً.'}
        </CheckLine>
        {(fault ?? boxError) && <Alert>{fault ?? boxError}</Alert>}
        <FinanceActions submitText="تأكيد الإعادة" busy={busy} disabled={fault !== null} onCancel={requestClose}>
          {kind === 'available' && onReturnedToEdit && (
            <Button type="submit" data-to-editor disabled={busy || fault !== null}>
              إعادة وتعديل المالك والسعر
            </Button>
          )}
        </FinanceActions>
      </Form>
      {confirmation}
    </DealDialogFrame>
  );
}
