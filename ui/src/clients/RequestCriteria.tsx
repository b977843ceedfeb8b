/**
 * The further wishes of a request: the property editor's specification
 * fields asked as conditions. A range field writes "{}Min" and "{}Max", a
 * choice or text field its own key, and the amenities and services their
 * ticked keys joined with ",". An empty field sets no condition.
 */
import { useState } from 'react';
import { SelectField, TextField } from '../components/fields';
import { AMENITIES, SERVICES, SPEC_FIELDS, type SpecField } from '../properties/labels';

const LEFT_OUT = new Set(['landmark', 'strategicPosition', 'areaSqm', 'district']);
const AT_ONCE = new Set(['frontageM', 'depthM', 'streetWidthM', 'constructionCondition']);
const REQUEST_FIELDS = SPEC_FIELDS.filter((field) => !LEFT_OUT.has(field.key));
const FIRST_FIELDS = REQUEST_FIELDS.filter((field) => AT_ONCE.has(field.key));
const MORE_FIELDS = REQUEST_FIELDS.filter((field) => !AT_ONCE.has(field.key));

const isRange = (field: SpecField): boolean => field.kind === 'decimal' || field.kind === 'number';

function fieldKeys(field: SpecField): string[] {
  return isRange(field) ? [`${field.key}Min`, `${field.key}Max`] : [field.key];
}

/** Whether a criterion of the collapsible part holds a value (the part then opens). */
function moreHasValue(criteria: Record<string, string>): boolean {
  return MORE_FIELDS.some((field) => fieldKeys(field).some((key) => (criteria[key] ?? '') !== '')) || (criteria.amenities ?? '') !== '';
}

export interface RequestCriteriaProps {
  criteria: Record<string, string>;
  onChange: (key: string, value: string) => void;
}

export function RequestCriteria({ criteria, onChange }: RequestCriteriaProps) {
  const [open, setOpen] = useState(() => moreHasValue(criteria));
  return (
    <div className="request-criteria">
      <div className="client-form-grid">
        {FIRST_FIELDS.map((field) => (
          <CriterionField key={field.key} field={field} criteria={criteria} onChange={onChange} />
        ))}
      </div>
      <TickList legend="الخدمات المطلوبة" items={SERVICES} value={criteria.services ?? ''} onChange={(value) => onChange('services', value)} />
      <details className="request-more" open={open} onToggle={(event) => setOpen(event.currentTarget.open)}>
        <summary>المواصفات الإضافية والمرافق</summary>
        <div className="client-form-grid">
          {MORE_FIELDS.map((field) => (
            <CriterionField key={field.key} field={field} criteria={criteria} onChange={onChange} />
          ))}
        </div>
        <TickList legend="المرافق المطلوبة" items={AMENITIES} value={criteria.amenities ?? ''} onChange={(value) => onChange('amenities', value)} />
      </details>
    </div>
  );
}

function CriterionField({ field, criteria, onChange }: { field: SpecField; criteria: Record<string, string> } & Pick<RequestCriteriaProps, 'onChange'>) {
  if (isRange(field)) {
    return (
      <>
        {(['Min', 'Max'] as const).map((end) => {
          const key = `${field.key}${end}`;
          return (
            <TextField
              key={key}
              label={`${end === 'Min' ? 'من ' : 'إلى '}${field.label}`}
              inputMode="decimal"
              value={criteria[key] ?? ''}
              onChange={(event) => onChange(key, event.target.value)}
            />
          );
        })}
      </>
    );
  }
  if (field.kind === 'options') {
    return <SelectField label={field.label} value={criteria[field.key] ?? ''} emptyText="لا يشترط" options={field.options ?? []} onChange={(value) => onChange(field.key, value)} />;
  }
  return <TextField label={field.label} placeholder="لا يشترط" value={criteria[field.key] ?? ''} onChange={(event) => onChange(field.key, event.target.value)} />;
}

function TickList({ legend, items, value, onChange }: { legend: string; items: ReadonlyArray<readonly [string, string]>; value: string; onChange: (value: string) => void }) {
  const ticked = new Set(value === '' ? [] : value.split(','));
  const toggle = (key: string, on: boolean) => {
    const next = new Set(ticked);
    if (on) next.add(key);
    else next.delete(key);
    // The list's own order, with keys it does not know kept at the end.
    const known = items.map(([k]) => k).filter((k) => next.has(k));
    const other = [...next].filter((k) => !items.some(([i]) => i === k));
    onChange([...known, ...other].join(','));
  };
  return (
    <fieldset className="tick-list">
      <legend>{legend}</legend>
      {items.map(([key, label]) => (
        <label key={key} className="tick">
          <input type="checkbox" checked={ticked.has(key)} onChange={(event) => toggle(key, event.target.checked)} />
          <span>{label}</span>
        </label>
      ))}
    </fieldset>
  );
}
