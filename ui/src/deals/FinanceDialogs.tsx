/**
 * The dialogs the finance page opens from a deal: the commission, the
 * payments with their receipts, a payment correction, a refund and the
 * return of the property. Each checks what was typed with the page's twins
 * of the back end's rules and messages, sends one deal operation and hands
 * the outcome back to the page (saved with its notice, or refused while the
 * dialog stays open with the back end's message).
 */
import { useEffect, useMemo, useState, type FormEvent, type ReactNode } from 'react';
import { backendClient } from '../backend';
import { Button } from '../components/Button';
import { Dialog, useUnsavedClose } from '../components/Dialog';
import { Alert, Pager } from '../components/containers';
import { CheckLine, SelectField, TextField } from '../components/fields';
import { Amount, AmountField, CurrencyUnitProvider, KeptNumbers } from '../components/amount';
import { amountErrorOf, currencyUnit, formatAmount, hasAmountError, MESSAGE_AMOUNT_REQUIRED, normalizeNumber, parseAmount, parseFixedPoint } from '../rules/money';
import { checkReturnDate, checkYearRange, receiptDateCheck, rentAccrual } from '../rules/dates';
import { phoneLocalForm } from '../rules/phone';
import { displayDate, frontEndToday, officeDateOf, readDateInput } from '../text/dates';
import { failureText } from '../text/failure';
import { computeCommission, dealRule, FULL_RATE, isCommissionAbovePrice, periodMonths } from './commission';
import { dealFigures, type Deal } from './model';
import { rentTermWords } from './rentTerm';
import { Form } from '../components/Form';

