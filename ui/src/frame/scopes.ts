/** Protected sections as the back end names them. */

const FINANCE_PREFIXES = ['commission:', 'refund:', 'relist:', 'receipt-correction:'];

/** Whether one finance grant serves the scope: "finance" or a deal's money scope. */
export function isFinanceScope(scope: string): boolean {
  return scope === 'finance' || FINANCE_PREFIXES.some((prefix) => scope.startsWith(prefix));
}
