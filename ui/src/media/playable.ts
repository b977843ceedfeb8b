import { useEffect, useState } from 'react';
import { inDesktopWindow, invoke } from '../backend/transport';

/**
 * The window's web view (WebKitGTK) hands a video's address to its media
 * player, which loads only blob, data, file and http(s) addresses: a stored
 * video under the window's own scheme fails at once, as if its format were
 * unknown. There the page asks the window for an address of the video on
 * its loopback endpoint (the app command `hesto_media_address`), fresh for
 * every view, which the player reads by ranges as it plays: nothing holds
 * the video whole. Everywhere else (a browser, a picked file's object
 * address) a video plays from its own address.
 */

const STORED_VIDEO = /^hesto:\/\/localhost\/media\/([0-9A-Fa-f-]{36})$/;

/** The media id of a stored video the window must play from its endpoint, else null. */
function endpointVideoId(url: string): string | null {
  if (!inDesktopWindow()) return null;
  return STORED_VIDEO.exec(url)?.[1] ?? null;
}

export interface PlayableVideo {
  /** The address to give the video element; null while the window is asked for it. */
  address: string | null;
  /** The window could not be asked for an address. */
  failed: boolean;
  /**
   * The window answered no address of its own (it has no endpoint): the
   * element is given the media address, which the window's player cannot load.
   */
  withoutAddress: boolean;
}

/** The address a video element can play for the video at `url` (null: no video). */
export function usePlayableVideo(url: string | null): PlayableVideo {
  const id = url === null ? null : endpointVideoId(url);
  const [state, setState] = useState<{ url: string; address: string | null; failed: boolean } | null>(null);
  useEffect(() => {
    if (url === null || id === null) return undefined;
    let live = true;
    invoke('hesto_media_address', { id }).then(
      // A window without the endpoint answers null: the media address is
      // given as it is, and the element reports its load error.
      (address) => {
        if (!live) return;
        setState({ url, address: typeof address === 'string' ? address : url, failed: false });
      },
      () => {
        if (live) setState({ url, address: null, failed: true });
      },
    );
    return () => {
      live = false;
    };
  }, [url, id]);
  if (id === null) return { address: url, failed: false, withoutAddress: false };
  if (!state || state.url !== url) return { address: null, failed: false, withoutAddress: false };
  // An address of the window's own is never the media address itself.
  return { address: state.address, failed: state.failed, withoutAddress: state.failed || state.address === url };
}
