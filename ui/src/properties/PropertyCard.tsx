import { Building, Building2, Home, LandPlot, MapPin, Store } from 'lucide-react';
import { Button } from '../components/Button';
import { recordFocusKey } from '../components/focus';
import { LtrText } from '../components/amount/LtrText';
import { Amount } from '../components/amount/Amount';
import { displayAmount, divRoundWhole, parseAmount } from '../rules/money';
import { isolateNumbers } from '../text/isolate';
import type { Property, PropertyType } from '../backend/propertyRecord';
import { thumbnailUrl } from '../media/mediaText';
import {
  missingDetails,
  PERIOD_LABELS,
  propertyTitle,
  referenceCode,
  stateLabel,
  SWAP_MODE_LABELS,
  TRANSACTION_FOR_LABELS,
  UNIT,
} from './labels';

/** The kind of the focus key of a card's «تعديل»: leaving the editor without saving gives the focus back to it. */
export const EDIT_FOCUS_KIND = 'property-edit';

const TYPE_ICONS: Record<PropertyType, typeof Home> = { house: Home, apartment: Building, land: LandPlot, shop: Store, building: Building2 };

/** The card's cover url: a media address gets the card thumbnail size. */
export function cardImageUrl(url: string): string {
  return thumbnailUrl(url, 'card', 'image');
}

/** The price per square metre, half up to whole dinars, or null. */
export function pricePerSqm(property: Property): string | null {
  const price = parseAmount(property.offer.askingPrice);
  const area = parseAmount(property.specifications.areaSqm);
  if (!price.ok || !area.ok || area.value <= 0n) return null;
  const per = divRoundWhole(price.value * 1000n, area.value);
  return per.ok ? displayAmount((per.value / 1000n).toString()) : null;
}

export interface PropertyCardProps {
  property: Property;
  image: string | undefined;
  archived: boolean;
  archiveReason: string;
  onPreview: () => void;
  onEdit?: () => void;
  onArchive?: () => void;
  onDeal?: () => void;
  onRestore?: () => void;
  onDelete?: () => void;
}

export function PropertyCard({ property, image, archived, archiveReason, onPreview, onEdit, onArchive, onDeal, onRestore, onDelete }: PropertyCardProps) {
  const spec = property.specifications;
  const offer = property.offer;
  const title = propertyTitle(property);
  const Icon = TYPE_ICONS[spec.propertyType] ?? Home;
  const available = property.state.kind === 'listed' && property.state.marketStatus === 'available';
  const missing = archived ? [] : missingDetails(spec, image !== undefined);
  const per = offer.transactionType === 'rent' ? null : pricePerSqm(property);
  let measure = '';
  if (spec.frontageM && spec.depthM) measure = `${spec.frontageM} × ${spec.depthM} م`;
  else if (spec.frontageM) measure = `الواجهة ${spec.frontageM} م`;
  else if (spec.depthM) measure = `النزال ${spec.depthM} م`;
  return (
    <article className="property-card" tabIndex={-1} data-focus-key={recordFocusKey('property', property.id)} aria-label={title}>
      <div className="property-cover">
        {image ? (
          <img src={cardImageUrl(image)} alt={`واجهة ${title}`} width={480} height={320} loading="lazy" />
        ) : (
          <div className="property-cover-empty">
            <Icon size={40} aria-hidden="true" />
            <span>لم تُضف صورة للعقار</span>
          </div>
        )}
        <div className="property-badges">
          <span className="badge">{TRANSACTION_FOR_LABELS[offer.transactionType]}</span>
          <span className={available ? 'badge badge-available' : 'badge badge-state'}>{stateLabel(property.state)}</span>
        </div>
      </div>
      <div className="property-body">
        <p className="property-ref">
          رقم العقار <LtrText>{referenceCode(property.id)}</LtrText>
        </p>
        <h3 className="property-title">{title}</h3>
        <p className="property-location">
          <MapPin size={14} aria-hidden="true" /> {spec.landmark || 'النقطة الدالة غير محددة'}
        </p>
        <p className="property-measure">
          <span>{isolateNumbers(`${spec.areaSqm} م²`)}</span>
          {measure && <span>{isolateNumbers(measure)}</span>}
        </p>
        <p className="property-price">
          <Amount value={offer.askingPrice} unit={UNIT} />
          <span className="property-price-sub">
            {offer.transactionType === 'rent'
              ? PERIOD_LABELS[offer.rentPaymentPeriod ?? 'monthly']
              : per !== null && (
                  <>
                    <LtrText>{per}</LtrText> / م²
                  </>
                )}
          </span>
        </p>
        {offer.transactionType === 'swap' && (
          <p className="property-note">
            {`${offer.swap ? (SWAP_MODE_LABELS[offer.swap.mode] ?? 'نوع البدل غير محدد') : 'نوع البدل غير محدد'} · قيمة العقار تقديرية`}
            {offer.swapWanted && <span className="property-wanted">{`المطلوب بالمقابل: ${offer.swapWanted}`}</span>}
          </p>
        )}
        {offer.notes && <p className="property-note">{isolateNumbers(`ملاحظة داخلية: ${offer.notes}`)}</p>}
        {archived && <p className="property-note">{`السبب: ${archiveReason}`}</p>}
        {missing.length > 0 && (
          <details className="property-missing">
            <summary>{`معلومات يمكن إكمالها (${missing.length})`}</summary>
            <p>{missing.join('، ')}</p>
            <Button tone="ghost" onClick={onEdit}>
              إكمال البيانات
            </Button>
          </details>
        )}
      </div>
      <div className="property-actions">
        {archived ? (
          <>
            <Button tone="primary" onClick={onRestore}>
              إعادة للمعروض
            </Button>
            <Button onClick={onPreview}>معاينة</Button>
            <Button tone="danger" onClick={onDelete}>
              حذف نهائي
            </Button>
          </>
        ) : (
          <>
            <Button tone="primary" onClick={onDeal}>
              إغلاق صفقة
            </Button>
            <Button onClick={onPreview}>معاينة</Button>
            <Button onClick={onEdit} data-focus-key={recordFocusKey(EDIT_FOCUS_KIND, property.id)}>
              تعديل
            </Button>
            <Button tone="ghost" onClick={onArchive}>
              أرشفة
            </Button>
          </>
        )}
      </div>
    </article>
  );
}