export const DATE_HINT = 'يوم/شهر/سنة';
const money = (text: string | null | undefined): bigint => {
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
 * its message goes to the dialog's box and the page refreshes the deal.
 */
function useDealChange(onSaved: (text: string) => void, onRefused: () => void) {
  const [boxError, setBoxError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const run = async (send: () => Promise<unknown>, savedText: string) => {
    setBusy(true);
    try {
      await send();
      setBusy(false);
      onSaved(savedText);
    } catch (failure) {
      setBusy(false);
      setBoxError(failureText(failure));
      onRefused();
    }
  };
  return { boxError, setBoxError, busy, run };
}

function DealDialogFrame({ title, deal, children, onClose, busy, wide }: { title: string; deal: Deal; children: ReactNode; onClose: () => void; busy: boolean; wide?: boolean }) {
  return (
    <Dialog title={title} onClose={onClose} busy={busy} wide={wide} className="finance-dialog">
      <CurrencyUnitProvider currency={deal.currency}>{children}</CurrencyUnitProvider>
    </Dialog>
  );
}

/** A date typed as day/month/year or year-month-day, sent as YYYY-MM-DD. */
function DateField({ label, value, onChange, hint, error }: { label: string; value: string; onChange: (value: string) => void; hint?: string; error?: string | null }) {
  return <TextField label={label} value={value} onChange={(event) => onChange(event.target.value)} hint={hint ?? DATE_HINT} error={error} dir="ltr" inputMode="numeric" autoComplete="off" />;
}

/** The receipt date as the back end will store it, or the message of its fault. */
function paymentDate(text: string, today: string) {
  return receiptDateCheck(readDateInput(text.trim()), today);
}

// ---------------------------------------------------------------- commission

type CommissionField = 'rate' | 'amount' | 'base' | 'months' | 'start';
type Computed =
  | { ok: true; monthly: bigint; rate: string; total: bigint; settlement: bigint; base: bigint }
  | { ok: false; field: CommissionField | null; message: string };

export function CommissionDialog({ deal, collectAll = false, onClose, onSaved, onRefused }: FinanceDialogProps & { collectAll?: boolean }) {
  const today = useMemo(() => frontEndToday(), []);
  const unit = currencyUnit(deal.currency);
  const rent = deal.type === 'rent';
  const baseEditable = deal.type === 'swap' || deal.type === 'mortgage';
  const pending = deal.commissionPending === true;
  const rule = dealRule(deal);
  const period = periodMonths(deal);
  const recordedRate = parseFixedPoint(deal.rate ?? '', 6);
  const hasRate = recordedRate.ok && recordedRate.value > 0n;
  const { net } = dealFigures(deal);

  const [mode, setMode] = useState<'rate' | 'amount'>(pending ? 'rate' : 'amount');
  const [rate, setRate] = useState(pending && hasRate ? deal.rate : '');
  const [amount, setAmount] = useState(pending ? '' : rent ? (deal.monthly ?? '0') : deal.fee);
  const [noCommission, setNoCommission] = useState(!pending && money(deal.fee) === 0n);
  const [base, setBase] = useState(deal.commissionBase ?? deal.amount);
  const [months, setMonths] = useState(pending ? '' : String(deal.months));
  const [start, setStart] = useState(displayDate(deal.start));
  const [reason, setReason] = useState(pending ? 'تأكيد اتفاق المكتب' : '');
  const [collection, setCollection] = useState<'none' | 'full' | 'partial'>(collectAll ? 'full' : 'none');
  const [paid, setPaid] = useState('');
  const [paidOn, setPaidOn] = useState(displayDate(today));
  const [acknowledge, setAcknowledge] = useState(false);
  const [errors, setErrors] = useState<Partial<Record<CommissionField | 'acknowledge' | 'paidOn', string>>>({});
  const { boxError, setBoxError, busy, run } = useDealChange(onSaved, onRefused);
  const [changed, setChanged] = useState(false);
  const { requestClose, confirmation } = useUnsavedClose(changed, onClose);
  const edit = <T,>(set: (value: T) => void) => (value: T) => {
    set(value);
    setChanged(true);
  };

  const activeField: CommissionField = mode === 'rate' ? 'rate' : 'amount';
  const computed: Computed = (() => {
    const fail = (field: CommissionField | null, message: string): Computed => ({ ok: false, field, message });
    const value = noCommission ? '0' : mode === 'rate' ? rate : amount;
    if (!noCommission && value.trim() === '') return fail(activeField, 'اكتب نسبة المكتب أو مبلغ السعي، أو اختر «بدون سعي».');
    const baseReading = parseAmount(baseEditable ? base : deal.amount);
    if (!baseReading.ok) return fail('base', baseReading.message);
    if (baseReading.value <= 0n) return fail('base', 'مبلغ الأساس يجب أن يكون أكبر من صفر.');
    if (mode === 'rate' && !noCommission) {
      const reading = parseFixedPoint(rate, 6);
      if (!reading.ok) return fail('rate', reading.message);
      if (reading.value > FULL_RATE) return fail('rate', 'النسبة لا تتجاوز 100%.');
    }
    const commission = computeCommission(mode === 'rate', mode === 'rate' ? normalizeNumber(value) : value, baseReading.value, period, rent, rule);
    if (!commission.ok) return fail(activeField, commission.message);
    let total = commission.value.monthly;
    if (rent) {
      const startText = readDateInput(start.trim());
      if (startText !== deal.start) {
        const year = checkYearRange(startText);
        if (year) return fail('start', year);
      }
      const count = /^[0-9]+$/.test(months.trim()) ? Number(months.trim()) : Number.NaN;
      const accrued = rentAccrual(formatAmount(commission.value.monthly), startText, count, deal.returnedOn ?? null, rule);
      if (!accrued.ok) return fail(Number.isInteger(count) && count >= 1 && count <= 120 ? 'start' : 'months', accrued.message);
      total = money(accrued.value);
    }
    if (!noCommission && total === 0n) return fail(activeField, 'السعي صفر. اكتب نسبة أو مبلغاً أكبر من صفر، أو اختر «بدون سعي» صراحةً.');
    return { ok: true, monthly: commission.value.monthly, rate: commission.value.rate, total, settlement: net - total, base: baseReading.value };
  })();
  const settlement = computed.ok ? computed.settlement : 0n;
  const above =
    computed.ok && mode === 'amount' && !noCommission && isCommissionAbovePrice(false, computed.monthly, computed.base, period);
  const aboveText = deal.type === 'sale' ? 'السعي أكبر من سعر البيع. تأكد من المبلغ قبل الحفظ.' : rent ? 'السعي الشهري أكبر من الإيجار الشهري. تأكد من المبلغ قبل الحفظ.' : 'السعي أكبر من مبلغ الأساس. تأكد من المبلغ قبل الحفظ.';
  const fullNow = computed.ok ? (computed.total - net > 0n ? computed.total - net : 0n) : 0n;

  let lead: string | null = null;
  if (pending) {
    const missing = rent && months.trim() === '' ? 'مدة السعي بالأشهر' : baseEditable && money(base) <= 0n ? 'مبلغ الأساس لحساب السعي' : null;
    lead = !hasRate
      ? 'لم تُسجَّل نسبة للمكتب على هذا العقار. اكتب النسبة أو المبلغ المتفق عليه، أو اختر «بدون سعي».'
      : missing
        ? `النسبة المسجلة جاهزة للمراجعة. اكتب ${missing}، ثم اختر حالة القبض واحفظ.`
        : 'النسبة المسجلة جاهزة للمراجعة؛ لا داعي لتغييرها إن كان الاتفاق صحيحاً. اختر حالة القبض ثم احفظ.';
  }

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (busy) return;
    setBoxError(null);
    if (rent && months.trim() === '') {
      setErrors({ months: 'أدخل مدة السعي بالأشهر.' });
      return;
    }
    if (!computed.ok || (settlement > 0n && !acknowledge)) {
      const next: typeof errors = {};
      if (!computed.ok && computed.field) next[computed.field] = computed.message;
      if (computed.ok && !acknowledge) next.acknowledge = 'أكد تعديل الاتفاق قبل الحفظ.';
      setErrors(next);
      setBoxError(!computed.ok && !computed.field ? computed.message : 'راجع الحقل المحدد.');
      return;
    }
    const paying = !noCommission && settlement <= 0n && collection !== 'none';
    let paidOnValue: string | null = null;
    if (paying) {
      const checked = paymentDate(paidOn, today);
      if (!checked.ok) {
        setErrors({ paidOn: checked.message });
        setBoxError(checked.message);
        return;
      }
      paidOnValue = checked.value;
    }
    for (const value of [mode === 'amount' && !noCommission ? amount : '', baseEditable ? base : '', paying && collection === 'partial' ? paid : '']) {
      if (hasAmountError(value)) {
        setBoxError(amountErrorOf(value));
        return;
      }
    }
    setErrors({});
    const input: Record<string, unknown> = {
      mode,
      value: noCommission ? '0' : normalizeNumber(mode === 'rate' ? rate : amount),
      base: baseEditable ? normalizeNumber(base) : deal.amount,
      months: rent ? Number(months.trim()) : deal.months,
      start: rent ? readDateInput(start.trim()) : deal.start,
      reason,
      collection: paying ? collection : 'none',
      noCommission,
      acknowledgeSettlement: acknowledge,
      expectedVersion: deal.version ?? 0,
    };
    if (paying) input.paidOn = paidOnValue;
    if (paying && collection === 'partial') input.paid = normalizeNumber(paid);
    await run(() => backendClient.updateCommission(deal.id, input), 'تم حفظ سعي المكتب.');
  };

  const shownAmount = noCommission ? '0' : mode === 'amount' ? amount : computed.ok ? formatAmount(computed.monthly) : '';
  const shownRate = noCommission ? '0' : mode === 'rate' ? rate : computed.ok ? computed.rate : '';
  const history = deal.commissionHistory ?? [];
  const term = rent && computed.ok ? rentTermWords(readDateInput(start.trim()), Number(months.trim()), rule) : null;

  return (
    <DealDialogFrame title="ضبط سعي المكتب" deal={deal} onClose={requestClose} busy={busy} wide>
      <Form onSubmit={submit} className="finance-form">
        <p className="dialog-lead">
          <KeptNumbers>{deal.title}</KeptNumbers>
          {' · هذه المعلومات خاصة بالمكتب.'}
        </p>
        {lead && <p className="muted">{lead}</p>}
        <div className="finance-fields">
          {baseEditable && (
            <AmountField
              label={`مبلغ الأساس لحساب السعي (${unit})`}
              value={base}
              onChange={edit(setBase)}
              error={errors.base ?? null}
              hint={deal.type === 'swap' ? 'حدده باتفاق المكتب؛ لا يُحسب تلقائياً من فارق البدل أو قيمة العقار.' : null}
            />
          )}
          <TextField
            label="نسبة المكتب (%)"
            value={shownRate}
            disabled={noCommission}
            dir="ltr"
            inputMode="decimal"
            autoComplete="off"
            error={errors.rate}
            onChange={(event) => {
              setMode('rate');
              setRate(event.target.value);
              setChanged(true);
            }}
          />
          <AmountField
            label={rent ? `السعي الشهري (${unit})` : `مبلغ السعي (${unit})`}
            value={shownAmount}
            disabled={noCommission}
            error={errors.amount ?? null}
            onChange={(value) => {
              setMode('amount');
              setAmount(value);
              setChanged(true);
            }}
          />
          {rent && (
            <>
              <TextField
                label={rule === 2 ? 'مدة السعي بالأشهر' : 'مدة السعي بالأشهر التقويمية'}
                value={months}
                onChange={(event) => edit(setMonths)(event.target.value)}
                hint="من شهر إلى 120 شهراً."
                error={errors.months}
                dir="ltr"
                inputMode="numeric"
              />
              <DateField label="بداية احتساب السعي" value={start} onChange={edit(setStart)} error={errors.start} />
            </>
          )}
        </div>
        {above && <p className="warning">{aboveText}</p>}
        <CheckLine
          checked={noCommission}
          onChange={(checked) => {
            setNoCommission(checked);
            if (checked) setCollection('none');
            setChanged(true);
          }}
        >
          بدون سعي: لم يأخذ المكتب سعياً على هذه الصفقة (يُحفظ في السجل)
        </CheckLine>
        {settlement > 0n ? (
          <>
            <p className="warning">
              {'بعد التصحيح يصبح واجب الإرجاع '}
              <Amount value={settlement} />
              {'. المقبوض يبقى كما هو حتى تسجيل الرد الفعلي من الحسابات.'}
            </p>
            <CheckLine checked={acknowledge} onChange={edit(setAcknowledge)} error={errors.acknowledge}>
              أؤكد تعديل الاتفاق وإنشاء تسوية بالفرق
            </CheckLine>
          </>
        ) : (
          !noCommission && (
            <div className="finance-fields">
              <SelectField
                label="حالة القبض الآن"
                value={collection}
                emptyText=""
                onChange={(value) => edit(setCollection)(value === 'full' || value === 'partial' ? value : 'none')}
                options={[
                  ['none', 'حفظ الاتفاق فقط؛ دون دفعة جديدة'],
                  ['full', 'قُبض السعي كاملاً (أو كامل المتبقي)'],
                  ['partial', 'قُبض جزء من السعي'],
                ]}
              />
              {collection === 'partial' && <AmountField label={`المبلغ المستلم الآن (${unit})`} value={paid} onChange={edit(setPaid)} />}
              {collection !== 'none' && (
                <DateField label="تاريخ القبض" value={paidOn} onChange={edit(setPaidOn)} hint={`${DATE_HINT}. اليوم افتراضياً؛ يمكن تسجيل قبض سابق حتى سنة.`} error={errors.paidOn} />
              )}
            </div>
          )
        )}
        {!noCommission && settlement <= 0n && collection === 'full' && (
          <p className="muted">
            {'سيُسجّل قبض '}
            <Amount value={fullNow} />
            {` بتاريخ ${displayDate(paidOn.trim() === '' ? today : readDateInput(paidOn.trim()))} عند الحفظ.`}
          </p>
        )}
        {deal.returned && deal.returnedOn && <p className="muted">{`العقار معاد للمعروض بتاريخ ${displayDate(deal.returnedOn)}؛ يتوقف حساب الإيجار عند هذا التاريخ.`}</p>}
        <div className="finance-summary">
          <span>إجمالي سعي المكتب</span>
          <strong>{computed.ok ? <Amount value={computed.total} /> : '—'}</strong>
          {rent && computed.ok && (
            <span className="muted">
              <Amount value={computed.monthly} />
              {' للشهر الكامل'}
              {term && term.words === null ? ` · آخر يوم مستحق ${displayDate(term.lastDay)}` : ''}
            </span>
          )}
          {term?.words && <span className="muted finance-term">{term.words}</span>}
        </div>
        <TextField label="سبب الحفظ أو التعديل" value={reason} onChange={(event) => edit(setReason)(event.target.value)} hint="يُحفظ السبب مع القيم السابقة للرجوع إليها." />
        {boxError && <Alert>{boxError}</Alert>}
        <div className="dialog-actions">
          <Button type="submit" tone="primary" busy={busy}>
            حفظ السعي
          </Button>
          <Button tone="ghost" onClick={requestClose} disabled={busy}>
            تراجع
          </Button>
        </div>
        {history.length > 0 && (
          <details>
            <summary>{`سجل التعديلات السابقة (${history.length})`}</summary>
            <ul className="finance-history">
              {history.map((entry) => (
                <li key={entry.at}>
                  {entry.reason ?? ''}
                  {' · السعي السابق '}
                  <Amount value={entry.fee} />
                  {` · ${displayDate(entry.at)}`}
                </li>
              ))}
            </ul>
          </details>
        )}
      </Form>
      {confirmation}
    </DealDialogFrame>
  );
}

// ---------------------------------------------------------------- payments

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
  const { boxError, setBoxError, busy, run } = useDealChange(onSaved, onRefused);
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
    if (next.amount || next.date || !checked.ok) {
      return;
    }
    await run(() => backendClient.receipt(deal.id, normalizeNumber(amount), deal.version ?? 0, checked.value), 'تم تسجيل الدفعة.');
  };

  return (
    <DealDialogFrame title="دفعات سعي المكتب" deal={deal} onClose={onClose} busy={busy} wide>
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
                      <Button onClick={() => onPrint(receipt.id)}>طباعة الوصل</Button>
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
          <AmountField label={`مبلغ الدفعة (${unit})`} value={amount} onChange={setAmount} hint="يمكن تسجيل دفعة جزئية أو قبض عدة أشهر مقدماً." error={errors.amount ?? null} />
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
        <div className="dialog-actions">
          <Button type="submit" tone="primary" busy={busy} disabled={!canRecord}>
            تسجيل الدفعة
          </Button>
          <Button tone="ghost" onClick={onClose} disabled={busy}>
            إغلاق
          </Button>
        </div>
      </Form>
    </DealDialogFrame>
  );
}

