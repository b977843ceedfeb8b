import { Button } from '../components/Button';
import { Dialog } from '../components/Dialog';
import { isolateNumbers } from '../text/isolate';
import type { Property } from '../backend/propertyRecord';
import { propertyTitle, stateLabel } from './labels';
import { similarLead } from './formRules';

export interface SimilarDialogProps {
  similar: readonly Property[];
  onPreview: (property: Property) => void;
  /** Back to the form. */
  onReview: () => void;
  /** The user says the property is a different one: save all the same. */
  onSaveAnyway: () => void;
}

/** The listings that look like the one being saved, shown before the save. */
export function SimilarDialog({ similar, onPreview, onReview, onSaveAnyway }: SimilarDialogProps) {
  return (
    <Dialog title="يوجد عقار مشابه — راجع قبل الحفظ" wide onClose={onReview}>
      <p>{isolateNumbers(similarLead(similar.length))}</p>
      <ul className="similar-list">
        {similar.slice(0, 10).map((other) => (
          <li key={other.id}>
            <strong>{`${propertyTitle(other)} · ${stateLabel(other.state)}`}</strong>
            <span>{isolateNumbers(`النوع والحي والنقطة الدالة والمساحة نفسها · ${other.specifications.areaSqm} م² · القطعة ${other.specifications.plotNumber || '—'} / المقاطعة ${other.specifications.sectionNumber || '—'}`)}</span>
            <Button tone="ghost" onClick={() => onPreview(other)}>
              عرض العقار الموجود
            </Button>
          </li>
        ))}
      </ul>
      {similar.length > 10 && <p className="field-hint">تظهر أول 10 نتائج؛ حدّد رقم القطعة والمقاطعة لتقليل التشابه.</p>}
      <div className="dialog-actions">
        <Button tone="primary" data-autofocus onClick={onReview}>
          مراجعة بياناتي
        </Button>
        <Button onClick={onSaveAnyway}>عقار مختلف، حفظ</Button>
      </div>
    </Dialog>
  );
}
