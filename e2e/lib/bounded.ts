// Bounded waits for benchmarks: a benchmark may be slow on a busy machine, but each of its waits
// ends, and one that ends without an answer fails naming the step it waited for.

/** How long one step of a benchmark may take (TARVO_BENCH_STEP_LIMIT_S overrides, in seconds). */
export const STEP_LIMIT_MS = Number(process.env.TARVO_BENCH_STEP_LIMIT_S ?? 600) * 1000;

export class StepTimedOut extends Error {}

/** `promise`, or a failure naming `step` once `ms` went by without its answer. */
export function bounded<T>(step: string, promise: Promise<T>, ms = STEP_LIMIT_MS): Promise<T> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const limit = new Promise<never>((_, reject) => {
    timer = setTimeout(
      () => reject(new StepTimedOut(`bench step timed out: ${step} (no answer within ${ms / 1000} s)`)),
      ms,
    );
  });
  return Promise.race([promise, limit]).finally(() => clearTimeout(timer));
}

/** Polls `read` until it answers a value, failing naming `step` after `ms`. */
export async function pollBounded<T>(
  step: string,
  read: () => Promise<T | undefined>,
  everyMs: number,
  ms = STEP_LIMIT_MS,
): Promise<T> {
  const deadline = Date.now() + ms;
  for (;;) {
    const value = await read();
    if (value !== undefined) return value;
    if (Date.now() > deadline) throw new StepTimedOut(`bench step timed out: ${step} (no answer within ${ms / 1000} s)`);
    await new Promise((r) => setTimeout(r, everyMs));
  }
}
