/** The correction of a payment recorded with the wrong amount. */
import { useState, type FormEvent } from 'react';
import { backendClient } from '../backend';
import { useUnsavedClose } from '../components/Dialog';
import { Alert } from '../components/containers';
import { CheckLine, TextField } from '../components/fields';
import { Amount, AmountField, KeptNumbers } from '../components/amount';
import { amountErrorOf, currencyUnit, hasAmountError, normalizeNumber, parseAmount } from '../rules/money';
import { displayDate } from '../text/dates';
import { dealFigures } from './model';
import { Form } from '../components/Form';
import { money, type FinanceDialogProps, useDealChange, DealDialogFrame, FinanceActions } from './FinanceDialogFrame';

/** The back end's own words for a correction without its reason. */
const CHOOSE_RECEIPT_AND_REASON = 'اختر دفعة واكتب سبب التصحيح.';

export function CorrectionDialog({ deal, receiptId, onClose, onSaved, onRefused }: FinanceDialogProps & { receiptId: string }) {
  const unit = currencyUnit(deal.currency);
  const receipt = deal.receipts.find((item) => item.id === receiptId);
  const current = receipt ? (receipt.correctedAmount ?? receipt.amount) : '0.000';
  const figures = dealFigures(deal);
  const [amount, setAmount] = useState(current);
  const [reason, setReason] = useState('');
  const [confirmed, setConfirmed] = useState(false);
  const [errors, setErrors] = useState<{ amount?: string; reason?: string; confirmed?: string }>({});
  const { boxError, setBoxError, refusedFields, busy, run } = useDealChange(onSaved, onRefused);
  const { requestClose, confirmation } = useUnsavedClose(amount !== current || reason !== '' || confirmed, onClose);
  const newAmount = parseAmount(amount);
  const newNet = newAmount.ok ? figures.net - money(current) + newAmount.value : null;
  const fee = money(deal.fee);

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (busy) return;
    setBoxError(null);
    const next: typeof errors = {};
    if (amount.trim() === '') next.amount = 'اكتب المبلغ الصحيح للدفعة، أو صفراً إذا لم تُستلم.';
    else if (hasAmountError(amount)) next.amount = amountErrorOf(amount);
    if (reason.trim() === '') next.reason = CHOOSE_RECEIPT_AND_REASON;
    if (!confirmed) next.confirmed = 'أكد مراجعة المبلغ الصحيح قبل الحفظ.';
    setErrors(next);
    if (next.amount || next.reason || next.confirmed) return;
    await run(() => backendClient.correctReceipt(deal.id, receiptId, normalizeNumber(amount), reason, deal.version ?? 0), 'تم تصحيح الدفعة وحفظ قيمتها السابقة.');
  };

  return (
    <DealDialogFrame title="تصحيح دفعة مسجلة" deal={deal} onClose={requestClose} busy={busy}>
      <Form onSubmit={submit} className="finance-form">
        <p className="dialog-lead">
          <KeptNumbers>{deal.title}</KeptNumbers>
        </p>
        <p className="muted">لتصحيح خطأ إدخال فقط. لا يسجّل قبضاً أو رداً نقدياً جديداً. يُصحّح تقرير فترة الدفعة الأصلية مع حفظ المبلغ القديم والسبب.</p>
        <p>
          {'المبلغ المسجل: '}
          <Amount value={current} />
          {` · تاريخ الدفعة: ${receipt ? displayDate(receipt.date) : ''}`}
        </p>
        <AmountField
          label={`المبلغ الصحيح للدفعة (${unit})`}
          value={amount}
          onChange={(value) => {
            setAmount(value);
            setConfirmed(false);
          }}
          hint="اكتب صفراً إذا كانت الدفعة مسجلة بالخطأ ولم تُستلم."
          error={errors.amount ?? null} invalid={refusedFields.amount}
        />
        <TextField
          label="سبب تصحيح الدفعة"
          value={reason}
          onChange={(event) => {
            setReason(event.target.value);
            setConfirmed(false);
          }}
          error={errors.reason} invalid={refusedFields.reason}
        />
        {newNet !== null && (
          <div className="finance-summary">
            <span>صافي المقبوض بعد التصحيح</span>
            <strong>
              <Amount value={newNet} />
            </strong>
            {newNet >= 0n && !deal.cancelled && (
              <span>
                {newNet > fee ? 'واجب الإرجاع' : 'المتبقي للمكتب'}{' '}
                <Amount value={newNet > fee ? newNet - fee : fee - newNet} />
              </span>
            )}
            {deal.cancelled && (
              <span className="muted">{deal.cancellationDisposition === 'keep' ? 'الصفقة ملغاة؛ يبقى المقبوض المصحح للمكتب.' : 'الصفقة ملغاة؛ يبقى صافي المقبوض واجب الإرجاع.'}</span>
            )}
          </div>
        )}
        <CheckLine checked={confirmed} onChange={setConfirmed} error={errors.confirmed}>
          راجعت المبلغ الفعلي وأؤكد تصحيح خطأ التسجيل
        </CheckLine>
        {boxError && <Alert>{boxError}</Alert>}
        <FinanceActions submitText="حفظ تصحيح الدفعة" busy={busy} onCancel={requestClose} />
      </Form>
      {confirmation}
    </DealDialogFrame>
  );
}
