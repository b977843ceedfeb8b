import type { ReactNode } from 'react';

/** Text isolated left to right inside the right-to-left page (numbers, phones, codes). */
export function LtrText({ children, className }: { children: ReactNode; className?: string }) {
  return (
    <bdi dir="ltr" className={className}>
      {children}
    </bdi>
  );
}
