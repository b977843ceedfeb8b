import { useEffect, useState } from 'react';
import { inDesktopWindow } from '../backend/transport';

/**
 * The window's web view (WebKitGTK) hands a video's address to its media
 * player, which loads only blob, data, file and http(s) addresses: a video
 * under the window's own scheme fails at once, as if its format were
 * unknown. There a video is fetched through that scheme (the same answers,
 * 403 and 404 included) and played from a browser object address of its
 * bytes. One object address serves every view of the same item and is
 * released when the last of them goes.
 */

interface Held {
  users: number;
  address: Promise<string>;
  made: string | null;
}

const held = new Map<string, Held>();

/** Whether a video at `url` must be played from an object address of its bytes. */
function playsFromObjectAddress(url: string): boolean {
  return inDesktopWindow() && /^hesto:/i.test(url);
}

function take(url: string): Held {
  const known = held.get(url);
  if (known) {
    known.users += 1;
    return known;
  }
  const entry: Held = { users: 1, made: null, address: Promise.resolve('') };
  entry.address = fetch(url).then(async (answer) => {
    if (!answer.ok) throw new Error(`the media answered ${answer.status}`);
    const address = URL.createObjectURL(await answer.blob());
    if (held.get(url) === entry) entry.made = address;
    else URL.revokeObjectURL(address);
    return address;
  });
  // A failed fetch is not kept: the next view of the item tries again.
  entry.address.catch(() => {
    if (held.get(url) === entry) held.delete(url);
  });
  held.set(url, entry);
  return entry;
}

function release(url: string, entry: Held): void {
  entry.users -= 1;
  if (entry.users > 0 || held.get(url) !== entry) return;
  held.delete(url);
  if (entry.made) URL.revokeObjectURL(entry.made);
}

export interface PlayableVideo {
  /** The address to give the video element; null while its bytes are on their way. */
  address: string | null;
  /** The bytes could not be read (the media answered an error). */
  failed: boolean;
}

/** The address a video element can play for the video at `url` (null: no video). */
export function usePlayableVideo(url: string | null): PlayableVideo {
  const direct = url === null || !playsFromObjectAddress(url);
  const [state, setState] = useState<{ url: string; address: string | null; failed: boolean } | null>(null);
  useEffect(() => {
    if (url === null || direct) return undefined;
    let live = true;
    const entry = take(url);
    entry.address.then(
      (address) => {
        if (live) setState({ url, address, failed: false });
      },
      () => {
        if (live) setState({ url, address: null, failed: true });
      },
    );
    return () => {
      live = false;
      release(url, entry);
    };
  }, [url, direct]);
  if (direct) return { address: url, failed: false };
  if (!state || state.url !== url) return { address: null, failed: false };
  return { address: state.address, failed: state.failed };
}
