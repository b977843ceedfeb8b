import { act, cleanup, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { MediaItemView } from './MediaItemView';
import { VIDEO_UNREACHABLE } from './videoFailure';

// The page as the desktop window runs it (its own scheme, not http), with
// the window's app commands answered here.
const invoked = vi.hoisted(() => ({ calls: [] as Array<[string, unknown]>, answer: null as ((id: string) => unknown) | null }));
vi.mock('../backend/transport', async (original) => ({
  ...(await original<typeof import('../backend/transport')>()),
  inDesktopWindow: () => true,
  invoke: vi.fn(async (command: string, args: { id: string }) => {
    invoked.calls.push([command, args]);
    if (!invoked.answer) throw new Error('no answer');
    return invoked.answer(args.id);
  }),
}));

const ID = (n: number) => `00000000-0000-4000-8000-${String(n).padStart(12, '0')}`;
const video = (n: number, url = `hesto://localhost/media/${ID(n)}`) => ({ id: ID(n), name: `v${n}.mp4`, url, kind: 'video' as const });

let minted: number;

beforeEach(() => {
  invoked.calls = [];
  minted = 0;
  invoked.answer = (id) => `http://127.0.0.1:4242/media/${id}?key=${String(++minted).padStart(64, '0')}`;
  // Nothing of a video is read by the page itself.
  vi.stubGlobal('fetch', vi.fn(async () => new Response('unexpected', { status: 500 })));
});

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

const sources = () => [...document.querySelectorAll('video')].map((v) => v.getAttribute('src'));
const key = (n: number) => String(n).padStart(64, '0');

describe('a stored video in the desktop window', { timeout: 20_000 }, () => {
  it('plays from an address the window mints for each view, and the page reads none of its bytes', async () => {
    render(<MediaItemView item={video(1)} label="فيديو" />);
    render(<MediaItemView item={video(1)} label="فيديو" size="preview" />);
    expect(sources()).toEqual([null, null]);
    await act(async () => {});
    expect(invoked.calls).toEqual([
      ['hesto_media_address', { id: ID(1) }],
      ['hesto_media_address', { id: ID(1) }],
    ]);
    expect(sources()).toEqual([
      `http://127.0.0.1:4242/media/${ID(1)}?key=${key(1)}`,
      `http://127.0.0.1:4242/media/${ID(1)}?key=${key(2)}`,
    ]);
    expect(fetch).not.toHaveBeenCalled();
  });

  it('tells that the window could not be reached, with the save link, where it cannot be asked, and asks again on the next view', async () => {
    invoked.answer = null;
    const view = render(<MediaItemView item={video(3)} label="فيديو" />);
    await act(async () => {});
    expect(screen.getByRole('alert').textContent).toContain(VIDEO_UNREACHABLE);
    expect(screen.getByRole('link', { name: 'حفظ الملف' }).getAttribute('href')).toBe(`hesto://localhost/media/${ID(3)}`);
    view.unmount();
    invoked.answer = (id) => `http://127.0.0.1:4242/media/${id}?key=${key(9)}`;
    render(<MediaItemView item={video(3)} label="فيديو" />);
    await act(async () => {});
    expect(invoked.calls.filter(([command]) => command === 'hesto_media_address')).toHaveLength(2);
    expect(sources()).toEqual([`http://127.0.0.1:4242/media/${ID(3)}?key=${key(9)}`]);
  });

  it.each([
    ['a window without the endpoint (null)', null, `hesto://localhost/media/${ID(5)}`],
    ['an answer of another shape', 17, `hesto://localhost/media/${ID(5)}`],
  ])('gives the media address as it is for %s', async (_, answer, source) => {
    invoked.answer = () => answer;
    render(<MediaItemView item={video(5)} label="فيديو" />);
    await act(async () => {});
    expect(sources()).toEqual([source]);
  });

  it.each([
    ['a picked file', 'blob:hesto://localhost/picked'],
    ['an address that is no stored item', 'hesto://localhost/media/not-an-id'],
  ])('plays %s from its own address without asking the window', async (_, url) => {
    render(<MediaItemView item={video(4, url)} label="فيديو" />);
    await act(async () => {});
    expect(invoked.calls).toEqual([]);
    expect(sources()).toEqual([url]);
  });
});
