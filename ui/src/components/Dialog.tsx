import { useCallback, useId, useLayoutEffect, useRef, useState, type ReactNode } from 'react';
import { X } from 'lucide-react';
import { Button } from './Button';
import { dialogShown, focusInArea, focusKeySelector, focusLater, recoverFocus, topmostDialog } from './focus';

export const DIALOG_CLOSE_LABEL = 'إغلاق النافذة';

export type DialogSize = 'normal' | 'wide' | 'preview' | 'media';

interface Opener {
  element: HTMLElement | null;
  key: string | undefined;
  dialog: Element | null;
}

/**
 * The opener of a dialog that has just closed, for a dialog shown in its
 * place in the same drawing (a step that asks for the office code, then the
 * form it guards): the focus then lies on nothing, and the later dialog gives
 * it back to where the first one was opened from.
 */
let handedOver: Opener | null = null;

export interface DialogProps {
  title: ReactNode;
  children: ReactNode;
  /** Called when the user asks to close (Escape, the close button); the page unmounts the dialog. */
  onClose: () => void;
  wide?: boolean;
  /** While set, the dialog cannot be closed. */
  busy?: boolean;
  size?: DialogSize;
  /** Extra class for the dialog element. */
  className?: string;
}

/**
 * A modal dialog named by its title. It takes the page modal while mounted,
 * focuses the element marked `data-autofocus` inside it (else its heading),
 * and on unmount gives the focus back to where it was, or to the element
 * with the same `data-focus-key`, or to the recovery target. Escape closes
 * the topmost dialog only, also when it was opened from inside another.
 */
export function Dialog({ title, children, onClose, wide, busy = false, size, className }: DialogProps) {
  const ref = useRef<HTMLDialogElement | null>(null);
  const titleId = useId();
  const closeRef = useRef(onClose);
  const busyRef = useRef(busy);
  closeRef.current = onClose;
  busyRef.current = busy;

  useLayoutEffect(() => {
    const dialog = ref.current;
    if (!dialog) return;
    const active = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    const from: Opener =
      (active === null || active === document.body) && handedOver
        ? handedOver
        : // Opened from inside another dialog: when that one closes too, it is the one that puts the focus back.
          { element: active, key: active?.closest<HTMLElement>('[data-focus-key]')?.dataset.focusKey, dialog: active?.closest('dialog') ?? null };
    const { element: opener, key: openerKey, dialog: openerDialog } = from;
    let mounted = true;
    let drop = () => {};
    const show = () => {
      if (dialog.open) return;
      if (typeof dialog.showModal === 'function') dialog.showModal();
      else dialog.setAttribute('open', '');
      drop = dialogShown(dialog);
    };
    show();
    const target = dialog.querySelector<HTMLElement>('[data-autofocus]') ?? dialog.querySelector<HTMLElement>('.dialog-title');
    // Brought into the dialog's own area: the engine's scrolling on focus would also move the page behind the dialog.
    focusInArea(target, 'nearest');

    const onCancel = (event: Event) => {
      event.preventDefault();
      if (!busyRef.current) closeRef.current();
    };
    // Closed by other means (a form's dialog method, the platform) while the page keeps it.
    const onNativeClose = () => {
      if (!mounted) return;
      show();
      if (!busyRef.current) closeRef.current();
    };
    dialog.addEventListener('cancel', onCancel);
    dialog.addEventListener('close', onNativeClose);
    return () => {
      mounted = false;
      drop();
      dialog.removeEventListener('cancel', onCancel);
      dialog.removeEventListener('close', onNativeClose);
      if (dialog.open && typeof dialog.close === 'function') dialog.close();
      handedOver = from;
      queueMicrotask(() => {
        if (handedOver === from) handedOver = null;
        // A dialog shown in this one's place took the opener over.
        const top = topmostDialog();
        if (top && top !== openerDialog) return;
        if (opener?.isConnected) {
          focusInArea(opener, 'nearest');
          return;
        }
        if (openerDialog && !openerDialog.isConnected) return;
        // The page has already put the focus somewhere of its own.
        if (document.activeElement && document.activeElement !== document.body) return;
        const twin = openerKey
          ? [...document.querySelectorAll<HTMLElement>('[data-focus-key]')].find((element) => element.dataset.focusKey === openerKey)
          : null;
        if (twin) focusInArea(twin, 'nearest');
        else {
          recoverFocus();
          // A list redrawn after a save brings the element with that key back a little later.
          if (openerKey) focusLater(focusKeySelector(openerKey));
        }
      });
    };
  }, []);

  const sizeClass = size ?? (wide ? 'wide' : 'normal');
  return (
    <dialog
      ref={ref}
      className={['dialog', `dialog-${sizeClass}`, className ?? ''].filter(Boolean).join(' ')}
      aria-labelledby={titleId}
      aria-busy={busy || undefined}
      // The box scrolls, which would make it a stop of its own: Tab goes round its controls only (trapTabInDialogs).
      tabIndex={-1}
      onKeyDown={(event) => {
        // Escape is handled here as well: some engines skip the cancel event for a busy close.
        // A dialog opened from inside this one lies inside it in the document, so its Escape
        // would bubble up here too: only the topmost dialog answers, and the key goes no further.
        if (event.key !== 'Escape' || topmostDialog() !== ref.current) return;
        event.preventDefault();
        event.stopPropagation();
        if (!busyRef.current) closeRef.current();
      }}
    >
      <header className="dialog-header">
        <h2 id={titleId} className="dialog-title" tabIndex={-1}>
          {title}
        </h2>
        <Button tone="ghost" className="dialog-close" aria-label={DIALOG_CLOSE_LABEL} disabled={busy} onClick={() => onClose()}>
          <X size={18} aria-hidden="true" />
        </Button>
      </header>
      <div className="dialog-body">{children}</div>
    </dialog>
  );
}

export const UNSAVED_TITLE = 'تغييرات غير محفوظة';
export const UNSAVED_CLOSE_TEXT = 'عند الإغلاق ستفقد المعلومات التي لم تحفظها بعد.';
export const KEEP_EDITING = 'متابعة التعديل';
export const CLOSE_WITHOUT_SAVING = 'إغلاق دون حفظ';

/**
 * Asking before a form with changes closes. Answers the function to call for
 * a close request, and the confirmation dialog to render (or null).
 */
export function useUnsavedClose(hasChanges: boolean, close: () => void): { requestClose: () => void; confirmation: ReactNode } {
  const [asking, setAsking] = useState(false);
  const requestClose = useCallback(() => {
    if (hasChanges) setAsking(true);
    else close();
  }, [hasChanges, close]);
  const confirmation = asking ? (
    <Dialog title={UNSAVED_TITLE} onClose={() => setAsking(false)}>
      <p>{UNSAVED_CLOSE_TEXT}</p>
      <div className="dialog-actions">
        <Button tone="primary" data-autofocus onClick={() => setAsking(false)}>
          {KEEP_EDITING}
        </Button>
        <Button
          tone="danger"
          onClick={() => {
            setAsking(false);
            close();
          }}
        >
          {CLOSE_WITHOUT_SAVING}
        </Button>
      </div>
    </Dialog>
  ) : null;
  return { requestClose, confirmation };
}
