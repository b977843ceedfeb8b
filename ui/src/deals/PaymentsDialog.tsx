/** The payments of a deal's commission with their receipts, and a new payment. */
import { useMemo, useState, type FormEvent } from 'react';
import { backendClient } from '../backend';
import { Button } from '../components/Button';
import { useUnsavedClose } from '../components/Dialog';
import { Alert, Pager } from '../components/containers';
import { Amount, AmountField, KeptNumbers } from '../components/amount';
import { amountErrorOf, currencyUnit, formatAmount, hasAmountError, MESSAGE_AMOUNT_REQUIRED, normalizeNumber } from '../rules/money';
import { displayDate, frontEndToday, officeDateOf } from '../text/dates';
import { dealFigures } from './model';
import { Form } from '../components/Form';
import { PrintButton } from '../print/PrintButton';
import { DATE_HINT, money, type FinanceDialogProps, useDealChange, DealDialogFrame, FinanceActions, DateField, paymentDate } from './FinanceDialogFrame';

const RECEIPTS_PER_PAGE = 10;

export function PaymentsDialog({ deal, onClose, onSaved, onRefused, onPrint, onCorrect }: FinanceDialogProps & { onPrint: (receiptId: string) => void; onCorrect: (receiptId: string) => void }) {
  const today = useMemo(() => frontEndToday(), []);
  const unit = currencyUnit(deal.currency);
  const figures = dealFigures(deal);
  const fee = money(deal.fee);
  const remaining = fee - figures.net > 0n ? fee - figures.net : 0n;
  const [page, setPage] = useState(1);
  const [amount, setAmount] = useState('');
  const [date, setDate] = useState(displayDate(today));
  const [errors, setErrors] = useState<{ amount?: string; date?: string }>({});
  const { boxError, setBoxError, refusedFields, busy, run } = useDealChange(onSaved, onRefused);
  const openedOn = useMemo(() => displayDate(today), [today]);
  const { requestClose, confirmation } = useUnsavedClose(amount.trim() !== '' || date !== openedOn, onClose);
  const receipts = deal.receipts;
  const shown = receipts.slice((page - 1) * RECEIPTS_PER_PAGE, page * RECEIPTS_PER_PAGE);
  const refunds = deal.refunds ?? [];
  const canRecord = !deal.cancelled && remaining > 0n;

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (busy || !canRecord) return;
    setBoxError(null);
    const checked = paymentDate(date, today);
    const next: typeof errors = {};
    if (!checked.ok) next.date = checked.message;
    if (amount.trim() === '') next.amount = MESSAGE_AMOUNT_REQUIRED;
    else if (hasAmountError(amount)) next.amount = amountErrorOf(amount);
    setErrors(next);
    if (next.amount || next.date || !checked.ok) return;
    await run(() => backendClient.receipt(deal.id, normalizeNumber(amount), deal.version ?? 0, checked.value), 'تم تسجيل الدفعة.');
  };

  return (
    <DealDialogFrame title="دفعات سعي المكتب" deal={deal} onClose={requestClose} busy={busy} wide>
      <p className="dialog-lead">
        <KeptNumbers>{deal.title}</KeptNumbers>
      </p>
      <p className="finance-summary">
        <span>المتبقي</span>
        <strong>
          <Amount value={remaining} />
        </strong>
      </p>
      {receipts.length === 0 ? (
        <p className="muted">لم تُسجل دفعات بعد.</p>
      ) : (
        <>
          <ul className="finance-receipts">
            {shown.map((receipt) => {
              const corrections = receipt.corrections ?? [];
              return (
                <li key={receipt.id} data-receipt={receipt.id}>
                  <div className="finance-receipt-line">
                    <span>{displayDate(receipt.date)}</span>
                    <strong>
                      <Amount value={receipt.correctedAmount ?? receipt.amount} />
                    </strong>
                    <span className="finance-receipt-actions">
                      <PrintButton onClick={() => onPrint(receipt.id)}>طباعة الوصل</PrintButton>
                      <Button onClick={() => onCorrect(receipt.id)}>تصحيح الدفعة</Button>
                    </span>
                  </div>
                  {corrections.length > 0 && (
                    <details>
                      <summary>{`سجل التصحيح (${corrections.length})`}</summary>
                      <p>
                        {'المبلغ الأصلي: '}
                        <Amount value={receipt.amount} />
                      </p>
                      <ul className="finance-history">
                        {corrections.map((correction) => (
                          <li key={correction.at}>
                            <Amount value={correction.previous} />
                            {' ← '}
                            <Amount value={correction.amount} />
                            {` · ${correction.reason} · ${displayDate(officeDateOf(correction.at))}`}
                          </li>
                        ))}
                      </ul>
                    </details>
                  )}
                </li>
              );
            })}
          </ul>
          {receipts.length > RECEIPTS_PER_PAGE && <Pager page={page} total={receipts.length} size={RECEIPTS_PER_PAGE} onChange={setPage} />}
        </>
      )}
      <Form onSubmit={submit} className="finance-form">
        <div className="finance-fields">
          <AmountField label={`مبلغ الدفعة (${unit})`} value={amount} onChange={setAmount} hint="يمكن تسجيل دفعة جزئية أو قبض عدة أشهر مقدماً." error={errors.amount ?? null} invalid={refusedFields.amount} />
          <DateField label="تاريخ القبض" value={date} onChange={setDate} hint={`${DATE_HINT}. اليوم افتراضياً؛ يمكن تسجيل قبض سابق حتى سنة، لا تاريخ في المستقبل.`} error={errors.date} />
        </div>
        {canRecord && (
          <Button onClick={() => setAmount(formatAmount(remaining))}>كامل المتبقي</Button>
        )}
        {refunds.length > 0 && (
          <details>
            <summary>{`سجل المبالغ المردودة (${refunds.length})`}</summary>
            <ul className="finance-history">
              {refunds.map((refund) => (
                <li key={refund.id}>
                  {`${displayDate(refund.date)} · `}
                  <Amount value={refund.amount} />
                  {refund.reason ? ` · ${refund.reason}` : ''}
                </li>
              ))}
            </ul>
          </details>
        )}
        {boxError && <Alert>{boxError}</Alert>}
        <FinanceActions submitText="تسجيل الدفعة" busy={busy} disabled={!canRecord} onCancel={requestClose} cancelText="إغلاق" />
      </Form>
      {confirmation}
    </DealDialogFrame>
  );
}
