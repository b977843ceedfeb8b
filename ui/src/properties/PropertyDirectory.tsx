import { useDeferredValue, useEffect, useMemo, useRef, useState } from 'react';
import { SlidersHorizontal } from 'lucide-react';
import { backendClient } from '../backend';
import { Button } from '../components/Button';
import { EmptyState, PageTitle, Pager, StatusText } from '../components/containers';
import { SearchField } from '../components/fields';
import { topmostDialog } from '../components/focus';
import { isolateNumbers } from '../text/isolate';
import type { Property } from '../backend/propertyRecord';
import { PropertyCard } from './PropertyCard';
import { FilterDialog } from './FilterDialog';
import { classifyCached, localMatch, prepareLocalEntries } from './search';
import {
  activeFilterCount,
  clampPage,
  criteriaMatches,
  filterCountText,
  PAGE_SIZE,
  orderedRows,
  rowsOfKind,
  type SavedView,
  SORT_LABELS,
  type SortKey,
  statusLine,
} from './directoryView';

export const SEARCH_LABEL = 'البحث بنوع العقار أو المعاملة، الحي، المالك أو هاتفه، رقم القطعة، أو المساحة مثل 250 م';
const SHORTER = ['البحث بالنوع، الحي، المالك، رقم القطعة أو المساحة', 'البحث بالنوع أو الحي أو المالك', 'البحث في العقارات'] as const;

export interface PropertyDirectoryProps {
  rows: readonly Property[];
  savedView: SavedView;
  onRemember: (view: SavedView) => void;
  archived: boolean;
  onAdd: () => void;
  onEdit: (property: Property) => void;
  onPreview: (property: Property) => void;
  onArchive: (property: Property) => void;
  onDeal: (property: Property) => void;
  onRestore: (property: Property) => void;
  onDelete: (property: Property) => void;
}

