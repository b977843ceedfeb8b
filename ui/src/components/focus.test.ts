import { tabbable } from 'tabbable';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { bringIntoArea, dialogShown, focusFirstInvalid, installFocusRecovery, keepFocusInView, scrollTopShowing, trapTabInDialogs, type ScrollArea } from './focus';

afterEach(() => {
  document.body.innerHTML = '';
  vi.restoreAllMocks();
});

describe('scrollTopShowing', () => {
  // A page area 600px high whose top is 60px down the window, scrolled 200px
  // down a range of 1000px, with a 78px save bar at the bottom and 8px for the
  // focus ring at the top: the room left is 514px, from 68px to 582px.
  const page: ScrollArea = { top: 60, height: 600, scrollTop: 200, maxScrollTop: 1000, paddingTop: 8, paddingBottom: 78 };

  it.each([
    ['a field below the room comes up to its middle', page, { top: 700, height: 44 }, 'center', 200 + 700 + 22 - (68 + 257)],
    ['a field under the save bar comes up clear of it', page, { top: 560, height: 44 }, 'center', 200 + 560 + 22 - (68 + 257)],
    ['a field above the room comes down to its middle', { ...page, scrollTop: 800 }, { top: -300, height: 44 }, 'center', 800 - 300 + 22 - (68 + 257)],
    ['a field near the top of the content stops at the top of the range', page, { top: 80, height: 44 }, 'center', 0],
    ['a field near the end of the content stops at the end of the range', page, { top: 1500, height: 44 }, 'center', 1000],
    ['a box taller than the room shows its top', page, { top: 700, height: 600 }, 'center', 200 + 700 - 68],
    ['start puts the box at the top of the room', page, { top: 400, height: 44 }, 'start', 200 + 400 - 68],
    ['an area without padding centres in its whole height', { ...page, paddingTop: 0, paddingBottom: 0 }, { top: 700, height: 40 }, 'center', 200 + 720 - 360],
    ['an area that cannot scroll stays put', { ...page, scrollTop: 0, maxScrollTop: 0 }, { top: 700, height: 44 }, 'center', 0],
    ['nearest leaves a field whole in the room where it is', page, { top: 300, height: 44 }, 'nearest', 200],
    ['nearest leaves a field that touches the bottom of the room where it is', page, { top: 538, height: 44 }, 'nearest', 200],
    ['nearest brings a field left at the window edge up to the bottom of the room', page, { top: 616, height: 44 }, 'nearest', 200 + 616 + 44 - 582],
    ['nearest brings a field whose ring is under the save bar up by the least', page, { top: 540, height: 44 }, 'nearest', 202],
    ['nearest brings a field above the room down to its top', page, { top: 62, height: 44 }, 'nearest', 200 - 6],
    ['nearest shows the top of a box taller than the room', page, { top: 100, height: 600 }, 'nearest', 200 + 100 - 68],
    // Sideways in a right-to-left area: 0 at the right end, down to minus the range at the left.
    ['a right-to-left area goes left below 0', { top: 0, height: 700, scrollTop: 0, maxScrollTop: 0, minScrollTop: -13, paddingTop: 8, paddingBottom: 8 }, { top: -5, height: 90 }, 'nearest', -13],
    ['a right-to-left area comes back right up to 0', { top: 0, height: 700, scrollTop: -13, maxScrollTop: 0, minScrollTop: -13, paddingTop: 8, paddingBottom: 8 }, { top: 650, height: 90 }, 'nearest', 0],
  ] as const)('%s', (_, area, box, block, expected) => {
    expect(scrollTopShowing(area, box, block)).toBeCloseTo(expected, 6);
  });
});

/** Gives `element` a layout: its box in the window and, for an area, its scroll range. */
function lay(element: HTMLElement, top: number, height: number, scrollHeight = height): void {
  vi.spyOn(element, 'getBoundingClientRect').mockReturnValue(new DOMRect(0, top, 500, height));
  Object.defineProperty(element, 'clientHeight', { configurable: true, value: height });
  Object.defineProperty(element, 'scrollHeight', { configurable: true, value: scrollHeight });
}

