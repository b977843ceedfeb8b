import { useCallback, useEffect, useRef, useState, type ClipboardEvent, type FormEvent, type ReactNode } from 'react';
import { Lock } from 'lucide-react';
import { backendClient } from '../backend';
import { Button } from '../components/Button';
import { Alert, PageTitle } from '../components/containers';
import { Dialog } from '../components/Dialog';
import { CheckLine, SelectField, TextField, TextArea } from '../components/fields';
import { AmountField } from '../components/amount/AmountField';
import { focusFirstInvalid } from '../components/focus';
import { AccessDialog } from '../frame/AccessDialog';
import { failureText } from '../text/failure';
import { isolateNumbers } from '../text/isolate';
import { emptySpecifications, type MarketStatus, type Property, type RentPeriod, type Specifications, type TransactionType } from './model';
import {
  AMENITIES,
  MARKET_LABELS,
  missingDetails,
  PAYER_LABELS,
  PERIOD_LABELS,
  priceLabel,
  propertyTitle,
  referenceCode,
  SERVICES,
  SPEC_SECTIONS,
  type SpecField,
  stateLabel,
  SWAP_MODE_LABELS,
  TRANSACTION_LABELS,
  TYPE_LABELS,
} from './labels';
import {
  buildInput,
  checkForm,
  decimalFieldValue,
  fieldsToCorrectText,
  type FormState,
  limitHint,
  numberFieldValue,
  priceHint,
  similarLead,
  similarListings,
  textLimit,
} from './formRules';
import type { DraftRecord } from './draftStore';

export const DEFAULT_STATUS = 'الحقول بعلامة * مطلوبة';
const MARKET_ORDER: ReadonlyArray<readonly [string, string]> = [
  ['available', MARKET_LABELS.available!],
  ['negotiating', MARKET_LABELS.negotiating!],
  ['reserved', MARKET_LABELS.reserved!],
];

export interface PropertyEditorProps {
  property: Property | null;
  initialDraft?: DraftRecord | null;
  onDraft?: (record: DraftRecord) => void;
  properties: readonly Property[];
  onPreview: (property: Property) => void;
  status?: ReactNode;
  onDirty: (dirty: boolean) => void;
  onCancel: () => void;
  onDone: (saved: { id: string; version: number }) => void;
}

function formFromProperty(property: Property | null, draft: DraftRecord | null | undefined): FormState {
  if (draft) {
    return {
      spec: { ...emptySpecifications(), ...(draft.spec as Partial<Specifications>) },
      type: draft.type as TransactionType,
      period: draft.period as RentPeriod,
      marketStatus: draft.marketStatus as MarketStatus,
      years: draft.years,
      rawCounts: { ...(draft.rawCounts ?? {}) },
      swap: { mode: (draft.swap?.mode ?? 'direct') as FormState['swap']['mode'], difference: draft.swap?.difference ?? '', payer: (draft.swap?.payer ?? '') as FormState['swap']['payer'] },
      swapWanted: draft.swapWanted ?? '',
      notes: draft.notes ?? '',
      price: draft.price,
      floor: draft.floor,
      rate: draft.rate,
      name: draft.name,
      phone: draft.phone,
      pictures: draft.pictures.map((f) => ({ name: f.name, kind: f.kind as 'image' | 'video', blob: f.blob, url: URL.createObjectURL(f.blob) })),
      documents: draft.documents.map((f) => ({ name: f.name, kind: 'image' as const, blob: f.blob, url: URL.createObjectURL(f.blob) })),
    };
  }
  const offer = property?.offer;
  const rawCounts: Record<string, string> = {};
  if (property) {
    for (const key of ['areaSqm', 'frontageM', 'depthM', 'streetWidthM', 'bedrooms', 'bathrooms', 'floors'] as const) {
      const value = property.specifications[key];
      rawCounts[key] = value === null || value === undefined ? '' : String(value);
    }
  }
  return {
    spec: property ? { ...property.specifications } : emptySpecifications(),
    type: offer?.transactionType ?? 'sale',
    period: offer?.rentPaymentPeriod ?? 'monthly',
    marketStatus: property?.state.kind === 'listed' ? property.state.marketStatus : property?.state.kind === 'archived' ? (property.state.marketStatus ?? 'available') : 'available',
    years: offer?.mortgageYears ? String(offer.mortgageYears) : '',
    rawCounts,
    swap: offer?.transactionType === 'swap' && offer.swap ? { mode: offer.swap.mode as 'direct' | 'difference', difference: offer.swap.difference ?? '', payer: (offer.swap.payer ?? '') as 'owner' | 'counterparty' | '' } : { mode: offer?.transactionType === 'swap' ? '' : 'direct', difference: '', payer: '' },
    swapWanted: offer?.swapWanted ?? '',
    notes: offer?.notes ?? '',
    price: offer?.askingPrice ?? '',
    floor: '',
    rate: '',
    name: '',
    phone: '',
    pictures: [],
    documents: [],
  };
}

