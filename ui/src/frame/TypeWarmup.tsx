/**
 * Sample text in the type styles (family, weight and size) of the workspace
 * and of its first page, the directory, laid out out of sight while the
 * sign-in is checked. The browser prepares a face at a weight and size the
 * first time it lays one out, a few milliseconds each (some 40 ms for the
 * workspace and its first cards): done during the wait for the office-code
 * check, when the page has nothing else to do, the first cards no longer pay
 * for it after the list has arrived. Hidden from sight and from assistive
 * technology; a changed style only makes the warming less complete.
 */
const BODY = 'var(--font-body)';
const LATIN = 'var(--font-latin)';

/** [family, weight, size in rem], as the pages' style sheets give them. */
const STYLES: ReadonlyArray<readonly [string, number, number]> = [
  // The directory: page title, text, labels, badges, references, titles and prices, notes.
  [BODY, 800, 1.6],
  [BODY, 400, 1],
  [BODY, 700, 1],
  [BODY, 400, 0.8],
  [BODY, 400, 0.85],
  [BODY, 700, 1.1],
  [BODY, 400, 0.9],
  // The workspace around it: navigation, header, brand and counters.
  [BODY, 600, 1],
  [BODY, 600, 0.78],
  [BODY, 700, 0.92],
  [BODY, 800, 1.05],
  [LATIN, 700, 1.2],
  [LATIN, 600, 0.8],
  [LATIN, 400, 0.75],
  [LATIN, 700, 0.7],
];

// Arabic letters and both kinds of digits reach the Arabic and the Latin faces.
const SAMPLE = 'أبجد هوز 0123456789 ٠١٢٣٤٥٦٧٨٩ HESTO';

export function TypeWarmup() {
  return (
    <div className="type-warmup" aria-hidden="true">
      {STYLES.map(([family, weight, rem]) => (
        <span key={`${family}${weight}${rem}`} style={{ fontFamily: family, fontWeight: weight, fontSize: `${rem}rem` }}>
          {SAMPLE}
        </span>
      ))}
    </div>
  );
}
