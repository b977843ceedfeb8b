/**
 * The settings page's printing panel: the receipt paper of this computer,
 * written to its local storage at once and read by each receipt when it is
 * printed.
 */
import { useState } from 'react';
import { Panel } from '../components/containers';
import { SelectField } from '../components/fields';
import { PAPERS, readPaper, writePaper, type Paper } from './receiptFigures';

export function PrintingPanel() {
  const [paper, setPaper] = useState<Paper>(readPaper);
  return (
    <Panel title="الطباعة" description="يُحفظ لهذا الجهاز وطابعته فقط.">
      <SelectField
        label="ورق وصل القبض"
        value={paper}
        emptyText=""
        options={PAPERS}
        onChange={(value) => {
          const next: Paper = value === 'a4' || value === '80mm' ? value : 'a5';
          writePaper(next);
          setPaper(next);
        }}
        hint={
          paper === '80mm'
            ? 'تجريبي: لم يُجرَّب بعد على طابعة حرارية حقيقية. اطبع وصلاً للتجربة قبل الاعتماد عليه.'
            : 'الطابعة الحرارية تطبع وصلاً بعرض 80 مم وبطول محتواه (تجريبي).'
        }
      />
    </Panel>
  );
}
