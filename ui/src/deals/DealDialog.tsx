import './deals.css';
import '../media/media.css';
/**
 * The wide dialog in which the office closes the deal of a listed property:
 * the transaction value and currency, the other party, for a swap or a
 * mortgage a counterpart property among the available listings, a review,
 * the confirmation and `deal_close_public`. The back end checks everything
 * again; a refusal below the floor price shows the page's own notice.
 */
import { useEffect, useMemo, useState, type FormEvent } from 'react';
import { Download, FileText, LockKeyhole, UserSearch } from 'lucide-react';
import { backendClient } from '../backend';
import { BackendError } from '../backend/errors';
import { Button } from '../components/Button';
import { Alert, Loading, Pager } from '../components/containers';
import { Dialog, useUnsavedClose } from '../components/Dialog';
import { SearchField, SelectField, TextField } from '../components/fields';
import { Amount, AmountField, CurrencyUnitProvider, KeptNumbers, LtrText } from '../components/amount';
import type { MediaView } from '../backend/media';
import type { Client } from '../clients/clientModel';
import { matchClient } from '../clients/matching';
import { MediaSaveLink } from '../media/MediaSaveLink';
import { cleanPhoneTextClients, phoneSearchFormClients } from '../rules/searchText';
import { AccessDialog } from '../frame/AccessDialog';
import { amountErrorOf, displayAmount, formatAmount, hasAmountError, normalizeNumber, parseAmount, MESSAGE_AMOUNT_REQUIRED } from '../rules/money';
import { phoneLocalForm } from '../rules/phone';
import { failureText } from '../text/failure';
import { checkSwap, MESSAGES as FORM_MESSAGES, priceHint } from '../properties/formRules';
import { PERIOD_ADVERBS, PERIOD_LABELS, TYPE_LABELS as PROPERTY_TYPE_LABELS, propertyTitle, referenceCode } from '../properties/labels';
import { PublicDetails } from '../properties/Preview';
import type { Property, RentPeriod, TransactionType } from '../backend/propertyRecord';
import { SWAP_PAYER_LABELS, swapTermsText, TYPE_LABELS } from './model';
import { Form } from '../components/Form';

export interface DealDone {
  pairedPropertyId?: string;
  endedRequest?: string;
}

const PARTY_WORD: Record<TransactionType, string> = { rent: 'المستأجر', sale: 'المشتري', swap: 'الطرف المقابل', mortgage: 'الطرف المقابل' };
const NAME_MESSAGE: Record<TransactionType, string> = { rent: 'اكتب اسم المستأجر.', sale: 'اكتب اسم المشتري.', swap: 'اكتب اسم الطرف المقابل.', mortgage: 'اكتب اسم الطرف المقابل.' };
const AMOUNT_LABEL: Record<TransactionType, string> = { rent: 'قيمة الإيجار حسب فترة التسديد', sale: 'سعر البيع النهائي', swap: 'القيمة التقديرية للعقار', mortgage: 'قيمة المعاملة النهائية' };
const PHONE_MESSAGE = 'رقم الهاتف غير صحيح. اكتب المحمول 11 رقماً يبدأ بـ 07، أو رقماً أرضياً من 7 إلى 15 رقماً.';
const PHONE_HINT = 'محمول 07XXXXXXXXX أو رقم أرضي';
const FAILED = 'تعذر إكمال العملية. أعد المحاولة.';
const COUNTERPART_PAGE = 6;
const REQUESTS_SHOWN = 6;
const DOCUMENTS_PAGE = 8;

/** An open client request as the picker shows and links it. */
interface RequestRow extends Record<string, unknown> {
  name: string;
  phone: string;
  type: string;
  propertyType?: string;
  criteria?: Record<string, string>;
  active?: boolean;
}

/** The phone form of a typed query: an optional "+" and four or more digits, else the empty text. */
function queryPhoneForm(query: string): string {
  const cleaned = cleanPhoneTextClients(query.trim());
  return /^\+?[0-9]{4,}$/.test(cleaned) ? phoneSearchFormClients(cleaned) : '';
}

/** The requests among `rows` that a picker search keeps. */
export function requestMatches(rows: readonly RequestRow[], query: string): RequestRow[] {
  const folded = foldSearch(query);
  const phone = queryPhoneForm(query);
  return rows.filter(
    (row) =>
      foldSearch(`${row.name} ${row.phone}`).includes(folded) ||
      (phone !== '' && phoneSearchFormClients(cleanPhoneTextClients(row.phone)).includes(phone)),
  );
}