function toDraft(form: FormState): DraftRecord {
  const record: DraftRecord = {
    version: 1,
    spec: { ...form.spec },
    type: form.type,
    period: form.period,
    marketStatus: form.marketStatus,
    years: form.years,
    rawCounts: { ...form.rawCounts },
    notes: form.notes,
    price: form.price,
    floor: form.floor,
    rate: form.rate,
    name: form.name,
    phone: form.phone,
    pictures: form.pictures.filter((f) => f.blob).map((f) => ({ name: f.name, kind: f.kind, blob: f.blob! })),
    documents: form.documents.filter((f) => f.blob).map((f) => ({ name: f.name, kind: 'image', blob: f.blob! })),
    updatedAt: new Date().toISOString(),
  };
  if (form.type === 'swap') {
    record.swap = form.swap.mode === 'difference' ? { mode: 'difference', difference: form.swap.difference, payer: form.swap.payer } : { mode: 'direct' };
    record.swapWanted = form.swapWanted;
  }
  return record;
}

interface LimitedProps {
  label: string;
  value: string;
  limit: number;
  onChange: (value: string) => void;
  hint?: string | undefined;
  error?: string | null | undefined;
  required?: boolean;
  placeholder?: string;
  multiline?: boolean;
  dir?: string;
}

/** A length-limited input or text area whose hint counts down to the limit. */
function LimitedField({ label, value, limit, onChange, hint, error, required, placeholder, multiline, dir }: LimitedProps) {
  const [cut, setCut] = useState(false);
  const onPaste = (event: ClipboardEvent<HTMLInputElement | HTMLTextAreaElement>) => {
    const target = event.currentTarget;
    const selected = (target.selectionEnd ?? 0) - (target.selectionStart ?? 0);
    setCut(target.value.length - selected + event.clipboardData.getData('text').length > limit);
  };
  const shownHint = limitHint(value.length, limit, cut) ?? hint;
  const set = (next: string) => {
    if (next.length < limit) setCut(false);
    onChange(next);
  };
  if (multiline) {
    return (
      <div onPasteCapture={onPaste as never}>
        <TextArea label={label} value={value} onChange={set} hint={shownHint} error={error} maxLength={limit} required={required} />
      </div>
    );
  }
  return (
    <TextField
      label={label}
      value={value}
      maxLength={limit}
      required={required}
      placeholder={placeholder}
      hint={shownHint}
      error={error}
      dir={dir}
      onPaste={onPaste}
      onChange={(event) => set(event.target.value)}
    />
  );
}

type Asking = { scope: 'owner' } | { scope: 'prices'; change?: { type: TransactionType; period: RentPeriod } };

