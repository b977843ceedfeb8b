/**
 * The sections of the property form. Each draws its part of the form and
 * hands every change to the editor as an `EditorAction`; none holds form
 * state of its own.
 */
import { Lock } from 'lucide-react';
import { Button } from '../components/Button';
import { CheckLine, SelectField, TextField } from '../components/fields';
import { AmountField } from '../components/amount/AmountField';
import type { MarketStatus, Property, RentPeriod, Specifications, TransactionType } from '../backend/propertyRecord';
import {
  AMENITIES,
  MARKET_LABELS,
  PAYER_LABELS,
  PERIOD_LABELS,
  priceLabel,
  referenceCode,
  SERVICES,
  SPEC_SECTIONS,
  type SpecField,
  SWAP_MODE_LABELS,
  TRANSACTION_LABELS,
  TYPE_LABELS,
} from './labels';
import { decimalFieldValue, type FormState, numberFieldValue, priceHint, textLimit } from './formRules';
import type { EditorAction } from './editorState';
import { LimitedField } from './LimitedField';
import { releasePickedFile } from '../backend/media';
import { AttachmentList } from '../media/AttachmentList';
import { MediaPicker } from '../media/MediaPicker';

const MARKET_ORDER: ReadonlyArray<readonly [string, string]> = [
  ['available', MARKET_LABELS.available!],
  ['negotiating', MARKET_LABELS.negotiating!],
  ['reserved', MARKET_LABELS.reserved!],
];

interface SectionProps {
  form: FormState;
  errors: Record<string, string>;
  /** Applies one of the user's edits. */
  edit: (action: EditorAction) => void;
}

const setSpec = (edit: SectionProps['edit'], key: keyof Specifications, value: unknown, raw?: string) =>
  edit(raw === undefined ? { type: 'spec', key, value } : { type: 'spec', key, value, raw });

export function BasicsSection({ form, errors, edit, changeTerms }: SectionProps & { changeTerms: (type: TransactionType, period: RentPeriod) => void }) {
  return (
    <fieldset className="form-section">
      <legend>المعلومات الأساسية</legend>
      <div className="form-grid">
        <SelectField label="نوع العقار" value={form.spec.propertyType} emptyText="" options={TYPE_LABELS} onChange={(v) => setSpec(edit, 'propertyType', v)} />
        <SelectField label="نوع المعاملة" value={form.type} emptyText="" options={TRANSACTION_LABELS} onChange={(v) => changeTerms(v as TransactionType, form.period)} />
        <SelectField label="حالة العقار بالسوق" value={form.marketStatus} emptyText="" options={MARKET_ORDER} onChange={(v) => edit({ type: 'edit', patch: { marketStatus: v as MarketStatus } })} />
        {form.type === 'rent' && (
          <SelectField label="نظام تسديد الإيجار" value={form.period} emptyText="" options={PERIOD_LABELS} onChange={(v) => changeTerms(form.type, v as RentPeriod)} />
        )}
        {form.type === 'mortgage' && (
          <TextField
            label="مدة الرهن (سنوات)"
            inputMode="numeric"
            placeholder="غير محددة"
            value={form.years}
            error={errors.years}
            onChange={(event) => edit({ type: 'edit', patch: { years: event.target.value }, fields: ['years'] })}
          />
        )}
      </div>
    </fieldset>
  );
}

interface SpecSectionProps extends SectionProps {
  /** The index of the section in `SPEC_SECTIONS`. */
  index: number;
  /** The property whose plot number the entered one clashes with, if any. */
  clashWith: Property | null;
  onPreview: (property: Property) => void;
}

