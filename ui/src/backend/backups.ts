/**
 * The client's backup and support operations: making, inspecting, listing
 * and restoring backups (each asks the user for a place through the native
 * dialog; a cancelled dialog answers null), a backup from the locked screen,
 * and the diagnostics export. A restore replaces the office's data, so the
 * media memory is forgotten.
 */
import { record } from './answers';
import { forgetMediaState } from './media';
import type { ClientContext, OperationTable } from './road';

export const BACKUPS_CHANGED_EVENT = 'hesto-backups-changed';

export const BACKUP_OPERATIONS = {
  backup_create: 'plain',
  backup_create_locked: 'plain',
  backup_inspect: 'plain',
  backup_restore: 'plain',
  backup_list: 'plain',
  backup_status: 'plain',
  diagnostics_export: 'plain',
  // Served for whoever helps the office; no page of this program asks for it.
  diagnostics_summary: 'plain',
} as const satisfies OperationTable;

export type BackupOperation = keyof typeof BACKUP_OPERATIONS;

/** Where the diagnostics were saved and their size. */
export interface DiagnosticsSaved {
  path: unknown;
  bytes: unknown;
}

/** The backup and support methods of the client. */
export function backupMethods(ctx: ClientContext<BackupOperation>) {
  return {
    backups: {
      create: (): Promise<unknown> => ctx.call('backup_create', { path: '' }),
      inspect: (path?: string): Promise<unknown> => ctx.call('backup_inspect', { path: path ?? '' }),
      async restore(path?: string): Promise<unknown> {
        const answer = await ctx.call('backup_restore', { path: path ?? '' });
        if (answer !== null) forgetMediaState(ctx.memory);
        return answer;
      },
      list: (): Promise<unknown> => ctx.call('backup_list'),
      status: (): Promise<unknown> => ctx.call('backup_status'),
    },
    backupWhileLocked: (code: string): Promise<unknown> => ctx.call('backup_create_locked', { password: code, path: '' }),
    /** Saves the diagnostics where the user chooses; null when the user cancelled. */
    async diagnosticsExport(): Promise<DiagnosticsSaved | null> {
      const answer = record(await ctx.call('diagnostics_export', { path: '' }));
      return answer.saved === true ? { path: answer.path, bytes: answer.bytes } : null;
    },
  };
}
