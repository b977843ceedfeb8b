import { afterEach, describe, expect, it, vi } from 'vitest';
import { bringIntoArea, focusFirstInvalid, scrollTopShowing, type ScrollArea } from './focus';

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

  it('passes over a box that clips without scrolling, and an area whose content fits', () => {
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

  it('focuses the first field in error where its area put it, without the browser scrolling again', async () => {
    const { inner, field } = nested();
    const focus = vi.spyOn(field, 'focus');
    focusFirstInvalid();
    await vi.waitFor(() => expect(document.activeElement).toBe(field));
    expect(focus).toHaveBeenCalledWith({ preventScroll: true });
    expect(inner.scrollTop).toBe(1010);
  });
});