function SpecFieldInput({ field, form, errors, edit, clashWith, onPreview }: Omit<SpecSectionProps, 'index'> & { field: SpecField }) {
  const value = (form.spec as unknown as Record<string, unknown>)[field.key];
  const error = errors[field.key];
  if (field.kind === 'options') {
    return <SelectField label={field.label} value={(value as string | null) ?? ''} options={field.options ?? []} onChange={(v) => setSpec(edit, field.key, v === '' ? null : v)} error={error} />;
  }
  if (field.kind === 'decimal' || field.kind === 'number') {
    const raw = form.rawCounts[field.key] ?? (value === null || value === undefined ? '' : String(value));
    return (
      <TextField
        label={field.label}
        required={field.required}
        inputMode="decimal"
        maxLength={24}
        value={raw}
        error={error}
        onChange={(event) => {
          const text = event.target.value;
          if (field.kind === 'number') setSpec(edit, field.key, numberFieldValue(text), text);
          else {
            const stored = decimalFieldValue(text);
            setSpec(edit, field.key, field.key === 'areaSqm' ? stored : stored === '' ? null : stored, text);
          }
        }}
      />
    );
  }
  let hint = field.hint;
  if (field.key === 'plotNumber' && form.spec.sectionNumber && form.spec.plotNumber) hint = 'فريد داخل المقاطعة.';
  return (
    <div className="field-with-action">
      <LimitedField
        label={field.label}
        value={(value as string | null) ?? ''}
        limit={textLimit(field.key)}
        required={field.required}
        hint={hint}
        error={error}
        onChange={(v) => setSpec(edit, field.key, field.key === 'district' ? v : v === '' ? null : v)}
      />
      {field.key === 'plotNumber' && clashWith && errors.plotNumber && (
        <Button tone="ghost" onClick={() => onPreview(clashWith)}>
          {`فتح العقار ${referenceCode(clashWith.id)}`}
        </Button>
      )}
    </div>
  );
}

/** One section of the specifications. */
export function SpecSection({ index, ...props }: SpecSectionProps) {
  const s = SPEC_SECTIONS[index]!;
  return (
    <fieldset className="form-section">
      <legend>{s.title}</legend>
      <div className="form-grid">
        {s.fields.map((field) => (
          <SpecFieldInput key={field.key} field={field} {...props} />
        ))}
      </div>
    </fieldset>
  );
}

export function AmenitiesSection({ form, edit }: Omit<SectionProps, 'errors'>) {
  const toggle = (key: 'amenities' | 'services', item: string, on: boolean) =>
    setSpec(edit, key, on ? [...form.spec[key], item] : form.spec[key].filter((k) => k !== item));
  return (
    <fieldset className="form-section">
      <legend>المرافق والخدمات</legend>
      <div className="check-grid">
        {AMENITIES.map(([key, text]) => (
          <CheckLine key={key} checked={form.spec.amenities.includes(key)} onChange={(on) => toggle('amenities', key, on)}>
            {text}
          </CheckLine>
        ))}
        {SERVICES.map(([key, text]) => (
          <CheckLine key={key} checked={form.spec.services.includes(key)} onChange={(on) => toggle('services', key, on)}>
            {text}
          </CheckLine>
        ))}
      </div>
    </fieldset>
  );
}

export function NotesSection({ form, errors, edit }: SectionProps) {
  return (
    <fieldset className="form-section">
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
        onChange={(v) => edit({ type: 'edit', patch: { notes: v }, fields: ['notes'] })}
      />
    </fieldset>
  );
}

interface PriceSectionProps extends SectionProps {
  priceNote: boolean;
  periodChanged: boolean;
  /** The office's rate is loaded and the guarded parts may be asked for. */
  ready: boolean;
  pricesOpen: boolean;
  askPrices: () => void;
}

