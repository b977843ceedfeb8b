import './media.css';
import { useState } from 'react';
import { Button } from '../components/Button';
import { Pager } from '../components/containers';
import { Dialog } from '../components/Dialog';
import { MediaSaveLink } from './MediaSaveLink';
import type { MediaEntry } from './mediaText';

export const DOCUMENTS_PER_PAGE = 8;

/**
 * The owner's document images, shown after the owner grant: blurred, 8 to a
 * page, each opened in a wide dialog with a link that saves a copy.
 */
export function OwnerDocuments({ items }: { items: readonly MediaEntry[] }) {
  const [page, setPage] = useState(1);
  const [open, setOpen] = useState<MediaEntry | null>(null);
  if (items.length === 0) return null;
  const pages = Math.max(1, Math.ceil(items.length / DOCUMENTS_PER_PAGE));
  const shownPage = Math.min(page, pages);
  const first = (shownPage - 1) * DOCUMENTS_PER_PAGE;
  return (
    <div className="owner-documents">
      <ul className="owner-document-list" aria-label="المستندات الخاصة">
        {items.slice(first, first + DOCUMENTS_PER_PAGE).map((item) => (
          <li key={item.url} className="owner-document">
            {/* Document images are always the full file: they have no thumbnails. */}
            <img className="owner-document-blur" src={item.url} alt="" loading="lazy" />
            <bdi className="attachment-name">{item.name}</bdi>
            <Button tone="ghost" onClick={() => setOpen(item)}>
              استعراض
            </Button>
          </li>
        ))}
      </ul>
      <Pager page={shownPage} total={items.length} size={DOCUMENTS_PER_PAGE} onChange={setPage} />
      {open && (
        <Dialog title={<bdi>{open.name}</bdi>} wide onClose={() => setOpen(null)}>
          <img className="document-view" src={open.url} alt={open.name} />
          <MediaSaveLink id={open.id} name={open.name} address={open.url} label="حفظ نسخة" />
        </Dialog>
      )}
    </div>
  );
}
