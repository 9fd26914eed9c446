// A CLI's details asked for from outside the Providers page (a new machine's logins dialog
// offering an install): held until the page opens and takes it, in memory only.

export interface ProviderDetailsAsk {
  machineId: string;
  vendor: string;
}

let pending: ProviderDetailsAsk | null = null;

export function askProviderDetails(machineId: string, vendor: string): void {
  pending = { machineId, vendor };
}

/** The ask, once; null when none waits. */
export function takeProviderDetailsAsk(): ProviderDetailsAsk | null {
  const ask = pending;
  pending = null;
  return ask;
}
