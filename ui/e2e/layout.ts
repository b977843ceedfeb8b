/**
 * Layout checks shared by the browser tests that look at a page at each
 * window size.
 */
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import type { Page } from '@playwright/test';

/** The usual window and the smallest one the program allows. */
export const LOOK_SIZES = [
  { width: 1200, height: 740 },
  { width: 860, height: 420 },
] as const;

/** A roomy window the workspace is tried at by hand, and the smallest one the program allows. */
export const WINDOW_SIZES = [
  { width: 1232, height: 752 },
  { width: 860, height: 420 },
] as const;

/** The folder the look tests leave their screenshots in (made on first use). */
export function lookShots(): string {
  const folder = path.join(import.meta.dirname, '..', 'test-results', 'look');
  mkdirSync(folder, { recursive: true });
  return folder;
}

/**
 * The elements inside `root` that run past the window sideways, or whose
 * content is cut by their own box (without an ellipsis). Elements inside
 * `skip` (a selector list) are passed over, for parts that scroll on purpose.
 */
export async function overflowing(page: Page, root: string, skip = '.visually-hidden'): Promise<string[]> {
  return page.evaluate(
    ([root, skip]) => {
      const found: string[] = [];
      const width = document.documentElement.clientWidth;
      for (const element of Array.from(document.querySelectorAll<HTMLElement>(`${root}, ${root} *`))) {
        const style = getComputedStyle(element);
        if (style.display === 'none' || style.visibility === 'hidden' || element.closest(skip)) continue;
        const box = element.getBoundingClientRect();
        if (box.width === 0 || box.height === 0) continue;
        const clips = style.overflowX === 'hidden' || style.overflowX === 'clip';
        if ((box.left < -1 || box.right > width + 1) && !element.closest('dialog:not([open])')) found.push(`${element.tagName}.${element.className} outside the window`);
        else if (clips && element.scrollWidth > element.clientWidth + 1 && style.textOverflow !== 'ellipsis') found.push(`${element.tagName}.${element.className} cut`);
      }
      return found;
    },
    [root, skip] as const,
  );
}

/**
 * What looks unfinished on the page as it stands: controls drawn with the
 * browser's defaults, links in the browser's link colour, lists in a dialog
 * with the browser's bullets, and number runs (with their unit, if any)
 * laid out on more than one line, wherever they stand in the window; and
 * how the window's frame moved (frameFaults).
 */
