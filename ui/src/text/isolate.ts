/** Numbers inside right-to-left text. */

const LRI = '\u2066';
const PDI = '\u2069';
/** A "+" and digits with joined groups, or digits with at least one joined group. */
const NUMBER_RUN = /\+\d+(?:[-,.:/ ]\d+)*|\d+(?:[-,.:/ ]\d+)+/g;

/**
 * Wraps every phone number, date, time, amount or range in a left-to-right
 * isolate so that the right-to-left text around it does not reorder its
 * parts. A lone number is left as it is, and so is a run already isolated.
 */
export function isolateNumbers(text: string): string {
  return text.replace(NUMBER_RUN, (run, offset: number, whole: string) => {
    if (whole[offset - 1] === LRI && whole[offset + run.length] === PDI) return run;
    return `${LRI}${run}${PDI}`;
  });
}
