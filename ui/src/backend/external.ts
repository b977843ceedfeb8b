/**
 * The link opener: the one way a page shows an outside address (a messaging
 * link, for example). Only https addresses with a host and without user name
 * or password are opened; anything else answers false. The program hands the
 * address to the system's opener through its app command `hesto_open_link`,
 * which checks the address again and answers whether it was opened.
 */
import { invoke } from './transport';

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
 * Opens the address with the system. Answers false for a refused address or
 * when the system could not open it; rejects when the program could not be
 * asked at all.
 */
export async function openExternal(address: string): Promise<boolean> {
  if (!isOpenableAddress(address)) return false;
  return (await invoke('hesto_open_link', { url: address })) === true;
}
