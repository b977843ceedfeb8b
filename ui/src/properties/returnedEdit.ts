/**
 * The directory's request to open a property in the editor right after it
 * went back to the listings from the finance page, so that its owner and
 * price can be brought up to date.
 */

export const RETURNED_EDIT_NOTICE = 'أُعيد العقار للمعروض. حدّث المالك والسعر ثم احفظ.';

const PREFIX = 'returned-edit:';

/** The page request that opens the property `id` in the editor. */
export function returnedEditRequest(id: string): string {
  return `${PREFIX}${id}`;
}

/** The property id of such a request; null for any other request. */
export function returnedEditOf(request: string | null | undefined): string | null {
  if (!request?.startsWith(PREFIX)) return null;
  const id = request.slice(PREFIX.length);
  return id === '' ? null : id;
}
