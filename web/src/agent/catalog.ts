// Each machine's catalog of agent vendors, read field by field from its tree: the models and
// permission modes a vendor offers, whether its CLI was found and how to install it. A machine
// that sent nothing usable for Claude still offers Claude on the client's own list; no other
// vendor is ever stood in for, since that would send a Claude model id to another CLI.

import { asObject, isNonEmptyString, type JsonObject } from '../core/shape';
import { FALLBACK_VENDOR } from '../settings/vendorRules';

export interface CatalogEntry {
  value: string;
  label: string;
  description?: string;
  speeds?: string[];
}

export interface PermissionModeEntry {
  value: string;
  label: string;
  description?: string;
  dangerous?: boolean;
}

export interface CatalogCommand {
  missing: boolean;
  install?: { argv: string[]; text: string };
  shell?: string;
  installDirSearched?: boolean;
}

export interface VendorCatalog {
  models: CatalogEntry[];
  permission_modes: PermissionModeEntry[];
  models_source: string;
  command?: CatalogCommand;
  auth?: JsonObject;
}

export type Catalog = Readonly<Record<string, unknown>>;

const FALLBACK_MODELS: CatalogEntry[] = [
  { value: 'default', label: 'Default (recommended)', description: 'Opus 5 with 1M context' },
  { value: 'fable', label: 'Fable', description: 'Fable' },
  { value: 'opus', label: 'Opus', description: 'Opus 5' },
  { value: 'sonnet', label: 'Sonnet', description: 'Sonnet' },
  { value: 'haiku', label: 'Haiku', description: 'Haiku 4.5, fastest and cheapest' },
];

const FALLBACK_MODES: PermissionModeEntry[] = [
  {
    value: 'manual',
    label: 'Manual',
    description: 'Every tool call that is not pre-approved shows a permission card',
  },
  {
    value: 'auto',
    label: 'Auto',
    description: 'The CLI runs the calls it judges safe and asks about the rest',
  },
  {
    value: 'acceptEdits',
    label: 'Accept edits',
    description: 'File edits run without asking; everything else still asks',
  },
  { value: 'plan', label: 'Plan', description: 'Read-only exploration, no changes' },
  {
    value: 'dontAsk',
    label: 'Never ask',
    description: 'Anything not pre-approved is denied instead of asked',
  },
  {
    value: 'bypassPermissions',
    label: 'Allow all',
    description: 'Nothing asks; equivalent to --dangerously-skip-permissions',
    dangerous: true,
  },
];

export const FALLBACK_CATALOG: Readonly<VendorCatalog> = Object.freeze({
  models: FALLBACK_MODELS,
  permission_modes: FALLBACK_MODES,
  models_source: 'adapter',
});

export const EMPTY_CATALOG: Readonly<VendorCatalog> = Object.freeze({
  models: [],
  permission_modes: [],
  models_source: 'adapter',
});

function readEntry(value: unknown): CatalogEntry | null {
  const o = asObject(value);
  if (o === null || !isNonEmptyString(o.value)) return null;
  const entry: CatalogEntry = {
    value: o.value,
    label: isNonEmptyString(o.label) ? o.label : o.value,
  };
  if (isNonEmptyString(o.description)) entry.description = o.description;
  if (Array.isArray(o.speeds)) entry.speeds = o.speeds.filter(isNonEmptyString);
  return entry;
}

function readMode(value: unknown): PermissionModeEntry | null {
  const entry = readEntry(value);
  if (entry === null) return null;
  const mode: PermissionModeEntry = { value: entry.value, label: entry.label };
  if (entry.description !== undefined) mode.description = entry.description;
  if (asObject(value)?.dangerous === true) mode.dangerous = true;
  return mode;
}

function readCommand(value: unknown): CatalogCommand | undefined {
  const o = asObject(value);
  if (o === null) return undefined;
  const command: CatalogCommand = { missing: o.missing === true };
  const install = asObject(o.install);
  if (install !== null) {
    const argv = Array.isArray(install.argv) ? install.argv : [];
    command.install = {
      argv: argv.every((w) => typeof w === 'string') ? (argv as string[]) : [],
      text: typeof install.text === 'string' ? install.text : '',
    };
  }
  if (isNonEmptyString(o.shell)) command.shell = o.shell;
  if (o.install_dir_searched === true) command.installDirSearched = true;
  return command;
}

