/**
 * The client's deal and finance operations: the deals, the finance page,
 * closing a deal, the commission, receipts, refunds and relisting. The money
 * methods among them are asked again after a new office code when the back
 * end refuses them for a lapsed grant (see `withReauthorization`).
 */
import type { ClientContext, OperationTable } from './road';

export const DEAL_OPERATIONS = {
  deals_list: 'plain',
  finance_page: 'plain',
  deal_get: 'plain',
  deal_close_public: 'mutating',
  commission_update: 'mutating',
  receipt_create: 'mutating',
  receipt_correct: 'mutating',
  receipt_printed: 'mutating',
  refund_create: 'mutating',
  deal_relist: 'mutating',
} as const satisfies OperationTable;

export type DealOperation = keyof typeof DEAL_OPERATIONS;

/** The deal and finance methods of the client. */
export function dealMethods(ctx: ClientContext<DealOperation>) {
  return {
    deals: (): Promise<unknown> => ctx.call('deals_list'),
    financePage: (query: unknown): Promise<unknown> => ctx.call('finance_page', { query }),
    deal: (id: string): Promise<unknown> => ctx.call('deal_get', { id }),
    async closePublic(input: unknown): Promise<void> {
      await ctx.call('deal_close_public', { input });
    },
    async updateCommission(id: string, input: unknown): Promise<void> {
      await ctx.call('commission_update', { id, input });
    },
    async receipt(id: string, amount: string, version: number, date: string | null): Promise<void> {
      await ctx.call('receipt_create', { id, amount, expectedVersion: version, date: date ?? null });
    },
    async correctReceipt(id: string, receiptId: string, amount: string, reason: string, version: number): Promise<void> {
      await ctx.call('receipt_correct', { id, receiptId, amount, reason, expectedVersion: version });
    },
    receiptPrinted: (id: string, receiptId: string): Promise<unknown> => ctx.call('receipt_printed', { id, receiptId }),
    async refund(id: string, amount: string, reason: string, version: number): Promise<void> {
      await ctx.call('refund_create', { id, amount, reason, expectedVersion: version });
    },
    async relist(id: string, reason: string, date: string, relistOptions?: unknown): Promise<void> {
      await ctx.call('deal_relist', { id, reason, date, options: relistOptions ?? { kind: 'available' } });
    },
  };
}