// ---------------------------------------------------------------- correction

export function CorrectionDialog({ deal, receiptId, onClose, onSaved, onRefused }: FinanceDialogProps & { receiptId: string }) {
  const unit = currencyUnit(deal.currency);
  const receipt = deal.receipts.find((item) => item.id === receiptId);
  const current = receipt ? (receipt.correctedAmount ?? receipt.amount) : '0.000';
  const figures = dealFigures(deal);
  const [amount, setAmount] = useState(current);
  const [reason, setReason] = useState('');
  const [confirmed, setConfirmed] = useState(false);
  const [errors, setErrors] = useState<{ amount?: string; confirmed?: string }>({});
  const { boxError, setBoxError, busy, run } = useDealChange(onSaved, onRefused);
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
    if (!confirmed) next.confirmed = 'أكد مراجعة المبلغ الصحيح قبل الحفظ.';
    setErrors(next);
    if (next.amount || next.confirmed) {
      return;
    }
    await run(() => backendClient.correctReceipt(deal.id, receiptId, normalizeNumber(amount), reason, deal.version ?? 0), 'تم تصحيح الدفعة وحفظ قيمتها السابقة.');
  };

  return (
    <DealDialogFrame title="تصحيح دفعة مسجلة" deal={deal} onClose={onClose} busy={busy}>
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
          error={errors.amount ?? null}
        />
        <TextField
          label="سبب تصحيح الدفعة"
          value={reason}
          onChange={(event) => {
            setReason(event.target.value);
            setConfirmed(false);
          }}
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
        <div className="dialog-actions">
          <Button type="submit" tone="primary" busy={busy}>
            حفظ تصحيح الدفعة
          </Button>
          <Button tone="ghost" onClick={onClose} disabled={busy}>
            تراجع
          </Button>
        </div>
      </Form>
    </DealDialogFrame>
  );
}

