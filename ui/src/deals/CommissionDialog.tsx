/**
 * The office's commission on a deal: its rate or amount, its base and rent
 * term, and what was collected with it, checked with the page's twins of the
 * back end's rules before the one change is sent.
 */
import { useMemo, useState, type FormEvent } from 'react';
import { backendClient } from '../backend';
import { useUnsavedClose } from '../components/Dialog';
import { Alert } from '../components/containers';
import { CheckLine, SelectField, TextField } from '../components/fields';
import { Amount, AmountField, KeptNumbers } from '../components/amount';
import { amountErrorOf, currencyUnit, formatAmount, hasAmountError, normalizeNumber, parseAmount, parseFixedPoint } from '../rules/money';
import { checkYearRange, rentAccrual } from '../rules/dates';
import { displayDate, frontEndToday, readDateInput } from '../text/dates';
import { computeCommission, dealRule, FULL_RATE, isCommissionAbovePrice, periodMonths } from './commission';
import { dealFigures } from './model';
import { rentTermWords } from './rentTerm';
import { Form } from '../components/Form';
import { DATE_HINT, money, type FinanceDialogProps, useDealChange, DealDialogFrame, FinanceActions, DateField, paymentDate } from './FinanceDialogFrame';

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
  const [errors, setErrors] = useState<Partial<Record<CommissionField | 'acknowledge' | 'paidOn' | 'paid', string>>>({});
  const { boxError, setBoxError, refusedFields, busy, run } = useDealChange(onSaved, onRefused);
  // Unsaved means different from what the dialog opened with.
  const form = { mode, rate, amount, noCommission, base, months, start, reason, collection, paid, paidOn, acknowledge };
  const [opened] = useState(form);
  const changed = (Object.keys(form) as (keyof typeof form)[]).some((key) => form[key] !== opened[key]);
  const { requestClose, confirmation } = useUnsavedClose(changed, onClose);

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
    const typed: [CommissionField | 'paid', string][] = [
      ['amount', mode === 'amount' && !noCommission ? amount : ''],
      ['base', baseEditable ? base : ''],
      ['paid', paying && collection === 'partial' ? paid : ''],
    ];
    for (const [field, value] of typed) {
      if (hasAmountError(value)) {
        setErrors({ [field]: amountErrorOf(value) });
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
              onChange={setBase}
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
            }}
          />
          {rent && (
            <>
              <TextField
                label={rule === 2 ? 'مدة السعي بالأشهر' : 'مدة السعي بالأشهر التقويمية'}
                value={months}
                onChange={(event) => setMonths(event.target.value)}
                hint="من شهر إلى 120 شهراً."
                error={errors.months}
                dir="ltr"
                inputMode="numeric"
              />
              <DateField label="بداية احتساب السعي" value={start} onChange={setStart} error={errors.start} />
            </>
          )}
        </div>
        {above && <p className="warning">{aboveText}</p>}
        <CheckLine
          checked={noCommission}
          onChange={(checked) => {
            setNoCommission(checked);
            if (checked) setCollection('none');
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
            <CheckLine checked={acknowledge} onChange={setAcknowledge} error={errors.acknowledge}>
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
                onChange={(value) => setCollection(value === 'full' || value === 'partial' ? value : 'none')}
                options={[
                  ['none', 'حفظ الاتفاق فقط؛ دون دفعة جديدة'],
                  ['full', 'قُبض السعي كاملاً (أو كامل المتبقي)'],
                  ['partial', 'قُبض جزء من السعي'],
                ]}
              />
              {collection === 'partial' && (
                <AmountField label={`المبلغ المستلم الآن (${unit})`} value={paid} onChange={setPaid} error={errors.paid ?? null} invalid={refusedFields.paid} />
              )}
              {collection !== 'none' && (
                <DateField label="تاريخ القبض" value={paidOn} onChange={setPaidOn} hint={`${DATE_HINT}. اليوم افتراضياً؛ يمكن تسجيل قبض سابق حتى سنة.`} error={errors.paidOn} />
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
        <TextField label="سبب الحفظ أو التعديل" value={reason} onChange={(event) => setReason(event.target.value)} hint="يُحفظ السبب مع القيم السابقة للرجوع إليها." invalid={refusedFields.reason} />
        {boxError && <Alert>{boxError}</Alert>}
        <FinanceActions submitText="حفظ السعي" busy={busy} onCancel={requestClose} />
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
