import './media.css';
import { useState, type Ref } from 'react';
import { MediaSaveLink } from './MediaSaveLink';
import { usePlayableVideo } from './playable';
import { THUMBNAIL_BOX, thumbnailUrl, type MediaEntry, type ThumbnailSize } from './mediaText';

export const MEDIA_LOAD_FAILED = 'تعذّر عرض هذا الملف. قد تكون صيغته غير مدعومة أو محتواه تالفاً.';

/** The height of a video's own controls: a click there is the controls', not a request to enlarge. */
export const VIDEO_CONTROLS_PX = 48;

export interface MediaItemViewProps {
  item: MediaEntry;
  label: string;
  onExpand?: (() => void) | undefined;
  /** Told when a video's metadata arrived (it may then be positioned). */
  onReady?: ((video: HTMLVideoElement) => void) | undefined;
  size?: ThumbnailSize;
  videoRef?: Ref<HTMLVideoElement> | undefined;
  className?: string;
}

/** One photo or video; a file the web view cannot show becomes a message with a save link. */
export function MediaItemView({ item, label, onExpand, onReady, size = 'full', videoRef, className }: MediaItemViewProps) {
  const [failedUrl, setFailedUrl] = useState<string | null>(null);
  const playable = usePlayableVideo(item.kind === 'video' ? item.url : null);
  if (failedUrl === item.url || playable.failed) {
    return (
      <div className={['media-failed', className ?? ''].filter(Boolean).join(' ')} role="alert">
        <p>{MEDIA_LOAD_FAILED}</p>
        <MediaSaveLink id={item.id} name={item.name} address={item.url} label="حفظ الملف" />
      </div>
    );
  }
  const fail = () => setFailedUrl(item.url);
  if (item.kind === 'video') {
    return (
      <video
        key={item.url}
        ref={videoRef}
        className={['media-video', className ?? ''].filter(Boolean).join(' ')}
        src={playable.address ?? undefined}
        controls
        playsInline
        preload={onReady ? 'metadata' : 'none'}
        aria-label={label}
        onError={fail}
        onLoadedMetadata={onReady ? (event) => onReady(event.currentTarget) : undefined}
        onClick={
          onExpand
            ? (event) => {
                const box = event.currentTarget.getBoundingClientRect();
                if (event.clientY < box.bottom - VIDEO_CONTROLS_PX) {
                  event.preventDefault();
                  onExpand();
                }
              }
            : undefined
        }
      />
    );
  }
  const box = size === 'full' ? undefined : THUMBNAIL_BOX[size];
  const image = (
    <img
      key={item.url}
      className={['media-image', className ?? ''].filter(Boolean).join(' ')}
      src={thumbnailUrl(item.url, size, item.kind)}
      alt={label}
      width={box?.width}
      height={box?.height}
      loading="lazy"
      onError={fail}
    />
  );
  if (!onExpand) return image;
  return (
    <button type="button" className="media-expand" onClick={onExpand}>
      {image}
    </button>
  );
}
