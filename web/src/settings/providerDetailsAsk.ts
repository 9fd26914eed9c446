// A CLI's details asked for from outside the Providers page (a new machine's logins dialog
// offering an install): held in memory until the page takes it, whether it opens for it or is
// already on screen.

export interface ProviderDetailsAsk {
  machineId: string;
  vendor: string;
}

let pending: ProviderDetailsAsk | null = null;
const listeners = new Set<() => void>();

export function askProviderDetails(machineId: string, vendor: string): void {
  pending = { machineId, vendor };
  for (const listener of [...listeners]) listener();
}

/** The ask, once; null when none waits. */
export function takeProviderDetailsAsk(): ProviderDetailsAsk | null {
  const ask = pending;
  pending = null;
  return ask;
}

/** Hears each new ask; answers the function that stops it. */
export function subscribeProviderDetailsAsk(listener: () => void): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}
