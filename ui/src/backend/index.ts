/**
 * The shared back-end module of every page: the one client, its error class,
 * the re-authorisation hook, and the shell's own invoke and event functions
 * for the app commands other than `hesto_call`.
 */
import { createBackendClient, withReauthorization, type BackendOptions } from './client';
import { finishQuitWork } from './quitWork';
import { invoke, listen, mediaUrl } from './transport';
import { readCompactList } from './propertyRecord';
import { foldSearchText } from '../rules/searchText';

export { BackendError, CONNECTION_LOST_MESSAGE } from './errors';
export type { BackendClient, MediaView, ReauthorizeHandler } from './client';
export { invoke, listen };

/** The desktop back end: every operation goes through `hesto_call`. */
export function createDesktopBackend(): BackendOptions {
  return {
    mode: 'desktop',
    transport: (command, payload) => invoke('hesto_call', { command, payload }),
    mediaUrl,
    readCompactList,
    foldSearchText: (text) => foldSearchText(text, false),
    // The program ends once the work registered to end before quitting did.
    quit() {
      void finishQuitWork()
        .then(() => invoke('hesto_exit'))
        .catch(() => undefined);
    },
  };
}

const reauthorizing = withReauthorization(createBackendClient(createDesktopBackend()));

export const backendClient = reauthorizing.client;
export const setReauthorizeHandler = reauthorizing.setReauthorizeHandler;
