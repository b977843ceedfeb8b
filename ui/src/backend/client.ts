/**
 * The front end's one client of the back end. Pages call its methods; each
 * method sends one operation through `hesto_call` and answers its value or
 * throws a `BackendError` with an Arabic message.
 *
 * The methods live in one module per subsystem (session, properties,
 * clients, deals, media, backups), each declaring the operations it sends;
 * they share one road (`road.ts`: the `operationId` rule, resends and the
 * queued calls) and the memory that crosses subsystems. This module joins
 * them into one object.
 */
import { backupMethods } from './backups';
import { clientMethods } from './clients';
import { dealMethods } from './deals';
import { mediaMethods } from './media';
import { propertyMethods } from './properties';
import { createClientContext, type BackendOptions } from './road';
import { sessionMethods } from './session';

export { withReauthorization, REAUTHORIZE_METHODS, type ReauthorizeHandler } from './reauthorization';
export { MUTATING_OPERATIONS, OPERATION_NAMES, type MutatingOperation, type OperationName } from './operations';
export {
  LOCK_RETRY_MAX_PAUSE_MS,
  MAX_RESENDS,
  QUEUED_RESEND_PAUSE_MS,
  RESEND_PAUSE_MS,
  randomUuid,
  type BackendOptions,
  type Payload,
  type Transport,
} from './road';
export { bytesToBase64, FILE_GONE_MESSAGE, UPLOAD_CHUNK_BYTES, type MediaView } from './media';
export { DEMO_UNAVAILABLE_MESSAGE, type RestoreRecovery } from './session';
export type { PropertyEditorAnswer, PropertyOwnerAnswer, SavedProperty } from './properties';
export type { DiagnosticsSaved } from './backups';

/** Builds a client over the given transport. */
export function createBackendClient(options: BackendOptions) {
  const ctx = createClientContext(options);
  const media = mediaMethods(ctx);
  return {
    mode: options.mode,
    ...sessionMethods(ctx),
    ...propertyMethods(ctx, media.uploadMedia),
    ...clientMethods(ctx),
    ...dealMethods(ctx),
    ...backupMethods(ctx),
    ...media,
  };
}

export type BackendClient = ReturnType<typeof createBackendClient>;
