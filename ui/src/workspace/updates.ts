/**
 * The front end's side of the self-update: asking whether a newer release
 * exists and starting its install. Both go through the shell's own app
 * commands, not `hesto_call`; a check never shows a failure (it yields null),
 * an install's failure is the command's own message text.
 */
import { inDesktopWindow, invoke, listen } from '../backend/transport';

import type { UpdateInfo } from './notices';

export const UPDATE_CHECK_INTERVAL_MS = 6 * 60 * 60 * 1000;
export const UPDATE_PROGRESS_EVENT = 'hesto-update-progress';
/** Sent on the window when an install failed: the notice asks again, so that it offers only what can be installed. */
export const UPDATE_RECHECK_EVENT = 'hesto:update-recheck';

export interface UpdateDeps {
  invoke: (command: string) => Promise<unknown>;
  listen: (event: string, callback: (payload: unknown) => void) => () => void;
  inDesktopWindow: () => boolean;
}

/**
 * Whether the page runs where updates are asked for: the desktop window, or
 * a host that stands in for it (the test host given an update host) and says
 * so in the entry page with the meta element "hesto-updates".
 */
function updatesAsked(): boolean {
  return inDesktopWindow() || document.querySelector('meta[name="hesto-updates"][content="on"]') !== null;
}

const shellDeps: UpdateDeps = { invoke: (command) => invoke(command), listen, inDesktopWindow: updatesAsked };

/**
 * A newer release, the back end's word that the program was updated since
 * this window opened (a restart, no install), or that an update did not come
 * up and was put back (with the release offered, if any), or null: outside
 * the desktop window, for an empty answer and for any failure.
 */
export async function checkForUpdate(deps: UpdateDeps = shellDeps): Promise<UpdateInfo | null> {
  if (!deps.inDesktopWindow()) return null;
  try {
    const answer = await deps.invoke('hesto_update_check');
    if (typeof answer !== 'object' || answer === null) return null;
    const { version, notes, restartNeeded, message, putBack } = answer as {
      version?: unknown;
      notes?: unknown;
      restartNeeded?: unknown;
      message?: unknown;
      putBack?: unknown;
    };
    if (restartNeeded === true) {
      return typeof message === 'string' && message !== '' ? { version: '', notes: '', restartMessage: message } : null;
    }
    const put = readPutBack(putBack);
    if (typeof version !== 'string' || version === '') return put ? { version: '', notes: '', putBack: put } : null;
    return { version, notes: typeof notes === 'string' ? notes : '', ...(put ? { putBack: put } : {}) };
  } catch {
    return null;
  }
}

/** The put-back of an answer: its version and time, both non-empty texts; else undefined. */
function readPutBack(value: unknown): { version: string; at: string } | undefined {
  if (typeof value !== 'object' || value === null) return undefined;
  const { version, at } = value as { version?: unknown; at?: unknown };
  if (typeof version !== 'string' || version === '' || typeof at !== 'string' || at === '') return undefined;
  return { version, at };
}

/** The download percentage of one progress event, or null when the size is unknown. */
export function progressPercent(payload: unknown): number | null {
  const { done, total } = (typeof payload === 'object' && payload !== null ? payload : {}) as {
    done?: unknown;
    total?: unknown;
  };
  if (typeof total !== 'number' || !(total > 0)) return null;
  const received = typeof done === 'number' && done > 0 ? done : 0;
  return Math.min(100, Math.round((received * 100) / total));
}

/**
 * Downloads and installs the newer release; on success the program restarts
 * and the promise never settles. Progress is reported while the call runs.
 */
export async function installUpdate(
  onPercent: (percent: number | null) => void,
  deps: UpdateDeps = shellDeps,
): Promise<void> {
  const stop = deps.listen(UPDATE_PROGRESS_EVENT, (payload) => onPercent(progressPercent(payload)));
  try {
    await deps.invoke('hesto_update_install');
  } catch (failure) {
    window.dispatchEvent(new Event(UPDATE_RECHECK_EVENT));
    throw failure;
  } finally {
    stop();
  }
}
