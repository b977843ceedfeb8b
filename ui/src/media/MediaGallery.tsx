import './media.css';
import { useEffect, useRef, useState } from 'react';
import { ChevronLeft, ChevronRight, Download, Maximize2 } from 'lucide-react';
import { Button } from '../components/Button';
import { Dialog } from '../components/Dialog';
import { MediaItemView, VIDEO_CONTROLS_PX } from './MediaItemView';
import { MediaSaveLink } from './MediaSaveLink';
import { mediaItemLabel, type MediaEntry } from './mediaText';
import { installPlayerKeys } from './playerKeys';

/** What the inline video hands to the viewer's, and the viewer's back. */
interface VideoState {
  time: number;
  muted: boolean;
  volume: number;
  rate: number;
  playing: boolean;
}

function readVideo(video: HTMLVideoElement): VideoState {
  return { time: video.currentTime, muted: video.muted, volume: video.volume, rate: video.playbackRate, playing: !video.paused && !video.ended };
}

/** What the viewer hands back to the inline video: position, volume, mute state and speed (it stays paused). */
function applyBack(video: HTMLVideoElement, state: VideoState): void {
  video.currentTime = state.time;
  video.volume = state.volume;
  video.muted = state.muted;
  video.playbackRate = state.rate;
}

function ItemSteps({ index, count, onStep }: { index: number; count: number; onStep: (index: number) => void }) {
  if (count <= 1) return null;
  return (
    <div className="media-steps">
      <Button tone="ghost" aria-disabled={index === 0} onClick={() => index > 0 && onStep(index - 1)}>
        <ChevronRight size={16} aria-hidden="true" /> السابق
      </Button>
      <Button tone="ghost" aria-disabled={index === count - 1} onClick={() => index < count - 1 && onStep(index + 1)}>
        التالي <ChevronLeft size={16} aria-hidden="true" />
      </Button>
    </div>
  );
}

export interface MediaGalleryProps {
  items: readonly MediaEntry[];
  title: string;
}

/** A property's photos and videos: one at a time in a cover area, with a full-size viewer. */
export function MediaGallery({ items, title }: MediaGalleryProps) {
  const [index, setIndex] = useState(0);
  const [viewing, setViewing] = useState(false);
  const inlineVideo = useRef<HTMLVideoElement | null>(null);
  const handOver = useRef<VideoState | null>(null);
  const handBack = useRef<VideoState | null>(null);
  if (items.length === 0) return null;
  const current = Math.min(index, items.length - 1);
  const item = items[current]!;
  const count = items.length;
  const label = mediaItemLabel(item, current, count, title);

  const openViewer = () => {
    const video = inlineVideo.current;
    if (item.kind === 'video' && video) {
      handOver.current = readVideo(video);
      video.pause();
    } else {
      handOver.current = null;
    }
    handBack.current = null;
    setViewing(true);
  };

  const closeViewer = (state: VideoState | null, shownIndex: number) => {
    setViewing(false);
    const video = inlineVideo.current;
    if (state && video && shownIndex === current && video.readyState >= HTMLMediaElement.HAVE_METADATA) {
      applyBack(video, state);
      return;
    }
    // Another item was left open in the viewer: the gallery shows it, positioned once its metadata arrived.
    handBack.current = state;
    setIndex(shownIndex);
  };

  const inlineReady = (video: HTMLVideoElement) => {
    const state = handBack.current;
    handBack.current = null;
    if (state) applyBack(video, state);
  };

  return (
    <section className="media-gallery" aria-label={title}>
      <div className="media-cover">
        <MediaItemView item={item} label={label} size="preview" onExpand={openViewer} onReady={inlineReady} videoRef={inlineVideo} />
      </div>
      <div className="media-gallery-bar">
        <span className="media-position" role="status">
          {`${item.kind === 'video' ? 'فيديو' : 'صورة'} · `}
          <bdi dir="ltr">{`${current + 1} / ${count}`}</bdi>
        </span>
        <Button tone="ghost" onClick={openViewer}>
          <Maximize2 size={16} aria-hidden="true" /> عرض مكبّر
        </Button>
        {item.kind === 'image' && <MediaSaveLink id={item.id} name={item.name} address={item.url} label="حفظ" icon={<Download size={16} aria-hidden="true" />} />}
        <ItemSteps index={current} count={count} onStep={setIndex} />
      </div>
      {viewing && <MediaViewer items={items} start={current} title={title} handOver={handOver.current} onClose={closeViewer} />}
    </section>
  );
}

interface MediaViewerProps {
  items: readonly MediaEntry[];
  start: number;
  title: string;
  /** The inline video's state when the viewer opened on it. */
  handOver: VideoState | null;
  onClose: (state: VideoState | null, index: number) => void;
}

/** The full-size viewer: the stored file itself, fitted to the screen or at its own size. */
function MediaViewer({ items, start, title, handOver, onClose }: MediaViewerProps) {
  const [index, setIndex] = useState(start);
  const [natural, setNatural] = useState(false);
  const video = useRef<HTMLVideoElement | null>(null);
  const pending = useRef<VideoState | null>(handOver);
  const item = items[index]!;
  const count = items.length;

  // The viewer's video answers a player's keys on the element itself.
  useEffect(() => {
    const element = video.current;
    return element ? installPlayerKeys(element, VIDEO_CONTROLS_PX) : undefined;
  }, [item.url]);

  const step = (next: number) => {
    video.current?.pause();
    pending.current = null;
    setNatural(false);
    setIndex(next);
  };

  const close = () => {
    const current = video.current;
    onClose(item.kind === 'video' && current ? readVideo(current) : null, index);
  };

  const ready = (element: HTMLVideoElement) => {
    const state = pending.current;
    pending.current = null;
    if (!state) return;
    element.currentTime = state.time;
    element.muted = state.muted;
    element.volume = state.volume;
    element.playbackRate = state.rate;
    if (state.playing) void element.play().catch(() => undefined);
  };

  const label = mediaItemLabel(item, index, count, title);
  return (
    <Dialog title={item.kind === 'video' ? 'عرض الفيديو بالحجم الكامل' : 'عرض الصورة بالحجم الكامل'} size="media" className="media-viewer" onClose={close}>
      <div className="media-viewer-bar">
        <bdi className="media-viewer-name">{item.name}</bdi>
        <bdi className="media-position" dir="ltr">{`${index + 1} / ${count}`}</bdi>
        {item.kind === 'image' && (
          <Button tone="ghost" aria-pressed={natural} onClick={() => setNatural(!natural)}>
            {natural ? 'ملاءمة الشاشة' : 'الحجم الأصلي'}
          </Button>
        )}
        <ItemSteps index={index} count={count} onStep={step} />
      </div>
      {item.kind === 'video' ? (
        <MediaItemView key={item.url} item={item} label={label} onReady={ready} videoRef={video} className="media-viewer-video" />
      ) : natural ? (
        <div className="media-natural" tabIndex={0} role="region" aria-label="الصورة بحجمها الأصلي؛ مرّر لاستعراض التفاصيل">
          <MediaItemView key={item.url} item={item} label={label} />
        </div>
      ) : (
        <div className="media-fitted" role="region" aria-label="الملف كاملاً دون قص">
          <MediaItemView key={item.url} item={item} label={label} />
        </div>
      )}
    </Dialog>
  );
}
