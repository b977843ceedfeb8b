/** Readings of back-end answers shared by the client's subsystem modules. */
import { BackendError } from './errors';

/** The answer as an object, or an empty one for anything else. */
export function record(value: unknown): Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
}

/** Whether the back end answered that it does not know the operation. */
export function isUnknownCommand(error: unknown): boolean {
  return error instanceof BackendError && error.code === 'UNKNOWN_COMMAND';
}
