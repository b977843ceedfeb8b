/**
 * The property form: adds a property or edits one. Its state changes are the
 * pure `editorReducer` (editorState.ts); its sections are drawn by
 * EditorSections.tsx. This component holds what is not the form: loading,
 * the grants for the owner and the floor price, the checks and the save.
 */
import { useEffect, useReducer, useRef, useState, type FormEvent, type ReactNode } from 'react';
import { backendClient } from '../backend';
import { Button } from '../components/Button';
import { Alert, PageTitle } from '../components/containers';
import { focusFirstInvalid } from '../components/focus';
import { AccessDialog } from '../frame/AccessDialog';
import { failureText } from '../text/failure';
import { isolateNumbers } from '../text/isolate';
import type { Property, RentPeriod, TransactionType } from '../backend/propertyRecord';
import { missingDetails } from './labels';
import { buildInput, checkForm, fieldsToCorrectText, similarListings } from './formRules';
import type { DraftRecord } from './draftStore';
import { editorReducer, extrasHaveDetails, extrasHaveError, initialEditorState, toDraft, type EditorAction } from './editorState';
import { AmenitiesSection, BasicsSection, MediaSection, NotesSection, OwnerSection, PriceSection, SpecSection } from './EditorSections';
import { SimilarDialog } from './SimilarDialog';
import { releasePickedFile } from '../backend/media';
import { Form } from '../components/Form';

export const DEFAULT_STATUS = 'الحقول بعلامة * مطلوبة';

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

type Asking = { scope: 'owner' } | { scope: 'prices'; change?: { type: TransactionType; period: RentPeriod } };

