import '../properties/properties.css';
/**
 * The directory and archive pages with the flows the workspace runs from
 * their cards: loading, the editor of an existing property, the preview, the
 * archive dialog, restoring, and removal with its undo window.
 */
import { useCallback, useEffect, useMemo, useRef, useState, type FormEvent } from 'react';
import { backendClient } from '../backend';
import { Button } from '../components/Button';
import { Loading } from '../components/containers';
import { Dialog } from '../components/Dialog';
import { focusKeySelector, focusLater, recordFocusKey } from '../components/focus';
import { TextArea } from '../components/fields';
import { failureText } from '../text/failure';
import type { PageProps } from '../frame/pages';
import type { Property } from '../backend/propertyRecord';
import { PropertyDirectory } from '../properties/PropertyDirectory';
import { EDIT_FOCUS_KIND } from '../properties/PropertyCard';
import { PropertyEditor } from '../properties/PropertyEditor';
import { Preview } from '../properties/Preview';
import { DeleteProperty } from '../properties/DeleteProperty';
import { DealDialog } from '../deals/DealDialog';
import { RETURNED_EDIT_NOTICE } from '../properties/returnedEdit';
import {
  ensureLoaded,
  loadProperties,
  pendingRemovals,
  refreshProperty,
  rememberView,
  savedView,
  setBanner,
  useProperties,
  visibleRows,
  reloadAfterChange,
  type WorkspaceHooks,
} from '../properties/propertyStore';
import { Form } from '../components/Form';
import { leaveQuestion, UnsavedQuestion } from '../frame/Questions';


function ArchiveDialog({ property, onClose, onArchived }: { property: Property; onClose: () => void; onArchived: () => void }) {
  const [reason, setReason] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (busy) return;
    setBusy(true);
    setError(null);
    try {
      await backendClient.archive(property.id, reason);
      onArchived();
    } catch (failure) {
      setError(failureText(failure));
      setBusy(false);
      requestAnimationFrame(() => document.querySelector<HTMLTextAreaElement>('.archive-dialog textarea')?.focus());
    }
  };
  return (
    <Dialog title="أرشفة العقار" onClose={onClose} busy={busy} className="archive-dialog">
      <Form onSubmit={submit}>
        <p className="dialog-lead">سيتوقف ظهور العقار في المعروضات، مع الاحتفاظ ببياناته.</p>
        <TextArea label="سبب الأرشفة" required autoFocus value={reason} onChange={setReason} hint="مثال: تراجع المالك، بيع خارجي" error={error} />
        <div className="dialog-actions">
          <Button tone="ghost" onClick={onClose} disabled={busy}>
            تراجع
          </Button>
          <Button type="submit" tone="primary" busy={busy}>
            تأكيد الأرشفة
          </Button>
        </div>
      </Form>
    </Dialog>
  );
}

/** The undo offered with the message of an archive or a permanent deletion. */
const UNDO = 'تراجع';
const RESTORED_MESSAGE = 'أُعيد العقار للمعروض.';

/** The editor's name in the window title and the top bar, after its page's. */
export const EDITOR_LABEL = 'تعديل العقار';

/** What the workspace adds to the page props that the directory uses. */
interface DirectoryHooks extends WorkspaceHooks {
  onDealClosed?: (propertyId: string) => void;
}

/**
 * The directory (`archived` false) or the archive. `returnedEdit` names a
 * property that just went back to the listings: it opens in the editor with
 * the notice to update its owner and price.
 */
