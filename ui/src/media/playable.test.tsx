import { act, cleanup, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { MediaItemView, MEDIA_LOAD_FAILED } from './MediaItemView';

// The page as the desktop window runs it (its own scheme, not http).
vi.mock('../backend/transport', async (original) => ({
  ...(await original<typeof import('../backend/transport')>()),
  inDesktopWindow: () => true,
}));

const ID = (n: number) => `00000000-0000-4000-8000-${String(n).padStart(12, '0')}`;
const video = (n: number, url = `hesto://localhost/media/${ID(n)}`) => ({ id: ID(n), name: `v${n}.mp4`, url, kind: 'video' as const });

let fetched: string[];
let answers: Map<string, number>;
let made: number;
let revoked: string[];

beforeEach(() => {
  fetched = [];
  answers = new Map();
  made = 0;
  revoked = [];
  vi.stubGlobal(
    'fetch',
    vi.fn(async (url: string) => {
      fetched.push(url);
      const status = answers.get(url) ?? 200;
      return new Response(status === 200 ? new Blob(['bytes'], { type: 'video/mp4' }) : 'refused', { status });
    }),
  );
  URL.createObjectURL = () => `blob:hesto://localhost/object-${++made}`;
  URL.revokeObjectURL = (address: string) => void revoked.push(address);
});

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

const sources = () => [...document.querySelectorAll('video')].map((v) => v.getAttribute('src'));

describe('a video in the desktop window', { timeout: 20_000 }, () => {
  it('plays from one object address of its bytes for every view of it, released with the last view', async () => {
    const first = render(<MediaItemView item={video(1)} label="فيديو" />);
    const second = render(<MediaItemView item={video(1)} label="فيديو" size="preview" />);
    expect(sources()).toEqual([null, null]);
    await act(async () => {});
    expect(fetched).toEqual([`hesto://localhost/media/${ID(1)}`]);
    expect(sources()).toEqual(['blob:hesto://localhost/object-1', 'blob:hesto://localhost/object-1']);
    first.unmount();
    expect(revoked).toEqual([]);
    second.unmount();
    expect(revoked).toEqual(['blob:hesto://localhost/object-1']);

    // Shown again later: read afresh.
    render(<MediaItemView item={video(1)} label="فيديو" />);
    await act(async () => {});
    expect(fetched).toHaveLength(2);
    expect(sources()).toEqual(['blob:hesto://localhost/object-2']);
  });

  it('gives up an object address made after its last view went', async () => {
    const view = render(<MediaItemView item={video(2)} label="فيديو" />);
    view.unmount();
    await act(async () => {});
    expect(revoked).toEqual(['blob:hesto://localhost/object-1']);
  });

  it('shows the failure text with the save link where the media refuses the video, and tries again on the next view', async () => {
    answers.set(`hesto://localhost/media/${ID(3)}`, 404);
    const view = render(<MediaItemView item={video(3)} label="فيديو" />);
    await act(async () => {});
    expect(screen.getByRole('alert').textContent).toContain(MEDIA_LOAD_FAILED);
    expect(screen.getByRole('link', { name: 'حفظ الملف' }).getAttribute('href')).toBe(`hesto://localhost/media/${ID(3)}`);
    view.unmount();
    answers.clear();
    render(<MediaItemView item={video(3)} label="فيديو" />);
    await act(async () => {});
    expect(fetched).toHaveLength(2);
    expect(sources()).toEqual(['blob:hesto://localhost/object-1']);
  });

  it('plays an address of another kind (a picked file) as it is', async () => {
    render(<MediaItemView item={video(4, 'blob:hesto://localhost/picked')} label="فيديو" />);
    await act(async () => {});
    expect(fetched).toEqual([]);
    expect(sources()).toEqual(['blob:hesto://localhost/picked']);
  });
});
