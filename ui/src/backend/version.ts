declare const __HESTO_VERSION__: string;

/**
 * The running version of the program, as the updater compares it with the
 * feed: the build's version (vite.config.ts), the same as the back end's.
 */
export const APP_VERSION: string = __HESTO_VERSION__;
