// Which agent vendors a picker shows and which one it opens on: the offered vendors minus the
// hidden ones, those whose CLI was not reported missing, and the preferred one among them.

import { commandMissing, type Catalog } from './catalog';
export { isVendorName } from '../settings/vendorRules';

export interface ProviderChoice {
  shown: string[];
  eligible: string[];
  preferred: string | null;
}

export function shownVendors(offered: readonly string[], hidden: readonly string[]): string[] {
  return offered.filter((v) => !hidden.includes(v));
}

/** The shown vendors whose CLI was not reported missing; one nobody looked for yet counts. */
export function eligibleVendors(
  offered: readonly string[],
  catalog: Catalog | null | undefined,
  hidden: readonly string[],
): string[] {
  return shownVendors(offered, hidden).filter((v) => !commandMissing(catalog, v));
}

export function preferredVendor(
  eligible: readonly string[],
  setting: string,
  lastStarted: string,
): string | null {
  if (setting !== '' && eligible.includes(setting)) return setting;
  if (lastStarted !== '' && eligible.includes(lastStarted)) return lastStarted;
  return eligible[0] ?? null;
}

export function providerChoice(
  offered: readonly string[],
  catalog: Catalog | null | undefined,
  prefs: { hiddenProviders: readonly string[]; newSessionProvider: string },
  lastStarted: string,
): ProviderChoice {
  const shown = shownVendors(offered, prefs.hiddenProviders);
  const eligible = eligibleVendors(offered, catalog, prefs.hiddenProviders);
  return {
    shown,
    eligible,
    preferred: preferredVendor(eligible, prefs.newSessionProvider, lastStarted),
  };
}
