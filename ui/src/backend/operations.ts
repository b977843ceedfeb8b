/**
 * Every operation the client sends, joined from the subsystem modules' own
 * tables, as one union of names (`OperationName`) and the union of the 17
 * that change the office's data (`MutatingOperation`). Only those carry an
 * `operationId`; the core keeps the same 17, and a test keeps its routed
 * names and this table in step.
 */
import { BACKUP_OPERATIONS } from './backups';
import { CLIENT_OPERATIONS } from './clients';
import { DEAL_OPERATIONS } from './deals';
import { MEDIA_OPERATIONS } from './media';
import { PROPERTY_OPERATIONS } from './properties';
import { SESSION_OPERATIONS } from './session';

/** Each subsystem's table, by the subsystem's name. */
export const OPERATION_TABLES = {
  session: SESSION_OPERATIONS,
  properties: PROPERTY_OPERATIONS,
  clients: CLIENT_OPERATIONS,
  deals: DEAL_OPERATIONS,
  media: MEDIA_OPERATIONS,
  backups: BACKUP_OPERATIONS,
} as const;

export const OPERATIONS = {
  ...SESSION_OPERATIONS,
  ...PROPERTY_OPERATIONS,
  ...CLIENT_OPERATIONS,
  ...DEAL_OPERATIONS,
  ...MEDIA_OPERATIONS,
  ...BACKUP_OPERATIONS,
} as const;

type Operations = typeof OPERATIONS;

/** The name of an operation the client sends. */
export type OperationName = keyof Operations;

/** The name of an operation that changes the office's data. */
export type MutatingOperation = { [K in OperationName]: Operations[K] extends 'mutating' ? K : never }[OperationName];

export const OPERATION_NAMES = Object.keys(OPERATIONS) as OperationName[];

function isMutating(name: OperationName): name is MutatingOperation {
  return OPERATIONS[name] === 'mutating';
}

export const MUTATING_OPERATIONS: ReadonlySet<string> = new Set<MutatingOperation>(OPERATION_NAMES.filter(isMutating));
