/** The program's mark: a house under a roof line. */
export function Logo({ size = 56 }: { size?: number }) {
  return (
    <svg className="logo" width={size} height={size} viewBox="0 0 64 64" aria-hidden="true" focusable="false">
      <rect width="64" height="64" rx="16" className="logo-tile" />
      <path d="M14 34 32 18l18 16" fill="none" className="logo-roof" strokeWidth="5" strokeLinecap="round" strokeLinejoin="round" />
      <path d="M20 31v15h24V31" fill="none" className="logo-walls" strokeWidth="5" strokeLinejoin="round" />
      <rect x="28.5" y="37" width="7" height="9" rx="1.5" className="logo-door" />
    </svg>
  );
}

/** The logo with the product name, as the sign-in card shows it. */
export function Brand() {
  return (
    <div className="brand">
      <Logo />
      <span className="brand-name" lang="en" dir="ltr">
        HESTO
      </span>
    </div>
  );
}
