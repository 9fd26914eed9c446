// Waiting in end-to-end tests: for the event that matters, never for a fixed time, within bounds
// wide enough for a busy two-core machine. The rules are in e2e/README.md ("How a test waits").

/** How long an awaited event may take on a busy two-core machine before its absence fails. */
export const EVENT_WAIT_MS = 20_000;

/**
 * How long a real shell may take from its start to the page's first drawing. A cold start on a
 * small machine (the shell, its web and network processes, the bundle parsed and run) can take
 * tens of seconds while other tests run beside it.
 */
export const COLD_START_MS = 60_000;

/**
 * Waits until `read` answers a value `ok` accepts, and answers that value. Fails after `ms`
 * naming `what` and the value seen last.
 */
export async function waitFor<T>(
  what: string,
  read: () => Promise<T>,
  ok: (value: T) => boolean,
  ms = EVENT_WAIT_MS,
): Promise<T> {
  const deadline = Date.now() + ms;
  for (;;) {
    const last = await read();
    if (ok(last)) return last;
    if (Date.now() >= deadline) throw new Error(`${what}: not within ${ms / 1000} s, last seen ${JSON.stringify(last)}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

/** Waits until `probe` answers true, or fails after `ms`. */
export async function until(probe: () => Promise<boolean>, ms = EVENT_WAIT_MS, what = 'condition'): Promise<void> {
  await waitFor(what, probe, (met) => met, ms);
}