export async function lookFaults(page: Page): Promise<string[]> {
  await page.evaluate(() => document.fonts.ready);
  const frame = await frameFaults(page);
  const faults = await page.evaluate(() => {
    const faults: string[] = [];
    const shown = (element: Element): boolean => {
      if (element.closest('dialog:not([open]), .visually-hidden, .type-warmup, [hidden]')) return false;
      // A closed fold shows its summary only.
      for (let fold = element.closest('details:not([open])'); fold; fold = fold.parentElement?.closest('details:not([open])') ?? null) {
        if (!fold.querySelector(':scope > summary')?.contains(element)) return false;
      }
      const box = element.getBoundingClientRect();
      const style = getComputedStyle(element);
      return box.width > 0 && box.height > 0 && style.visibility !== 'hidden' && style.display !== 'none';
    };
    const name = (element: Element): string => {
      const label = element.getAttribute('aria-label') ?? (element as HTMLInputElement).labels?.[0]?.textContent ?? element.textContent ?? '';
      return `${element.tagName.toLowerCase()}${element.className ? `.${String(element.className).replace(/\s+/g, '.')}` : ''} «${label.trim().slice(0, 40)}»`;
    };

    // Controls: Chromium draws an unstyled control at 13.33px in its own
    // font, with a 2px inset (fields) or outset (buttons) border and 1px 2px
    // or 1px 6px padding.
    const skipTypes = new Set(['checkbox', 'radio', 'file', 'hidden', 'range', 'color']);
    for (const control of Array.from(document.querySelectorAll<HTMLElement>('input, select, textarea, button'))) {
      if (control instanceof HTMLInputElement && skipTypes.has(control.type)) continue;
      if (!shown(control)) continue;
      const style = getComputedStyle(control);
      const why: string[] = [];
      if (Math.abs(parseFloat(style.fontSize) - 13.333) < 0.05) why.push(`font-size ${style.fontSize}`);
      if (!/Cairo|Space Grotesk/.test(style.fontFamily)) why.push(`font ${style.fontFamily}`);
      if (['inset', 'outset'].includes(style.borderTopStyle) && parseFloat(style.borderTopWidth) === 2) why.push(`border 2px ${style.borderTopStyle}`);
      if (['1px 2px', '1px 6px'].includes(style.padding)) why.push(`padding ${style.padding}`);
      if (why.length > 0) faults.push(`${name(control)} has the default look: ${why.join(', ')}`);
    }

    // Links in the browser's own link colour. The colour is read from a probe
    // beside each link, so that it follows the light or dark scheme there.
    for (const link of Array.from(document.querySelectorAll<HTMLAnchorElement>('a[href]'))) {
      if (!shown(link)) continue;
      const probe = document.createElement('span');
      (link.parentElement ?? document.body).append(probe);
      const browsers = ['LinkText', 'VisitedText', 'ActiveText'].map((keyword) => {
        probe.style.color = keyword;
        return getComputedStyle(probe).color;
      });
      probe.remove();
      const colour = getComputedStyle(link).color;
      if (browsers.includes(colour)) faults.push(`${name(link)} has the browser's link colour ${colour}`);
    }

    // Lists inside a dialog that still draw the browser's bullets or numbers.
    const bulleted = new Set<Element>();
    for (const item of Array.from(document.querySelectorAll<HTMLLIElement>('dialog[open] li'))) {
      if (!shown(item)) continue;
      const style = getComputedStyle(item);
      if (style.display === 'list-item' && (style.listStyleType !== 'none' || style.listStyleImage !== 'none')) bulleted.add(item.parentElement ?? item);
    }
    for (const list of bulleted) faults.push(`${name(list)} in a dialog shows list markers`);

    // Number runs: digits joined by separators, a sign or per cent, and a
    // unit after a space (a currency, square or plain metres). The text of each
    // block is joined across its inline elements, so an amount split over a
    // bdi and its unit is one run. A lone digit counts when a unit follows it.
    const blockOf = (node: Node): Element => {
      let element = node.parentElement;
      while (element && getComputedStyle(element).display === 'inline') element = element.parentElement;
      return element ?? document.body;
    };
    const pieces: { node: Text; start: number }[] = [];
    let text = '';
    let lastBlock: Element | null = null;
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const parent = node.parentElement;
      if (!parent || ['SCRIPT', 'STYLE', 'OPTION', 'TEXTAREA'].includes(parent.tagName) || !shown(parent)) continue;
      const block = blockOf(node);
      if (block !== lastBlock) text += '\n';
      lastBlock = block;
      pieces.push({ node: node as Text, start: text.length });
      text += (node as Text).data;
    }
    const at = (offset: number, end: boolean): [Text, number] => {
      let index = pieces.length - 1;
      while (index > 0 && (pieces[index]!.start > offset || (end && pieces[index]!.start === offset))) index -= 1;
      const piece = pieces[index]!;
      return [piece.node, Math.min(offset - piece.start, piece.node.data.length)];
    };
    const iso = '[\\u2066-\\u2069\\u200e\\u200f]*';
    const digit = '[0-9\\u0660-\\u0669\\u06f0-\\u06f9]';
    const unit = '(?:د\\.ع|\\$|م²|م2|م)(?![\\p{L}\\p{N}])';
    const run = new RegExp(`[+\\u2212-]?${iso}${digit}+(?:${iso}[-,.:/ ]${iso}${digit}+)*${iso}%?(?:${iso} ${iso}${unit})?`, 'gu');
    const withUnit = new RegExp(`${unit}$`, 'u');
    for (const match of text.matchAll(run)) {
      const value = match[0];
      const digits = value.replace(/[^0-9\u0660-\u0669\u06f0-\u06f9]/g, '').length;
      if (digits === 0 || (digits < 2 && !withUnit.test(value))) continue;
      const range = document.createRange();
      const [startNode, startOffset] = at(match.index, false);
      const [endNode, endOffset] = at(match.index + value.length, true);
      range.setStart(startNode, startOffset);
      range.setEnd(endNode, endOffset);
      const rects = Array.from(range.getClientRects()).filter((rect) => rect.width > 0.5 && rect.height > 0.5);
      if (rects.length < 2) continue;
      const lineHeight = Math.min(...rects.map((rect) => rect.height));
      const tops = rects.map((rect) => rect.top + rect.height / 2);
      if (Math.max(...tops) - Math.min(...tops) > lineHeight * 0.5) faults.push(`«${value.replace(/[\u2066-\u2069\u200e\u200f]/g, '')}» breaks over two lines`);
    }
    return faults;
  });
  return [...frame, ...faults];
}

/**
 * How the window's frame moved, if it did: the document taller than the
 * window, scrolled, or scrollable from code (each page and dialog scrolls
 * inside its own area; the sidebar and the top bar never move). A scroll this
 * check manages to make is undone.
 */
