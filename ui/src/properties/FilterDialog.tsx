import { useState, type FormEvent } from 'react';
import { Button } from '../components/Button';
import { Dialog } from '../components/Dialog';
import { CheckLine, SelectField, TextField } from '../components/fields';
import { AmountField } from '../components/amount/AmountField';
import { AMENITIES, MARKET_LABELS, PERIOD_LABELS, priceLabel, SERVICES, SPEC_SECTIONS, SWAP_MODE_LABELS, TRANSACTION_LABELS, TYPE_LABELS } from './labels';
import { checkFilters, type Criteria, storedFilters } from './directoryView';
import type { TransactionType } from '../backend/propertyRecord';
import { Form } from '../components/Form';

export interface FilterDialogProps {
  filters: Criteria;
  onApply: (filters: Criteria) => void;
  onClose: () => void;
}

function listOf(text: string | undefined): string[] {
  return (text ?? '').split(',').filter(Boolean);
}

/** "تصفية العروض": the criteria of the directory and archive. */
export function FilterDialog({ filters, onApply, onClose }: FilterDialogProps) {
  const [form, setForm] = useState<Criteria>({ ...filters });
  const [fieldError, setFieldError] = useState<{ field: string; message: string } | null>(null);
  const [footError, setFootError] = useState<string | null>(null);
  const type = (form.transactionType ?? '') as TransactionType | '';

  const change = (patch: Criteria) => {
    setFieldError(null);
    setForm((current) => ({ ...current, ...patch }));
  };
  const changeType = (next: string) => {
    setFieldError(null);
    setForm((current) => {
      const out: Criteria = { ...current, transactionType: next, priceMin: '', priceMax: '' };
      if (next !== 'mortgage') delete out.mortgageYears;
      if (next !== 'rent') delete out.rentPaymentPeriod;
      if (next !== 'swap') delete out.swapMode;
      return out;
    });
  };
  const errorOf = (field: string) => (fieldError?.field === field ? fieldError.message : null);
  const toggle = (key: 'amenities' | 'services', item: string, on: boolean) => {
    const list = listOf(form[key]).filter((k) => k !== item);
    if (on) list.push(item);
    change({ [key]: list.join(',') });
  };

  const submit = (event: FormEvent) => {
    event.preventDefault();
    const failure = checkFilters(form);
    if (failure) {
      if (failure.field) {
        setFieldError({ field: failure.field, message: failure.message });
      } else setFootError(failure.message || 'راجع معايير التصفية.');
      return;
    }
    onApply(storedFilters(form));
  };

  const label = priceLabel(type);
  return (
    <Dialog title="تصفية العروض" wide onClose={onClose}>
      <Form onSubmit={submit} className="filter-form">
        <fieldset className="form-section">
          <legend>المعايير الأساسية</legend>
          {!type && <p className="field-hint">اختر نوع المعاملة لتحديد السعر أو الإيجار أو مدة الرهن.</p>}
          <div className="form-grid">
            <SelectField label="نوع المعاملة" value={type} emptyText="الكل" options={TRANSACTION_LABELS} onChange={changeType} error={errorOf('transactionType')} />
            <SelectField label="نوع العقار" value={form.propertyType ?? ''} emptyText="الكل" options={TYPE_LABELS} onChange={(v) => change({ propertyType: v })} />
            <SelectField label="حالة العقار بالسوق" value={form.marketStatus ?? ''} emptyText="الكل" options={MARKET_LABELS} onChange={(v) => change({ marketStatus: v })} />
          </div>
        </fieldset>
        {type && (
          <fieldset className="form-section">
            <legend>{label}</legend>
            <div className="form-grid">
              <AmountField label={`${label} من (د.ع)`} value={form.priceMin ?? ''} onChange={(v) => change({ priceMin: v })} error={errorOf('priceMin')} />
              <AmountField label={`${label} إلى (د.ع)`} value={form.priceMax ?? ''} onChange={(v) => change({ priceMax: v })} error={errorOf('priceMax')} />
              {type === 'swap' && (
                <SelectField label="نوع البدل" value={form.swapMode ?? ''} emptyText="الكل" options={SWAP_MODE_LABELS} onChange={(v) => change({ swapMode: v })} />
              )}
              {type === 'rent' && (
                <SelectField
                  label="نظام تسديد الإيجار"
                  value={form.rentPaymentPeriod ?? ''}
                  emptyText="كل الفترات"
                  options={PERIOD_LABELS}
                  onChange={(v) => change({ rentPaymentPeriod: v, priceMin: '', priceMax: '' })}
                  error={errorOf('rentPaymentPeriod')}
                />
              )}
              {type === 'mortgage' && (
                <TextField
                  label="مدة الرهن (سنوات)"
                  placeholder="لا يشترط"
                  inputMode="numeric"
                  value={form.mortgageYears ?? ''}
                  onChange={(event) => change({ mortgageYears: event.target.value })}
                  error={errorOf('mortgageYears')}
                />
              )}
            </div>
          </fieldset>
        )}
        {SPEC_SECTIONS.map((section) => (
          <fieldset className="form-section" key={section.title}>
            <legend>{section.title}</legend>
            <div className="form-grid">
              {section.fields
                .filter((field) => field.key !== 'landmark' && field.key !== 'strategicPosition')
                .map((field) =>
                  field.kind === 'decimal' || field.kind === 'number' ? (
                    <div className="field-pair" key={field.key}>
                      <TextField label={`من ${field.label}`} placeholder="من" inputMode="decimal" value={form[`${field.key}Min`] ?? ''} onChange={(e) => change({ [`${field.key}Min`]: e.target.value })} error={errorOf(`${field.key}Min`)} />
                      <TextField label={`إلى ${field.label}`} placeholder="إلى" inputMode="decimal" value={form[`${field.key}Max`] ?? ''} onChange={(e) => change({ [`${field.key}Max`]: e.target.value })} error={errorOf(`${field.key}Max`)} />
                    </div>
                  ) : field.kind === 'options' ? (
                    <SelectField key={field.key} label={field.label} value={form[field.key] ?? ''} emptyText="لا يشترط" options={field.options ?? []} onChange={(v) => change({ [field.key]: v })} />
                  ) : (
                    <TextField key={field.key} label={field.label} placeholder="لا يشترط" value={form[field.key] ?? ''} onChange={(e) => change({ [field.key]: e.target.value })} />
                  ),
                )}
            </div>
          </fieldset>
        ))}
        <fieldset className="form-section">
          <legend>المرافق والخدمات المطلوبة</legend>
          <div className="check-grid">
            {AMENITIES.map(([key, text]) => (
              <CheckLine key={key} checked={listOf(form.amenities).includes(key)} onChange={(on) => toggle('amenities', key, on)}>
                {text}
              </CheckLine>
            ))}
            {SERVICES.map(([key, text]) => (
              <CheckLine key={key} checked={listOf(form.services).includes(key)} onChange={(on) => toggle('services', key, on)}>
                {text}
              </CheckLine>
            ))}
          </div>
        </fieldset>
        {footError && <p className="field-error" role="alert">{footError}</p>}
        <div className="dialog-actions">
          <Button type="submit" tone="primary">
            تطبيق التصفية
          </Button>
          <Button tone="ghost" onClick={() => setForm({})}>
            إعادة ضبط
          </Button>
        </div>
      </Form>
    </Dialog>
  );
}
