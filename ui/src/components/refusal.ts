import { BackendError } from '../backend/errors';

/**
 * The typed inputs a back-end refusal names (request key -> its message),
 * empty when it concerns none of them.
 */
export function refusedFields(failure: unknown): Record<string, string> {
  return failure instanceof BackendError && failure.fieldErrors ? failure.fieldErrors : {};
}
