// The start sheet's small rules: which provider tabs it draws, what a vendor's fields open on,
// the endpoint words, the speed and priority that are sent, the first message as sent with its
// "When you are done:" steps, and the workspace order.

import { isPlainObject } from '../../core/read';
import type { Priority } from '../../core/types/machineState';
import { SAMPLE_PENDING_PROVIDERS } from '../../placeholders/placeholders';
import { PRIORITY_ORDER } from '../../sessions/priority';
import { validEffort } from '../../settings/extraFlags';
import type { Preferences } from '../../settings/preferences';
import { vendorDefaultsFor } from '../../settings/preferences';
import { vendorCliLabel } from '../../ui/marks/marks';
import {
  catalogVendors,
  vendorDisplayName,
  type Catalog,
  type CatalogEntry,
  type VendorCatalog,
} from '../catalog';
import { FALLBACK_VENDOR } from '../../settings/vendorRules';
import { canPickSpeed, modelSpeeds, speedOptions } from '../../ui/contextBar/pickerRules';

export const TERMINAL_TAB = 'terminal';
export const NO_PROVIDER_SHOWN = 'No agent provider is shown. Turn one on in Settings > Providers.';

/** The catalog's usable vendors, Claude first even when the catalog lacks it. */
export function offeredVendors(catalogs: Catalog | null | undefined): string[] {
  const vendors = catalogVendors(catalogs);
  return vendors.includes(FALLBACK_VENDOR) ? vendors : [FALLBACK_VENDOR, ...vendors];
}

export interface ProviderTab {
  value: string;
  label: string;
  missing?: boolean;
  hint?: string;
  /** A provider drawn but not startable yet. */
  placeholderWhat?: string;
}

export function providerOptions(
  vendors: readonly string[],
  hidden: readonly string[],
  missing: (vendor: string) => boolean,
): ProviderTab[] {
  const tabs: ProviderTab[] = vendors.map((vendor) => {
    const tab: ProviderTab = { value: vendor, label: vendorDisplayName(vendor) };
    if (missing(vendor)) {
      tab.missing = true;
      tab.hint = `${vendorCliLabel(vendor)} is not installed on this machine`;
    }
    return tab;
  });
  for (const p of SAMPLE_PENDING_PROVIDERS)
    if (!vendors.includes(p.id) && !hidden.includes(p.id))
      tabs.push({ value: `placeholder:${p.id}`, label: p.label, placeholderWhat: p.what });
  tabs.push({ value: TERMINAL_TAB, label: 'Terminal' });
  return tabs;
}

function pinnedOr<T extends { value: string }>(list: readonly T[], pinned: string): string {
  if (pinned !== '' && list.some((e) => e.value === pinned)) return pinned;
  return list[0]?.value ?? '';
}

export function initialModel(catalog: VendorCatalog, vendor: string, prefs: Preferences): string {
  return pinnedOr(catalog.models, vendorDefaultsFor(prefs, vendor).model);
}

export function initialPermissionMode(
  catalog: VendorCatalog,
  vendor: string | null,
  prefs: Preferences,
): string {
  if (vendor === null) return catalog.permission_modes[0]?.value ?? '';
  return pinnedOr(catalog.permission_modes, vendorDefaultsFor(prefs, vendor).permissionMode);
}

export function initialEffort(vendor: string, prefs: Preferences): string {
  const pinned = vendorDefaultsFor(prefs, vendor).effort;
  return validEffort(vendor, pinned) ? pinned : '';
}

export function loginLabel(vendor: string): string {
  return vendor === 'claude'
    ? 'Claude subscription (your login)'
    : `${vendorDisplayName(vendor)} (your login)`;
}

/** An Enter that confirms an input-method candidate; it never starts anything. */
export function isImeEnter(event: {
  nativeEvent?: { isComposing?: boolean };
  isComposing?: boolean;
  keyCode?: number;
}): boolean {
  return (
    event.nativeEvent?.isComposing === true || event.isComposing === true || event.keyCode === 229
  );
}

export type Speed = 'normal' | 'fast';

/** The speeds the model offers; none on a profile, whose endpoint has no fast mode. */
export function offeredSpeeds(
  models: readonly CatalogEntry[],
  model: string,
  profileId: string,
): string[] {
  return canPickSpeed(models, model, profileId) ? modelSpeeds(models, model) : [];
}

export function sentSpeed(offered: readonly string[], picked: string): string | undefined {
  return picked !== 'normal' && offered.includes(picked) ? picked : undefined;
}

export const PRIORITY_LABEL = 'Priority';
export const PRIORITY_OPTIONS: readonly { value: Priority | 'none'; label: string }[] = [
  { value: 'urgent', label: 'Urgent' },
  { value: 'high', label: 'High' },
  { value: 'medium', label: 'Medium' },
  { value: 'low', label: 'Low' },
  { value: 'none', label: 'Unprioritized' },
];

export function sentPriority(picked: string): Priority | undefined {
  return (PRIORITY_ORDER as readonly string[]).includes(picked) ? (picked as Priority) : undefined;
}

export const SPEED_ROWS: readonly { value: Speed; label: string; description: string }[] =
  speedOptions(['normal', 'fast']).map((o) => ({
    value: o.value as Speed,
    label: o.label,
    description: o.description ?? '',
  }));

/** A saved endpoint profile as the sheet reads it from the machine's settings. */
export interface ProviderProfile {
  id: string;
  vendor: string;
  name: string;
  base_url: string;
  model?: string;
  prompt_cache_1h?: boolean;
}

export function readProviderProfiles(settings: unknown): ProviderProfile[] {
  const list = isPlainObject(settings) ? settings.provider_profiles : undefined;
  if (!Array.isArray(list)) return [];
  const out: ProviderProfile[] = [];
  for (const p of list) {
    if (!isPlainObject(p)) continue;
    const { id, vendor, name } = p;
    if (typeof id !== 'string' || id === '' || typeof vendor !== 'string') continue;
    const profile: ProviderProfile = {
      id,
      vendor,
      name: typeof name === 'string' && name !== '' ? name : id,
      base_url: typeof p.base_url === 'string' ? p.base_url : '',
    };
    if (typeof p.model === 'string' && p.model !== '') profile.model = p.model;
    if (p.prompt_cache_1h === true) profile.prompt_cache_1h = true;
    out.push(profile);
  }
  return out;
}

const COLLATOR = new Intl.Collator('sv', { numeric: true, sensitivity: 'base' });

/** By shown name in Swedish order (Å, Ä and Ö after Z), numbers by value, the id breaking ties. */
export function sortWorkspaces<T extends { id: string; name: string }>(list: readonly T[]): T[] {
  return [...list].sort(
    (a, b) => COLLATOR.compare(a.name, b.name) || (a.id < b.id ? -1 : a.id > b.id ? 1 : 0),
  );
}

export function runsInLine(folder: string, worktreeBranch: string | null): string {
  const base = folder.replace(/[\\/]+$/, '');
  if (folder === '') return 'Runs in the workspace directory.';
  if (worktreeBranch !== null)
    return `Runs in a worktree at ${base}/.tarvo-worktrees/${worktreeBranch}`;
  return `Runs in ${folder}`;
}

export function branchProblem(branch: string): string {
  return branch.trim() === ''
    ? 'Name the branch the worktree runs on.'
    : `${branch.trim()} is not a branch name git would take: letters, digits, - _ . and / between them.`;
}
