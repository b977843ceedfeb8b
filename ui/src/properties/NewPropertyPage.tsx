import './properties.css';
/**
 * "إضافة عقار": the property form without a property, with what the user
 * types kept as a draft on this computer until the property is saved.
 */
import { useCallback, useEffect, useRef, useState } from 'react';
import { Button } from '../components/Button';
import { Alert, Loading, PageTitle } from '../components/containers';
import { displayDateTime } from '../text/dates';
import { failureText } from '../text/failure';
import { isolateNumbers } from '../text/isolate';
import type { PageProps } from '../frame/pages';
import { registerQuitWork } from '../backend/quitWork';
import { PropertyEditor } from './PropertyEditor';
import { Preview } from './Preview';
import { draftStore, type DraftRecord } from './draftStore';
import { ensureLoaded, refreshProperty, useProperties, visibleRows, type WorkspaceHooks } from './propertyStore';
import type { Property } from '../backend/propertyRecord';

export const AUTOSAVE_MS = 350;
const FIRST_STATUS = 'تُحفظ المسودة تلقائياً على هذا الجهاز.';

type Phase =
  | { kind: 'loading' }
  | { kind: 'choose'; draft: DraftRecord; error: string | null }
  | { kind: 'editing'; draft: DraftRecord | null }
  | { kind: 'error'; message: string; saved?: { id: string; version: number } };

export function NewPropertyPage(page: PageProps) {
  const snapshot = useProperties();
  const [phase, setPhase] = useState<Phase>({ kind: 'loading' });
  const [status, setStatus] = useState(FIRST_STATUS);
  const [draftError, setDraftError] = useState<string | null>(null);
  const [previewing, setPreviewing] = useState<Property | null>(null);
  const pending = useRef<DraftRecord | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const generation = useRef(0);
  const savedProperty = useRef(false);
  const { setDirty, setDraftKept } = page;

  const read = useCallback(() => {
    setPhase({ kind: 'loading' });
    draftStore.read().then(
      (draft) => setPhase(draft ? { kind: 'choose', draft, error: null } : { kind: 'editing', draft: null }),
      (error) => setPhase({ kind: 'error', message: failureText(error) }),
    );
  }, []);

  useEffect(() => {
    ensureLoaded();
    read();
  }, [read]);

  const flush = useCallback(() => {
    if (timer.current) clearTimeout(timer.current);
    timer.current = null;
    const record = pending.current;
    if (!record || savedProperty.current) return;
    pending.current = null;
    const mine = generation.current;
    draftStore.write(record).then(
      () => {
        if (mine !== generation.current || savedProperty.current) return;
        setStatus('حُفظت المسودة على هذا الجهاز');
        setDraftError(null);
      },
      (error) => {
        if (mine !== generation.current || savedProperty.current) return;
        pending.current = record;
        setStatus('');
        setDraftError(`لم تُحفظ المسودة. تأكد من مساحة الجهاز ثم أعد المحاولة. ${failureText(error)}`);
      },
    );
  }, []);

  useEffect(() => {
    const onHide = () => {
      if (document.visibilityState === 'hidden') flush();
    };
    document.addEventListener('visibilitychange', onHide);
    return () => {
      document.removeEventListener('visibilitychange', onHide);
      flush();
    };
  }, [flush]);

  // Quitting first writes the draft typed since the last autosave.
  useEffect(
    () =>
      registerQuitWork(async () => {
        flush();
        await draftStore.settled();
      }),
    [flush],
  );

  const onDraft = useCallback((record: DraftRecord) => {
    if (savedProperty.current) return;
    generation.current += 1;
    pending.current = record;
    setStatus('جارٍ حفظ المسودة…');
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(flush, AUTOSAVE_MS);
  }, [flush]);

  const onDirty = useCallback(
    (dirty: boolean) => {
      setDirty(dirty);
      setDraftKept(dirty);
    },
    [setDirty, setDraftKept],
  );

  const finish = (saved: { id: string; version: number }) => {
    setDirty(false);
    setDraftKept(false);
    const hooks = page as WorkspaceHooks;
    // The workspace refreshes the shared list itself.
    if (hooks.onPropertySaved) hooks.onPropertySaved(saved.id, true);
    else {
      void refreshProperty(saved.id);
      page.openPage('directory');
      page.notify('تمت إضافة العقار.');
    }
  };

  const onDone = (saved: { id: string; version: number }) => {
    savedProperty.current = true;
    pending.current = null;
    if (timer.current) clearTimeout(timer.current);
    setDirty(false);
    setDraftKept(false);
    draftStore.complete().then(
      () => finish(saved),
      () => setPhase({ kind: 'error', message: 'تم حفظ العقار، لكن تعذر حذف المسودة القديمة. ارجع للدليل ولا تحفظها مرة أخرى.', saved }),
    );
  };

  if (phase.kind === 'loading' || snapshot.rows === null) return <Loading />;
  if (phase.kind === 'error') {
    const saved = phase.saved;
    return (
      <div className="new-property">
        <PageTitle title="إضافة عقار" />
        <Alert>{phase.message}</Alert>
        {saved ? (
          <Button tone="primary" onClick={() => finish(saved)}>
            الرجوع للدليل
          </Button>
        ) : (
          <Button tone="primary" onClick={read}>
            إعادة المحاولة
          </Button>
        )}
      </div>
    );
  }
  if (phase.kind === 'choose') {
    const { draft } = phase;
    return (
      <div className="new-property draft-choice">
        <PageTitle title="لديك مسودة عقار غير مكتملة" description="يمكنك استكمالها مع مرفقاتها، أو حذف المسودة والبدء بعقار جديد." />
        <p>{isolateNumbers(`آخر حفظ: ${displayDateTime(draft.updatedAt)}`)}</p>
        {phase.error && <Alert>{phase.error}</Alert>}
        <div className="dialog-actions">
          <Button
            tone="primary"
            onClick={() => {
              setPhase({ kind: 'editing', draft });
              onDirty(true);
            }}
          >
            استكمال المسودة
          </Button>
          <Button
            onClick={() =>
              draftStore.clear().then(
                () => setPhase({ kind: 'editing', draft: null }),
                (error) => setPhase({ kind: 'choose', draft, error: failureText(error) }),
              )
            }
          >
            حذف المسودة وبدء جديد
          </Button>
          <Button tone="ghost" onClick={() => page.openPage('directory')}>
            الرجوع للدليل
          </Button>
        </div>
      </div>
    );
  }
  return (
    <div className="new-property">
      <PropertyEditor
        property={null}
        initialDraft={phase.draft}
        onDraft={onDraft}
        properties={visibleRows(snapshot)}
        onPreview={setPreviewing}
        status={status}
        onDirty={onDirty}
        onCancel={() => {
          flush();
          page.openPage('directory');
        }}
        onDone={onDone}
      />
      {draftError && (
        <div className="alert alert-error draft-error" role="alert">
          <span>{draftError}</span>
          <Button onClick={flush}>إعادة حفظ المسودة</Button>
        </div>
      )}
      {previewing && <Preview property={previewing} office={snapshot.office} onClose={() => setPreviewing(null)} />}
    </div>
  );
}