/** The vendor's block as sent, read; null when the catalog names no such vendor. */
export function readVendorCatalog(
  catalog: Catalog | null | undefined,
  vendor: string,
): VendorCatalog | null {
  if (!catalog || !Object.hasOwn(catalog, vendor)) return null;
  const o = asObject(catalog[vendor]);
  if (o === null) return null;
  const list = <T>(v: unknown, read: (x: unknown) => T | null): T[] =>
    Array.isArray(v) ? v.map(read).filter((x): x is T => x !== null) : [];
  const out: VendorCatalog = {
    models: list(o.models, readEntry),
    permission_modes: list(o.permission_modes, readMode),
    models_source: isNonEmptyString(o.models_source) ? o.models_source : 'adapter',
  };
  const command = readCommand(o.command);
  if (command) out.command = command;
  const auth = asObject(o.auth);
  if (auth) out.auth = auth;
  return out;
}

function usable(entry: VendorCatalog | null): boolean {
  return entry !== null && entry.models.length > 0 && entry.permission_modes.length > 0;
}

/** The vendors with a usable entry, Claude first; empty when the daemon named none at all. */
export function catalogVendors(catalog: Catalog | null | undefined): string[] {
  if (!catalog) return [];
  const names = Object.keys(catalog).filter((v) => usable(readVendorCatalog(catalog, v)));
  const claude = names.indexOf(FALLBACK_VENDOR);
  if (claude > 0) {
    names.splice(claude, 1);
    names.unshift(FALLBACK_VENDOR);
  }
  return names;
}

/** The usable entry; else the built-in list for Claude only; else nothing to pick. */
export function catalogFor(catalog: Catalog | null | undefined, vendor: string): VendorCatalog {
  const entry = readVendorCatalog(catalog, vendor);
  if (entry !== null && usable(entry)) return entry;
  if (vendor === FALLBACK_VENDOR) {
    // The command block still says whether the CLI is there.
    return entry?.command ? { ...FALLBACK_CATALOG, command: entry.command } : FALLBACK_CATALOG;
  }
  return entry?.command ? { ...EMPTY_CATALOG, command: entry.command } : EMPTY_CATALOG;
}

export function resolveCatalog(
  state: { catalog?: Catalog } | null | undefined,
  vendor: string,
): VendorCatalog {
  return catalogFor(state?.catalog, vendor);
}

export function vendorModels(catalog: Catalog | null | undefined, vendor: string): CatalogEntry[] {
  return catalogFor(catalog, vendor).models;
}

export function supportsLiveSwitch(vendor: string): boolean {
  const v = vendor.toLowerCase();
  return v === 'claude' || v === 'codex';
}

export function permissionModeLabel(modes: readonly PermissionModeEntry[], value: string): string {
  return modes.find((m) => m.value === value)?.label ?? value;
}

export function permissionModeDescription(
  modes: readonly PermissionModeEntry[],
  value: string,
): string | undefined {
  return modes.find((m) => m.value === value)?.description;
}

/** True only when the machine looked and did not find the vendor's CLI. */
export function commandMissing(catalog: Catalog | null | undefined, vendor: string): boolean {
  return readVendorCatalog(catalog, vendor)?.command?.missing === true;
}

export function installFor(
  catalog: Catalog | null | undefined,
  vendor: string,
): { argv: string[]; text: string } | undefined {
  const command = readVendorCatalog(catalog, vendor)?.command;
  if (command?.missing !== true || !command.install || command.install.argv.length === 0)
    return undefined;
  return command.install;
}

export function manualInstallFor(
  catalog: Catalog | null | undefined,
  vendor: string,
): string | undefined {
  const command = readVendorCatalog(catalog, vendor)?.command;
  if (command?.missing !== true || (command.install?.argv.length ?? 0) > 0) return undefined;
  const text = command.install?.text ?? '';
  return text.trim() !== '' ? text : undefined;
}

function joinPlaces(places: string[]): string {
  if (places.length <= 1) return places.join('');
  return `${places.slice(0, -1).join(', ')} and ${places.at(-1)}`;
}

export function commandLookedIn(command: CatalogCommand, cliName?: string): string {
  const places = ["the machine's PATH"];
  if (command.shell !== undefined) places.push(`in your interactive shell (${command.shell})`);
  if (command.installDirSearched === true)
    places.push(`in ${cliName ?? 'the CLI'}'s default install folder`);
  return `Looked in ${joinPlaces(places)}.`;
}

const DISPLAY_NAMES: Readonly<Record<string, string>> = { claude: 'Claude', codex: 'Codex' };

/** A vendor as people read it: "Claude", "Codex", else the name capitalised. */
export function vendorDisplayName(vendor: string): string {
  const known = DISPLAY_NAMES[vendor.toLowerCase()];
  if (known !== undefined) return known;
  return vendor === '' ? vendor : vendor.charAt(0).toUpperCase() + vendor.slice(1);
}