export async function frameFaults(page: Page): Promise<string[]> {
  return page.evaluate(() => {
    const faults: string[] = [];
    const root = document.scrollingElement ?? document.documentElement;
    if (root.scrollHeight > window.innerHeight) faults.push(`the document is ${root.scrollHeight}px tall in a ${window.innerHeight}px window`);
    if (root.scrollTop !== 0 || window.scrollY !== 0) faults.push(`the document is scrolled by ${window.scrollY}px`);
    else {
      root.scrollTop = 40;
      if (root.scrollTop !== 0) faults.push(`the document scrolls from code (by ${root.scrollTop}px)`);
      root.scrollTop = 0;
    }
    return faults;
  });
}

/**
 * How the focused control is hidden, if it is: its focus ring (the outline or
 * shadow it draws, or that the field frame around it draws) cut by a box
 * that clips it, by the edge of the area that scrolls it or of the window,
 * or lying under a sticky bar of that area. Answers the faults, each naming
 * the control.
 */
export async function hiddenFocus(page: Page): Promise<string[]> {
  return page.evaluate(() => {
    const focused = document.activeElement;
    if (!(focused instanceof HTMLElement) || focused === document.body) return [];
    const label = focused.getAttribute('aria-label') ?? (focused as HTMLInputElement).labels?.[0]?.textContent ?? (focused.textContent || focused.querySelector('img')?.alt) ?? '';
    const name = `${focused.tagName.toLowerCase()} «${label.trim().slice(0, 40)}»`;
    const scrolls = (element: Element) => /(auto|scroll)/.test(getComputedStyle(element).overflowY);
    let area: Element | null = focused.parentElement;
    while (area && area !== document.body && !scrolls(area)) area = area.parentElement;
    if (area === document.body) area = null;
    // How far a ring reaches out of the box that draws it.
    const reach = (element: Element): number => {
      const style = getComputedStyle(element);
      let far = style.outlineStyle === 'none' ? 0 : parseFloat(style.outlineOffset) + parseFloat(style.outlineWidth);
      for (const shadow of style.boxShadow === 'none' ? [] : style.boxShadow.split(/,(?![^(]*\))/)) {
        if (/\binset\b/.test(shadow)) continue;
        const [x = 0, y = 0, blur = 0, spread = 0] = (shadow.replace(/rgba?\([^)]*\)/g, '').match(/-?[\d.]+px/g) ?? []).map(parseFloat);
        far = Math.max(far, spread + blur + Math.max(Math.abs(x), Math.abs(y)));
      }
      return far;
    };
    let drawer: Element = focused;
    if (reach(focused) <= 0) {
      for (let frame = focused.parentElement; frame && frame !== area; frame = frame.parentElement) {
        if (frame.matches(':focus-within') && reach(frame) > 0) {
          drawer = frame;
          break;
        }
      }
    }
    const box = drawer.getBoundingClientRect();
    const far = Math.max(reach(drawer), 0);
    const ring = { top: box.top - far, bottom: box.bottom + far, left: box.left - far, right: box.right + far };
    const faults: string[] = [];
    const inside = (what: string, top: number, bottom: number, left: number, right: number) => {
      if (ring.top < top - 0.5 || ring.bottom > bottom + 0.5 || ring.left < left - 0.5 || ring.right > right + 0.5) {
        faults.push(`${name}: its ring (${Math.round(ring.top)}–${Math.round(ring.bottom)}) is cut by ${what} (${Math.round(top)}–${Math.round(bottom)})`);
      }
    };
    inside('the window', 0, window.innerHeight, 0, window.innerWidth);
    for (let clip = drawer.parentElement; clip && clip !== document.body; clip = clip.parentElement) {
      const style = getComputedStyle(clip);
      if (style.overflowX === 'visible' && style.overflowY === 'visible') continue;
      const edge = clip.getBoundingClientRect();
      const top = edge.top + clip.clientTop;
      const left = edge.left + clip.clientLeft;
      inside(`${clip.tagName.toLowerCase()}.${String(clip.className).split(' ')[0]}`, top, top + clip.clientHeight, left, left + clip.clientWidth);
      if (clip === area) break;
    }
    for (const bar of area ? Array.from(area.querySelectorAll('*')) : []) {
      if (bar.contains(focused) || getComputedStyle(bar).position !== 'sticky') continue;
      const edge = bar.getBoundingClientRect();
      if (ring.bottom > edge.top + 0.5 && ring.top < edge.bottom - 0.5 && ring.right > edge.left + 0.5 && ring.left < edge.right - 0.5) {
        faults.push(`${name}: its ring (${Math.round(ring.top)}–${Math.round(ring.bottom)}) lies under the sticky ${String(bar.className).split(' ')[0]} (${Math.round(edge.top)}–${Math.round(edge.bottom)})`);
      }
    }
    return faults;
  });
}
