/**
 * Keeping the keyboard and screen-reader user in place when the page changes
 * under them.
 */

import { tabbable } from 'tabbable';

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

/** Where an area that scrolls stands: its visible box and scroll range, in CSS pixels of the window. */
export interface ScrollArea {
  /** The top of the area's visible (client) box, and that box's height. */
  top: number;
  height: number;
  scrollTop: number;
  /** The largest scroll position: the content's height less the visible height. */
  maxScrollTop: number;
  /** The smallest scroll position: 0, or below it sideways in a right-to-left area. */
  minScrollTop?: number;
  /** The area's scroll padding: the room its sticky bars and a focus ring take at the top and bottom. */
  paddingTop: number;
  paddingBottom: number;
}

/**
 * Where a box is put in the room an area's scroll padding leaves: its middle
 * in the middle (`center`), its top at the top (`start`), or moved by the
 * least that brings it whole into the room, not at all when it is there
 * already (`nearest`). A box taller than the room shows its top.
 */
export type Placement = 'center' | 'start' | 'nearest';

/**
 * The scroll position of `area` that shows `box` (its top and height, in the
 * same coordinates as the area's) in the room the scroll padding leaves, as
 * `block` asks. Kept within the area's scroll range. Sideways, the same with
 * left for top and width for height.
 */
export function scrollTopShowing(area: ScrollArea, box: { top: number; height: number }, block: Placement = 'center'): number {
  const roomTop = area.top + area.paddingTop;
  const room = Math.max(0, area.height - area.paddingTop - area.paddingBottom);
  let shift: number;
  if (block === 'start' || box.height >= room) shift = box.top - roomTop;
  else if (block === 'center') shift = box.top + box.height / 2 - (roomTop + room / 2);
  else if (box.top < roomTop) shift = box.top - roomTop;
  else if (box.top + box.height > roomTop + room) shift = box.top + box.height - (roomTop + room);
  else return area.scrollTop;
  const least = Math.min(area.minScrollTop ?? 0, 0);
  return Math.min(Math.max(area.scrollTop + shift, least), Math.max(area.maxScrollTop, least));
}

const scrolls = (overflow: string) => overflow === 'auto' || overflow === 'scroll';

/**
 * The areas around `element` that `bringIntoArea` may scroll: the nearest
 * ancestor that scrolls its content up and down (a page's area, a dialog),
 * and the nearest one below or at it that scrolls sideways (a wide table's
 * wrapper). The walk never passes a dialog or a box fixed to the window: what
 * lies behind them does not carry them, so scrolling it would only move the
 * page under them.
 */
function scrollAreasOf(element: Element): { block: HTMLElement | null; inline: HTMLElement | null } {
  let inline: HTMLElement | null = null;
  for (let area = element.parentElement; area && area !== document.body && area !== document.documentElement; area = area.parentElement) {
    const style = getComputedStyle(area);
    if (!inline && scrolls(style.overflowX) && area.scrollWidth > area.clientWidth) inline = area;
    if (scrolls(style.overflowY) && area.scrollHeight > area.clientHeight) return { block: area, inline };
    if (area instanceof HTMLDialogElement || style.position === 'fixed') break;
  }
  return { block: null, inline };
}

/**
 * Scrolls the areas that hold `element` (scrollAreasOf: never the document,
 * an area around them or anything behind a dialog) so that the element shows
 * clear of their sticky bars and edges, with the room for its focus ring their
 * scroll padding asks for: up and down as `block` asks, sideways by the least.
 */