// ---------------------------------------------------------------- refund

export function RefundDialog({ deal, onClose, onSaved, onRefused }: FinanceDialogProps) {
  const unit = currencyUnit(deal.currency);
  const { refundDue } = dealFigures(deal);
  const [amount, setAmount] = useState('');
  const [reason, setReason] = useState('');
  const [errors, setErrors] = useState<{ amount?: string; reason?: string }>({});
  const { boxError, setBoxError, busy, run } = useDealChange(onSaved, onRefused);

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (busy) return;
    setBoxError(null);
    const next: typeof errors = {};
    if (amount.trim() === '') next.amount = MESSAGE_AMOUNT_REQUIRED;
    else if (hasAmountError(amount)) next.amount = amountErrorOf(amount);
    if (reason.trim() === '') next.reason = 'اكتب سبب الإرجاع وتفاصيله.';
    setErrors(next);
    if (next.amount || next.reason) {
      return;
    }
    await run(() => backendClient.refund(deal.id, normalizeNumber(amount), reason, deal.version ?? 0), 'تم تسجيل المبلغ المردود وحفظ أثره.');
  };

  return (
    <DealDialogFrame title="تسجيل إرجاع مبلغ فعلي" deal={deal} onClose={onClose} busy={busy}>
      <Form onSubmit={submit} className="finance-form">
        <p className="dialog-lead">
          <KeptNumbers>{deal.title}</KeptNumbers>
        </p>
        <p>
          {'واجب الإرجاع: '}
          <Amount value={refundDue} />
          {'. سجّل المبلغ فقط بعد تسليمه فعلياً؛ سيُنقص من صافي المقبوض بتاريخ اليوم.'}
        </p>
        <AmountField label={`المبلغ المردود الآن (${unit})`} value={amount} onChange={setAmount} error={errors.amount ?? null} />
        <Button onClick={() => setAmount(formatAmount(refundDue))}>إرجاع كامل المبلغ الواجب</Button>
        <TextField label="سبب وتفاصيل الإرجاع" value={reason} onChange={(event) => setReason(event.target.value)} error={errors.reason} />
        {boxError && <Alert>{boxError}</Alert>}
        <div className="dialog-actions">
          <Button type="submit" tone="primary" busy={busy}>
            تأكيد تسجيل الإرجاع الفعلي
          </Button>
          <Button tone="ghost" onClick={onClose} disabled={busy}>
            تراجع
          </Button>
        </div>
      </Form>
    </DealDialogFrame>
  );
}

