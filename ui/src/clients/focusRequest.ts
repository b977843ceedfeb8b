/**
 * A request to point at on the clients page, left by the notifications before
 * they switch to the page, and taken by the page when it shows.
 */
export interface FocusRequest {
  id: string;
  phone: string;
}

const FOCUS_EVENT = 'hesto:client-focus';
let pending: FocusRequest | null = null;

export function requestClientFocus(request: FocusRequest): void {
  pending = request;
  window.dispatchEvent(new Event(FOCUS_EVENT));
}

/** Takes the pending request, once. */
export function takeClientFocus(): FocusRequest | null {
  const request = pending;
  pending = null;
  return request;
}

export const CLIENT_FOCUS_EVENT = FOCUS_EVENT;
