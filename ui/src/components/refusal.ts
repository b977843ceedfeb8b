import { useRef } from 'react';
import { BackendError } from '../backend/errors';

/**
 * The typed inputs a back-end refusal names (request key -> its message),
 * empty when it concerns none of them.
 */
export function refusedFields(failure: unknown): Record<string, string> {
  return failure instanceof BackendError && failure.fieldErrors ? failure.fieldErrors : {};
}

const nothing = () => undefined;

/**
 * What a form drawn before `Form` took the refusal's focus over still asks
 * for: a ref for its form and a call that marks a refusal, neither doing
 * anything now. `Form` puts the focus on what refused every submit.
 * @deprecated Drop the call and pass nothing to `Form`.
 */
export function useRefusalFocus() {
  const formRef = useRef<HTMLFormElement | null>(null);
  return { formRef, refused: nothing };
}
