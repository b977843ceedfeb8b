/**
 * The link opener: the one way a page shows an outside address (a messaging
 * link, for example). Only https addresses with a host and without user name
 * or password are opened; anything else answers false.
 */

/** Whether the address may be opened outside the program. */
export function isOpenableAddress(address: string): boolean {
  let url: URL;
  try {
    url = new URL(address);
  } catch {
    return false;
  }
  return url.protocol === 'https:' && url.hostname !== '' && url.username === '' && url.password === '';
}

/**
 * Opens the address in a new browser tab (the desktop shell hands such a
 * request to the system browser) with its back reference to this page cut.
 * Answers false for a refused address or when no tab opened.
 */
export function openExternal(address: string): boolean {
  if (!isOpenableAddress(address)) return false;
  const tab = window.open(address, '_blank');
  if (!tab) return false;
  try {
    tab.opener = null;
  } catch {
    // A tab of another origin may refuse the write; it was opened all the same.
  }
  return true;
}
