/**
 * The keys of a player on the video element itself, as a user expects them
 * of one: Space and Enter play or pause, the left and right arrows seek 5 s
 * back and on, up and down change the volume by a tenth, Home goes to the
 * start and End to the end. On the engine's own controls inside the element
 * (the play button, the position, the volume) the engine's keys hold.
 *
 * The page cannot see those controls: the focus counts as on the element
 * itself once it came to it from outside (Tab onto it, the focus given back
 * after it fell from a control that left, a press on the picture), and as
 * on its controls once Tab moved on inside it or the pointer pressed in the
 * controls' strip at its bottom.
 */

/** How far an arrow key seeks, in seconds. */
export const SEEK_STEP_SECONDS = 5;
/** How much an arrow key changes the volume. */
export const VOLUME_STEP = 0.1;

export type PlayerAction = { kind: 'toggle' } | { kind: 'seek'; to: number } | { kind: 'volume'; to: number };

/** What `key` does to a player in `state`, or null for a key that is not the player's. */
export function playerKeyAction(key: string, state: { currentTime: number; duration: number; volume: number }): PlayerAction | null {
  const end = Number.isFinite(state.duration) ? state.duration : null;
  const seek = (to: number): PlayerAction => ({ kind: 'seek', to: Math.max(0, end === null ? to : Math.min(end, to)) });
  const volume = (by: number): PlayerAction => ({ kind: 'volume', to: Math.min(1, Math.max(0, Math.round((state.volume + by) * 10) / 10)) });
  switch (key) {
    case ' ':
    case 'Enter':
      return { kind: 'toggle' };
    case 'ArrowRight':
      return seek(state.currentTime + SEEK_STEP_SECONDS);
    case 'ArrowLeft':
      return seek(state.currentTime - SEEK_STEP_SECONDS);
    case 'Home':
      return seek(0);
    case 'End':
      return end === null ? null : seek(end);
    case 'ArrowUp':
      return volume(VOLUME_STEP);
    case 'ArrowDown':
      return volume(-VOLUME_STEP);
    default:
      return null;
  }
}

/**
 * Gives `video` the player's keys on the element itself (see above);
 * `controlsHeight` is the height of the strip of its own controls. Answers
 * the function that takes them away.
 */
export function installPlayerKeys(video: HTMLVideoElement, controlsHeight: number): () => void {
  let onElement = document.activeElement === video;
  // A focus moving from the element's own controls to it comes from the element itself, as the page sees it.
  const onFocus = (event: FocusEvent) => {
    if (event.relatedTarget !== video) onElement = true;
  };
  const onPointerDown = (event: PointerEvent) => {
    onElement = event.clientY < video.getBoundingClientRect().bottom - controlsHeight;
  };
  // The key whose keydown the player took, and for Space and Enter whether the video was paused then.
  let taken: { key: string; paused: boolean | null } | null = null;
  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key === 'Tab') {
      onElement = false;
      taken = null;
      return;
    }
    if (!onElement || event.target !== video || event.defaultPrevented || event.altKey || event.ctrlKey || event.metaKey || event.shiftKey) return;
    const action = playerKeyAction(event.key, video);
    if (!action) return;
    // Also keeps the key from scrolling the dialog.
    event.preventDefault();
    if (action.kind === 'toggle') {
      if (!event.repeat) taken = { key: event.key, paused: video.paused };
    } else {
      taken = { key: event.key, paused: null };
      if (action.kind === 'seek') video.currentTime = action.to;
      else video.volume = action.to;
    }
  };
  // Some engines (Chromium) play or pause a focused video themselves on Space,
  // whatever its keydown did: once the key is up and the engine had its turn,
  // the player does what the key meant when it went down (play a paused
  // video, from its start where it ended; pause a playing one), only where
  // the engine did not. A video that reaches its end meanwhile reads as ended
  // before it reads as paused: the key meant to pause it, never to play it
  // again from its start.
  const onKeyUp = (event: KeyboardEvent) => {
    if (!taken || event.key !== taken.key) return;
    const { paused } = taken;
    taken = null;
    event.preventDefault();
    if (paused !== null)
      setTimeout(() => {
        if (video.paused !== paused) return;
        if (paused) void video.play().catch(() => undefined);
        else video.pause();
      }, 0);
  };
  video.addEventListener('focus', onFocus);
  video.addEventListener('pointerdown', onPointerDown);
  video.addEventListener('keydown', onKeyDown);
  video.addEventListener('keyup', onKeyUp);
  return () => {
    video.removeEventListener('focus', onFocus);
    video.removeEventListener('pointerdown', onPointerDown);
    video.removeEventListener('keydown', onKeyDown);
    video.removeEventListener('keyup', onKeyUp);
  };
}
