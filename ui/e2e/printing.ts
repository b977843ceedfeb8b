/**
 * The print dialog is the browser's: a test stands in for the user, who
 * confirms by the afterprint event, and counts each print the page asks for.
 */
import type { Page } from '@playwright/test';

function standInForPrint(): void {
  const counter = window as unknown as { __prints: number };
  counter.__prints = 0;
  window.print = () => {
    counter.__prints += 1;
  };
}

/** Counts the prints of every page the test opens from now on. */
export const countPrintsFromStart = (page: Page) => page.addInitScript(standInForPrint);

/** Counts the prints of the page open now, from zero. */
export const countPrintsNow = (page: Page) => page.evaluate(standInForPrint);

/** How many prints the page has asked for since counting began. */
export const printCount = (page: Page) => page.evaluate(() => (window as unknown as { __prints: number }).__prints);