/** The directory of listed properties, or (with `archived`) the archive. */
export function PropertyDirectory(props: PropertyDirectoryProps) {
  const { rows, savedView, onRemember, archived } = props;
  const [view, setView] = useState<SavedView>(savedView);
  const [filtering, setFiltering] = useState(false);
  const deferred = useDeferredValue(view.search);
  const [server, setServer] = useState<{ text: string; ids: Set<string> } | null>(null);
  const topRef = useRef<HTMLDivElement | null>(null);

  const update = (next: Partial<SavedView>) => {
    setView((current) => {
      const merged = { ...current, ...next };
      onRemember(merged);
      return merged;
    });
  };

  useEffect(() => {
    let live = true;
    // A failed or missing server search never blocks the page: the local twin answers.
    Promise.resolve()
      .then(() => backendClient.search(deferred))
      .then(
      (ids) => {
        if (live) setServer(ids ? { text: deferred, ids } : null);
      },
      () => {
        if (live) setServer(null);
      },
    );
    return () => {
      live = false;
    };
  }, [deferred]);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== '/' || event.ctrlKey || event.metaKey || event.altKey || topmostDialog()) return;
      const active = document.activeElement as HTMLElement | null;
      if (active && (active.matches('input, textarea, select') || active.isContentEditable)) return;
      event.preventDefault();
      document.querySelector<HTMLInputElement>('.property-directory .search-input')?.focus();
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, []);

  const kindRows = useMemo(() => rowsOfKind(rows, archived), [rows, archived]);
  useEffect(() => prepareLocalEntries(kindRows), [kindRows]);
  const searching = deferred.trim() !== '';
  const filterCount = activeFilterCount(view.filters);
  const narrowed = searching || filterCount > 0;
  // The rows are sorted once per list and order, and each search filters the
  // sorted rows: the sort is stable, so the order is the one a sort of the
  // matches would give, without sorting on every keystroke.
  const ordered = useMemo(() => orderedRows(kindRows, view.sort), [kindRows, view.sort]);
  const sorted = useMemo(() => {
    // Without a query or a filter every row matches: the ordered rows as they are.
    if (classifyCached(deferred).kind === 'empty' && activeFilterCount(view.filters) === 0) return ordered;
    const useServer = server !== null && server.text === deferred;
    return ordered.filter(
      (row) => (useServer ? server.ids.has(row.id) : localMatch(row, deferred)) && criteriaMatches(row, view.filters),
    );
  }, [ordered, server, deferred, view.filters]);
  const page = clampPage(view.page, sorted.length);
  const shown = sorted.slice((page - 1) * PAGE_SIZE, page * PAGE_SIZE);
  const noPropertyAtAll = rows.length === 0;
  const status = statusLine(sorted.length, narrowed, archived);

  let emptyTitle = 'لا توجد عقارات معروضة الآن';
  let emptyDetail = 'تجد العقارات المغلقة بصفقة في «السعي والمقبوضات»، والمؤرشفة في «الأرشيف».';
  let emptyAction: React.ReactNode = (
    <Button tone="primary" onClick={props.onAdd}>
      إضافة عقار
    </Button>
  );
  if (narrowed) {
    emptyTitle = 'لا توجد نتائج بهذه الشروط';
    emptyDetail = 'جرّب كلمات أخرى أو قلّل معايير التصفية.';
    emptyAction = <Button onClick={() => update({ search: '', filters: {}, page: 1 })}>مسح البحث والتصفية</Button>;
  } else if (archived) {
    emptyTitle = 'الأرشيف فارغ';
    emptyDetail = 'عند أرشفة عقار، يظهر هنا مع سبب الأرشفة.';
    emptyAction = null;
  } else if (noPropertyAtAll) {
    emptyTitle = 'أضف أول عقار لمكتبك';
    emptyDetail = 'اكتب الحي والمساحة والسعر وبيانات المالك، وأضف الصور. يمكن إكمال باقي التفاصيل لاحقاً.';
  }

  const hideToolbar = !archived && noPropertyAtAll;
  return (
    <div className="property-directory" ref={topRef}>
      <PageTitle
        title={archived ? 'الأرشيف' : 'دليل العقارات'}
        description={archived ? 'العقارات المؤرشفة محفوظة هنا. أعدها للمعروض عند توفرها.' : 'عروض مكتبك المتاحة للزبائن.'}
        action={
          !archived && (kindRows.length > 0 || narrowed) ? (
            <Button tone="primary" onClick={props.onAdd}>
              إضافة عقار
            </Button>
          ) : undefined
        }
      />
      {!hideToolbar && (
        <div className="directory-toolbar">
          <SearchField value={view.search} onChange={(search) => update({ search, page: 1 })} label={SEARCH_LABEL} shorterPlaceholders={SHORTER} />
          {(sorted.length > 1 || narrowed) && (
            <label className="directory-sort">
              <span>ترتيب العرض</span>
              <select className="input select" value={view.sort} onChange={(event) => update({ sort: event.target.value as SortKey })}>
                {SORT_LABELS.map(([key, label]) => (
                  <option key={key} value={key}>
                    {label}
                  </option>
                ))}
              </select>
            </label>
          )}
          {(sorted.length > 0 || narrowed) && (
            <Button onClick={() => setFiltering(true)}>
              <SlidersHorizontal size={16} aria-hidden="true" />
              <span>تصفية</span>
              {filterCount > 0 && <span className="count-badge">{filterCount}</span>}
            </Button>
          )}
        </div>
      )}
      {hideToolbar ? (
        <StatusText text={status} />
      ) : (
        <p className="directory-meta" role="status">
          <span>{isolateNumbers(status)}</span>
          {filterCount > 0 && (
            <>
              <span>{filterCountText(filterCount)}</span>
              <Button tone="ghost" onClick={() => update({ filters: {}, page: 1 })}>
                مسح التصفية
              </Button>
            </>
          )}
        </p>
      )}
      {shown.length === 0 ? (
        <EmptyState title={emptyTitle} detail={emptyDetail} action={emptyAction} />
      ) : (
        <div className="property-grid">
          {shown.map((property) => (
            <PropertyCard
              key={property.id}
              property={property}
              image={backendClient.image(property.id)}
              archived={archived}
              archiveReason={backendClient.archiveReason(property.id)}
              onPreview={() => props.onPreview(property)}
              onEdit={() => props.onEdit(property)}
              onArchive={() => props.onArchive(property)}
              onDeal={() => props.onDeal(property)}
              onRestore={() => props.onRestore(property)}
              onDelete={() => props.onDelete(property)}
            />
          ))}
        </div>
      )}
      <Pager
        page={page}
        total={sorted.length}
        size={PAGE_SIZE}
        onChange={(next) => {
          update({ page: next });
          document.querySelector('.workspace-main')?.scrollTo({ top: 0, behavior: 'instant' });
          window.scrollTo({ top: 0, behavior: 'instant' });
        }}
      />
      {filtering && (
        <FilterDialog
          filters={view.filters}
          onClose={() => setFiltering(false)}
          onApply={(filters) => {
            update({ filters, page: 1 });
            setFiltering(false);
          }}
        />
      )}
    </div>
  );
}
