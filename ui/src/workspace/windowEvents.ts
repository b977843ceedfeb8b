/**
 * The workspace's hooks on the window: the back button, the close request
 * and "/" to the page's search field. Each listens while the workspace is
 * shown and calls the latest callback it was given.
 */
import { useEffect, useRef, type RefObject } from 'react';
import { listen } from '../backend/transport';
import { topmostDialog } from '../components/focus';

/** A window event the desktop shell may send when the user asks to close the window. */
export const CLOSE_REQUESTED_EVENT = 'hesto-close-requested';

function useLatest<T>(value: T) {
  const ref = useRef(value);
  ref.current = value;
  return ref;
}

/**
 * The back button: a base entry and one more in the history; each back is
 * answered here. An open dialog is closed (cancelled) first; otherwise
 * `onBack` runs.
 */
export function useBackButton(onBack: () => void): void {
  const latest = useLatest(onBack);
  useEffect(() => {
    try {
      history.replaceState({ hesto: 'base' }, '');
      history.pushState({ hesto: 'top' }, '');
    } catch {
      return;
    }
    const onPop = () => {
      history.pushState({ hesto: 'top' }, '');
      const dialog = topmostDialog();
      if (dialog) {
        dialog.dispatchEvent(new Event('cancel', { cancelable: true }));
        return;
      }
      latest.current();
    };
    window.addEventListener('popstate', onPop);
    return () => window.removeEventListener('popstate', onPop);
  }, [latest]);
}

/**
 * Closing the window: the page's own unload is held back while `dirty` says
 * so, and the shell's close request goes to `onCloseRequest`.
 */
export function useCloseRequest(dirty: RefObject<boolean>, onCloseRequest: () => void): void {
  const latest = useLatest(onCloseRequest);
  useEffect(() => {
    const onBeforeUnload = (event: BeforeUnloadEvent) => {
      if (!dirty.current) return;
      event.preventDefault();
      event.returnValue = '';
    };
    window.addEventListener('beforeunload', onBeforeUnload);
    const stop = listen(CLOSE_REQUESTED_EVENT, () => latest.current());
    return () => {
      window.removeEventListener('beforeunload', onBeforeUnload);
      stop();
    };
  }, [dirty, latest]);
}

/** "/" moves the focus to the search field inside `main`, unless the user is typing or a dialog is open. */
export function useSearchKey(main: RefObject<HTMLElement | null>): void {
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== '/' || event.ctrlKey || event.metaKey || event.altKey) return;
      const active = document.activeElement;
      if (active instanceof HTMLInputElement || active instanceof HTMLTextAreaElement || active instanceof HTMLSelectElement) return;
      if (active instanceof HTMLElement && active.isContentEditable) return;
      if (topmostDialog()) return;
      const search = main.current?.querySelector<HTMLInputElement>('input[type="search"]');
      if (!search) return;
      event.preventDefault();
      search.focus();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [main]);
}
