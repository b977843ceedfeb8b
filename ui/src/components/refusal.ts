import { useCallback, useLayoutEffect, useRef, useState } from 'react';
import { BackendError } from '../backend/errors';
import { focusInArea } from './focus';

/**
 * The typed inputs a back-end refusal names (request key -> its message),
 * empty when it concerns none of them.
 */
export function refusedFields(failure: unknown): Record<string, string> {
  return failure instanceof BackendError && failure.fieldErrors ? failure.fieldErrors : {};
}

/**
 * Where a refused submit leaves the user. `refused()` is called with the
 * state that draws the refusal; as that drawing lands (a layout effect, so
 * nothing waits on a frame or a timer), the first field of the form marked
 * invalid takes the focus, brought into view, else the form's message (its
 * alert). A user who moved the focus out of the form meanwhile stays there.
 */
export function useRefusalFocus() {
  const formRef = useRef<HTMLFormElement | null>(null);
  const [refusals, setRefusals] = useState(0);
  useLayoutEffect(() => {
    const form = formRef.current;
    if (refusals === 0 || !form?.isConnected) return;
    const now = document.activeElement;
    if (now && now !== document.body && !form.contains(now)) return;
    const field = form.querySelector<HTMLElement>('[aria-invalid="true"]');
    const target = field ?? form.querySelector<HTMLElement>('[role="alert"]');
    if (!target) return;
    const details = target.closest('details');
    if (details && !details.open) details.open = true;
    if (!field && !target.hasAttribute('tabindex')) target.setAttribute('tabindex', '-1');
    focusInArea(target);
  }, [refusals]);
  const refused = useCallback(() => setRefusals((count) => count + 1), []);
  return { formRef, refused };
}