/** The property form: adds a property (`property` null) or edits one. */
export function PropertyEditor({ property, initialDraft, onDraft, properties, onPreview, status = DEFAULT_STATUS, onDirty, onCancel, onDone }: PropertyEditorProps) {
  const adding = property === null;
  const [state, dispatch] = useReducer(editorReducer, null, () => initialEditorState(property, initialDraft));
  const { form, errors, saved } = state;
  const [clashWith, setClashWith] = useState<Property | null>(null);
  const [ready, setReady] = useState(adding);
  const [busy, setBusy] = useState(false);
  const [ownerOpen, setOwnerOpen] = useState(adding);
  const [pricesOpen, setPricesOpen] = useState(adding);
  const [failure, setFailure] = useState<string | null>(null);
  const [asking, setAsking] = useState<Asking | null>(null);
  const [similar, setSimilar] = useState<Property[] | null>(null);
  const [publicMedia, setPublicMedia] = useState(0);
  const [extrasOpen, setExtrasOpen] = useState(() => extrasHaveDetails(form));
  const abort = useRef(new AbortController());
  const formRef = useRef<HTMLFormElement | null>(null);
  const id = property?.id ?? null;

  useEffect(() => {
    if (adding) {
      formRef.current?.querySelector<HTMLElement>('select, input')?.focus();
      return;
    }
    let live = true;
    backendClient.editor(property.id).then(
      ({ rate }) => {
        if (!live) return;
        dispatch({ type: 'rate loaded', rate });
        const stored = backendClient.media(property.id);
        dispatch({ type: 'media loaded', pictures: stored.map((m) => ({ id: m.id, name: m.name, url: m.url, kind: m.kind === 'video' ? ('video' as const) : ('image' as const) })) });
        setPublicMedia(stored.length);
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

  // The picked files' object addresses end with the editor (a kept draft has the files themselves).
  const latestForm = useRef(form);
  const mounted = useRef(false);
  latestForm.current = form;
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
      // A remount at once (the development double mount) keeps them.
      setTimeout(() => {
        if (mounted.current) return;
        for (const item of [...latestForm.current.pictures, ...latestForm.current.documents]) releasePickedFile(item.url);
      }, 0);
    };
  }, []);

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

  // Every edit of the user is kept as the draft (the add page keeps it).
  const onDraftRef = useRef(onDraft);
  onDraftRef.current = onDraft;
  const edits = state.edits;
  useEffect(() => {
    if (edits > 0) onDraftRef.current?.(toDraft(form));
    // The draft follows the edits only: a loaded rate or owner is no edit.
  }, [edits]);

  /** Applies one of the user's edits; nothing changes once the property is saved. */
  const edit = (action: EditorAction) => {
    if (saved) return;
    dispatch(action);
    onDirty(true);
  };

  const applyTermsChange = (type: TransactionType, period: RentPeriod) => edit({ type: 'terms', transactionType: type, period });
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
        dispatch({
          type: 'owner loaded',
          name: String(owner.ownerName ?? ''),
          phone: String(owner.ownerPhone ?? ''),
          documents: owner.files.map((m) => ({ id: m.id, name: m.name, url: m.url, kind: 'image' as const })),
        });
        setOwnerOpen(true);
      } else {
        const prices = (await backendClient.prices(id)) as Record<string, unknown>;
        setPricesOpen(true);
        if (grant.change) applyTermsChange(grant.change.type, grant.change.period);
        else dispatch({ type: 'floor loaded', floor: prices.floorPrice });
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
      dispatch({ type: 'checked', errors: outcome.errors });
      if (adding && extrasHaveError(outcome.errors)) setExtrasOpen(true);
      return;
    }
    dispatch({ type: 'checked', errors: {} });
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
      dispatch({ type: 'saved' });
      onDirty(false);
      onDone({ id: String(answer.id), version: Number(answer.version) });
    } catch (error) {
      if (!abort.current.signal.aborted) setFailure(failureText(error));
    } finally {
      setBusy(false);
    }
  };

  const sectionProps = { form, errors, edit };
  const spec = (index: number) => <SpecSection key={`spec-${index}`} index={index} {...sectionProps} clashWith={clashWith} onPreview={onPreview} />;
  const price = (
    <PriceSection
      key="price"
      {...sectionProps}
      priceNote={state.priceNote}
      periodChanged={state.periodChanged}
      ready={ready}
      pricesOpen={pricesOpen}
      askPrices={() => setAsking({ scope: 'prices' })}
    />
  );
  const owner = <OwnerSection key="owner" {...sectionProps} ready={ready} busy={busy} ownerOpen={ownerOpen} askOwner={() => setAsking({ scope: 'owner' })} />;
  const amenities = <AmenitiesSection key="amenities" form={form} edit={edit} />;
  const notes = <NotesSection key="notes" {...sectionProps} />;
  const media = <MediaSection key="media" form={form} edit={edit} ready={ready} busy={busy} />;

  const errorCount = Object.keys(errors).length;
  const missing = missingDetails(form.spec, form.pictures.some((p) => p.kind === 'image') || publicMedia > 0);
  const extrasHoldError = extrasHaveError(errors);

  return (
    <div className="property-editor">
      <PageTitle title={adding ? 'إضافة عقار' : 'تعديل العقار'} description="المعلومات الأساسية أولاً، ويمكن إكمال التفاصيل الاختيارية لاحقاً." />
      <Form ref={formRef} onSubmit={submit}>
        <BasicsSection {...sectionProps} changeTerms={changeTerms} />
        {adding ? (
          <>
            {spec(0)}
            {price}
            {owner}
            {media}
            <details
              className="form-extras"
              open={extrasOpen}
              onToggle={(event) => {
                const open = (event.currentTarget as HTMLDetailsElement).open;
                if (!open && extrasHoldError) {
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
              {spec(1)}
              {spec(2)}
              {amenities}
              {notes}
            </details>
          </>
        ) : (
          <>
            {spec(0)}
            {spec(1)}
            {spec(2)}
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
      </Form>
      {asking && id && (
        <AccessDialog
          scope={`${asking.scope}:${id}`}
          title={asking.scope === 'owner' ? 'بيانات المالك' : asking.change ? 'التحقق لتغيير المعاملة وإعادة ضبط الأسعار' : 'أدنى سعر مقبول'}
          onSuccess={() => void afterGrant(asking)}
          onClose={() => setAsking(null)}
        />
      )}
      {similar && (
        <SimilarDialog
          similar={similar}
          onPreview={onPreview}
          onReview={() => setSimilar(null)}
          onSaveAnyway={() => {
            setSimilar(null);
            void submit(undefined, true);
          }}
        />
      )}
    </div>
  );
}