/** The requests the picker offers, in the order it lists them, and which of them match the property. */
export interface PickerRequests {
  rows: RequestRow[];
  matching: ReadonlySet<RequestRow>;
}

/**
 * The open requests of the deal's transaction type from the `clients_list`
 * answer: those matching the property first, then the others, each group in
 * the order received.
 */
export function pickerRequests(answer: unknown, property: Property): PickerRequests {
  const type = property.offer.transactionType;
  const rows = (Array.isArray(answer) ? answer : []).filter(
    (row): row is RequestRow => typeof row === 'object' && row !== null && (row as RequestRow).active !== false && (row as RequestRow).type === type,
  );
  const matching = new Set(rows.filter((row) => matchClient({ ...row, criteria: row.criteria ?? {} } as unknown as Client, property)));
  return { rows: [...rows.filter((row) => matching.has(row)), ...rows.filter((row) => !matching.has(row))], matching };
}

/** The page twin of the back end's search folding. */
export function foldSearch(text: string): string {
  return text
    .trim()
    .replace(/[\u0660-\u0669]/g, (d) => String(d.charCodeAt(0) - 0x0660))
    .replace(/[\u06f0-\u06f9]/g, (d) => String(d.charCodeAt(0) - 0x06f0))
    .replace(/[أإآ]/g, 'ا')
    .replace(/[\u064b-\u065f\u0640]/g, '')
    .toLowerCase()
    .replace(/ة/g, 'ه')
    .replace(/ى/g, 'ي');
}

function phoneSent(text: string): string {
  return phoneLocalForm(text) ?? text.trim();
}

function amountOf(text: string): bigint | null {
  const reading = parseAmount(text);
  return reading.ok ? reading.value : null;
}

function isListedAvailable(property: Property): boolean {
  return property.state.kind === 'listed' && property.state.marketStatus === 'available';
}

