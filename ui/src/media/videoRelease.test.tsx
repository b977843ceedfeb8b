import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { StrictMode } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { MediaGallery } from './MediaGallery';
import { MediaItemView } from './MediaItemView';

// A video element that leaves the page must let its player go at once: its
// source removed, then loaded again, while it is still in the page. Each
// `load()` is recorded with the element's state at that moment.
const ID = (n: number) => `00000000-0000-4000-8000-${String(n).padStart(12, '0')}`;
const video = (n: number) => ({ id: ID(n), name: `v${n}.mp4`, url: `/media/${ID(n)}`, kind: 'video' as const });
const photo = (n: number) => ({ id: ID(n), name: `p${n}.jpg`, url: `/media/${ID(n)}`, kind: 'image' as const });

interface Loaded {
  element: HTMLVideoElement;
  connected: boolean;
  src: string | null;
}
let loads: Loaded[];

beforeEach(() => {
  loads = [];
  vi.spyOn(HTMLMediaElement.prototype, 'load').mockImplementation(function (this: HTMLMediaElement) {
    loads.push({ element: this as HTMLVideoElement, connected: this.isConnected, src: this.getAttribute('src') });
  });
  vi.spyOn(HTMLMediaElement.prototype, 'pause').mockImplementation(() => undefined);
  vi.spyOn(HTMLMediaElement.prototype, 'play').mockImplementation(async () => undefined);
});

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

/** Whether `element` was emptied and loaded again while still in the page, and has left it since. */
function released(element: HTMLVideoElement): boolean {
  const mine = loads.filter((load) => load.element === element);
  return mine.length === 1 && mine[0]!.connected && mine[0]!.src === null && !element.isConnected;
}

const videos = () => [...document.querySelectorAll('video')];
const dialog = () => screen.getByRole('dialog');

describe('a video leaving the page lets its player go', { timeout: 20_000 }, () => {
  it('when the view showing it closes', () => {
    const view = render(<MediaItemView item={video(1)} label="فيديو" />);
    const [element] = videos();
    expect(element!.getAttribute('src')).toBe(`/media/${ID(1)}`);
    view.unmount();
    expect(released(element!)).toBe(true);
  });

  it('in the gallery: the viewer closed, the next item shown in the viewer and in the preview', async () => {
    render(<MediaGallery items={[video(1), video(2), photo(3)]} title="شقة" />);
    const preview = videos()[0]!;
    fireEvent.click(screen.getByRole('button', { name: /عرض مكبّر/ }));
    const first = within(dialog()).getByLabelText(/فيديو 1 من 3/) as HTMLVideoElement;
    expect(first).not.toBe(preview);

    // The next item in the viewer: the first one's element goes, emptied.
    fireEvent.click(within(dialog()).getByRole('button', { name: /التالي/ }));
    const second = within(dialog()).getByLabelText(/فيديو 2 من 3/) as HTMLVideoElement;
    expect(released(first)).toBe(true);
    expect(second.getAttribute('src')).toBe(`/media/${ID(2)}`);

    // Closing the viewer empties its video; the preview now shows the
    // second item, and the first item's preview element was emptied too.
    await act(async () => {
      fireEvent.keyDown(dialog(), { key: 'Escape' });
    });
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(released(second)).toBe(true);
    expect(released(preview)).toBe(true);
    const shown = videos();
    expect(shown).toHaveLength(1);
    expect(shown[0]!.getAttribute('src')).toBe(`/media/${ID(2)}`);

    // The next item in the preview, a photo: the preview's video is emptied.
    fireEvent.click(screen.getByRole('button', { name: /التالي/ }));
    expect(videos()).toHaveLength(0);
    expect(released(shown[0]!)).toBe(true);
    // No element still shown was ever emptied.
    expect(loads.every((load) => !load.element.isConnected)).toBe(true);
  });

  it('the preview keeps its video while the viewer opens and closes on it', async () => {
    render(<MediaGallery items={[video(1), photo(2)]} title="شقة" />);
    const preview = videos()[0]!;
    fireEvent.click(screen.getByRole('button', { name: /عرض مكبّر/ }));
    const viewer = within(dialog()).getByLabelText(/فيديو 1 من 2/) as HTMLVideoElement;
    await act(async () => {
      fireEvent.keyDown(dialog(), { key: 'Escape' });
    });
    expect(released(viewer)).toBe(true);
    expect(preview.isConnected).toBe(true);
    expect(preview.getAttribute('src')).toBe(`/media/${ID(1)}`);
    expect(loads.filter((load) => load.element === preview)).toEqual([]);
  });

  it('a development build\'s strict mode, which detaches a new element and attaches it again, leaves it its source', () => {
    const view = render(
      <StrictMode>
        <MediaItemView item={video(1)} label="فيديو" />
      </StrictMode>,
    );
    const [element] = videos();
    expect(element!.getAttribute('src')).toBe(`/media/${ID(1)}`);
    view.unmount();
    expect(element!.isConnected).toBe(false);
    expect(element!.hasAttribute('src')).toBe(false);
  });
});