export function bringIntoArea(element: Element, block: Placement = 'center'): void {
  const { block: area, inline } = scrollAreasOf(element);
  const padding = (value: string) => parseFloat(value) || 0;
  if (inline) {
    const style = getComputedStyle(inline);
    const target = element.getBoundingClientRect();
    const rightToLeft = style.direction === 'rtl';
    const range = inline.scrollWidth - inline.clientWidth;
    inline.scrollLeft = scrollTopShowing(
      {
        top: inline.getBoundingClientRect().left + inline.clientLeft,
        height: inline.clientWidth,
        scrollTop: inline.scrollLeft,
        maxScrollTop: rightToLeft ? 0 : range,
        minScrollTop: rightToLeft ? -range : 0,
        paddingTop: padding(style.scrollPaddingLeft),
        paddingBottom: padding(style.scrollPaddingRight),
      },
      { top: target.left, height: target.width },
      'nearest',
    );
  }
  if (!area) return;
  const style = getComputedStyle(area);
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
export function focusInArea(element: HTMLElement | null | undefined, block: Placement = 'center'): void {
  if (!element) return;
  bringIntoArea(element, block);
  element.focus({ preventScroll: true });
}

/**
 * Keeps a control that takes the focus by the keyboard or by code whole in
 * the room its areas' scroll padding leaves, ring included, moving them by
 * the least: once as the focus arrives and once more on the next frame,
 * after the engine's own scrolling (WebKitGTK scrolls a tabbed control only
 * just into view and ignores scroll padding). A focus a pointer press gave
 * (the engine does not show it as `:focus-visible`) moves nothing: the user
 * is looking at it; nor does the recovery's resting place. Answers the
 * function that stops it.
 */
export function keepFocusInView(): () => void {
  const bring = (element: Element) => {
    if (document.activeElement === element) bringIntoArea(element, 'nearest');
  };
  const onFocusIn = (event: FocusEvent) => {
    const target = event.target;
    if (!(target instanceof Element) || target === resting || !target.matches(':focus-visible')) return;
    bring(target);
    requestAnimationFrame(() => bring(target));
  };
  document.addEventListener('focusin', onFocusIn);
  return () => document.removeEventListener('focusin', onFocusIn);
}

/**
 * Brings the control that has the focus whole into its area's room again,
 * by the least, when that room has just shrunk (a message strip shown over
 * the bottom of the page's area).
 */
export function keepFocusClear(): void {
  const focused = document.activeElement;
  if (focused instanceof HTMLElement && focused !== resting && focused.tabIndex >= 0 && !focused.closest('.message-strip')) bringIntoArea(focused, 'nearest');
}

/** The class of the stop the trap puts at the end of a dialog while Tab steps through a media element's own controls. */
const GUARD_CLASS = 'focus-guard';

/**
 * The controls of `scope` that Tab stops at, in Tab order, as the focus-trap
 * libraries count them (`tabbable`): none hidden by the layout, disabled
 * (also by a disabled fieldset), inert or in a closed details, a media
 * element with its own controls and editable content included, and of a
 * radio group with a choice only the chosen one.
 */
function tabStops(scope: Element): HTMLElement[] {
  return tabbable(scope).filter((element): element is HTMLElement => element instanceof HTMLElement && !element.classList.contains(GUARD_CLASS));
}


/** A media element whose own controls (play, position, volume...) lie inside it, out of the page's sight. */
const hasOwnControls = (element: Element) => element.matches('audio[controls], video[controls]');

const MODIFIERS = new Set(['Shift', 'Control', 'Alt', 'Meta', 'AltGraph', 'CapsLock']);

const sameRadioGroup = (a: Element, b: Element) =>
  a instanceof HTMLInputElement && b instanceof HTMLInputElement && a.type === 'radio' && b.type === 'radio' && a.name !== '' && a.name === b.name;

/**
 * Tab and Shift+Tab go round the controls of the topmost modal dialog: past
 * its last control to its first and back. Between them the engine moves the
 * focus itself; neither the document's body nor the dialog's own box is ever
 * a stop. A media element's own controls lie in the engine's sight only: the
 * trap puts the focus on the element (the engines differ on whether Tab stops
 * there), the engine steps through its controls, and the trap takes over
 * again once the focus leaves them. While Tab steps through them, a stop of
 * the trap's own closes the dialog's end: the engine's Tab past the last of
 * them lands there, inside the dialog, and goes on round at once, so the
 * focus never passes through what lies after the dialog in the document (the
 * dialog it was opened from). Answers the function that removes the trap.
 */
export function trapTabInDialogs(): () => void {
  let stopWatching = () => {};
  const onKey = (event: KeyboardEvent) => {
    // WebKitGTK may name Shift+Tab by its keyboard's own key (ISO_Left_Tab): the key's place says Tab.
    const tab = event.key === 'Tab' || event.code === 'Tab' || event.keyCode === 9;
    // Any other key (Space on the play control, not a modifier alone) is no Tab past the media's controls: a focus it drops is the recovery's.
    if (!tab && !MODIFIERS.has(event.key)) stopWatching();
    if (!tab || event.defaultPrevented || event.altKey || event.ctrlKey || event.metaKey) return;
    const dialog = topmostDialog();
    if (!dialog) return;
    stopWatching();
    if (fellInto(dialog)) {
      // The focus fell from a control the dialog still holds and nothing brought it back yet: it starts there again.
      event.preventDefault();
      backInto(dialog);
      return;
    }
    const stops = tabStops(dialog);
    const round = () => (event.shiftKey ? stops[stops.length - 1] : stops[0]);
    const active = document.activeElement;
    if (active && active !== dialog && dialog.contains(active)) {
      if (hasOwnControls(active)) {
        // The engine steps through the element's own controls. Past the last
        // one it may hand the focus out of the page (Chromium, a moment later):
        // once it has left the dialog, it comes round.
        let watching = true;
        const comeRound = () => {
          if (!watching) return;
          const now = document.activeElement;
          if (topmostDialog() === dialog && (!now || now === document.body || now === dialog || !dialog.contains(now))) focusInArea(round(), 'nearest');
        };
        const onLeave = () => setTimeout(comeRound, 0);
        active.addEventListener('focusout', onLeave, { once: true });
        tabbingOut = active;
        const guard = event.shiftKey ? null : endGuard(dialog, () => focusInArea(round(), 'nearest'));
        stopWatching = () => {
          watching = false;
          guard?.remove();
          active.removeEventListener('focusout', onLeave);
          if (tabbingOut === active) tabbingOut = null;
        };
        setTimeout(comeRound, 0);
        return;
      }
      const ahead = event.shiftKey ? Node.DOCUMENT_POSITION_PRECEDING : Node.DOCUMENT_POSITION_FOLLOWING;
      const further = stops.filter((stop) => !sameRadioGroup(stop, active) && stop !== active && active.compareDocumentPosition(stop) & ahead);
      const next = event.shiftKey ? further[further.length - 1] : further[0];
      if (next && !hasOwnControls(next)) return;
      if (next) {
        event.preventDefault();
        focusInArea(next, 'nearest');
        return;
      }
    }
    event.preventDefault();
    focusInArea(round(), 'nearest');
  };
  window.addEventListener('keydown', onKey);
  return () => {
    stopWatching();
    window.removeEventListener('keydown', onKey);
  };
}

/**
 * A stop put last in `dialog`, after everything the engine's Tab may reach
 * in it: taking the focus, it leaves the page and calls `onFocus`.
 */
function endGuard(dialog: HTMLDialogElement, onFocus: () => void): HTMLElement {
  const guard = document.createElement('span');
  guard.className = GUARD_CLASS;
  guard.tabIndex = 0;
  // Fixed to the window and out of sight: taking the focus scrolls nothing.
  Object.assign(guard.style, { position: 'fixed', top: '0', left: '0', width: '1px', height: '1px', opacity: '0', overflow: 'hidden' });
  guard.addEventListener(
    'focus',
    () => {
      onFocus();
      guard.remove();
    },
    { once: true },
  );
  dialog.append(guard);
  return guard;
}

/**
 * Where a refused submit leaves the user: the first field marked invalid in
 * the topmost dialog (or the page), opening a collapsed section around it and
 * scrolling it to the middle of its area. Given a form, only a field of that
 * form, else, when the refusal concerns no field, the form's message (its
 * error alert); nothing once the form has left the page (a submit that
 * closed its dialog) or lies under a dialog shown since (the next step of
 * that submit). Called once the marks are drawn (a form calls it after the
 * drawing that follows its submit's end), so it looks at once and waits for
 * nothing.
 */
export function focusFirstInvalid(within?: Element | null): void {
  if (within && !within.isConnected) return;
  const top = topmostDialog();
  if (within && top && !top.contains(within)) return;
  const scope: ParentNode = within ?? top ?? document;
  const target =
    scope.querySelector<HTMLElement>(INVALID) ??
    (within ? within.querySelector<HTMLElement>('[role="alert"]:not(.alert-info):not(.alert-success)') : null);
  if (!target) return;
  const details = target.closest('details');
  if (details && !details.open) details.open = true;
  if (!target.matches(INVALID) && !target.hasAttribute('tabindex')) target.setAttribute('tabindex', '-1');
  focusInArea(target);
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
/** Where the recovery last put the focus: a resting place that nothing scrolls to. */
let resting: Element | null = null;
/** The media element whose own controls a Tab is stepping past: the trap brings that focus round itself. */
let tabbingOut: Element | null = null;

/**
 * Whether the focus lies on the body while the element that last had it is
 * still inside `dialog`: the engine dropped it without that element leaving
 * the page (a control of its own inside a media element, such as the large
 * play button, hides once playing starts).
 */
function fellInto(dialog: HTMLDialogElement): boolean {
  const now = document.activeElement;
  return (now === null || now === document.body) && lastFocused instanceof HTMLElement && lastFocused !== dialog && lastFocused.isConnected && dialog.contains(lastFocused);
}

/** Gives the focus back to the element it fell from (a media element for its own controls), else to the dialog's heading. */
function backInto(dialog: HTMLDialogElement): void {
  const from = lastFocused;
  if (from instanceof HTMLElement && dialog.contains(from)) from.focus({ preventScroll: true });
  if (document.activeElement !== from) recoverFocus();
}

/** What may drop the focus to the body without the page being told: a key, a click, the media's own events, a focus leaving for nothing. */
const FALL_CAUSES = ['keyup', 'click', 'focusout', 'play', 'playing', 'pause', 'ended', 'seeked'] as const;
/** How long after such a cause the recovery looks for a fall, a frame at a time: the engine's controls change on frames of their own. */
const FALL_WATCH_MS = 1000;

/**
 * Where the focus goes when the element that had it has left the page: the
 * topmost dialog's heading, else the page's. It rests there without moving
 * the page, which keeps its place while it is drawn anew.
 */
export function recoverFocus(): void {
  const dialog = topmostDialog();
  const target =
    (dialog?.querySelector<HTMLElement>('.dialog-title') ?? dialog) ??
    document.querySelector<HTMLElement>('main h1') ??
    document.querySelector<HTMLElement>('h1') ??
    document.querySelector<HTMLElement>('main');
  if (!target) return;
  makeFocusable(target);
  resting = target;
  target.focus({ preventScroll: true });
}

/**
 * Remembers the element that last took the focus and, whenever the page
 * changes and the focus fell back to the body because that element left the
 * page, moves it to the topmost dialog's heading or the page's main heading.
 * While a modal dialog is open, a focus that falls to the body from an
 * element still inside it goes back to that element (to a media element
 * when it fell from the engine's own controls of it), else to the dialog's
 * heading: the engines drop such a focus without an event the page could
 * wait for, so after anything that may drop it the recovery looks, a frame
 * at a time, for a short while. Answers the function that removes the
 * recovery.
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
  let watchEnds = 0;
  let frame = 0;
  const look = () => {
    frame = 0;
    const dialog = topmostDialog();
    if (dialog && tabbingOut !== lastFocused && fellInto(dialog)) backInto(dialog);
    if (performance.now() < watchEnds) frame = requestAnimationFrame(look);
  };
  const watch = () => {
    watchEnds = performance.now() + FALL_WATCH_MS;
    if (!frame && topmostDialog()) frame = requestAnimationFrame(look);
  };
  document.addEventListener('focusin', onFocusIn);
  for (const cause of FALL_CAUSES) document.addEventListener(cause, watch, true);
  observer.observe(document.body, { childList: true, subtree: true });
  return () => {
    document.removeEventListener('focusin', onFocusIn);
    for (const cause of FALL_CAUSES) document.removeEventListener(cause, watch, true);
    if (frame) cancelAnimationFrame(frame);
    observer.disconnect();
  };
}

/**
 * For the next 4 seconds, as soon as an element matching the selector exists
 * while the focus is on the body (or where the recovery put it, or still
 * where it was when asked: the button that saved), focuses it, scrolling
 * only when it lies out of view. Any focus the user moves elsewhere
 * meanwhile ends the wait.
 */
export function focusLater(selector: string): void {
  const asked = document.activeElement;
  const idle = () => [null, document.body, resting, asked].includes(document.activeElement);
  const observer = new MutationObserver(() => tryFocus());
  const timer = setTimeout(() => observer.disconnect(), 4000);
  const tryFocus = () => {
    const element = idle() ? document.querySelector<HTMLElement>(selector) : null;
    if (element) {
      makeFocusable(element);
      focusInArea(element, 'nearest');
    }
    // An element not drawn yet (its page still loading) cannot take the focus: wait for the next change.
    if (!idle() || (element && document.activeElement === element)) {
      observer.disconnect();
      clearTimeout(timer);
    }
  };
  observer.observe(document.body, { childList: true, subtree: true, attributes: true });
  tryFocus();
}
