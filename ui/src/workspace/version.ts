/** The running version of the program, as the updater compares it with the feed. */
export const APP_VERSION = '1.0.19';
