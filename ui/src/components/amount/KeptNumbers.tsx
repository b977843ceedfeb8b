import type { ReactNode } from 'react';

/**
 * A number with its joined groups (1,500,000, 15/12/2026, 0770 123 4567 is
 * three runs), an optional per cent sign, and the unit that follows it after
 * one space (م², م, د.ع, $). A run already put in a left-to-right isolate
 * (`isolateNumbers`) is taken whole, with its marks and the unit after it.
 */
const NUMBER_RUN =
  /(?:\u2066[^\u2066\u2069]+\u2069|[+\u2212]?[0-9\u0660-\u0669\u06f0-\u06f9]+(?:[-,.:/][0-9\u0660-\u0669\u06f0-\u06f9]+)*%?)(?: (?:م²|م2|م|د\.ع|\$)(?![\p{L}\p{N}]))?/gu;

/**
 * Text from the office's data (a deal's title, a property's line) whose
 * numbers, each with its unit, never break over two lines; the text itself is
 * unchanged.
 */
export function KeptNumbers({ children }: { children: string }): ReactNode {
  const pieces: ReactNode[] = [];
  let last = 0;
  for (const match of children.matchAll(NUMBER_RUN)) {
    if (match.index > last) pieces.push(children.slice(last, match.index));
    pieces.push(
      <span key={match.index} className="nowrap">
        {match[0]}
      </span>,
    );
    last = match.index + match[0].length;
  }
  if (pieces.length === 0) return children;
  if (last < children.length) pieces.push(children.slice(last));
  return <>{pieces}</>;
}
