/**
 * The property editor's form state and its changes, as pure functions: the
 * form read from a stored property or a kept draft, the draft written from
 * the form, and the reducer of every change (a user's edit, an answer of the
 * back end, the outcome of a check). The editor component only dispatches.
 *
 * A user's edit clears the errors of the fields it touched and counts in
 * `edits`, which the editor follows to keep the draft; after the save no
 * edit changes the form any more.
 */
import { emptySpecifications, type MarketStatus, type Property, type RentPeriod, type Specifications, type TransactionType } from '../backend/propertyRecord';
import { SPEC_SECTIONS } from './labels';
import type { FormItem, FormState, SwapForm } from './formRules';
import type { DraftRecord } from './draftStore';
import { addPickedFile } from '../backend/media';

export interface EditorState {
  form: FormState;
  /** The field errors of the last check, less those the user edited since. */
  errors: Record<string, string>;
  /** The transaction or rent period changed while a price was entered: the price fields say so. */
  priceNote: boolean;
  /** As `priceNote`, for a rent: the price's hint says the period changed. */
  periodChanged: boolean;
  /** The number of the user's edits so far. */
  edits: number;
  /** The property was saved; the form takes no more edits. */
  saved: boolean;
}

export type EditorAction =
  /** Sets form fields; `fields` are the fields whose errors the edit clears. */
  | { type: 'edit'; patch: Partial<FormState>; fields?: readonly string[] }
  /** Sets one specification (and the text typed for a number field). */
  | { type: 'spec'; key: keyof Specifications; value: unknown; raw?: string }
  /** Sets part of the swap terms. */
  | { type: 'swap'; patch: Partial<SwapForm> }
  /** Changes the transaction or the rent period: the prices start again. */
  | { type: 'terms'; transactionType: TransactionType; period: RentPeriod }
  | { type: 'rate loaded'; rate: unknown }
  /** The stored public media of the property being edited. */
  | { type: 'media loaded'; pictures: FormItem[] }
  | { type: 'owner loaded'; name: string; phone: string; documents: FormItem[] }
  | { type: 'floor loaded'; floor: unknown }
  | { type: 'checked'; errors: Record<string, string> }
  | { type: 'saved' };

/** The form of a kept draft, else of the stored property, else an empty one. */
export function formFromProperty(property: Property | null, draft: DraftRecord | null | undefined): FormState {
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
      pictures: draft.pictures.map((f) => ({ name: f.name, kind: f.kind as 'image' | 'video', blob: f.blob, url: addPickedFile(f.blob) })),
      documents: draft.documents.map((f) => ({ name: f.name, kind: 'image' as const, blob: f.blob, url: addPickedFile(f.blob) })),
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

/** The draft of a new property's form (picked files kept as their contents). */
export function toDraft(form: FormState): DraftRecord {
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

/** Whether a field lives under the optional details (the property details sections after the first, and the notes). */
export function isExtraField(key: string): boolean {
  return key === 'notes' || SPEC_SECTIONS.slice(1).some((section) => section.fields.some((field) => field.key === key));
}

/** Whether any error is of a field under the optional details. */
export function extrasHaveError(errors: Record<string, string>): boolean {
  return Object.keys(errors).some(isExtraField);
}

/** Whether the form holds anything under the optional details (they then start open). */
export function extrasHaveDetails(form: FormState): boolean {
  if (form.notes !== '' || form.spec.amenities.length > 0 || form.spec.services.length > 0) return true;
  const empty = emptySpecifications() as unknown as Record<string, unknown>;
  const spec = form.spec as unknown as Record<string, unknown>;
  return SPEC_SECTIONS.slice(1).some((section) => section.fields.some((field) => spec[field.key] !== empty[field.key]));
}

export function initialEditorState(property: Property | null, draft: DraftRecord | null | undefined): EditorState {
  return { form: formFromProperty(property, draft), errors: {}, priceNote: false, periodChanged: false, edits: 0, saved: false };
}

function withoutErrors(errors: Record<string, string>, fields: readonly string[]): Record<string, string> {
  if (fields.length === 0) return errors;
  const next = { ...errors };
  for (const field of fields) delete next[field];
  return next;
}

/** A user's edit: the new form, the touched fields' errors cleared, one more edit counted. */
function edited(state: EditorState, form: FormState, fields: readonly string[], extra: Partial<EditorState> = {}): EditorState {
  return { ...state, ...extra, form, errors: withoutErrors(state.errors, fields), edits: state.edits + 1 };
}

export function editorReducer(state: EditorState, action: EditorAction): EditorState {
  const { form } = state;
  switch (action.type) {
    case 'edit':
    case 'spec':
    case 'swap':
    case 'terms':
      if (state.saved) return state;
      break;
    case 'rate loaded':
      return { ...state, form: { ...form, rate: typeof action.rate === 'string' ? action.rate : '' } };
    case 'media loaded':
      return { ...state, form: { ...form, pictures: action.pictures } };
    case 'owner loaded':
      return { ...state, form: { ...form, name: action.name, phone: action.phone, documents: action.documents } };
    case 'floor loaded':
      return { ...state, form: { ...form, floor: typeof action.floor === 'string' ? action.floor : '' } };
    case 'checked':
      return { ...state, errors: action.errors };
    case 'saved':
      return { ...state, saved: true };
  }
  switch (action.type) {
    case 'edit':
      return edited(state, { ...form, ...action.patch }, action.fields ?? []);
    case 'spec':
      return edited(
        state,
        {
          ...form,
          spec: { ...form.spec, [action.key]: action.value },
          rawCounts: action.raw === undefined ? form.rawCounts : { ...form.rawCounts, [action.key]: action.raw },
        },
        [action.key],
      );
    case 'swap':
      return edited(state, { ...form, swap: { ...form.swap, ...action.patch } }, ['swap']);
    case 'terms': {
      const hadPrice = form.price !== '' || form.floor !== '';
      const type = action.transactionType;
      return edited(
        state,
        { ...form, type, period: action.period, swap: { mode: 'direct', difference: '', payer: '' }, price: '', floor: '', years: type === 'mortgage' ? form.years : '' },
        ['price', 'floor', 'swap', 'years'],
        { priceNote: hadPrice, periodChanged: type === 'rent' && hadPrice },
      );
    }
  }
}
