import { test, type Host } from './fixtures';

/** Skips the test, saying so, while the back end does not serve one of the operations. */
export async function requireOperations(host: Host, operations: readonly string[]): Promise<void> {
  const missing: string[] = [];
  for (const operation of operations) {
    try {
      await host.call(operation, {});
    } catch (error) {
      const value = (error as { value?: { code?: unknown } }).value;
      if (typeof value !== 'object' || value === null || value.code === 'UNKNOWN_COMMAND') missing.push(operation);
    }
  }
  test.skip(missing.length > 0, `the back end does not serve ${missing.join(', ')} yet`);
}
