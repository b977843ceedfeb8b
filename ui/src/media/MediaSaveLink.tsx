import { useRef, useState, type ReactNode } from 'react';
import { backendClient } from '../backend';
import { BackendError } from '../backend/errors';
import { failureText } from '../text/failure';

export const COPY_SAVED = 'حُفظت نسخة من الملف.';
export const COPY_NEEDS_CODE = 'أدخل رمز المكتب لحفظ نسخة من المستند.';

export interface MediaSaveLinkProps {
  /** The stored item's id; without it the link only downloads the address. */
  id?: string | undefined;
  name: string;
  address: string;
  label: string;
  className?: string;
  icon?: ReactNode;
}

/**
 * A link to an item's address, drawn as the quiet buttons beside it. For a
 * stored item the program saves the copy itself (the user picks the place in
 * a native dialog), one at a time.
 */
export function MediaSaveLink({ id, name, address, label, className, icon }: MediaSaveLinkProps) {
  const [status, setStatus] = useState<{ text: string; failed: boolean } | null>(null);
  const running = useRef(false);
  const exportable = id !== undefined && id !== '' && typeof backendClient.mediaExport === 'function';

  const save = async () => {
    if (!exportable || running.current) return;
    running.current = true;
    setStatus(null);
    try {
      const saved = await backendClient.mediaExport(id, name);
      if (saved) setStatus({ text: COPY_SAVED, failed: false });
    } catch (error) {
      setStatus({ text: error instanceof BackendError && error.code === 'FORBIDDEN' ? COPY_NEEDS_CODE : failureText(error), failed: true });
    } finally {
      running.current = false;
    }
  };

  return (
    <span className="media-save">
      <a
        className={['btn', 'btn-ghost', 'media-save-link', className ?? ''].filter(Boolean).join(' ')}
        href={address}
        download={name}
        onClick={(event) => {
          if (!exportable) return;
          event.preventDefault();
          void save();
        }}
      >
        {icon}
        {label}
      </a>
      {status && (
        <span className={status.failed ? 'media-save-error' : 'media-save-status'} role={status.failed ? 'alert' : 'status'}>
          {status.text}
        </span>
      )}
    </span>
  );
}