export function PriceSection({ form, errors, edit, priceNote, periodChanged, ready, pricesOpen, askPrices }: PriceSectionProps) {
  const pLabel = form.type === 'sale' ? 'السعر المعلن' : priceLabel(form.type);
  return (
    <fieldset className="form-section">
      <legend>السعر وسعي المكتب</legend>
      {priceNote && <p className="field-hint">تغيّر نوع المعاملة أو فترة التسديد؛ أدخل المبلغ الجديد. أدنى سعر مقبول السابق لا يُنقل للمعاملة الجديدة.</p>}
      <div className="form-grid">
        <AmountField
          label={`${pLabel} (د.ع)${form.type === 'rent' ? ` / ${PERIOD_LABELS[form.period]}` : ''}`}
          required
          value={form.price}
          onChange={(v) => edit({ type: 'edit', patch: { price: v }, fields: ['price', 'floor'] })}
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
          onChange={(event) => edit({ type: 'edit', patch: { rate: event.target.value }, fields: ['rate'] })}
        />
        {pricesOpen ? (
          <AmountField label="أدنى سعر مقبول (د.ع)" secret value={form.floor} onChange={(v) => edit({ type: 'edit', patch: { floor: v }, fields: ['floor'] })} error={errors.floor ?? null} />
        ) : (
          <div className="field">
            <Button onClick={askPrices} disabled={!ready}>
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
            onChange={(v) =>
              edit({
                type: 'edit',
                patch: { swap: v === 'difference' ? { mode: 'difference', difference: '', payer: '' } : { mode: 'direct', difference: '', payer: '' } },
                fields: ['swap'],
              })
            }
          />
          {form.swap.mode === 'difference' && (
            <>
              <AmountField
                label="الفارق السعري (د.ع)"
                required
                value={form.swap.difference}
                onChange={(v) => edit({ type: 'swap', patch: { difference: v } })}
                error={form.swap.payer ? (errors.swap ?? null) : null}
              />
              <SelectField
                label="من يدفع الفارق؟"
                value={form.swap.payer}
                emptyText={form.swap.payer === '' ? 'اختر من يدفع الفارق' : ''}
                options={PAYER_LABELS}
                error={!form.swap.payer ? errors.swap : null}
                onChange={(v) => edit({ type: 'swap', patch: { payer: v as 'owner' | 'counterparty' } })}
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
            onChange={(v) => edit({ type: 'edit', patch: { swapWanted: v }, fields: ['swapWanted'] })}
          />
          <p className="field-hint">القيمة التقديرية للعقار تُستخدم للعرض والمطابقة. الفارق السعري اتفاق بين الطرفين، وأساس نسبة المكتب يُحدد لاحقاً في «السعي والمقبوضات».</p>
        </div>
      )}
    </fieldset>
  );
}

interface OwnerSectionProps extends SectionProps {
  ready: boolean;
  busy: boolean;
  ownerOpen: boolean;
  askOwner: () => void;
}

export function OwnerSection({ form, errors, edit, ready, busy, ownerOpen, askOwner }: OwnerSectionProps) {
  return (
    <fieldset className="form-section">
      <legend>بيانات المالك والمستندات الخاصة</legend>
      <p className="form-section-description">لا تظهر هذه البيانات في معاينة الزبون أو الإعلان.</p>
      {ownerOpen ? (
        <div className="form-grid">
          <LimitedField label="اسم المالك" required value={form.name} limit={textLimit('name')} error={errors.name} onChange={(v) => edit({ type: 'edit', patch: { name: v }, fields: ['name'] })} />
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
            onChange={(event) => edit({ type: 'edit', patch: { phone: event.target.value }, fields: ['phone'] })}
          />
          <div className="media-documents">
            <MediaPicker
              label="إضافة صور السند والهويات"
              hint="صور فقط · لا يوجد حد للعدد أو الحجم"
              documents
              disabled={busy || !ready}
              onAdd={(entries) => edit({ type: 'edit', patch: { documents: [...form.documents, ...entries] } })}
            />
            <AttachmentList
              label="المستندات الخاصة"
              items={form.documents}
              privateFiles
              disabled={busy}
              onRemove={(index) => {
                releasePickedFile(form.documents[index]!.url);
                edit({ type: 'edit', patch: { documents: form.documents.filter((_, i) => i !== index) } });
              }}
            />
          </div>
        </div>
      ) : (
        <Button onClick={askOwner} disabled={!ready}>
          <Lock size={16} aria-hidden="true" /> عرض بيانات المالك
        </Button>
      )}
    </fieldset>
  );
}

export interface MediaSectionProps {
  form: FormState;
  edit: (action: EditorAction) => void;
  ready: boolean;
  busy: boolean;
}

export function MediaSection({ form, edit, ready, busy }: MediaSectionProps) {
  const pictures = form.pictures;
  const cover = pictures.find((item) => item.kind === 'image')?.url;
  return (
    <fieldset className="form-section">
      <legend>صور وفيديوهات العقار العامة</legend>
      <p className="form-section-description">تظهر هذه الملفات للزبون؛ لا تضف هويات أو مستندات خاصة هنا.</p>
      <MediaPicker
        label="اختيار صور أو فيديوهات العقار"
        hint="لا يوجد حد للعدد أو الحجم · تشغيل الفيديو يعتمد على صيغته"
        disabled={busy || !ready}
        onAdd={(entries) => edit({ type: 'edit', patch: { pictures: [...pictures, ...entries] } })}
      />
      <AttachmentList
        label="صور وفيديوهات العقار"
        items={pictures}
        disabled={busy}
        cover={cover}
        onCover={(index) => edit({ type: 'edit', patch: { pictures: [pictures[index]!, ...pictures.filter((_, i) => i !== index)] } })}
        onRemove={(index) => {
          releasePickedFile(pictures[index]!.url);
          edit({ type: 'edit', patch: { pictures: pictures.filter((_, i) => i !== index) } });
        }}
      />
    </fieldset>
  );
}
