import { inDesktopWindow, invoke } from '../backend/transport';

/**
 * Whether closing the window now puts back the release an update replaced:
 * the desktop window answers `hesto_update_waiting` true while an update
 * waits for this program to open the office data and that open has not begun
 * to upgrade them. Outside the window, and on any failure, false.
 */
export async function closePutsPreviousReleaseBack(): Promise<boolean> {
  if (!inDesktopWindow()) return false;
  try {
    return (await invoke('hesto_update_waiting')) === true;
  } catch {
    return false;
  }
}