export function PropertiesPage({ archived, page, returnedEdit = null }: { archived: boolean; page: PageProps; returnedEdit?: string | null }) {
  const snapshot = useProperties();
  const [editing, setEditing] = useState<Property | null>(null);
  const [editStatus, setEditStatus] = useState<string | null>(null);
  const returnedTaken = useRef(false);
  const [previewing, setPreviewing] = useState<Property | null>(null);
  const [archiving, setArchiving] = useState<Property | null>(null);
  const [deleting, setDeleting] = useState<Property | null>(null);
  const [dealing, setDealing] = useState<Property | null>(null);
  const { setDirty: setPageDirty, openPage } = page;
  // The editor's changes, also known here: its "تراجع" asks the page's leave question before it drops them.
  const [editChanged, setEditChanged] = useState(false);
  const [askingCancel, setAskingCancel] = useState(false);
  const setDirty = useCallback(
    (dirty: boolean) => {
      setEditChanged(dirty);
      setPageDirty(dirty);
    },
    [setPageDirty],
  );
  const pageId = archived ? 'archive' : 'directory';
  const mounted = useRef(true);
  const closeEditor = useCallback(() => {
    setDirty(false);
    setEditing(null);
    setEditStatus(null);
  }, [setDirty]);
  /** Leaves the editor without saving: the focus goes back to the card's «تعديل» it came from. */
  const cancelEditor = useCallback(() => {
    const id = editing?.id;
    closeEditor();
    if (id !== undefined) focusLater(focusKeySelector(recordFocusKey(EDIT_FOCUS_KIND, id)));
  }, [editing, closeEditor]);
  // While a property is edited, the workspace names the editor in the title and the top bar, and the page's sidebar entry closes it.
  const { setSubview } = page as WorkspaceHooks;
  const editorOpen = editing !== null;
  useEffect(() => {
    if (!editorOpen || !setSubview) return undefined;
    setSubview({ label: EDITOR_LABEL, leave: closeEditor });
    return () => setSubview(null);
  }, [editorOpen, setSubview, closeEditor]);

  useEffect(() => {
    ensureLoaded();
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  // The returned property is fetched afresh: the held list may still carry it as closed, with an older version.
  useEffect(() => {
    if (returnedEdit === null || returnedTaken.current) return;
    returnedTaken.current = true;
    backendClient.editor(returnedEdit).then(
      ({ property }) => {
        if (!mounted.current) return;
        setEditStatus(RETURNED_EDIT_NOTICE);
        setEditing(property as Property);
      },
      // Told as a notice: a list load finishing meanwhile would clear the banner.
      (failure: unknown) => page.notify(failureText(failure)),
    );
  }, [returnedEdit, page]);

  // Kept while the list and the pending removals are unchanged, so the directory's sorting is not redone per render.
  const { rows: heldRows, pending } = snapshot;
  const shownRows = useMemo(() => visibleRows({ rows: heldRows, pending }), [heldRows, pending]);

  const restore = useCallback(async (property: Property) => {
    try {
      await backendClient.restore(property.id);
      await reloadAfterChange(page);
      page.notify(RESTORED_MESSAGE);
    } catch (failure) {
      setBanner(failureText(failure));
    }
  }, [page]);

  const scheduleRemoval = (property: Property) => {
    const scope = `delete:${property.id}`;
    setDeleting(null);
    pendingRemovals.schedule(property.id, {
      async work() {
        try {
          await backendClient.removeArchived(property.id, property.version);
        } catch (failure) {
          setBanner(failureText(failure));
        }
        backendClient.revoke(scope);
        await reloadAfterChange(page);
      },
      drop() {
        backendClient.revoke(scope);
      },
    });
    page.notify('تم حذف العقار نهائياً.', {
      label: UNDO,
      undo: true,
      run: () => {
        pendingRemovals.undo(property.id);
        page.notify('أُلغي الحذف، وبقي العقار في الأرشيف.');
      },
      // The message went without its undo: the removal runs, unless the workspace itself went away (the session locked).
      expire: () =>
        setTimeout(() => {
          if (document.querySelector('.workspace')) void pendingRemovals.commit(property.id);
          else pendingRemovals.discardAll();
        }, 0),
    });
  };

  if (snapshot.rows === null) {
    if (snapshot.loadError) {
      return (
        <div className="load-failure" role="alert">
          <p>{snapshot.loadError}</p>
          <Button tone="primary" onClick={() => void loadProperties()}>
            إعادة المحاولة
          </Button>
        </div>
      );
    }
    return <Loading />;
  }
  const rows = shownRows;

  if (editing) {
    return (
      <div className="properties-page">
        <PropertyEditor
          property={editing}
          properties={rows}
          onPreview={setPreviewing}
          status={editStatus ? <span className="editor-notice">{editStatus}</span> : undefined}
          onDirty={setDirty}
          onCancel={() => {
            if (editChanged) setAskingCancel(true);
            else cancelEditor();
          }}
          onDone={({ id }) => {
            setDirty(false);
            setEditing(null);
            setEditStatus(null);
            const hooks = page as WorkspaceHooks;
            // The workspace refreshes the shared list itself.
            if (hooks.onPropertySaved) hooks.onPropertySaved(id, false);
            else {
              void refreshProperty(id);
              page.notify('تم حفظ التعديلات.');
            }
          }}
        />
      {previewing && <Preview property={previewing} office={snapshot.office} onClose={() => setPreviewing(null)} />}
      {askingCancel && (
        <UnsavedQuestion
          question={leaveQuestion(false, 'leave')}
          onStay={() => setAskingCancel(false)}
          onLeave={() => {
            setAskingCancel(false);
            cancelEditor();
          }}
        />
      )}
      </div>
    );
  }

  return (
    <div className="properties-page">
      {snapshot.banner && (
        <div className="alert page-banner" role="alert">
          <span>{snapshot.banner}</span>
          <Button onClick={() => void loadProperties()}>إعادة المحاولة</Button>
          <Button tone="ghost" onClick={() => setBanner(null)}>
            إغلاق
          </Button>
        </div>
      )}
      <PropertyDirectory
        rows={rows}
        archived={archived}
        savedView={savedView(pageId)}
        onRemember={(view) => rememberView(pageId, view)}
        onAdd={() => openPage('newProperty')}
        onEdit={setEditing}
        onPreview={setPreviewing}
        onArchive={setArchiving}
        onDeal={setDealing}
        onRestore={(property) => void restore(property)}
        onDelete={setDeleting}
      />
      {previewing && <Preview property={previewing} office={snapshot.office} onClose={() => setPreviewing(null)} />}
      {archiving && (
        <ArchiveDialog
          property={archiving}
          onClose={() => setArchiving(null)}
          onArchived={() => {
            const property = archiving;
            setArchiving(null);
            void reloadAfterChange(page);
            page.notify('تمت أرشفة العقار، ويمكن استرجاعه لاحقاً.', { label: UNDO, undo: true, run: () => void restore(property) });
          }}
        />
      )}
      {dealing && (
        <DealDialog
          property={dealing}
          onClose={() => setDealing(null)}
          onDone={() => {
            const closed = dealing.id;
            setDealing(null);
            void reloadAfterChange(page);
            const hooks = page as DirectoryHooks;
            if (hooks.onDealClosed) hooks.onDealClosed(closed);
            else page.notify('أُغلقت الصفقة.');
          }}
        />
      )}
      {deleting && <DeleteProperty property={deleting} onClose={() => setDeleting(null)} onConfirmed={() => scheduleRemoval(deleting)} />}
    </div>
  );
}
