/** A refund actually handed back from what the office received on a deal. */
import { useState, type FormEvent } from 'react';
import { backendClient } from '../backend';
import { Button } from '../components/Button';
import { useUnsavedClose } from '../components/Dialog';
import { Alert } from '../components/containers';
import { TextField } from '../components/fields';
import { Amount, AmountField, KeptNumbers } from '../components/amount';
import { amountErrorOf, currencyUnit, formatAmount, hasAmountError, MESSAGE_AMOUNT_REQUIRED, normalizeNumber } from '../rules/money';
import { dealFigures } from './model';
import { Form } from '../components/Form';
import { type FinanceDialogProps, useDealChange, DealDialogFrame, FinanceActions } from './FinanceDialogFrame';

export function RefundDialog({ deal, onClose, onSaved, onRefused }: FinanceDialogProps) {
  const unit = currencyUnit(deal.currency);
  const { refundDue } = dealFigures(deal);
  const [amount, setAmount] = useState('');
  const [reason, setReason] = useState('');
  const [errors, setErrors] = useState<{ amount?: string; reason?: string }>({});
  const { boxError, setBoxError, refusedFields, busy, run } = useDealChange(onSaved, onRefused);
  const { requestClose, confirmation } = useUnsavedClose(amount !== '' || reason !== '', onClose);

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (busy) return;
    setBoxError(null);
    const next: typeof errors = {};
    if (amount.trim() === '') next.amount = MESSAGE_AMOUNT_REQUIRED;
    else if (hasAmountError(amount)) next.amount = amountErrorOf(amount);
    if (reason.trim() === '') next.reason = 'اكتب سبب الإرجاع وتفاصيله.';
    setErrors(next);
    if (next.amount || next.reason) return;
    await run(() => backendClient.refund(deal.id, normalizeNumber(amount), reason, deal.version ?? 0), 'تم تسجيل المبلغ المردود وحفظ أثره.');
  };

  return (
    <DealDialogFrame title="تسجيل إرجاع مبلغ فعلي" deal={deal} onClose={requestClose} busy={busy}>
      <Form onSubmit={submit} className="finance-form">
        <p className="dialog-lead">
          <KeptNumbers>{deal.title}</KeptNumbers>
        </p>
        <p>
          {'واجب الإرجاع: '}
          <Amount value={refundDue} />
          {'. سجّل المبلغ فقط بعد تسليمه فعلياً؛ سيُنقص من صافي المقبوض بتاريخ اليوم.'}
        </p>
        <AmountField label={`المبلغ المردود الآن (${unit})`} value={amount} onChange={setAmount} error={errors.amount ?? null} invalid={refusedFields.amount} />
        <Button onClick={() => setAmount(formatAmount(refundDue))}>إرجاع كامل المبلغ الواجب</Button>
        <TextField label="سبب وتفاصيل الإرجاع" value={reason} onChange={(event) => setReason(event.target.value)} error={errors.reason} invalid={refusedFields.reason} />
        {boxError && <Alert>{boxError}</Alert>}
        <FinanceActions submitText="تأكيد تسجيل الإرجاع الفعلي" busy={busy} onCancel={requestClose} />
      </Form>
      {confirmation}
    </DealDialogFrame>
  );
}
