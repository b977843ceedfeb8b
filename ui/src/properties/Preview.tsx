import { useState } from 'react';
import { MapPin } from 'lucide-react';
import { backendClient } from '../backend';
import { Button } from '../components/Button';
import { Dialog } from '../components/Dialog';
import { KeptNumbers } from '../components/amount/KeptNumbers';
import { LtrText } from '../components/amount/LtrText';
import { displayAmount } from '../rules/money';
import { arabicCount, NOUNS } from '../text/count';
import { failureText } from '../text/failure';
import { isolateNumbers } from '../text/isolate';
import type { Property } from '../backend/propertyRecord';
import { amenityLabel, fieldValueText, PERIOD_ADVERBS, propertyTitle, SPEC_FIELDS, swapText, UNIT } from './labels';
import { listingText, type OfficeProfile } from './listingText';
import { printPropertySheet } from './PropertySheet';
import { PrintButton } from '../print/PrintButton';
import { MediaGallery } from '../media/MediaGallery';

/** The public details of a property: what a client may see. */
export function PublicDetails({ property, showPrice = true, media = true }: { property: Property; showPrice?: boolean; media?: boolean }) {
  const spec = property.specifications;
  const offer = property.offer;
  const values = spec as unknown as Record<string, unknown>;
  const title = propertyTitle(property);
  const items = media ? backendClient.media(property.id) : [];
  return (
    <div className="public-details">
      {items.length > 0 && <MediaGallery items={items} title={title} />}
      <h3 className="public-title">{title}</h3>
      <p className="public-location">
        <MapPin size={16} aria-hidden="true" /> {spec.landmark || spec.district}
      </p>
      {showPrice && (
        <p className="public-price">
          <LtrText>{displayAmount(offer.askingPrice)}</LtrText>
          <span className="public-price-sub">
            {offer.transactionType === 'swap' ? 'قيمة تقديرية · ' : ''}
            {UNIT}
            {offer.transactionType === 'rent' && offer.rentPaymentPeriod ? ` ${PERIOD_ADVERBS[offer.rentPaymentPeriod]}` : ''}
          </span>
        </p>
      )}
      <dl className="public-list">
        {offer.transactionType === 'swap' && showPrice && (
          <div>
            <dt>نوع البدل</dt>
            <dd>
              <KeptNumbers>{isolateNumbers(swapText(offer, displayAmount))}</KeptNumbers>
            </dd>
          </div>
        )}
        {offer.transactionType === 'swap' && offer.swapWanted && (
          <div className="full">
            <dt>المطلوب بالمقابل</dt>
            <dd>{offer.swapWanted}</dd>
          </div>
        )}
        {offer.transactionType === 'mortgage' && offer.mortgageYears ? (
          <div>
            <dt>مدة الرهن</dt>
            <dd>{arabicCount(offer.mortgageYears, NOUNS.years)}</dd>
          </div>
        ) : null}
        {SPEC_FIELDS.filter((field) => values[field.key] !== null && values[field.key] !== '' && values[field.key] !== undefined).map((field) => (
          <div key={field.key}>
            <dt>{field.label}</dt>
            <dd>
              <KeptNumbers>{isolateNumbers(fieldValueText(field, values[field.key]))}</KeptNumbers>
            </dd>
          </div>
        ))}
      </dl>
      {(spec.amenities.length > 0 || spec.services.length > 0) && (
        <ul className="public-tags">
          {[...spec.amenities, ...spec.services].map((key) => (
            <li key={key}>{amenityLabel(key)}</li>
          ))}
        </ul>
      )}
    </div>
  );
}

export interface PreviewProps {
  property: Property;
  office: Partial<OfficeProfile>;
  onClose: () => void;
}

/**
 * "معاينة العقار": the property as a client sees it, with saving photos, printing and copying the advertisement.
 * It opens at its top, the focus on its heading, so that the photo, title and price are what shows first.
 */
export function Preview({ property, office, onClose }: PreviewProps) {
  const [status, setStatus] = useState('');
  const [busy, setBusy] = useState(false);
  const [manual, setManual] = useState<string | null>(null);
  const hasImages = backendClient.media(property.id).some((m) => m.kind === 'image');

  const savePhotos = async () => {
    setBusy(true);
    try {
      const saved = await backendClient.mediaExportPhotos(property.id);
      if (saved !== null && saved !== undefined) setStatus(`حُفظت صور العقار (${String(saved)}) في المجلد المختار.`);
    } catch (error) {
      setStatus(failureText(error));
    } finally {
      setBusy(false);
    }
  };

  const copy = async () => {
    const text = listingText(property, office);
    try {
      if (!navigator.clipboard) throw new Error('no clipboard');
      await navigator.clipboard.writeText(text);
      setManual(null);
      setStatus('تم نسخ الإعلان.');
    } catch {
      setManual(text);
      setStatus('حدد النص التالي وانسخه يدوياً.');
    }
  };

  return (
    <Dialog title="معاينة العقار" size="preview" onClose={onClose}>
      <PublicDetails property={property} />
      {manual !== null && (
        <label className="field manual-copy">
          <span className="field-label">نص الإعلان للنسخ اليدوي</span>
          <textarea className="input textarea" rows={10} readOnly value={manual} onFocus={(event) => event.currentTarget.select()} />
        </label>
      )}
      <div className="dialog-actions preview-actions">
        <p className="preview-status" role="status">
          {isolateNumbers(status)}
        </p>
        {hasImages && (
          <Button busy={busy} onClick={() => void savePhotos()}>
            حفظ الصور
          </Button>
        )}
        <PrintButton onClick={() => printPropertySheet(property, office)}>طباعة</PrintButton>
        <Button tone="primary" onClick={() => void copy()}>
          نسخ إعلان
        </Button>
      </div>
    </Dialog>
  );
}
