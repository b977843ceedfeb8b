import { topmostDialog } from '../components/focus';
import { inDesktopWindow } from '../backend/transport';

const EDITABLE = 'input, textarea, [contenteditable=""], [contenteditable="true"]';

/**
 * Window-wide keys and pointer rules of the program:
 * - Ctrl/Cmd+P never opens the browser's print; it presses the one enabled
 *   print button (`data-print-button`) of the topmost open dialog, if exactly one;
 * - in the desktop window, refresh keys (F5, Ctrl/Cmd+R) are stopped;
 * - the context menu only appears over text fields and editable content.
 * Answers the function that removes the handlers.
 */
export function installKeyboardHandler(): () => void {
  const onKeyDown = (event: KeyboardEvent) => {
    const key = event.key.toLowerCase();
    const command = event.ctrlKey || event.metaKey;
    if (command && !event.altKey && (key === 'p' || event.code === 'KeyP')) {
      event.preventDefault();
      event.stopPropagation();
      if (event.repeat) return;
      const dialog = topmostDialog();
      const buttons = dialog
        ? [...dialog.querySelectorAll<HTMLButtonElement>('button[data-print-button]')].filter((b) => !b.disabled)
        : [];
      if (buttons.length === 1) buttons[0]?.click();
      return;
    }
    if (!inDesktopWindow()) return;
    if (event.key === 'F5' || event.key === 'BrowserRefresh' || (command && (key === 'r' || event.code === 'KeyR'))) {
      event.preventDefault();
      event.stopPropagation();
    }
  };
  const onContextMenu = (event: MouseEvent) => {
    const target = event.target instanceof Element ? event.target : null;
    if (target?.closest(EDITABLE)) return;
    event.preventDefault();
  };
  window.addEventListener('keydown', onKeyDown, true);
  window.addEventListener('contextmenu', onContextMenu, true);
  return () => {
    window.removeEventListener('keydown', onKeyDown, true);
    window.removeEventListener('contextmenu', onContextMenu, true);
  };
}
