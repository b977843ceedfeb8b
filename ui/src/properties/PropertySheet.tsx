/**
 * The A4 property sheet. It is built into a print container outside the
 * application root; while its print runs, that container is all that prints,
 * on A4, and it is removed when printing ends.
 */
import { createRoot } from 'react-dom/client';
import { flushSync } from 'react-dom';
import { displayAmount } from '../rules/money';
import { displayDate, officeDateOf } from '../text/dates';
import { arabicCount, NOUNS } from '../text/count';
import { isolateNumbers } from '../text/isolate';
import type { Property } from '../backend/propertyRecord';
import { amenityLabel, fieldValueText, PERIOD_LABELS, propertyTitle, referenceCode, SPEC_FIELDS, swapText, TRANSACTION_FOR_LABELS, UNIT } from './labels';
import type { OfficeProfile } from './listingText';
import { backendClient } from '../backend';
import { printAndConfirm } from '../print/printOutcome';
import { holdPrintPage, pageSetupOf } from '../print/printPage';

interface SheetRow {
  label: string;
  value: string;
  ltr?: boolean;
}

/** The rows of the sheet's specification table. */
export function sheetRows(property: Property): SheetRow[] {
  const offer = property.offer;
  const values = property.specifications as unknown as Record<string, unknown>;
  const rows: SheetRow[] = [];
  if (offer.transactionType === 'swap') {
    rows.push({ label: 'نوع البدل', value: swapText(offer, displayAmount) });
    if (offer.swapWanted) rows.push({ label: 'المطلوب بالمقابل', value: offer.swapWanted });
  }
  if (offer.transactionType === 'mortgage' && offer.mortgageYears) rows.push({ label: 'مدة الرهن', value: arabicCount(offer.mortgageYears, NOUNS.years) });
  for (const field of SPEC_FIELDS) {
    const value = values[field.key];
    if (value === null || value === undefined || value === '') continue;
    rows.push({ label: field.label, value: fieldValueText(field, value), ltr: field.kind === 'decimal' || field.kind === 'number' });
  }
  return rows;
}

export function PropertySheet({ property, office, today }: { property: Property; office: Partial<OfficeProfile>; today: string }) {
  const offer = property.offer;
  const image = backendClient.image(property.id);
  const tags = [...property.specifications.amenities, ...property.specifications.services].map(amenityLabel);
  const priceName = offer.transactionType === 'swap' ? 'القيمة التقديرية للعقار' : 'السعر المعلن';
  const footer = [office.name ?? '', office.phone ? ` · للاستفسار: ${office.phone}` : '', office.footer ? ` · ${office.footer}` : ''].join('');
  return (
    <article className="property-sheet" dir="rtl" lang="ar">
      <header className="sheet-header">
        {office.name && <h1>{office.name}</h1>}
        {office.address && <p>{office.address}</p>}
        {office.phone && <p>{isolateNumbers(`هاتف: ${office.phone}`)}</p>}
      </header>
      <p className="sheet-meta">
        <span>{`رقم العقار: ${referenceCode(property.id)}`}</span>
        <span>{isolateNumbers(displayDate(today))}</span>
      </p>
      <h2 className="sheet-title">{`${propertyTitle(property)} — ${TRANSACTION_FOR_LABELS[offer.transactionType]}`}</h2>
      {image && <img className="sheet-cover" src={image} alt="" />}
      <p className="sheet-price">
        {`${priceName}: `}
        <bdi dir="ltr">{displayAmount(offer.askingPrice)}</bdi>
        {` ${UNIT}`}
        {offer.transactionType === 'rent' && offer.rentPaymentPeriod ? ` / ${PERIOD_LABELS[offer.rentPaymentPeriod]}` : ''}
      </p>
      <dl className="sheet-rows">
        {sheetRows(property).map((row) => (
          <div key={row.label} className={row.value.length > 32 ? 'full' : undefined}>
            <dt>{row.label}</dt>
            <dd dir={row.ltr ? 'ltr' : undefined}>{row.ltr ? row.value : isolateNumbers(row.value)}</dd>
          </div>
        ))}
      </dl>
      {tags.length > 0 && <p className="sheet-tags">{tags.join('، ')}</p>}
      <footer className="sheet-footer">{isolateNumbers(footer)}</footer>
    </article>
  );
}

let current: { host: HTMLElement; unmount: () => void; release: () => void } | null = null;

function endPrint(): void {
  if (!current) return;
  current.release();
  current.unmount();
  current.host.remove();
  current = null;
}

/**
 * Prints the property sheet on A4 through the print dialog; a new call starts
 * a new print. The sheet stays until the print dialog has ended (the desktop
 * window's "print-outcome", a browser's afterprint).
 */
export function printPropertySheet(property: Property, office: Partial<OfficeProfile>, onDone?: () => void): void {
  endPrint();
  const host = document.createElement('div');
  host.className = 'print-host';
  document.body.appendChild(host);
  const root = createRoot(host);
  flushSync(() => root.render(<PropertySheet property={property} office={office} today={officeDateOf(new Date())} />));
  const print = { host, unmount: () => root.unmount(), release: () => {} };
  current = print;
  const images = [...host.querySelectorAll('img')].map((img) => (img.complete ? Promise.resolve() : new Promise<void>((r) => {
          img.addEventListener('load', () => r(), { once: true });
          img.addEventListener('error', () => r(), { once: true });
        })));
  void Promise.all([document.fonts?.ready, ...images]).then(async () => {
    if (current !== print) return;
    print.release = holdPrintPage(host, pageSetupOf('a4'));
    await printAndConfirm();
    if (current !== print) return;
    endPrint();
    onDone?.();
  });
}