/** The property form: adds a property (`property` null) or edits one. */
export function PropertyEditor({ property, initialDraft, onDraft, properties, onPreview, status = DEFAULT_STATUS, onDirty, onCancel, onDone }: PropertyEditorProps) {
  const adding = property === null;
  const [form, setForm] = useState<FormState>(() => formFromProperty(property, initialDraft));
  const [errors, setErrors] = useState<Record<string, string>>({});
  const [clashWith, setClashWith] = useState<Property | null>(null);
  const [ready, setReady] = useState(adding);
  const [busy, setBusy] = useState(false);
  const [saved, setSaved] = useState(false);
  const [ownerOpen, setOwnerOpen] = useState(adding);
  const [pricesOpen, setPricesOpen] = useState(adding);
  const [failure, setFailure] = useState<string | null>(null);
  const [priceNote, setPriceNote] = useState(false);
  const [periodChanged, setPeriodChanged] = useState(false);
  const [asking, setAsking] = useState<Asking | null>(null);
  const [similar, setSimilar] = useState<Property[] | null>(null);
  const [publicMedia, setPublicMedia] = useState(0);
  const changed = useRef(false);
  const abort = useRef(new AbortController());
  const formRef = useRef<HTMLFormElement | null>(null);
  const id = property?.id ?? null;

  const extrasHaveDetails = useCallback((f: FormState) => {
    if (f.notes !== '' || f.spec.amenities.length > 0 || f.spec.services.length > 0) return true;
    const empty = emptySpecifications() as unknown as Record<string, unknown>;
    const spec = f.spec as unknown as Record<string, unknown>;
    return SPEC_SECTIONS.slice(1).some((section) => section.fields.some((field) => spec[field.key] !== empty[field.key]));
  }, []);
  const [extrasOpen, setExtrasOpen] = useState(() => extrasHaveDetails(form));

  useEffect(() => {
    if (adding) {
      formRef.current?.querySelector<HTMLElement>('select, input')?.focus();
      return;
    }
    let live = true;
    backendClient.editor(property.id).then(
      ({ rate }) => {
        if (!live) return;
        setForm((f) => ({ ...f, rate: typeof rate === 'string' ? rate : '' }));
        setPublicMedia(backendClient.media(property.id).length);
        setReady(true);
      },
      (error) => {
        if (live) setFailure(failureText(error));
      },
    );
    return () => {
      live = false;
    };
  }, [adding, property]);

  useEffect(() => {
    const controller = abort.current;
    return () => {
      controller.abort();
      if (id) {
        backendClient.revoke(`owner:${id}`);
        backendClient.revoke(`prices:${id}`);
      }
    };
  }, [id]);

  const edit = (patch: Partial<FormState> | ((f: FormState) => FormState), fields: string[] = []) => {
    if (saved) return;
    setForm((current) => {
      const next = typeof patch === 'function' ? patch(current) : { ...current, ...patch };
      if (onDraft) queueMicrotask(() => onDraft(toDraft(next)));
      return next;
    });
    changed.current = true;
    onDirty(true);
    if (fields.length > 0)
      setErrors((current) => {
        const next = { ...current };
        for (const field of fields) delete next[field];
        return next;
      });
  };

  const setSpec = (key: keyof Specifications, value: unknown, raw?: string) =>
    edit((f) => ({ ...f, spec: { ...f.spec, [key]: value }, rawCounts: raw === undefined ? f.rawCounts : { ...f.rawCounts, [key]: raw } }), [key]);

  const applyTermsChange = (type: TransactionType, period: RentPeriod) => {
    edit((f) => {
      const hadPrice = f.price !== '' || f.floor !== '';
      setPriceNote(hadPrice);
      setPeriodChanged(type === 'rent' && hadPrice);
      return { ...f, type, period, swap: { mode: 'direct', difference: '', payer: '' }, price: '', floor: '', years: type === 'mortgage' ? f.years : '' };
    }, ['price', 'floor', 'swap', 'years']);
  };
  const changeTerms = (type: TransactionType, period: RentPeriod) => {
    if (!adding && !pricesOpen) setAsking({ scope: 'prices', change: { type, period } });
    else applyTermsChange(type, period);
  };

  const afterGrant = async (grant: Asking) => {
    setAsking(null);
    if (!id) return;
    try {
      if (grant.scope === 'owner') {
        const owner = await backendClient.owner(id);
        setForm((f) => ({
          ...f,
          name: String(owner.ownerName ?? ''),
          phone: String(owner.ownerPhone ?? ''),
          documents: owner.files.map((m) => ({ id: m.id, name: m.name, url: m.url, kind: 'image' as const })),
        }));
        setOwnerOpen(true);
      } else {
        const prices = (await backendClient.prices(id)) as Record<string, unknown>;
        setPricesOpen(true);
        if (grant.change) applyTermsChange(grant.change.type, grant.change.period);
        else setForm((f) => ({ ...f, floor: typeof prices.floorPrice === 'string' ? prices.floorPrice : '' }));
      }
    } catch (error) {
      setFailure(failureText(error));
    }
  };

  const submit = async (event?: FormEvent, confirmed = false) => {
    event?.preventDefault();
    if (busy || !ready || saved) return;
    const outcome = checkForm(form, { ownId: id, properties, ownerOpen });
    setClashWith(outcome.clash?.property ?? null);
    if (Object.keys(outcome.errors).length > 0) {
      setErrors(outcome.errors);
      const inExtras = Object.keys(outcome.errors).some((key) => SPEC_SECTIONS.slice(1).some((s) => s.fields.some((f) => f.key === key)) || key === 'notes');
      if (adding && inExtras) setExtrasOpen(true);
      focusFirstInvalid();
      return;
    }
    setErrors({});
    if (!confirmed) {
      const found = similarListings(form.spec, id, properties);
      if (found.length > 0) {
        setSimilar(found);
        return;
      }
    }
    setBusy(true);
    setFailure(null);
    try {
      const input = buildInput(form, { ownerOpen, pricesOpen, expectedVersion: property ? property.version : null });
      const answer = await backendClient.save(id, input, abort.current.signal);
      setSaved(true);
      onDirty(false);
      onDone({ id: String(answer.id), version: Number(answer.version) });
    } catch (error) {
      if (!abort.current.signal.aborted) setFailure(failureText(error));
    } finally {
      setBusy(false);
    }
  };

  const specField = (field: SpecField) => {
    const value = (form.spec as unknown as Record<string, unknown>)[field.key];
    const error = errors[field.key];
    if (field.kind === 'options') {
      return (
        <SelectField key={field.key} label={field.label} value={(value as string | null) ?? ''} options={field.options ?? []} onChange={(v) => setSpec(field.key, v === '' ? null : v)} error={error} />
      );
    }
    if (field.kind === 'decimal' || field.kind === 'number') {
      const raw = form.rawCounts[field.key] ?? (value === null || value === undefined ? '' : String(value));
      return (
        <TextField
          key={field.key}
          label={field.label}
          required={field.required}
          inputMode="decimal"
          maxLength={24}
          value={raw}
          error={error}
          onChange={(event) => {
            const text = event.target.value;
            if (field.kind === 'number') setSpec(field.key, numberFieldValue(text), text);
            else {
              const stored = decimalFieldValue(text);
              setSpec(field.key, field.key === 'areaSqm' ? stored : stored === '' ? null : stored, text);
            }
          }}
        />
      );
    }
    let hint = field.hint;
    if (field.key === 'plotNumber' && form.spec.sectionNumber && form.spec.plotNumber) hint = 'فريد داخل المقاطعة.';
    return (
      <div key={field.key} className="field-with-action">
        <LimitedField
          label={field.label}
          value={(value as string | null) ?? ''}
          limit={textLimit(field.key)}
          required={field.required}
          hint={hint}
          error={error}
          onChange={(v) => setSpec(field.key, field.key === 'district' ? v : v === '' ? null : v)}
        />
        {field.key === 'plotNumber' && clashWith && errors.plotNumber && (
          <Button tone="ghost" onClick={() => onPreview(clashWith)}>
            {`فتح العقار ${referenceCode(clashWith.id)}`}
          </Button>
        )}
      </div>
    );
  };

  const section = (index: number) => {
    const s = SPEC_SECTIONS[index]!;
    return (
      <fieldset className="form-section" key={s.title}>
        <legend>{s.title}</legend>
        <div className="form-grid">{s.fields.map(specField)}</div>
      </fieldset>
    );
  };

  const amenities = (
    <fieldset className="form-section" key="amenities">
      <legend>المرافق والخدمات</legend>
      <div className="check-grid">
        {AMENITIES.map(([key, text]) => (
          <CheckLine key={key} checked={form.spec.amenities.includes(key)} onChange={(on) => setSpec('amenities', on ? [...form.spec.amenities, key] : form.spec.amenities.filter((k) => k !== key))}>
            {text}
          </CheckLine>
        ))}
        {SERVICES.map(([key, text]) => (
          <CheckLine key={key} checked={form.spec.services.includes(key)} onChange={(on) => setSpec('services', on ? [...form.spec.services, key] : form.spec.services.filter((k) => k !== key))}>
            {text}
          </CheckLine>
        ))}
      </div>
    </fieldset>
  );

  const notes = (
    <fieldset className="form-section" key="notes">
      <legend>ملاحظات داخلية</legend>
      <p className="form-section-description">للمكتب فقط: لا تظهر في الإعلان أو معاينة الزبون أو الطباعة أو رسالة واتساب.</p>
      <LimitedField
        multiline
        label="ملاحظات داخلية"
        value={form.notes}
        limit={textLimit('notes')}
        placeholder="مثال: المالك يفضّل الدفع نقداً، والمعاينة بعد الساعة 4 عصراً"
        hint="اختياري؛ تظهر في البطاقة ونموذج التعديل ويُبحث بها."
        error={errors.notes}
        onChange={(v) => edit({ notes: v }, ['notes'])}
      />
    </fieldset>
  );

  const pLabel = form.type === 'sale' ? 'السعر المعلن' : priceLabel(form.type);
  const price = (
    <fieldset className="form-section" key="price">
      <legend>السعر وسعي المكتب</legend>
      {priceNote && <p className="field-hint">تغيّر نوع المعاملة أو فترة التسديد؛ أدخل المبلغ الجديد. أدنى سعر مقبول السابق لا يُنقل للمعاملة الجديدة.</p>}
      <div className="form-grid">
        <AmountField
          label={`${pLabel} (د.ع)${form.type === 'rent' ? ` / ${PERIOD_LABELS[form.period]}` : ''}`}
          required
          value={form.price}
          onChange={(v) => edit({ price: v }, ['price', 'floor'])}
          error={errors.price ?? null}
          hint={form.type === 'rent' ? `${periodChanged ? 'تغيّرت فترة التسديد؛ أدخل المبلغ المتفق عليه من جديد. ' : ''}المبلغ عن فترة: ${PERIOD_LABELS[form.period]}.` : null}
          warning={priceHint(form.type, form.price)}
        />
        <TextField
          label="نسبة المكتب (%)"
          inputMode="decimal"
          value={form.rate}
          disabled={!ready}
          hint="يمكن تركها فارغة؛ تُضبط بعد إغلاق الصفقة."
          error={errors.rate}
          onChange={(event) => edit({ rate: event.target.value }, ['rate'])}
        />
        {pricesOpen ? (
          <AmountField label="أدنى سعر مقبول (د.ع)" secret value={form.floor} onChange={(v) => edit({ floor: v }, ['floor'])} error={errors.floor ?? null} />
        ) : (
          <div className="field">
            <Button onClick={() => setAsking({ scope: 'prices' })} disabled={!ready}>
              <Lock size={16} aria-hidden="true" /> أدنى سعر مقبول
            </Button>
          </div>
        )}
      </div>
      {form.type === 'swap' && (
        <div className="form-grid">
          <SelectField
            label="نوع البدل"
            value={form.swap.mode}
            emptyText={form.swap.mode === '' ? 'حدد نوع البدل' : ''}
            options={SWAP_MODE_LABELS}
            error={form.swap.mode !== 'direct' && form.swap.mode !== 'difference' ? errors.swap : null}
            onChange={(v) => edit({ swap: v === 'difference' ? { mode: 'difference', difference: '', payer: '' } : { mode: 'direct', difference: '', payer: '' } }, ['swap'])}
          />
          {form.swap.mode === 'difference' && (
            <>
              <AmountField label="الفارق السعري (د.ع)" required value={form.swap.difference} onChange={(v) => edit((f) => ({ ...f, swap: { ...f.swap, difference: v } }), ['swap'])} error={form.swap.payer ? (errors.swap ?? null) : null} />
              <SelectField
                label="من يدفع الفارق؟"
                value={form.swap.payer}
                emptyText={form.swap.payer === '' ? 'اختر من يدفع الفارق' : ''}
                options={PAYER_LABELS}
                error={!form.swap.payer ? errors.swap : null}
                onChange={(v) => edit((f) => ({ ...f, swap: { ...f.swap, payer: v as 'owner' | 'counterparty' } }), ['swap'])}
              />
            </>
          )}
          <LimitedField
            label="المطلوب بالمقابل"
            value={form.swapWanted}
            limit={textLimit('swapWanted')}
            placeholder="مثال: شقة في المنصور أو دار في حي الحسين"
            hint="اختياري؛ يظهر في البطاقة والإعلان ويُبحث به."
            error={errors.swapWanted}
            onChange={(v) => edit({ swapWanted: v }, ['swapWanted'])}
          />
          <p className="field-hint">القيمة التقديرية للعقار تُستخدم للعرض والمطابقة. الفارق السعري اتفاق بين الطرفين، وأساس نسبة المكتب يُحدد لاحقاً في «السعي والمقبوضات».</p>
        </div>
      )}
    </fieldset>
  );

  const owner = (
    <fieldset className="form-section" key="owner">
      <legend>بيانات المالك والمستندات الخاصة</legend>
      <p className="form-section-description">لا تظهر هذه البيانات في معاينة الزبون أو الإعلان.</p>
      {ownerOpen ? (
        <div className="form-grid">
          <LimitedField label="اسم المالك" required value={form.name} limit={textLimit('name')} error={errors.name} onChange={(v) => edit({ name: v }, ['name'])} />
          <TextField
            label="رقم هاتف المالك"
            required
            type="tel"
            inputMode="tel"
            dir="ltr"
            maxLength={24}
            hint="محمول 07XXXXXXXXX أو رقم أرضي"
            value={form.phone}
            error={errors.phone}
            onChange={(event) => edit({ phone: event.target.value }, ['phone'])}
          />
          {/* The owner's document images (picker and list) belong to the media part. */}
          <div className="media-slot" data-media-slot="documents" />
        </div>
      ) : (
        <Button onClick={() => setAsking({ scope: 'owner' })} disabled={!ready}>
          <Lock size={16} aria-hidden="true" /> عرض بيانات المالك
        </Button>
      )}
    </fieldset>
  );

  const media = (
    <fieldset className="form-section" key="media">
      <legend>صور وفيديوهات العقار العامة</legend>
      <p className="form-section-description">تظهر هذه الملفات للزبون؛ لا تضف هويات أو مستندات خاصة هنا.</p>
      {/* The public media picker, list and cover choice belong to the media part. */}
      <div className="media-slot" data-media-slot="public" />
    </fieldset>
  );

  const basics = (
    <fieldset className="form-section" key="basics">
      <legend>المعلومات الأساسية</legend>
      <div className="form-grid">
        <SelectField label="نوع العقار" value={form.spec.propertyType} emptyText="" options={TYPE_LABELS} onChange={(v) => setSpec('propertyType', v)} />
        <SelectField label="نوع المعاملة" value={form.type} emptyText="" options={TRANSACTION_LABELS} onChange={(v) => changeTerms(v as TransactionType, form.period)} />
        <SelectField label="حالة العقار بالسوق" value={form.marketStatus} emptyText="" options={MARKET_ORDER} onChange={(v) => edit({ marketStatus: v as MarketStatus })} />
        {form.type === 'rent' && (
          <SelectField label="نظام تسديد الإيجار" value={form.period} emptyText="" options={PERIOD_LABELS} onChange={(v) => changeTerms(form.type, v as RentPeriod)} />
        )}
        {form.type === 'mortgage' && (
          <TextField label="مدة الرهن (سنوات)" inputMode="numeric" placeholder="غير محددة" value={form.years} error={errors.years} onChange={(event) => edit({ years: event.target.value }, ['years'])} />
        )}
      </div>
    </fieldset>
  );

  const errorCount = Object.keys(errors).length;
  const missing = missingDetails(form.spec, form.pictures.some((p) => p.kind === 'image') || publicMedia > 0);
  const extrasHaveError = Object.keys(errors).some((key) => key === 'notes' || SPEC_SECTIONS.slice(1).some((s) => s.fields.some((f) => f.key === key)));

  return (
    <div className="property-editor">
      <PageTitle title={adding ? 'إضافة عقار' : 'تعديل العقار'} description="المعلومات الأساسية أولاً، ويمكن إكمال التفاصيل الاختيارية لاحقاً." />
      <form ref={formRef} onSubmit={(event) => void submit(event)} noValidate>
        {basics}
        {adding ? (
          <>
            {section(0)}
            {price}
            {owner}
            {media}
            <details
              className="form-extras"
              open={extrasOpen}
              onToggle={(event) => {
                const open = (event.currentTarget as HTMLDetailsElement).open;
                if (!open && extrasHaveError) {
                  (event.currentTarget as HTMLDetailsElement).open = true;
                  return;
                }
                setExtrasOpen(open);
              }}
            >
              <summary>
                <span>تفاصيل إضافية (اختيارية)</span>
                <small>السند ورقم القطعة، الغرف، المرافق والخدمات، والملاحظات الداخلية</small>
              </summary>
              {section(1)}
              {section(2)}
              {amenities}
              {notes}
            </details>
          </>
        ) : (
          <>
            {section(0)}
            {section(1)}
            {section(2)}
            {amenities}
            {price}
            {owner}
            {notes}
            {media}
          </>
        )}
        {missing.length > 0 && <p className="form-missing">{`يمكن إكمالها لاحقاً: ${missing.join('، ')}. هذه المعلومات لا تمنع الحفظ.`}</p>}
        {failure && <Alert>{failure}</Alert>}
        <div className="form-footer">
          {errorCount > 0 ? (
            <Button tone="ghost" className="form-error-count" onClick={() => focusFirstInvalid()}>
              {isolateNumbers(fieldsToCorrectText(errorCount))}
            </Button>
          ) : (
            <span className="form-status" role="status">
              {status}
            </span>
          )}
          <Button tone="ghost" onClick={onCancel} disabled={busy}>
            تراجع
          </Button>
          <Button type="submit" tone="primary" busy={busy} disabled={!ready}>
            {adding ? 'حفظ العقار' : 'حفظ التعديلات'}
          </Button>
        </div>
      </form>
      {asking && id && (
        <AccessDialog
          scope={`${asking.scope}:${id}`}
          title={asking.scope === 'owner' ? 'بيانات المالك' : asking.change ? 'التحقق لتغيير المعاملة وإعادة ضبط الأسعار' : 'أدنى سعر مقبول'}
          onSuccess={() => void afterGrant(asking)}
          onClose={() => setAsking(null)}
        />
      )}
      {similar && (
        <Dialog title="يوجد عقار مشابه — راجع قبل الحفظ" wide onClose={() => setSimilar(null)}>
          <p>{isolateNumbers(similarLead(similar.length))}</p>
          <ul className="similar-list">
            {similar.slice(0, 10).map((other) => (
              <li key={other.id}>
                <strong>{`${propertyTitle(other)} · ${stateLabel(other.state)}`}</strong>
                <span>{isolateNumbers(`النوع والحي والنقطة الدالة والمساحة نفسها · ${other.specifications.areaSqm} م² · القطعة ${other.specifications.plotNumber || '—'} / المقاطعة ${other.specifications.sectionNumber || '—'}`)}</span>
                <Button tone="ghost" onClick={() => onPreview(other)}>
                  عرض العقار الموجود
                </Button>
              </li>
            ))}
          </ul>
          {similar.length > 10 && <p className="field-hint">تظهر أول 10 نتائج؛ حدّد رقم القطعة والمقاطعة لتقليل التشابه.</p>}
          <div className="dialog-actions">
            <Button tone="primary" data-autofocus onClick={() => setSimilar(null)}>
              مراجعة بياناتي
            </Button>
            <Button
              onClick={() => {
                setSimilar(null);
                void submit(undefined, true);
              }}
            >
              عقار مختلف، حفظ
            </Button>
          </div>
        </Dialog>
      )}
    </div>
  );
}