export function DealDialog({ property, onClose, onDone }: { property: Property; onClose: () => void; onDone: (done?: DealDone) => void }) {
  const type = property.offer.transactionType;
  const [currency, setCurrency] = useState<'IQD' | 'USD'>('IQD');
  const [amount, setAmount] = useState(property.offer.askingPrice);
  const [period, setPeriod] = useState<RentPeriod>(property.offer.rentPaymentPeriod ?? 'monthly');
  const [swapMode, setSwapMode] = useState(property.offer.swap?.mode ?? '');
  const [swapDifference, setSwapDifference] = useState(property.offer.swap?.difference ?? '');
  const [swapPayer, setSwapPayer] = useState(property.offer.swap?.payer ?? '');
  const [years, setYears] = useState(property.offer.mortgageYears ? String(property.offer.mortgageYears) : '');
  const [name, setName] = useState('');
  const [phone, setPhone] = useState('');
  const [counterpart, setCounterpart] = useState<Property | null>(null);
  const [ownerName, setOwnerName] = useState('');
  const [ownerPhone, setOwnerPhone] = useState('');
  const [errors, setErrors] = useState<Record<string, string>>({});
  const [message, setMessage] = useState<string | null>(null);
  const [belowFloor, setBelowFloor] = useState(false);
  const [confirming, setConfirming] = useState(false);
  const [busy, setBusy] = useState(false);
  const [dirty, setDirty] = useState(false);
  const [pricesAsked, setPricesAsked] = useState(false);
  const [prices, setPrices] = useState<{ askingPrice?: string; floorPrice?: string | null } | null>(null);
  const [list, setList] = useState<Property[] | null>(null);
  const [listError, setListError] = useState<string | null>(null);
  const [listLoad, setListLoad] = useState(0);
  const [search, setSearch] = useState('');
  const [listPage, setListPage] = useState(1);
  const [linked, setLinked] = useState<RequestRow | null>(null);
  const [pickerOpen, setPickerOpen] = useState(false);
  const [requests, setRequests] = useState<PickerRequests | null>(null);
  const [requestsError, setRequestsError] = useState<string | null>(null);
  const [requestSearch, setRequestSearch] = useState('');
  const [ownerAsked, setOwnerAsked] = useState(false);
  const [owner, setOwner] = useState<{ name: string; phone: string; files: MediaView[] } | null>(null);
  const [documentPage, setDocumentPage] = useState(1);
  const [viewing, setViewing] = useState<MediaView | null>(null);
  const [ending, setEnding] = useState<{ result: DealDone | undefined } | null>(null);
  const [endBusy, setEndBusy] = useState(false);
  const [endError, setEndError] = useState<string | null>(null);
  const withCounterpart = type === 'swap' || type === 'mortgage';
  const unit = currency === 'USD' ? '$' : 'د.ع';
  const hideAmount = type === 'swap' && currency === 'IQD';
  const partyWord = PARTY_WORD[type];

  useEffect(() => {
    if (!withCounterpart) return;
    let live = true;
    setList(null);
    setListError(null);
    backendClient
      .list()
      .then((rows) => {
        if (live) setList(rows as Property[]);
      })
      .catch((failure: unknown) => {
        if (live) setListError(failureText(failure));
      });
    return () => {
      live = false;
    };
  }, [withCounterpart, listLoad]);

  const candidates = useMemo(() => {
    const folded = foldSearch(search);
    return (list ?? []).filter((other) => {
      if (other.id === property.id || !isListedAvailable(other)) return false;
      if (type === 'swap' && other.offer.transactionType !== 'sale' && other.offer.transactionType !== 'swap') return false;
      if (folded === '') return true;
      const s = other.specifications;
      const text = [s.district, s.plotNumber ?? '', s.sectionNumber ?? '', s.landmark ?? '', s.areaSqm, other.id].join(' ');
      return foldSearch(text).includes(folded);
    });
  }, [list, search, property.id, type]);
  const lastPage = Math.max(1, Math.ceil(candidates.length / COUNTERPART_PAGE));
  const shownPage = Math.min(listPage, lastPage);

  const togglePicker = () => {
    const opening = !pickerOpen;
    setPickerOpen(opening);
    if (opening && requests === null) {
      setRequestsError(null);
      backendClient.clients().then(
        (raw) => setRequests(pickerRequests(raw, property)),
        (failure: unknown) => setRequestsError(failureText(failure)),
      );
    }
  };
  const chooseRequest = (row: RequestRow) => {
    setLinked(row);
    setName(row.name);
    setPhone(row.phone);
    setErrors(({ name: _name, phone: _phone, ...rest }) => rest);
    setPickerOpen(false);
    setDirty(true);
  };
  const finish = (result: DealDone | undefined) => {
    if (linked) setEnding({ result });
    else onDone(result);
  };
  const endRequest = async () => {
    if (!ending || !linked) return;
    setEndBusy(true);
    setEndError(null);
    try {
      await backendClient.saveClient({ ...linked, active: false });
      setEndBusy(false);
      onDone({ ...(ending.result ?? {}), endedRequest: linked.name });
    } catch (failure) {
      setEndBusy(false);
      setEndError(failureText(failure));
    }
  };

  const change = <T,>(set: (value: T) => void, field?: string) => (value: T) => {
    set(value);
    setDirty(true);
    if (field) setErrors(({ [field]: _dropped, ...rest }) => rest);
  };

  const closeAndRevoke = () => {
    backendClient.revoke(`owner:${property.id}`);
    backendClient.revoke(`prices:${property.id}`);
    onClose();
  };
  const { requestClose, confirmation: unsaved } = useUnsavedClose(dirty, closeAndRevoke);

  const swapTerms = () =>
    swapMode === 'difference' ? { mode: 'difference', difference: formatAmount(amountOf(swapDifference) ?? 0n), payer: swapPayer } : { mode: 'direct' };

  const review = (event: FormEvent) => {
    event.preventDefault();
    if (busy) return;
    setMessage(null);
    setBelowFloor(false);
    if (type === 'mortgage' && years.trim() !== '') {
      const n = normalizeNumber(years);
      if (!/^[0-9]+$/.test(n) || Number(n) < 1 || Number(n) > Number.MAX_SAFE_INTEGER) return setMessage(FORM_MESSAGES.years);
    }
    if (type === 'swap') {
      const swapMessage = checkSwap({ mode: swapMode, difference: swapDifference, payer: swapPayer } as Parameters<typeof checkSwap>[0]);
      if (swapMessage) return setMessage(swapMessage);
    }
    const found: Record<string, string> = {};
    const ownError = hasAmountError(amount) ? amountErrorOf(amount) : null;
    if (!ownError) {
      const reading = normalizeNumber(amount) === '' ? null : parseAmount(amount);
      if (reading && !reading.ok) return setMessage(reading.message);
      const missing = !reading || reading.value <= 0n;
      if (missing && hideAmount) return setMessage(MESSAGE_AMOUNT_REQUIRED);
      if (missing) found.amount = MESSAGE_AMOUNT_REQUIRED;
    } else found.amount = ownError;
    if (name.trim() === '') found.name = NAME_MESSAGE[type];
    if (phone.trim() === '') found.phone = 'اكتب رقم الهاتف.';
    else if (!phoneLocalForm(phone)) found.phone = PHONE_MESSAGE;
    if (type === 'swap' && counterpart) {
      if (ownerName.trim() === '') found.ownerName = 'اكتب اسم مالك هذا العقار.';
      if (ownerPhone.trim() === '') found.ownerPhone = 'اكتب رقم هاتف المالك.';
      else if (!phoneLocalForm(ownerPhone)) found.ownerPhone = PHONE_MESSAGE;
    }
    setErrors(found);
    if (Object.values(found).some(Boolean)) {
      return;
    }
    setConfirming(true);
  };

  const input = () => {
    const value: Record<string, unknown> = {};
    if (currency === 'USD') value.currency = 'USD';
    if (type === 'swap') value.swap = swapTerms();
    value.mortgageYears = type === 'mortgage' && years.trim() !== '' ? Number(normalizeNumber(years)) : null;
    value.propertyId = property.id;
    value.expectedVersion = property.version;
    if (counterpart) {
      const other: Record<string, unknown> = { propertyId: counterpart.id, expectedVersion: counterpart.version };
      if (type === 'swap') {
        other.buyer = ownerName.trim();
        other.phone = phoneSent(ownerPhone);
      }
      value.counterpart = other;
    }
    value.type = type;
    value.amount = formatAmount(amountOf(amount) ?? 0n);
    value.period = period;
    value.buyer = name.trim();
    value.phone = phoneSent(phone);
    return value;
  };

  const send = async () => {
    if (busy) return;
    setBusy(true);
    setMessage(null);
    setBelowFloor(false);
    try {
      await backendClient.closePublic(input());
      setDirty(false);
      setConfirming(false);
      backendClient.revoke(`owner:${property.id}`);
      backendClient.revoke(`prices:${property.id}`);
      finish(type === 'swap' && counterpart ? { pairedPropertyId: counterpart.id } : undefined);
    } catch (failure) {
      setConfirming(false);
      if (failure instanceof BackendError && failure.code === 'BELOW_FLOOR') setBelowFloor(true);
      else setMessage(failureText(failure) || FAILED);
    } finally {
      setBusy(false);
    }
  };

  const asking = amountOf(property.offer.askingPrice) ?? 0n;
  const agreed = amountOf(amount) ?? 0n;
  const farOff = currency === 'IQD' && type !== 'swap' && agreed > 0n && asking > 0n && (agreed > asking * 5n || agreed * 5n < asking);
  const s = property.specifications;

  return (
    <Dialog title={`إغلاق صفقة · ${TYPE_LABELS[type]}`} onClose={requestClose} busy={busy} wide className="deal-dialog">
      <Form onSubmit={review}>
        <p className="deal-dialog-summary">
          <strong>{propertyTitle(property)}</strong>
          {' · '}
          <span className="nowrap">{`${s.areaSqm} م²`}</span>
          {' · السعر المعلن: '}
          <Amount value={property.offer.askingPrice} unit="د.ع" />
          {property.offer.rentPaymentPeriod ? ` ${PERIOD_ADVERBS[property.offer.rentPaymentPeriod]}` : null}
        </p>
        <CurrencyUnitProvider currency={currency}>
          <section aria-label="قيمة المعاملة">
            <h3>قيمة المعاملة</h3>
            <SelectField
              label="عملة الصفقة"
              value={currency}
              emptyText=""
              options={[['IQD', 'دينار عراقي (د.ع)'], ['USD', 'دولار أمريكي ($)']]}
              hint={currency === 'USD' ? 'السعر والسعي والدفعات والوصولات بالدولار، دون تحويل.' : undefined}
              onChange={(value) => {
                const next = value === 'USD' ? 'USD' : 'IQD';
                setCurrency(next);
                setAmount(next === 'USD' ? '' : property.offer.askingPrice);
                setDirty(true);
              }}
            />
            {type === 'swap' && (
              <>
                <SelectField label="نوع البدل" value={swapMode} onChange={change(setSwapMode)} options={[['direct', 'بدل مباشر'], ['difference', 'بدل مع فارق سعري']]} />
                {swapMode === 'difference' && (
                  <>
                    <AmountField label={`الفارق السعري (${unit})`} value={swapDifference} onChange={change(setSwapDifference)} />
                    <SelectField label="من يدفع الفارق" value={swapPayer} onChange={change(setSwapPayer)} options={[['owner', SWAP_PAYER_LABELS.owner], ['counterparty', SWAP_PAYER_LABELS.counterparty]]} />
                  </>
                )}
              </>
            )}
            {type === 'mortgage' && <TextField label="مدة الرهن (سنوات)" inputMode="numeric" placeholder="غير محددة" value={years} onChange={(event) => change(setYears)(event.target.value)} />}
            {!hideAmount && (
              <AmountField
                label={`${AMOUNT_LABEL[type]} (${unit})`}
                value={amount}
                onChange={change(setAmount, 'amount')}
                required
                autoFocusField={type !== 'swap'}
                error={errors.amount ?? null}
                hint={type === 'rent' ? `المبلغ عن فترة ${PERIOD_LABELS[period]}؛ أعد إدخاله عند تغيير الفترة.` : null}
                warning={currency === 'IQD' ? priceHint(type, amount) : null}
              />
            )}
            {type === 'rent' && (
              <SelectField
                label="فترة تسديد الإيجار"
                value={period}
                emptyText=""
                options={Object.entries(PERIOD_LABELS) as [RentPeriod, string][]}
                onChange={(value) => {
                  setPeriod(value as RentPeriod);
                  setAmount('');
                  setDirty(true);
                }}
              />
            )}
            {type === 'swap' && (
              <p className="muted">
                {swapMode === 'direct' ? 'تبادل العقارين دون فارق نقدي بين الطرفين.' : 'يُسجل الفارق واتجاه دفعه ضمن اتفاق الطرفين.'} يُضبط سعي المكتب لاحقاً في «السعي والمقبوضات».
              </p>
            )}
          </section>
        </CurrencyUnitProvider>
        <section aria-label="الطرف المقابل">
          <h3>الطرف المقابل</h3>
          {linked ? (
            <p className="deal-linked">
              {'من طلبات الزبائن: '}
              <strong>{linked.name}</strong>{' '}
              <Button tone="ghost" onClick={() => { setLinked(null); setDirty(true); }}>
                إلغاء الربط بالطلب
              </Button>
            </p>
          ) : (
            <Button aria-expanded={pickerOpen} onClick={togglePicker}>
              <UserSearch size={16} aria-hidden="true" /> اختيار من طلبات الزبائن
            </Button>
          )}
          {pickerOpen && !linked && (
            <div className="deal-requests">
              {requestsError ? (
                <Alert>{requestsError}</Alert>
              ) : requests === null ? (
                <Loading />
              ) : requests.rows.length === 0 ? (
                <p className="muted">لا توجد طلبات زبائن مفتوحة لهذا النوع من المعاملات.</p>
              ) : (
                <RequestPicker rows={requests.rows} matching={requests.matching} search={requestSearch} setSearch={setRequestSearch} choose={chooseRequest} />
              )}
            </div>
          )}
          <TextField label="نوع المعاملة" readOnly value={TYPE_LABELS[type]} hint="يُعتمد النوع المسجّل للعقار. لتغييره، عدّل العقار قبل إغلاق الصفقة." />
          <TextField label={`اسم ${partyWord}`} required value={name} error={errors.name ?? null} onChange={(event) => change(setName, 'name')(event.target.value)} />
          <TextField label="رقم الهاتف" required dir="ltr" inputMode="tel" maxLength={24} hint={PHONE_HINT} value={phone} error={errors.phone ?? null} onChange={(event) => change(setPhone, 'phone')(event.target.value)} />
        </section>
        {withCounterpart && (
          <section aria-label="العقار المقابل">
            <h3>العقار المقابل</h3>
            <p className="muted">
              {type === 'swap'
                ? 'العقار المختار يُغلق مع هذا العقار في صفقة ثانية، ويُضبط سعي كل طرف وحده في «السعي والمقبوضات». يمكن إتمام البدل مع عقار غير مسجّل بترك الاختيار فارغاً.'
                : 'اختيار عقار موجود يربطه كمرجع بالصفقة، ولا يغيّر حالته أو يسجّل له سعياً آخر. يمكن إتمام المعاملة مع عقار غير مسجّل بترك الاختيار فارغاً.'}
            </p>
            {counterpart && (
              <p>
                {`${PROPERTY_TYPE_LABELS[counterpart.specifications.propertyType] ?? counterpart.specifications.propertyType} · ${counterpart.specifications.district} · ${counterpart.specifications.areaSqm} م²`}{' '}
                <Button tone="ghost" onClick={() => { setCounterpart(null); setDirty(true); }}>
                  إزالة الربط
                </Button>
              </p>
            )}
            {type === 'swap' && counterpart && owner && ownerName.trim() === '' && ownerPhone.trim() === '' && (
              <Button
                onClick={() => {
                  setOwnerName(owner.name);
                  setOwnerPhone(owner.phone);
                  setErrors(({ ownerName: _n, ownerPhone: _p, ...rest }) => rest);
                  setDirty(true);
                }}
              >
                استخدام بيانات المالك المحفوظة
              </Button>
            )}
            {type === 'swap' && counterpart && (
              <>
                <TextField label="اسم مالك هذا العقار" required hint="الطرف في صفقة العقار المقابل." value={ownerName} error={errors.ownerName ?? null} onChange={(event) => change(setOwnerName, 'ownerName')(event.target.value)} />
                <TextField label="رقم هاتف المالك" required dir="ltr" inputMode="tel" maxLength={24} hint={PHONE_HINT} value={ownerPhone} error={errors.ownerPhone ?? null} onChange={(event) => change(setOwnerPhone, 'ownerPhone')(event.target.value)} />
              </>
            )}
            <Button disabled={list === null && listError === null} onClick={() => { setCounterpart(null); setConfirming(false); setListLoad((n) => n + 1); }}>
              تحديث العقارات المتاحة
            </Button>
            <SearchField value={search} onChange={(value) => { setSearch(value); setListPage(1); }} label="ابحث عن العقار المقابل بالحي أو رقم القطعة أو المساحة" />
            {listError ? (
              <Alert>
                {listError}{' '}
                <Button onClick={() => setListLoad((n) => n + 1)}>إعادة المحاولة</Button>
              </Alert>
            ) : list === null ? (
              <Loading />
            ) : candidates.length === 0 ? (
              <p className="muted">لا توجد عقارات متاحة بهذا البحث.</p>
            ) : (
              <>
                <ul className="deal-counterparts">
                  {candidates.slice((shownPage - 1) * COUNTERPART_PAGE, shownPage * COUNTERPART_PAGE).map((other) => {
                    const o = other.specifications;
                    const chosen = counterpart?.id === other.id;
                    return (
                      <li key={other.id}>
                        <strong>{`${PROPERTY_TYPE_LABELS[o.propertyType] ?? o.propertyType} · ${o.district}`}</strong>
                        <div>{`${o.areaSqm} م² · ${TYPE_LABELS[other.offer.transactionType]}${o.plotNumber ? ` · قطعة ${o.plotNumber}` : ''}`}</div>
                        <div className="muted">{`رقم العقار ${referenceCode(other.id)}${o.landmark ? ` · ${o.landmark}` : ''}`}</div>
                        <Button disabled={chosen} onClick={() => { setCounterpart(other); setDirty(true); }}>
                          {chosen ? 'تم الاختيار' : 'اختيار العقار'}
                        </Button>
                      </li>
                    );
                  })}
                </ul>
                <Pager page={shownPage} total={candidates.length} size={COUNTERPART_PAGE} onChange={setListPage} />
              </>
            )}
          </section>
        )}
        <details className="deal-public-details">
          <summary>مواصفات العقار</summary>
          <PublicDetails property={property} showPrice={false} media={false} />
        </details>
        <div className="deal-private">
          <Button
            onClick={() => {
              if (owner) {
                setOwner(null);
                backendClient.revoke(`owner:${property.id}`);
              } else setOwnerAsked(true);
            }}
          >
            <LockKeyhole size={16} aria-hidden="true" /> {owner ? 'إخفاء بيانات المالك' : 'بيانات المالك'}
          </Button>
          <Button
            onClick={() => {
              if (prices) {
                setPrices(null);
                backendClient.revoke(`prices:${property.id}`);
              } else setPricesAsked(true);
            }}
          >
            <LockKeyhole size={16} aria-hidden="true" /> {prices ? 'إخفاء أدنى سعر مقبول' : 'أدنى سعر مقبول'}
          </Button>
        </div>
        {owner && (
          <section aria-label="بيانات المالك">
            <h3>بيانات المالك</h3>
            <p>{`اسم المالك: ${owner.name}`}</p>
            <p>
              {'رقم الهاتف: '}
              <LtrText>{owner.phone}</LtrText>
            </p>
            {owner.files.length === 0 ? (
              <p className="muted">
                <FileText size={16} aria-hidden="true" /> لا توجد مستندات مرفقة.
              </p>
            ) : (
              <>
                <ul className="deal-documents">
                  {owner.files.slice((documentPage - 1) * DOCUMENTS_PAGE, documentPage * DOCUMENTS_PAGE).map((file) => (
                    <li key={file.id}>
                      <img src={file.url} alt="مستند خاص مشوش" loading="lazy" />
                      <span>{file.name}</span>
                      <Button onClick={() => setViewing(file)}>استعراض</Button>
                    </li>
                  ))}
                </ul>
                {owner.files.length > DOCUMENTS_PAGE && <Pager page={documentPage} total={owner.files.length} size={DOCUMENTS_PAGE} onChange={setDocumentPage} />}
              </>
            )}
          </section>
        )}
        {prices && (
          <section aria-label="الأسعار الخاصة">
            <h3>الأسعار الخاصة</h3>
            <p>
              {'السعر المعلن الحالي: '}
              <Amount value={prices.askingPrice ?? property.offer.askingPrice} unit="د.ع" />
            </p>
            <p>
              {'أدنى سعر مقبول: '}
              {prices.floorPrice ? <Amount value={prices.floorPrice} unit="د.ع" /> : 'غير محدد'}
            </p>
          </section>
        )}
        {message && <Alert>{message}</Alert>}
        {belowFloor && (
          <div className="alert alert-error" role="alert">
            {prices ? (
              'المبلغ المتفق عليه أقل من أدنى سعر مقبول المبيّن في «الأسعار الخاصة». عدّل المبلغ، أو راجع صاحب المكتب.'
            ) : (
              <>
                {'المبلغ المتفق عليه أقل من أدنى سعر مقبول لهذا العقار، فلا تُغلق الصفقة به. اسأل صاحب المكتب، أو اعرض أدنى سعر مقبول '}
                {'برمز المكتب'}
                {' ثم عدّل المبلغ.'}{' '}
                <Button onClick={() => setPricesAsked(true)}>عرض أدنى سعر مقبول</Button>
              </>
            )}
          </div>
        )}
        <div className="dialog-actions">
          <Button tone="ghost" onClick={requestClose} disabled={busy}>
            تراجع
          </Button>
          <Button type="submit" tone="primary" busy={busy}>
            مراجعة وتثبيت الصفقة
          </Button>
        </div>
      </Form>
      {confirming && (
        <Dialog title="تأكيد إغلاق الصفقة" onClose={() => setConfirming(false)} busy={busy}>
          <p>تُسجَّل المعاملة ضمن العقارات المنجزة، ويتوقف ظهور العقار في المعروضات.</p>
          {counterpart && (
            <p>
              {`العقار المقابل: ${counterpart.specifications.district} · ${counterpart.specifications.areaSqm} م².`}
              {type === 'swap' ? ` يُغلق معه في صفقة ثانية طرفها ${ownerName.trim()}، ولكل صفقة سعيها.` : ' ربط مرجعي فقط؛ يبقى بحالته الحالية.'}
            </p>
          )}
          <dl className="deal-confirm-details">
            <dt>{partyWord}</dt>
            <dd>{name.trim()}</dd>
            {currency === 'USD' && (
              <>
                <dt>عملة الصفقة</dt>
                <dd>دولار أمريكي ($)</dd>
              </>
            )}
            {type === 'swap' ? (
              <>
                <dt>اتفاق البدل</dt>
                <dd>
                  <KeptNumbers>
                    {swapTermsText(swapMode, swapDifference, swapPayer, unit)}
                  </KeptNumbers>
                </dd>
              </>
            ) : (
              <>
                <dt>المبلغ النهائي</dt>
                <dd>
                  <Amount value={amount} unit={unit} />
                  {type === 'rent' ? ` ${PERIOD_ADVERBS[period]}` : null}
                </dd>
              </>
            )}
          </dl>
          {farOff && <Alert tone="info">{`المبلغ النهائي بعيد جداً عن السعر المعلن (${displayAmount(property.offer.askingPrice)}). تأكد من عدد الأصفار قبل التأكيد.`}</Alert>}
          <div className="dialog-actions">
            <Button tone="ghost" onClick={() => setConfirming(false)} disabled={busy}>
              الرجوع للمراجعة
            </Button>
            <Button tone="primary" busy={busy} onClick={() => void send()}>
              تأكيد الصفقة
            </Button>
          </div>
        </Dialog>
      )}
      {ownerAsked && (
        <AccessDialog
          scope={`owner:${property.id}`}
          title="بيانات المالك"
          onClose={() => setOwnerAsked(false)}
          onSuccess={() => {
            setOwnerAsked(false);
            backendClient
              .owner(property.id)
              .then((answer) =>
                setOwner({
                  name: typeof answer.ownerName === 'string' ? answer.ownerName : '',
                  phone: typeof answer.ownerPhone === 'string' ? answer.ownerPhone : '',
                  files: answer.files,
                }),
              )
              .catch((failure: unknown) => setMessage(failureText(failure)));
          }}
        />
      )}
      {viewing && (
        <Dialog title={viewing.name} onClose={() => setViewing(null)} size="media">
          <img className="document-view" src={viewing.url} alt="صورة مستند المالك" />
          <div className="dialog-actions">
            <MediaSaveLink id={viewing.id} name={viewing.name} address={viewing.url} label="حفظ نسخة" icon={<Download size={16} aria-hidden="true" />} />
          </div>
        </Dialog>
      )}
      {ending && linked && (
        <Dialog title="إنهاء طلب الزبون؟" onClose={() => !endBusy && onDone(ending.result)} busy={endBusy}>
          <p>
            {'أُغلقت الصفقة. طلب '}
            <strong>{linked.name}</strong>
            {' ما زال مفتوحاً ويظهر في المطابقات. يمكن إعادة فتحه لاحقاً من «طلبات الزبائن».'}
          </p>
          {endError && <Alert>{endError}</Alert>}
          <div className="dialog-actions">
            <Button tone="primary" busy={endBusy} onClick={() => void endRequest()}>
              إنهاء الطلب
            </Button>
            <Button tone="ghost" disabled={endBusy} onClick={() => onDone(ending.result)}>
              إبقاء الطلب مفتوحاً
            </Button>
          </div>
        </Dialog>
      )}
      {pricesAsked && (
        <AccessDialog
          scope={`prices:${property.id}`}
          title="أدنى سعر مقبول"
          onClose={() => setPricesAsked(false)}
          onSuccess={() => {
            setPricesAsked(false);
            backendClient
              .prices(property.id)
              .then((answer) => setPrices((answer ?? {}) as { askingPrice?: string; floorPrice?: string | null }))
              .catch((failure: unknown) => setMessage(failureText(failure)));
          }}
        />
      )}
      {unsaved}
    </Dialog>
  );
}

