/**
 * The client's operations on clients' requests and their reminders. The
 * reminders' answer carries the office's date, which the page's date texts
 * follow from then on.
 */
import { record } from './answers';
import type { ClientContext, OperationTable } from './road';
import { setServerToday } from '../text/dates';

/** A due reminder as `reminders_list` answers it. */
export interface ReminderRow {
  clientId: string;
  name: string;
  phone: string;
  dueOn: string;
  note: string;
  setAt: string;
  due: boolean;
}

export const CLIENT_OPERATIONS = {
  clients_list: 'plain',
  clients_page: 'plain',
  client_twin: 'plain',
  client_save: 'mutating',
  reminders_list: 'plain',
  reminder_set: 'mutating',
  reminder_postpone: 'mutating',
  reminder_done: 'mutating',
} as const satisfies OperationTable;

export type ClientOperation = keyof typeof CLIENT_OPERATIONS;

/** The clients and reminders methods of the client. */
export function clientMethods(ctx: ClientContext<ClientOperation>) {
  return {
    clients: (): Promise<unknown> => ctx.call('clients_list'),
    clientsPage: (query: unknown): Promise<unknown> => ctx.call('clients_page', { query }),
    clientTwin: (id: string | null, phone: string): Promise<unknown> => ctx.call('client_twin', { id, phone }),
    /** Saves a client's request; answers the stored request, or null. */
    async saveClient(clientRecord: unknown): Promise<unknown> {
      return record(await ctx.call('client_save', { client: clientRecord })).client ?? null;
    },
    async reminders(): Promise<unknown> {
      const answer = await ctx.call('reminders_list');
      const today = record(answer).today;
      if (typeof today === 'string') setServerToday(today);
      return answer;
    },
    async setReminder(clientId: string, when: { days: number } | { date: string }, note: string): Promise<unknown> {
      return record(await ctx.call('reminder_set', { clientId, ...when, note })).reminder;
    },
    async postponeReminder(clientId: string, days: number): Promise<unknown> {
      return record(await ctx.call('reminder_postpone', { clientId, days })).reminder;
    },
    async reminderDone(clientId: string): Promise<void> {
      await ctx.call('reminder_done', { clientId });
    },
  };
}
