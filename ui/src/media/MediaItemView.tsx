import './media.css';
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type Ref, type RefCallback } from 'react';
import { MediaSaveLink } from './MediaSaveLink';
import { usePlayableVideo } from './playable';
import { THUMBNAIL_BOX, thumbnailUrl, type MediaEntry, type ThumbnailSize } from './mediaText';
import { MEDIA_LOAD_FAILED, reportVideoFailure, VIDEO_UNREACHABLE, videoFailureText } from './videoFailure';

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

/**
 * Lets a video element's player go: without its source and loaded again, the
 * element drops its media player, its buffers and their threads at once,
 * where a detached element keeps them until the engine happens to collect
 * it (a hundred megabytes and a dozen threads for each view of a long video).
 */
export function releaseVideo(video: HTMLVideoElement): void {
  video.removeAttribute('src');
  video.load();
}

/** Hands `element` to `ref`, whatever its form. */
function setRef<T>(ref: Ref<T> | undefined, element: T | null): void {
  if (typeof ref === 'function') ref(element);
  else if (ref) ref.current = element;
}

/**
 * One photo or video; a file the web view cannot show becomes a message with
 * a save link. A stored video that does not play is reported to the program
 * (logged there with its cause), and its message tells what the program
 * knows of the cause (videoFailure.ts); it shows once the program answered.
 */
export function MediaItemView({ item, label, onExpand, onReady, size = 'full', videoRef, className }: MediaItemViewProps) {
  // The failure of the item at `url`: its text, null while the program is asked.
  const [failure, setFailure] = useState<{ url: string; text: string | null } | null>(null);
  const playable = usePlayableVideo(item.kind === 'video' ? item.url : null);
  // A stored video the window could not be asked an address for: reported once a view.
  const storedId = item.kind === 'video' ? item.id : undefined;
  useEffect(() => {
    if (playable.failed && storedId) void reportVideoFailure(storedId, '', 0, '');
  }, [playable.failed, storedId]);
  // Every video element is emptied before it leaves the page: the viewer or
  // the preview closed, another item shown (each item has an element of its
  // own). The caller's ref is followed without handing the element back and
  // forth, which would empty a video still shown. A development build's
  // strict mode detaches each new element and attaches it again at once:
  // it gets its source back.
  const source = playable.address ?? undefined;
  const outerRef = useRef(videoRef);
  const sourceRef = useRef(source);
  useLayoutEffect(() => {
    outerRef.current = videoRef;
    sourceRef.current = source;
  });
  const holdVideo = useCallback<RefCallback<HTMLVideoElement>>((element) => {
    if (!element) return undefined;
    const held = outerRef.current;
    if (sourceRef.current !== undefined && !element.hasAttribute('src')) element.src = sourceRef.current;
    setRef(held, element);
    return () => {
      setRef(held, null);
      releaseVideo(element);
    };
  }, []);
  const failedText = playable.failed ? VIDEO_UNREACHABLE : failure?.url === item.url ? failure.text : null;
  if (failedText !== null) {
    return (
      <div className={['media-failed', className ?? ''].filter(Boolean).join(' ')} role="alert">
        <p>{failedText}</p>
        <MediaSaveLink id={item.id} name={item.name} address={item.url} label="حفظ الملف" />
      </div>
    );
  }
  const fail = () => setFailure({ url: item.url, text: MEDIA_LOAD_FAILED });
  const failVideo = (video: HTMLVideoElement) => {
    const { url, id } = item;
    const code = video.error?.code ?? 0;
    const withoutAddress = playable.withoutAddress;
    if (!id) {
      setFailure({ url, text: videoFailureText(null, code, withoutAddress) });
      return;
    }
    setFailure({ url, text: null });
    const address = video.currentSrc || video.src;
    void reportVideoFailure(id, address, code, video.error?.message ?? '').then((cause) => {
      setFailure((now) => (now?.url === url ? { url, text: videoFailureText(cause, code, withoutAddress) } : now));
    });
  };
  if (item.kind === 'video') {
    return (
      <video
        key={item.url}
        ref={holdVideo}
        className={['media-video', className ?? ''].filter(Boolean).join(' ')}
        src={source}
        controls
        playsInline
        preload={onReady ? 'metadata' : 'none'}
        aria-label={label}
        onError={(event) => failVideo(event.currentTarget)}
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
