import { describe, expect, it } from 'vitest';
import { editorReducer, extrasHaveDetails, extrasHaveError, initialEditorState, toDraft, type EditorAction, type EditorState } from './editorState';

const fresh = (): EditorState => initialEditorState(null, null);
const run = (state: EditorState, ...actions: EditorAction[]) => actions.reduce(editorReducer, state);

describe('the editor reducer', () => {
  it('clears the errors of the fields an edit touches, and counts the edit', () => {
    const checked = run(fresh(), { type: 'checked', errors: { price: 'a', floor: 'b', notes: 'c' } });
    const next = run(checked, { type: 'edit', patch: { price: '100' }, fields: ['price', 'floor'] });
    expect(next.form.price).toBe('100');
    expect(next.errors).toEqual({ notes: 'c' });
    expect(next.edits).toBe(1);
    expect(checked.errors).toEqual({ price: 'a', floor: 'b', notes: 'c' });
  });

  it('keeps the typed text of a number field beside its value, and clears its error', () => {
    const state = run(fresh(), { type: 'checked', errors: { areaSqm: 'x' } }, { type: 'spec', key: 'areaSqm', value: '120', raw: '١٢٠' });
    expect(state.form.spec.areaSqm).toBe('120');
    expect(state.form.rawCounts.areaSqm).toBe('١٢٠');
    expect(state.errors).toEqual({});
  });

  it.each([
    ['a rent after a price', { price: '500', floor: '' }, 'rent', true, true],
    ['a mortgage after a floor price', { price: '', floor: '400' }, 'mortgage', true, false],
    ['a rent with no price yet', { price: '', floor: '' }, 'rent', false, false],
  ] as const)('changing the terms to %s starts the prices again', (_label, prices, type, priceNote, periodChanged) => {
    const before = run(fresh(), { type: 'edit', patch: { ...prices, years: '5', swap: { mode: 'difference', difference: '1', payer: 'owner' } } });
    const after = run(before, { type: 'terms', transactionType: type, period: 'yearly' });
    expect(after.form).toMatchObject({ type, period: 'yearly', price: '', floor: '', swap: { mode: 'direct', difference: '', payer: '' } });
    expect(after.form.years).toBe(type === 'mortgage' ? '5' : '');
    expect({ priceNote: after.priceNote, periodChanged: after.periodChanged }).toEqual({ priceNote, periodChanged });
  });

  it('changes part of the swap terms only', () => {
    const state = run(fresh(), { type: 'edit', patch: { swap: { mode: 'difference', difference: '', payer: '' } } }, { type: 'swap', patch: { payer: 'owner' } });
    expect(state.form.swap).toEqual({ mode: 'difference', difference: '', payer: 'owner' });
  });

  it('takes no edit after the save, but still the answers of the back end', () => {
    const saved = run(fresh(), { type: 'saved' });
    expect(run(saved, { type: 'edit', patch: { notes: 'x' } }, { type: 'terms', transactionType: 'rent', period: 'monthly' })).toBe(saved);
    expect(run(fresh(), { type: 'rate loaded', rate: 2 }).form.rate).toBe('');
    const loaded = run(fresh(), { type: 'rate loaded', rate: '2.5' }, { type: 'floor loaded', floor: '90' });
    expect(loaded.form).toMatchObject({ rate: '2.5', floor: '90' });
    expect(loaded.edits).toBe(0);
  });
});

describe('the optional details', () => {
  it('open for a form with notes or a detail, and hold any error of theirs', () => {
    const form = fresh().form;
    expect(extrasHaveDetails(form)).toBe(false);
    expect(extrasHaveDetails({ ...form, notes: 'x' })).toBe(true);
    expect(extrasHaveDetails({ ...form, spec: { ...form.spec, bedrooms: 3 } })).toBe(true);
    expect(extrasHaveDetails({ ...form, spec: { ...form.spec, district: 'المنصور' } })).toBe(false);
    expect(extrasHaveError({ notes: 'x' })).toBe(true);
    expect(extrasHaveError({ bedrooms: 'x' })).toBe(true);
    expect(extrasHaveError({ district: 'x', price: 'y' })).toBe(false);
  });
});

it('keeps the swap terms in the draft only for a swap', () => {
  const form = fresh().form;
  expect(toDraft(form).swap).toBeUndefined();
  expect(toDraft({ ...form, type: 'swap', swapWanted: 'دار' })).toMatchObject({ swap: { mode: 'direct' }, swapWanted: 'دار' });
});