/** The open requests matching the search, at most six, with their choose buttons. */
function RequestPicker({
  rows,
  matching,
  search,
  setSearch,
  choose,
}: {
  rows: RequestRow[];
  matching: ReadonlySet<RequestRow>;
  search: string;
  setSearch: (value: string) => void;
  choose: (row: RequestRow) => void;
}) {
  const found = requestMatches(rows, search);
  return (
    <>
      <SearchField value={search} onChange={setSearch} label="ابحث في الطلبات بالاسم أو الهاتف" />
      {found.length === 0 ? (
        <p className="muted">لا يوجد طلب بهذا الاسم أو الرقم.</p>
      ) : (
        <ul className="deal-request-list">
          {found.slice(0, REQUESTS_SHOWN).map((row, index) => {
            const district = row.criteria?.district;
            const kind = row.propertyType ? (PROPERTY_TYPE_LABELS[row.propertyType as keyof typeof PROPERTY_TYPE_LABELS] ?? row.propertyType) : '';
            return (
              <li key={typeof row.id === 'string' ? row.id : index}>
                <strong>{row.name}</strong>{' '}
                <LtrText>{row.phone}</LtrText>
                {` · ${kind}${district ? ` · ${district}` : ''}`}{' '}
                {matching.has(row) && <span className="deal-request-tag">مطابق لهذا العقار</span>}{' '}
                <Button aria-label={`اختيار طلب ${row.name}`} onClick={() => choose(row)}>
                  اختيار
                </Button>
              </li>
            );
          })}
        </ul>
      )}
      {found.length > REQUESTS_SHOWN && <p className="muted">تظهر أول 6 طلبات؛ اكتب جزءاً من الاسم أو الرقم لتضييق القائمة.</p>}
    </>
  );
}
