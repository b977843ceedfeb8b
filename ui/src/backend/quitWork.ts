/**
 * Work that must end before the program quits, such as a draft still being
 * written to the browser's storage. A page registers it while it is shown;
 * quitting waits for all of it, but never longer than `QUIT_WAIT_MS`, so a
 * stuck write cannot keep the program open.
 */
export const QUIT_WAIT_MS = 2000;

const works = new Set<() => Promise<void>>();

/** Registers `work` until the answered function is called. */
export function registerQuitWork(work: () => Promise<void>): () => void {
  works.add(work);
  return () => {
    works.delete(work);
  };
}

/** Runs every registered work and resolves when all ended (failed ones too) or the limit passed. */
export async function finishQuitWork(limitMs = QUIT_WAIT_MS): Promise<void> {
  const all = Promise.allSettled([...works].map(async (work) => work()));
  let timer: ReturnType<typeof setTimeout> | undefined;
  const limit = new Promise<void>((resolve) => {
    timer = setTimeout(resolve, limitMs);
  });
  await Promise.race([all, limit]);
  clearTimeout(timer);
}