describe('bringing a field into view', () => {
  /** A dialog-like outer area, an inner area that scrolls inside it, and a field in the inner one. */
  function nested() {
    document.body.innerHTML = `
      <div id="outer" style="overflow-y: auto">
        <div id="inner" style="overflow-y: auto; scroll-padding-top: 10px; scroll-padding-bottom: 90px">
          <input id="field" aria-invalid="true">
        </div>
      </div>`;
    const outer = document.getElementById('outer')!;
    const inner = document.getElementById('inner')!;
    const field = document.getElementById('field')!;
    lay(outer, 0, 700, 3000);
    lay(inner, 100, 500, 2000);
    lay(field, 1300, 40);
    outer.scrollTop = 50;
    return { outer, inner, field };
  }

  it('scrolls only the area that holds the field, clear of its bars, never the areas around it', () => {
    const { outer, inner, field } = nested();
    bringIntoArea(field);
    // The room is 110px to 510px (400px): the field's middle comes to 310px.
    expect(inner.scrollTop).toBe(1300 + 20 - 310);
    expect(outer.scrollTop).toBe(50);
    expect(document.documentElement.scrollTop).toBe(0);
  });

  it('passes over a box that clips without scrolling, and a sideways wrapper whose content fits up and down', () => {
    document.body.innerHTML = `
      <div id="area" style="overflow-y: auto">
        <div id="fits" style="overflow-y: auto"><div id="cover" style="overflow: hidden"><button id="photo">صورة</button></div></div>
      </div>`;
    const area = document.getElementById('area')!;
    const fits = document.getElementById('fits')!;
    const cover = document.getElementById('cover')!;
    lay(area, 0, 400, 1200);
    lay(fits, 500, 300);
    lay(cover, 500, 200, 260);
    lay(document.getElementById('photo')!, 700, 40);
    bringIntoArea(document.getElementById('photo')!);
    expect(area.scrollTop).toBe(700 + 20 - 200);
    expect(fits.scrollTop).toBe(0);
    expect(cover.scrollTop).toBe(0);
  });

  it.each([
    ['a dialog', '<dialog id="box" open style="overflow: auto">'],
    ['a box fixed to the window', '<div id="box" style="overflow: auto; position: fixed">'],
  ])('never scrolls the page behind %s whose content fits', (_, opening) => {
    document.body.innerHTML = `
      <main id="page" style="overflow-y: auto">
        ${opening}<select id="field" aria-invalid="true"></select></${opening.startsWith('<dialog') ? 'dialog' : 'div'}>
      </main>`;
    const page = document.getElementById('page')!;
    const box = document.getElementById('box')!;
    lay(page, 0, 1000, 3000);
    lay(box, 100, 800);
    lay(document.getElementById('field')!, 700, 40);
    page.scrollTop = 40;
    bringIntoArea(document.getElementById('field')!);
    expect(page.scrollTop).toBe(40);
    expect(box.scrollTop).toBe(0);
  });

  it('brings a control sideways into a right-to-left wrapper, its ring clear of the edge, and its area up and down', () => {
    document.body.innerHTML = `
      <main id="page" style="overflow-y: auto; scroll-padding-top: 8px; scroll-padding-bottom: 8px">
        <div id="wrap" style="overflow-x: auto; direction: rtl; scroll-padding-left: 8px; scroll-padding-right: 8px"><button id="end">إنهاء الطلب</button></div>
      </main>`;
    const page = document.getElementById('page')!;
    const wrap = document.getElementById('wrap')!;
    lay(page, 0, 500, 900);
    lay(wrap, 100, 300);
    Object.defineProperty(wrap, 'clientWidth', { configurable: true, value: 709 });
    Object.defineProperty(wrap, 'scrollWidth', { configurable: true, value: 722 });
    // 5px past the wrapper's left edge, and 10px into the bottom 8px of the page's room.
    vi.spyOn(document.getElementById('end')!, 'getBoundingClientRect').mockReturnValue(new DOMRect(-5, 462, 90, 40));
    bringIntoArea(document.getElementById('end')!, 'nearest');
    expect(wrap.scrollLeft).toBe(-13);
    expect(page.scrollTop).toBe(10);
  });

  it('keeps a control that takes the focus whole in its room, and moves nothing for a focus a press gave (not shown as :focus-visible)', async () => {
    const { outer, inner, field } = nested();
    const remove = keepFocusInView();
    try {
      // Left by the engine 10px into the save bar's room: brought up by the least.
      lay(field, 470, 40);
      inner.scrollTop = 300;
      field.dispatchEvent(new FocusEvent('focusin', { bubbles: true }));
      expect(inner.scrollTop).toBe(300); // not the focus: nothing moves
      field.focus();
      expect(inner.scrollTop).toBe(300 + 470 + 40 - 510);
      expect(outer.scrollTop).toBe(50);
      field.blur();

      // A focus the engine does not show as `:focus-visible` (a press gave it): nothing moves, not on the next frame either.
      inner.scrollTop = 300;
      const visible = vi.spyOn(field, 'matches').mockImplementation((selector) => selector !== ':focus-visible');
      field.focus();
      await new Promise((done) => requestAnimationFrame(() => done(undefined)));
      expect(inner.scrollTop).toBe(300);
      field.blur();
      visible.mockRestore();

      // The keyboard's focus is brought into view again.
      field.focus();
      expect(inner.scrollTop).toBe(300 + 470 + 40 - 510);
    } finally {
      remove();
    }
  });

  it('focuses the first field in error where its area put it, without the browser scrolling again', async () => {
    const { inner, field } = nested();
    const focus = vi.spyOn(field, 'focus');
    focusFirstInvalid();
    await vi.waitFor(() => expect(document.activeElement).toBe(field));
    expect(focus).toHaveBeenCalledWith({ preventScroll: true });
    expect(inner.scrollTop).toBe(1010);
  });
});

