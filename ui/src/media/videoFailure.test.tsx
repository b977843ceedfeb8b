import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { MediaItemView } from './MediaItemView';
import {
  MEDIA_LOAD_FAILED,
  REPORT_WAIT_MS,
  VIDEO_BROKEN,
  VIDEO_EXPIRED,
  VIDEO_MISSING,
  VIDEO_UNREACHABLE,
  videoFailureText,
  type VideoFailureCause,
} from './videoFailure';

// The page in the desktop window or in a browser, with the app commands
// answered here: the window's address of a video, and its cause of a failure.
const host = vi.hoisted(() => ({
  desktop: true,
  calls: [] as Array<[string, Record<string, unknown>]>,
  address: null as unknown,
  failure: (): unknown => ({ cause: null }),
}));
vi.mock('../backend/transport', async (original) => ({
  ...(await original<typeof import('../backend/transport')>()),
  inDesktopWindow: () => host.desktop,
  invoke: vi.fn(async (command: string, args: Record<string, unknown>) => {
    host.calls.push([command, args]);
    if (command === 'hesto_media_address') return host.address;
    return host.failure();
  }),
}));

const ID = '00000000-0000-4000-8000-000000000007';
const STORED = { id: ID, name: 'جولة.mp4', url: `hesto://localhost/media/${ID}`, kind: 'video' as const };
const MINTED = `http://127.0.0.1:4242/media/${ID}?key=${'a'.repeat(64)}`;

/** Fires the video's error event with the media error `code` and `message`. */
function failVideo(code: number, message = '') {
  const video = document.querySelector('video');
  if (!video) throw new Error('no video element');
  Object.defineProperty(video, 'error', { configurable: true, value: { code, message } });
  fireEvent.error(video);
}

const reports = () => host.calls.filter(([command]) => command === 'hesto_media_failure').map(([, args]) => args);

beforeEach(() => {
  // The engine's loading is not jsdom's: an element let go is loaded empty.
  vi.spyOn(HTMLMediaElement.prototype, 'load').mockImplementation(() => undefined);
  host.desktop = true;
  host.calls = [];
  host.address = MINTED;
  host.failure = () => ({ cause: null });
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('the text of a video that did not play', () => {
  it.each<[VideoFailureCause | null, number, boolean, string]>([
    ['unreachable', 4, false, VIDEO_UNREACHABLE],
    ['expired', 4, false, VIDEO_EXPIRED],
    ['missing', 4, false, VIDEO_MISSING],
    ['broken', 4, false, VIDEO_BROKEN],
    ['played', 4, false, MEDIA_LOAD_FAILED],
    ['played', 2, true, MEDIA_LOAD_FAILED],
    [null, 2, false, VIDEO_BROKEN],
    [null, 4, false, MEDIA_LOAD_FAILED],
    [null, 3, false, MEDIA_LOAD_FAILED],
    [null, 1, false, MEDIA_LOAD_FAILED],
    [null, 4, true, VIDEO_UNREACHABLE],
  ])('cause %s, media error %i, no address of the window\'s own %s', (cause, code, withoutAddress, text) => {
    expect(videoFailureText(cause, code, withoutAddress)).toBe(text);
  });
});

describe('a stored video that does not play', { timeout: 20_000 }, () => {
  it.each<[VideoFailureCause, string]>([
    ['unreachable', VIDEO_UNREACHABLE],
    ['expired', VIDEO_EXPIRED],
    ['missing', VIDEO_MISSING],
    ['broken', VIDEO_BROKEN],
    ['played', MEDIA_LOAD_FAILED],
  ])('is reported with its address and error, and tells the window\'s cause %s', async (cause, text) => {
    host.failure = () => ({ cause });
    render(<MediaItemView item={STORED} label="فيديو" />);
    await act(async () => {});
    await act(async () => failVideo(4, 'refused'));
    expect(reports()).toEqual([{ id: ID, address: MINTED, code: 4, message: 'refused' }]);
    expect(screen.getByRole('alert').textContent).toContain(text);
    expect(screen.getByRole('link', { name: 'حفظ الملف' }).getAttribute('href')).toBe(STORED.url);
    expect(document.querySelector('video')).toBeNull();
  });

  it('tells what the element said when the window has no cause or cannot be asked', async () => {
    host.failure = () => ({ cause: 'something else' });
    const first = render(<MediaItemView item={STORED} label="فيديو" />);
    await act(async () => {});
    await act(async () => failVideo(2));
    expect(screen.getByRole('alert').textContent).toContain(VIDEO_BROKEN);
    first.unmount();
    host.failure = () => {
      throw new Error('no window');
    };
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    render(<MediaItemView item={STORED} label="فيديو" />);
    await act(async () => {});
    await act(async () => failVideo(4));
    expect(screen.getByRole('alert').textContent).toContain(MEDIA_LOAD_FAILED);
    expect(warn).toHaveBeenCalled();
    warn.mockRestore();
  });

  it('keeps the video until the window answers, and tells what the element said when it does not answer in time', async () => {
    vi.useFakeTimers();
    host.failure = () => new Promise(() => undefined);
    render(<MediaItemView item={STORED} label="فيديو" />);
    await act(async () => {});
    await act(async () => failVideo(4));
    expect(screen.queryByRole('alert')).toBeNull();
    expect(document.querySelector('video')).not.toBeNull();
    await act(async () => {
      vi.advanceTimersByTime(REPORT_WAIT_MS);
    });
    expect(screen.getByRole('alert').textContent).toContain(MEDIA_LOAD_FAILED);
  });

  it('cannot reach the window where it gives no address of its own, or cannot be asked for one', async () => {
    host.address = null;
    const first = render(<MediaItemView item={STORED} label="فيديو" />);
    await act(async () => {});
    expect(document.querySelector('video')!.getAttribute('src')).toBe(STORED.url);
    await act(async () => failVideo(4));
    expect(reports()).toEqual([{ id: ID, address: STORED.url, code: 4, message: '' }]);
    expect(screen.getByRole('alert').textContent).toContain(VIDEO_UNREACHABLE);
    first.unmount();

    host.calls = [];
    host.address = undefined;
    const { invoke } = await import('../backend/transport');
    vi.mocked(invoke).mockImplementationOnce(async () => {
      throw new TypeError('the window did not answer');
    });
    render(<MediaItemView item={STORED} label="فيديو" />);
    await act(async () => {});
    expect(screen.getByRole('alert').textContent).toContain(VIDEO_UNREACHABLE);
    expect(reports()).toEqual([{ id: ID, address: '', code: 0, message: '' }]);
  });

  it('in a browser is reported too, and a picked file that does not play is not', async () => {
    host.desktop = false;
    const stored = { ...STORED, url: `/media/${ID}` };
    const first = render(<MediaItemView item={stored} label="فيديو" />);
    await act(async () => failVideo(3, 'DEMUXER_ERROR_COULD_NOT_OPEN'));
    expect(reports()).toEqual([{ id: ID, address: `http://localhost:3000/media/${ID}`, code: 3, message: 'DEMUXER_ERROR_COULD_NOT_OPEN' }]);
    expect(screen.getByRole('alert').textContent).toContain(MEDIA_LOAD_FAILED);
    first.unmount();

    host.calls = [];
    render(<MediaItemView item={{ name: 'مختار.mp4', url: 'blob:http://localhost/picked', kind: 'video' }} label="فيديو" />);
    await act(async () => failVideo(2));
    expect(reports()).toEqual([]);
    expect(screen.getByRole('alert').textContent).toContain(VIDEO_BROKEN);
  });
});
