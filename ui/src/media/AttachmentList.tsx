import './media.css';
import { useState } from 'react';
import { FileImage, Film } from 'lucide-react';
import { Button } from '../components/Button';
import { Pager } from '../components/containers';
import { thumbnailUrl, type MediaEntry } from './mediaText';

export const ATTACHMENTS_PER_PAGE = 8;

export interface AttachmentListProps {
  items: readonly MediaEntry[];
  onRemove: (index: number) => void;
  /** Private files (owner documents): no thumbnails, no cover. */
  privateFiles?: boolean;
  disabled?: boolean;
  /** The address of the cover image (the first image entry). */
  cover?: string | undefined;
  /** Makes the entry at this index the cover (moves it to the front). */
  onCover?: ((index: number) => void) | undefined;
  label: string;
}

/** The editor's list of attached files, 8 to a page. */
export function AttachmentList({ items, onRemove, privateFiles = false, disabled = false, cover, onCover, label }: AttachmentListProps) {
  const [page, setPage] = useState(1);
  if (items.length === 0) return null;
  const pages = Math.max(1, Math.ceil(items.length / ATTACHMENTS_PER_PAGE));
  const shownPage = Math.min(page, pages);
  const first = (shownPage - 1) * ATTACHMENTS_PER_PAGE;
  const shown = items.slice(first, first + ATTACHMENTS_PER_PAGE);
  return (
    <div className="attachments">
      <ul className="attachment-list" aria-label={label}>
        {shown.map((item, offset) => {
          const index = first + offset;
          const publicImage = !privateFiles && item.kind === 'image';
          const isCover = publicImage && item.url === cover;
          return (
            <li key={item.url} className="attachment">
              {publicImage ? (
                <img className="attachment-thumb" src={thumbnailUrl(item.url, 'card', item.kind)} alt="" width={48} height={48} loading="lazy" />
              ) : item.kind === 'video' ? (
                <Film className="attachment-icon" size={24} aria-hidden="true" />
              ) : (
                <FileImage className="attachment-icon" size={24} aria-hidden="true" />
              )}
              <bdi className="attachment-name">{item.name}</bdi>
              {publicImage && onCover && (
                <Button tone="ghost" disabled={disabled || isCover} onClick={() => onCover(index)}>
                  {isCover ? 'صورة الغلاف' : 'تعيين كغلاف'}
                </Button>
              )}
              <Button tone="ghost" disabled={disabled} onClick={() => onRemove(index)}>
                إزالة من المسودة
              </Button>
            </li>
          );
        })}
      </ul>
      <Pager page={shownPage} total={items.length} size={ATTACHMENTS_PER_PAGE} onChange={setPage} />
    </div>
  );
}
