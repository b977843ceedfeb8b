import { afterEach, describe, expect, it, vi } from 'vitest';
import { installPlayerKeys, playerKeyAction } from './playerKeys';

describe('playerKeyAction', () => {
  const at = (currentTime: number, duration = 60, volume = 0.5) => ({ currentTime, duration, volume });
  it.each([
    [' ', at(10), { kind: 'toggle' }],
    ['Enter', at(10), { kind: 'toggle' }],
    ['ArrowRight', at(10), { kind: 'seek', to: 15 }],
    ['ArrowLeft', at(10), { kind: 'seek', to: 5 }],
    ['ArrowRight', at(58), { kind: 'seek', to: 60 }],
    ['ArrowLeft', at(3), { kind: 'seek', to: 0 }],
    ['ArrowRight', at(3, Number.NaN), { kind: 'seek', to: 8 }],
    ['Home', at(42), { kind: 'seek', to: 0 }],
    ['End', at(4), { kind: 'seek', to: 60 }],
    ['End', at(4, Number.POSITIVE_INFINITY), null],
    ['ArrowUp', at(0, 60, 0.5), { kind: 'volume', to: 0.6 }],
    ['ArrowUp', at(0, 60, 0.95), { kind: 'volume', to: 1 }],
    ['ArrowDown', at(0, 60, 0.05), { kind: 'volume', to: 0 }],
    ['k', at(10), null],
    ['Escape', at(10), null],
  ] as const)('%j at %j', (key, state, action) => {
    expect(playerKeyAction(key, state)).toEqual(action);
  });
});

describe('installPlayerKeys', () => {
  const drops: Array<() => void> = [];
  afterEach(() => {
    drops.splice(0).forEach((drop) => drop());
    document.body.innerHTML = '';
    vi.restoreAllMocks();
  });

  /** A video 200px high at the top of the window whose playing jsdom does not do: play and pause only flip `paused`. */
  function player(): HTMLVideoElement {
    document.body.innerHTML = '<button id="before">التالي</button><video controls tabindex="-1"></video>';
    const video = document.querySelector('video')!;
    let paused = true;
    let time = 0;
    Object.defineProperties(video, {
      paused: { get: () => paused },
      ended: { get: () => time >= 30 },
      duration: { get: () => 30 },
      currentTime: { get: () => time, set: (to: number) => (time = to) },
    });
    vi.spyOn(video, 'play').mockImplementation(() => {
      // Played again once ended, it starts over.
      if (time >= 30) time = 0;
      paused = false;
      return Promise.resolve();
    });
    vi.spyOn(video, 'pause').mockImplementation(() => {
      paused = true;
    });
    vi.spyOn(video, 'getBoundingClientRect').mockReturnValue(new DOMRect(0, 0, 320, 200));
    drops.push(installPlayerKeys(video, 48));
    return video;
  }
  /** Presses and lets go of `key` on the video, and lets the engine have its turn: answers whether the keydown was taken. */
  const press = async (video: HTMLVideoElement, key: string, init: KeyboardEventInit = {}) => {
    const event = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true, ...init });
    video.dispatchEvent(event);
    video.dispatchEvent(new KeyboardEvent('keyup', { key, bubbles: true, cancelable: true, ...init }));
    await new Promise((resolve) => setTimeout(resolve, 0));
    return event.defaultPrevented;
  };

  it('plays, pauses and seeks by keys on the element itself, and leaves them to its own controls', async () => {
    const video = player();
    document.getElementById('before')!.focus();
    video.focus();
    expect(await press(video, ' ')).toBe(true);
    expect(video.paused).toBe(false);
    expect(await press(video, 'ArrowRight')).toBe(true);
    expect(await press(video, 'ArrowRight')).toBe(true);
    expect(await press(video, 'ArrowLeft')).toBe(true);
    expect(video.currentTime).toBe(5);
    expect(await press(video, 'End')).toBe(true);
    expect(video.currentTime).toBe(30);
    expect(await press(video, 'Home')).toBe(true);
    expect(video.currentTime).toBe(0);

    // Tab steps into its own controls: Space is the play control's.
    await press(video, 'Tab');
    expect(await press(video, ' ')).toBe(false);
    expect(video.paused).toBe(false);

    // The control left as playing started and the focus fell: given back to the element, Space pauses.
    video.blur();
    video.focus();
    expect(await press(video, ' ')).toBe(true);
    expect(video.paused).toBe(true);
    expect(await press(video, 'Enter')).toBe(true);
    expect(video.paused).toBe(false);
  });

  // jsdom has no PointerEvent: the press is a mouse event of that name.
  it('tells the controls strip from the picture by where the pointer pressed', async () => {
    const video = player();
    video.dispatchEvent(new MouseEvent('pointerdown', { clientY: 180, bubbles: true }));
    expect(await press(video, ' ')).toBe(false);
    video.dispatchEvent(new MouseEvent('pointerdown', { clientY: 100, bubbles: true }));
    expect(await press(video, ' ')).toBe(true);
    expect(video.paused).toBe(false);
    // A modifier makes it no player's key.
    expect(await press(video, 'ArrowRight', { shiftKey: true })).toBe(false);
  });

  it('pauses a video that reached its end between the press of Space and its release, never playing it again', async () => {
    const video = player();
    video.focus();
    expect(await press(video, ' ')).toBe(true);
    expect(video.paused).toBe(false);
    // The engine says it ended a moment before it says it paused.
    video.dispatchEvent(new KeyboardEvent('keydown', { key: ' ', bubbles: true, cancelable: true }));
    video.currentTime = 30;
    video.dispatchEvent(new KeyboardEvent('keyup', { key: ' ', bubbles: true, cancelable: true }));
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(video.play).toHaveBeenCalledTimes(1);
    expect(video.paused).toBe(true);
    expect(video.currentTime).toBe(30);
    // Space on the ended, paused video plays it again from its start.
    expect(await press(video, ' ')).toBe(true);
    expect(video.paused).toBe(false);
    expect(video.currentTime).toBe(0);
  });

  it('leaves Space to an engine that plays or pauses a focused video itself', async () => {
    const video = player();
    video.focus();
    // Such an engine plays it as the key comes up, whatever its keydown did.
    video.addEventListener('keyup', () => void video.play());
    expect(await press(video, ' ')).toBe(true);
    expect(video.paused).toBe(false);
    expect(video.play).toHaveBeenCalledTimes(1);
  });
});