// ---------------------------------------------------------------- return

type ReturnKind = '' | 'cancelled' | 'available';
type Disposition = '' | 'keep' | 'refund';

export interface ReopenOffer {
  client: Record<string, unknown>;
  name: string;
  other: string | null;
}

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

  const submit = (event: FormEvent) => {
    event.preventDefault();
    return send(false);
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
    <DealDialogFrame title="إعادة العقار للمعروض" deal={deal} onClose={onClose} busy={busy} wide>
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
        <div className="dialog-actions">
          <Button type="submit" tone="primary" busy={busy} disabled={fault !== null}>
            تأكيد الإعادة
          </Button>
          {kind === 'available' && onReturnedToEdit && (
            <Button onClick={() => void send(true)} disabled={busy || fault !== null}>
              إعادة وتعديل المالك والسعر
            </Button>
          )}
          <Button tone="ghost" onClick={onClose} disabled={busy}>
            تراجع
          </Button>
        </div>
      </Form>
    </DealDialogFrame>
  );
}

/** An ended request of the deal's party for the same transaction, and another open one on the same phone. */
async function reopenOffer(deal: Deal): Promise<ReopenOffer | null> {
  const raw = await backendClient.clients();
  const list = (Array.isArray(raw) ? raw : Array.isArray((raw as { clients?: unknown })?.clients) ? (raw as { clients: unknown[] }).clients : []) as Record<string, unknown>[];
  const phone = phoneLocalForm(deal.phone);
  if (phone === null) return null;
  const samePhone = (client: Record<string, unknown>) => typeof client.phone === 'string' && phoneLocalForm(client.phone) === phone;
  const ended = list.find((client) => client.active === false && client.type === deal.type && samePhone(client));
  if (!ended) return null;
  const other = list.find((client) => client !== ended && client.active === true && samePhone(client));
  return { client: ended, name: String(ended.name ?? ''), other: other ? String(other.name ?? '') : null };
}

