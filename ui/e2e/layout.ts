/**
 * Layout checks shared by the browser tests that look at a page at each
 * window size.
 */
import type { Page } from '@playwright/test';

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
