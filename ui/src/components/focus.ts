/**
 * Keeping the keyboard and screen-reader user in place when the page changes
 * under them.
 */

const INVALID = '[aria-invalid="true"]';

/** The dialogs shown modal, in the order they were shown: the last is on top. */
const shownDialogs: HTMLDialogElement[] = [];

/**
 * Records a dialog just shown modal, on top of those shown before it
 * (whatever their places in the document). Answers the function that drops it.
 */
export function dialogShown(dialog: HTMLDialogElement): () => void {
  const at = shownDialogs.indexOf(dialog);
  if (at >= 0) shownDialogs.splice(at, 1);
  shownDialogs.push(dialog);
  return () => {
    const index = shownDialogs.indexOf(dialog);
    if (index >= 0) shownDialogs.splice(index, 1);
  };
}

/** The topmost open modal dialog, or null. */
export function topmostDialog(): HTMLDialogElement | null {
  for (let index = shownDialogs.length - 1; index >= 0; index -= 1) {
    const dialog = shownDialogs[index]!;
    if (dialog.open && dialog.isConnected) return dialog;
  }
  return null;
}

function nextFrame(callback: () => void): void {
  if (typeof requestAnimationFrame === 'function') requestAnimationFrame(() => callback());
  else setTimeout(callback, 0);
}

/** Where an area that scrolls stands: its visible box and scroll range, in CSS pixels of the window. */
export interface ScrollArea {
  /** The top of the area's visible (client) box, and that box's height. */
  top: number;
  height: number;
  scrollTop: number;
  /** The largest scroll position: the content's height less the visible height. */
  maxScrollTop: number;
  /** The area's scroll padding: the room its sticky bars and a focus ring take at the top and bottom. */
  paddingTop: number;
  paddingBottom: number;
}

/**
 * The scroll position of `area` that shows `box` (its top and height, in the
 * same coordinates as the area's) in the room the scroll padding leaves:
 * in the middle of it, or at its top (`start`, and a box taller than the room).
 * Kept within the area's scroll range.
 */
export function scrollTopShowing(area: ScrollArea, box: { top: number; height: number }, block: 'center' | 'start' = 'center'): number {
  const roomTop = area.top + area.paddingTop;
  const room = Math.max(0, area.height - area.paddingTop - area.paddingBottom);
  const shift = block === 'start' || box.height >= room ? box.top - roomTop : box.top + box.height / 2 - (roomTop + room / 2);
  return Math.min(Math.max(area.scrollTop + shift, 0), Math.max(area.maxScrollTop, 0));
}

/** The nearest ancestor of `element` that scrolls its content (a page's area, a dialog), or null. */
function scrollAreaOf(element: Element): HTMLElement | null {
  for (let area = element.parentElement; area && area !== document.body && area !== document.documentElement; area = area.parentElement) {
    const overflow = getComputedStyle(area).overflowY;
    if ((overflow === 'auto' || overflow === 'scroll') && area.scrollHeight > area.clientHeight) return area;
  }
  return null;
}

/**
 * Scrolls the area that holds `element` (and only that area, never the
 * document or an area around it) so that the element shows clear of the
 * area's sticky bars: in the middle of the room they leave, or at its top.
 */
export function bringIntoArea(element: Element, block: 'center' | 'start' = 'center'): void {
  const area = scrollAreaOf(element);
  if (!area) return;
  const style = getComputedStyle(area);
  const padding = (value: string) => parseFloat(value) || 0;
  const target = element.getBoundingClientRect();
  area.scrollTop = scrollTopShowing(
    {
      top: area.getBoundingClientRect().top + area.clientTop,
      height: area.clientHeight,
      scrollTop: area.scrollTop,
      maxScrollTop: area.scrollHeight - area.clientHeight,
      paddingTop: padding(style.scrollPaddingTop),
      paddingBottom: padding(style.scrollPaddingBottom),
    },
    { top: target.top, height: target.height },
    block,
  );
}

/** Brings `element` into its area's room (bringIntoArea), then focuses it without the browser scrolling again. */
export function focusInArea(element: HTMLElement | null | undefined, block: 'center' | 'start' = 'center'): void {
  if (!element) return;
  bringIntoArea(element, block);
  element.focus({ preventScroll: true });
}