export function ReopenDialog({ offer, onClose, onReopened }: { offer: ReopenOffer; onClose: () => void; onReopened: (notice: string) => void }) {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const reopen = async () => {
    setBusy(true);
    setError(null);
    try {
      await backendClient.saveClient({ ...offer.client, active: true });
      setBusy(false);
      onReopened(`أُعيد فتح طلب ${offer.name}.`);
    } catch (failure) {
      setBusy(false);
      setError(failureText(failure));
    }
  };
  return (
    <Dialog title="إعادة فتح طلب الزبون؟" onClose={onClose} busy={busy}>
      <p>{`أُعيد العقار للمعروض. طلب ${offer.name} منتهٍ منذ الصفقة؛ إعادة فتحه تعيده إلى المطابقات.`}</p>
      {offer.other !== null && <p className="warning">{`يوجد طلب مفتوح لهذا الرقم باسم «${offer.other}». إعادة الفتح تجعل للرقم طلبين مفتوحين.`}</p>}
      {error && <Alert>{error}</Alert>}
      <div className="dialog-actions">
        <Button tone="primary" busy={busy} onClick={() => void reopen()}>
          إعادة الفتح
        </Button>
        <Button tone="ghost" onClick={onClose} disabled={busy}>
          إبقاء الطلب منتهياً
        </Button>
      </div>
    </Dialog>
  );
}