describe('the Tab round of a dialog', () => {
  /**
   * jsdom lays nothing out, where the trap asks the engine which controls are
   * drawn: here an element is drawn unless it or a box around it is
   * `display: none`, and `contenteditable` makes editable content as the
   * engines do.
   */
  function dialogOf(body: string): { dialog: HTMLDialogElement; byId: (id: string) => HTMLElement } {
    vi.spyOn(Element.prototype, 'getClientRects').mockImplementation(function rects(this: Element) {
      const hidden = this.closest('[style*="display: none"]') !== null;
      return (hidden ? [] : [new DOMRect(0, 0, 10, 10)]) as unknown as DOMRectList;
    });
    document.body.innerHTML = `<button id="behind">خلف</button><dialog id="dialog">${body}</dialog>`;
    for (const editable of document.querySelectorAll<HTMLElement>('[contenteditable]')) Object.defineProperty(editable, 'isContentEditable', { value: true });
    const dialog = document.getElementById('dialog') as HTMLDialogElement;
    dialog.showModal();
    drops.push(dialogShown(dialog), trapTabInDialogs());
    return { dialog, byId: (id) => document.getElementById(id)! };
  }
  const drops: Array<() => void> = [];
  afterEach(() => drops.splice(0).forEach((drop) => drop()));

  /** Presses Tab (or Shift+Tab) at the focused control: answers whether the engine was left to move the focus, and where the trap put it. */
  function press(shift = false): { engineMoves: boolean; focused: Element | null } {
    const focused: Element[] = [];
    vi.spyOn(HTMLElement.prototype, 'focus').mockImplementation(function focus(this: HTMLElement) {
      focused.push(this);
    });
    const event = new KeyboardEvent('keydown', { key: 'Tab', shiftKey: shift, bubbles: true, cancelable: true });
    document.activeElement!.dispatchEvent(event);
    vi.mocked(HTMLElement.prototype.focus).mockRestore();
    return { engineMoves: !event.defaultPrevented, focused: focused[focused.length - 1] ?? null };
  }

  it('puts the focus on a video with its own controls, from the control before it and round from the first', () => {
    const { byId } = dialogOf('<button id="first">إغلاق</button><button id="before">التالي</button><video id="video" controls></video>');
    byId('before').focus();
    expect(press()).toEqual({ engineMoves: false, focused: byId('video') });
    byId('first').focus();
    expect(press(true)).toEqual({ engineMoves: false, focused: byId('video') });
  });

  it("keeps the engine's Tab past a video's own controls inside the dialog, never on the dialog underneath", () => {
    vi.spyOn(Element.prototype, 'getClientRects').mockImplementation(() => [new DOMRect(0, 0, 10, 10)] as unknown as DOMRectList);
    document.body.innerHTML =
      '<dialog id="under"><button id="open">عرض مكبّر</button><dialog id="viewer"><button id="close">إغلاق النافذة</button><video id="video" controls tabindex="-1"></video></dialog><button id="after">التالي</button></dialog>';
    const under = document.getElementById('under') as HTMLDialogElement;
    const viewer = document.getElementById('viewer') as HTMLDialogElement;
    under.showModal();
    drops.push(dialogShown(under));
    viewer.showModal();
    drops.push(dialogShown(viewer), trapTabInDialogs());
    const passed: EventTarget[] = [];
    under.addEventListener('focusin', (event) => {
      if (event.target instanceof Node && !viewer.contains(event.target)) passed.push(event.target);
    });
    const video = document.getElementById('video')!;
    video.focus();
    const tab = new KeyboardEvent('keydown', { key: 'Tab', bubbles: true, cancelable: true });
    video.dispatchEvent(tab);
    expect(tab.defaultPrevented).toBe(false);
    // The engine's Tab past the video's last own control: the next stop after the video in the document.
    const next = tabbable(document.body).find((stop) => video.compareDocumentPosition(stop) & Node.DOCUMENT_POSITION_FOLLOWING) as HTMLElement;
    expect(viewer.contains(next)).toBe(true);
    next.focus();
    expect(document.activeElement).toBe(document.getElementById('close'));
    expect(passed).toEqual([]);
    expect(viewer.querySelector('.focus-guard')).toBeNull();

    // A key other than Tab, pressed among the controls, takes the stop away.
    video.focus();
    video.dispatchEvent(new KeyboardEvent('keydown', { key: 'Tab', bubbles: true, cancelable: true }));
    video.dispatchEvent(new KeyboardEvent('keydown', { key: ' ', bubbles: true, cancelable: true }));
    expect(viewer.querySelector('.focus-guard')).toBeNull();
  });

  it('counts an audio with its own controls and editable content as stops, where the engine moves the focus', () => {
    for (const last of ['<audio id="last" controls></audio>', '<div id="last" contenteditable=""></div>']) {
      const { byId } = dialogOf(`<button id="first">إغلاق</button><button id="before">قبل</button>${last}`);
      byId('before').focus();
      const moved = press();
      expect(moved.engineMoves || moved.focused === byId('last'), last).toBe(true);
    }
  });

  it('goes round past a control in a disabled fieldset, a hidden box or a video without controls', () => {
    for (const past of ['<fieldset disabled><input id="past"></fieldset>', '<div style="display: none"><input id="past"></div>', '<video id="past"></video>']) {
      const { byId } = dialogOf(`<button id="first">إغلاق</button><button id="before">قبل</button>${past}`);
      byId('before').focus();
      expect(press(), past).toEqual({ engineMoves: false, focused: byId('first') });
    }
  });
});