/**
 * On the next frame, unless the focus moved meanwhile, focuses the first
 * field marked invalid in the topmost dialog (or the page), opening a
 * collapsed section around it and scrolling it to the middle of its area.
 * Given a form, only a field of that form, and nothing once it has left
 * the page (a submit that closed its dialog).
 */
export function focusFirstInvalid(within?: Element | null): void {
  const before = document.activeElement;
  nextFrame(() => {
    if (document.activeElement !== before) return;
    if (within && !within.isConnected) return;
    const scope: ParentNode = within ?? topmostDialog() ?? document;
    const field = scope.querySelector<HTMLElement>(INVALID);
    if (!field) return;
    const details = field.closest('details');
    if (details && !details.open) details.open = true;
    focusInArea(field);
  });
}

/**
 * The focus key of the element that stands for a record (a card, a row's
 * button): `kind` names the element, `id` the record. Written on the element
 * as `data-focus-key` and looked up with `focusKeySelector`, always through
 * this one function so that the two cannot differ.
 */
export function recordFocusKey(kind: string, id: string): string {
  return `${kind}-${id}`;
}

/** The selector of the element that carries the focus key `key`. */
export function focusKeySelector(key: string): string {
  return `[data-focus-key="${key.replace(/["\\]/g, '\\$&')}"]`;
}

function makeFocusable(element: HTMLElement): void {
  if (element.tabIndex < 0 && !element.hasAttribute('tabindex')) element.setAttribute('tabindex', '-1');
}

let lastFocused: Element | null = null;
let recoveryTarget: Element | null = null;

/** Where the focus goes when the element that had it has left the page. */
export function recoverFocus(): void {
  const dialog = topmostDialog();
  const target =
    (dialog?.querySelector<HTMLElement>('.dialog-title') ?? dialog) ??
    document.querySelector<HTMLElement>('main h1') ??
    document.querySelector<HTMLElement>('h1') ??
    document.querySelector<HTMLElement>('main');
  if (!target) return;
  makeFocusable(target);
  recoveryTarget = target;
  target.focus();
}

/**
 * Remembers the element that last took the focus and, whenever the page
 * changes and the focus fell back to the body because that element left the
 * page, moves it to the topmost dialog's heading or the page's main heading.
 * Answers the function that removes the recovery.
 */
export function installFocusRecovery(): () => void {
  const onFocusIn = (event: FocusEvent) => {
    lastFocused = event.target instanceof Element ? event.target : null;
  };
  const observer = new MutationObserver(() => {
    if (document.activeElement !== document.body && document.activeElement !== null) return;
    if (lastFocused === null || lastFocused.isConnected) return;
    lastFocused = null;
    recoverFocus();
  });
  document.addEventListener('focusin', onFocusIn);
  observer.observe(document.body, { childList: true, subtree: true });
  return () => {
    document.removeEventListener('focusin', onFocusIn);
    observer.disconnect();
  };
}

/**
 * For the next 4 seconds, as soon as an element matching the selector exists
 * while the focus is on the body (or where the recovery put it, or still
 * where it was when asked: the button that saved), focuses it. Any focus the
 * user moves elsewhere meanwhile cancels the wait.
 */
export function focusLater(selector: string, waitMs = 4000): () => void {
  let done = false;
  const asked = document.activeElement;
  const idle = () =>
    document.activeElement === null ||
    document.activeElement === document.body ||
    document.activeElement === recoveryTarget ||
    document.activeElement === asked;
  const tryFocus = () => {
    if (done) return;
    if (!idle()) {
      finish();
      return;
    }
    const element = document.querySelector<HTMLElement>(selector);
    if (!element) return;
    if (!element.matches('a[href],button,input,select,textarea,[tabindex]')) element.setAttribute('tabindex', '-1');
    focusInArea(element);
    // An element not drawn yet (its page still loading) cannot take the focus: wait for the next change.
    if (document.activeElement === element) finish();
  };
  const observer = new MutationObserver(tryFocus);
  const timer = setTimeout(() => finish(), waitMs);
  function finish() {
    done = true;
    observer.disconnect();
    clearTimeout(timer);
  }
  observer.observe(document.body, { childList: true, subtree: true, attributes: true });
  tryFocus();
  return finish;
}
