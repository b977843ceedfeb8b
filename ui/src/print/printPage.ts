/**
 * The page rules of one print, held only while that print runs: the size and
 * margins of its sheets of paper, and that its own sheet is all that prints.
 * Nothing of them stays in the document between prints, so one print's paper
 * or hiding can never reach the next, whatever style sheets have loaded.
 *
 * The desktop window prints through GTK, which takes the paper and margins
 * from its own page setup rather than from the page's rules: it reads the
 * same setup from the body's `data-print-page` (JSON) before it opens its
 * print dialog.
 *
 * The sheet is laid out at the paper's printable width, fixed in millimetres.
 * Chromium lays a printed page out at 96 CSS pixels to the inch, but WebKit
 * lays it out 1.25 times as wide as the page measures in points (80 CSS
 * pixels to the inch) and shrinks a wider document to fit: left to its own
 * width, a sheet prints a fifteenth larger there, wraps differently, and the
 * roll, as long as the sheet measured on screen, runs onto a second page. At
 * its fixed width the sheet is the one laid out on screen and measured, and
 * each engine prints a millimetre of it as a millimetre of paper.
 */

export type Paper = 'a5' | 'a4' | '80mm';

/** Top, right, bottom and left margins in millimetres. */
type Margins = readonly [number, number, number, number];

export interface PageSetup {
  paper: Paper;
  widthMm: number;
  heightMm: number;
  marginsMm: Margins;
}

const PAPERS: Record<Paper, Omit<PageSetup, 'paper'>> = {
  a5: { widthMm: 148, heightMm: 210, marginsMm: [10, 10, 10, 10] },
  a4: { widthMm: 210, heightMm: 297, marginsMm: [14, 14, 14, 14] },
  // The thermal roll: its length is the measured sheet's, 200 mm until measured.
  '80mm': { widthMm: 80, heightMm: 200, marginsMm: [4, 4, 8, 4] },
};

export function isPaper(value: unknown): value is Paper {
  return value === 'a5' || value === 'a4' || value === '80mm';
}

/** The page setup of a paper (A4 for a value that names none); `rollMm` sets the roll's length. */
export function pageSetupOf(paper: string, rollMm?: number): PageSetup {
  const known: Paper = isPaper(paper) ? paper : 'a4';
  const setup = { paper: known, ...PAPERS[known] };
  if (known === '80mm' && rollMm !== undefined && Number.isFinite(rollMm) && rollMm > 0) setup.heightMm = rollMm;
  return setup;
}

/** The width the sheet is laid out at: the paper's, less its side margins. */
export function printableWidthMm(setup: PageSetup): number {
  return setup.widthMm - setup.marginsMm[1] - setup.marginsMm[3];
}

/** The marker of the sheet that prints now. */
export const PRINTING_ATTRIBUTE = 'data-print-now';

function pageRules(setup: PageSetup): string {
  const [top, right, bottom, left] = setup.marginsMm;
  return `@page { size: ${setup.widthMm}mm ${setup.heightMm}mm; margin: ${top}mm ${right}mm ${bottom}mm ${left}mm; }
@media print {
  html, body { color-scheme: light; background: #fff !important; height: auto !important; overflow: visible !important; }
  body > :not([${PRINTING_ATTRIBUTE}]) { display: none !important; }
  body > [${PRINTING_ATTRIBUTE}] { display: block !important; width: ${printableWidthMm(setup)}mm !important; }
}`;
}

let held: (() => void) | null = null;

/**
 * Makes `sheet` (a child of the body) the one thing printed, on the paper of
 * `setup`, until the answered function is called. A new hold ends the one
 * before it: one print runs at a time.
 */
export function holdPrintPage(sheet: HTMLElement, setup: PageSetup): () => void {
  held?.();
  const style = document.createElement('style');
  style.dataset.printPage = setup.paper;
  style.textContent = pageRules(setup);
  document.head.appendChild(style);
  sheet.setAttribute(PRINTING_ATTRIBUTE, '');
  document.body.dataset.printPage = JSON.stringify(setup);
  const release = () => {
    if (held !== release) return;
    held = null;
    style.remove();
    sheet.removeAttribute(PRINTING_ATTRIBUTE);
    delete document.body.dataset.printPage;
  };
  held = release;
  return release;
}