describe('a focus that falls to the body while a dialog is open', () => {
  /**
   * A dialog with a player whose own controls lie in a shadow root, as the
   * engines draw a video's: its play control, focused, is what the page sees
   * as the player. The control leaves when the player starts, the engine
   * dropping the focus to the body without a blur, as WebKitGTK does.
   */
  function player(): { dialog: HTMLDialogElement; host: HTMLElement; play: HTMLButtonElement; drop: () => void } {
    vi.spyOn(Element.prototype, 'getClientRects').mockImplementation(() => [new DOMRect(0, 0, 10, 10)] as unknown as DOMRectList);
    document.body.innerHTML =
      '<button id="behind">خلف</button><dialog id="dialog"><h2 class="dialog-title" tabindex="-1">عرض الفيديو</h2><button id="close">إغلاق النافذة</button><div id="player" tabindex="-1"></div><button id="next">التالي</button></dialog>';
    const dialog = document.getElementById('dialog') as HTMLDialogElement;
    dialog.showModal();
    const host = document.getElementById('player')!;
    const play = document.createElement('button');
    host.attachShadow({ mode: 'open' }).append(play);
    // Removed, the focused control drops the focus to the body without an event (jsdom as the engines).
    return { dialog, host, play, drop: () => play.remove() };
  }
  const drops: Array<() => void> = [];
  afterEach(() => drops.splice(0).forEach((drop) => drop()));
  const frames = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));

  it.each([
    ['Space on the play control', (play: HTMLButtonElement) => play.dispatchEvent(new KeyboardEvent('keyup', { key: ' ', bubbles: true, composed: true }))],
    ['a click on it', (play: HTMLButtonElement) => play.click()],
    ['playing started', () => document.getElementById('player')!.dispatchEvent(new Event('play'))],
  ] as const)('goes back to the player after %s', async (_, cause: (play: HTMLButtonElement) => unknown) => {
    const { dialog, host, play, drop } = player();
    drops.push(dialogShown(dialog), installFocusRecovery(), trapTabInDialogs());
    play.focus();
    expect(document.activeElement).toBe(host);
    // The control leaves a frame after what started the player, as the engine redraws its controls.
    cause(play);
    await new Promise((resolve) => requestAnimationFrame(resolve));
    drop();
    expect(document.activeElement).toBe(document.body);
    await vi.waitFor(() => expect(document.activeElement).toBe(host));
  });

  it("keeps a video's focus when Space on its own control, stepped to by Tab, drops it with a blur", async () => {
    const { dialog } = player();
    dialog.insertAdjacentHTML('beforeend', '<video id="video" controls tabindex="-1"></video>');
    const video = document.getElementById('video')!;
    drops.push(dialogShown(dialog), installFocusRecovery(), trapTabInDialogs());
    video.focus();
    // Tab steps into the video's own controls (the engine's move), then Space plays it and its control leaves.
    video.dispatchEvent(new KeyboardEvent('keydown', { key: 'Tab', bubbles: true, cancelable: true }));
    await frames();
    video.dispatchEvent(new KeyboardEvent('keydown', { key: ' ', bubbles: true, cancelable: true }));
    video.blur();
    await frames();
    await vi.waitFor(() => expect(document.activeElement).toBe(video));
  });

  it('takes a Tab pressed before it came back from where it fell', () => {
    const { dialog, host, play, drop } = player();
    drops.push(dialogShown(dialog), installFocusRecovery(), trapTabInDialogs());
    play.focus();
    drop();
    const tab = new KeyboardEvent('keydown', { key: 'Tab', bubbles: true, cancelable: true });
    document.body.dispatchEvent(tab);
    expect(tab.defaultPrevented).toBe(true);
    expect(document.activeElement).toBe(host);
  });

  it("rests on the dialog's heading when what it fell from cannot take it back, and stays put with no dialog open", async () => {
    const { dialog, host, play, drop } = player();
    drops.push(dialogShown(dialog), installFocusRecovery());
    play.focus();
    host.removeAttribute('tabindex');
    play.click();
    drop();
    await vi.waitFor(() => expect(document.activeElement).toBe(dialog.querySelector('.dialog-title')));

    dialog.close();
    const behind = document.getElementById('behind')!;
    behind.focus();
    behind.blur();
    behind.click();
    await frames();
    expect(document.activeElement).toBe(document.body);
  });
});
