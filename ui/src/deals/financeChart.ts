/**
 * Where the finance chart's sideways scrolling stands: the bar it opens on,
 * bringing a bar into view, and which of its edges have bars beyond them.
 * Positions are read from the bars' boxes on screen, so the same code serves
 * a chart laid out right to left in every engine, whatever sign its
 * `scrollLeft` takes.
 */

/**
 * The bar the chart opens on: the current period (this month, or this year
 * in the years chart) when the chart shows it, else the last with a value,
 * else the last; -1 for a chart without bars.
 */
export function openingBar(buckets: readonly string[], values: readonly bigint[], today: string): number {
  const now = buckets.findIndex((key) => today.startsWith(key));
  if (now >= 0) return now;
  for (let index = Math.min(values.length, buckets.length) - 1; index >= 0; index--) {
    if (values[index] !== 0n) return index;
  }
  return buckets.length - 1;
}

/** The part of `box` its content shows through, in the window's coordinates. */
function shownSpan(box: HTMLElement): { left: number; right: number } {
  const left = box.getBoundingClientRect().left + box.clientLeft;
  return { left, right: left + box.clientWidth };
}

/**
 * Scrolls `box` sideways, and nothing else, until `bar` shows whole and at
 * least `room` pixels clear of both edges (where the marks of further bars
 * lie over the chart).
 */
export function showBar(box: HTMLElement, bar: Element, room: number): void {
  const span = shownSpan(box);
  const shown = bar.getBoundingClientRect();
  if (shown.left < span.left + room) box.scrollLeft -= Math.ceil(span.left + room - shown.left);
  else if (shown.right > span.right - room) box.scrollLeft += Math.ceil(shown.right - (span.right - room));
}

export interface HiddenSides {
  left: boolean;
  right: boolean;
}

/** Which edges of `box` have some of its bars beyond them. */
export function hiddenSides(box: HTMLElement): HiddenSides {
  const span = shownSpan(box);
  const bars = Array.from(box.children, (bar) => bar.getBoundingClientRect());
  return {
    left: bars.some((bar) => bar.left < span.left - 0.5),
    right: bars.some((bar) => bar.right > span.right + 0.5),
  };
}
