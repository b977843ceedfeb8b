import { missingOperationsError, unknownOperations, type Host } from './fixtures';

/**
 * Fails the test, naming them, when the back end does not serve one of the
 * operations (each probed with an empty payload, which changes nothing).
 */
export async function requireOperations(host: Host, operations: readonly string[]): Promise<void> {
  const missing = await unknownOperations(
    host,
    operations.map((operation) => [operation, {}] as const),
  );
  if (missing.length > 0) throw missingOperationsError(missing);
}
