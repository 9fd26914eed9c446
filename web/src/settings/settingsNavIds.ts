// The settings screen's destinations, its navigation groups and the search index that filters
// them, with the rules that pick the page to draw. No view code.

import { KEYBINDINGS } from '../core/keybindings';
import { BABYSIT_ROWS } from './babysit';

export type SettingsSectionId =
  | 'general'
  | 'appearance'
  | 'notifications'
  | 'keybindings'
  | 'machines'
  | 'providers'
  | 'extensions'
  | 'tools'
  | 'artifacts'
  | 'about';

/** The active machine's own page, whichever machine that is. */
export const ACTIVE_MACHINE_PAGE = 'machine-page';
export type MachinePageNavId = `machine:${string}`;
export type SettingsNavId =
  SettingsSectionId | 'babysit' | 'saved-codex' | typeof ACTIVE_MACHINE_PAGE | MachinePageNavId;

export const DEFAULT_SETTINGS_SECTION: SettingsSectionId = 'appearance';

export function machinePageId(machineId: string): MachinePageNavId {
  return `machine:${machineId}`;
}

/** The machine id of a machine page, or null (also for "machine:" with nothing after it). */
export function machinePageOf(id: string): string | null {
  if (!id.startsWith('machine:')) return null;
  const machine = id.slice('machine:'.length);
  return machine === '' ? null : machine;
}

export interface SettingsNavRow {
  id: SettingsSectionId;
  label: string;
}

export interface SettingsNavGroup {
  /** Null for the rows after the last heading. */
  heading: string | null;
  rows: readonly SettingsNavRow[];
}

/** The destinations this build draws a page for, in the navigation's order. */
export const SETTINGS_NAV_GROUPS: readonly SettingsNavGroup[] = Object.freeze([
  {
    heading: 'This device',
    rows: [
      { id: 'general', label: 'General' },
      { id: 'appearance', label: 'Appearance' },
      { id: 'notifications', label: 'Notifications' },
      { id: 'keybindings', label: 'Keybindings' },
    ],
  },
  {
    heading: 'Machines',
    rows: [
      { id: 'machines', label: 'Machines' },
      { id: 'providers', label: 'Providers' },
      { id: 'extensions', label: 'Extensions' },
      { id: 'tools', label: 'Tools' },
      { id: 'artifacts', label: 'Artifacts' },
    ],
  },
  { heading: null, rows: [{ id: 'about', label: 'About' }] },
]);

/** Every row as id and label, for the command palette. */
export const SETTINGS_NAV_SECTIONS: readonly SettingsNavRow[] = SETTINGS_NAV_GROUPS.flatMap(
  (group) => group.rows,
);

export interface SettingsIndexEntry {
  id: SettingsSectionId;
  label: string;
  summary?: string;
  /** The row labels the panel draws, so a section answers a query without being mounted. */
  rows: readonly string[];
  /** Rows only a machine's own page draws (the Machines entry). */
  machinePageRows?: readonly string[];
}

export const SETTINGS_SEARCH_INDEX: readonly SettingsIndexEntry[] = Object.freeze([
  {
    id: 'general',
    label: 'General',
    rows: [
      'Reopen last workspace',
      'Confirm before closing a running pane',
      'Show hidden folders',
      'Fold working sessions',
      'While a turn runs, Enter',
      'Ctrl+C copies the terminal selection',
      'Copy on select',
      'Developer tools',
      'Snooze morning',
      'Write a handoff when settling',
      'Token totals in the session list',
      'Cache percentage in the session list',
      'Handoff request',
      'Done means',
    ],
  },
  {
    id: 'appearance',
    label: 'Appearance',
    rows: [
      'Theme',
      'Import theme.json',
      'Glass',
      'Monospace assistant text',
      'Spell check prompts',
      'Paragraph spacing',
      'Chat details',
      'Session cards',
      'Follow OS',
      'Density',
      'Highlighted words',
    ],
  },
  {
    id: 'notifications',
    label: 'Notifications',
    rows: [
      'Desktop toast when a task finishes',
      'Desktop toast when an agent needs an answer',
      'Desktop toast when a session asks for permission or has a question',
      'Desktop toast when a session fails or exits unexpectedly',
      'Desktop toast when a cache timer goes rose',
      'Snoozed session comes back',
      'Flash the taskbar button when a session needs attention',
      'Sound',
      'Sound level',
      'Phone push',
    ],
  },
  {
    id: 'keybindings',
    label: 'Keybindings',
    rows: KEYBINDINGS.map((binding) => binding.label),
  },
  {
    id: 'machines',
    label: 'Machines',
    rows: [
      'Pair a machine',
      'Install daemon',
      'Update daemon',
      'Forget on this device',
      'Last seen',
    ],
    machinePageRows: [
      'Restart agent sessions that exit unexpectedly',
      'Keep terminal output across daemon restarts',
      'Projects folder',
      'Clean up settled sessions',
      'Days settled before cleanup',
      'Pane limit',
      'Worktree cleanup',
      'Remove finished worktrees automatically',
      'Disposable folders',
      'Pair a device',
      'Paired devices',
      'Babysit',
      'GitHub',
      'Quillet',
      'Status',
      'Checks',
      'Limits',
      ...BABYSIT_ROWS.map((row) => row.label),
      'Watches last',
      'GitHub CLI command',
      'Prompt cache',
      'Cache lifetime',
      'Saved Codex conversations',
      'Untracked',
      'History',
      'Folder',
      'Last observed activity',
      'Stable ID',
      'Work Chrome',
      'Chrome profile folder',
      'Agents on this machine can use this Chrome profile',
    ],
  },
  {
    id: 'providers',
    label: 'Providers',
    summary: 'CLIs run on the machine',
    rows: [
      'Update all machines',
      'New sessions start with',
      'Logins',
      'CLI logins',
      'Cache',
      'Cache warning',
      'Amber',
      'Rose',
      'Warn before sending on an expired prompt cache',
      'Raise priority as the cache runs out',
      'Limits',
      'Warn when the weekly limit resets unused',
    ],
  },
  {
    id: 'extensions',
    label: 'Extensions',
    summary: 'MCP Skills Plugins',
    rows: [
      'MCP',
      'Skills',
      'Plugins',
      'Hooks',
      'Prompts',
      'AGENTS.md',
      'Search skills',
      'Off in Tarvo sessions',
    ],
  },
  {
    id: 'tools',
    label: 'Tools',
    summary: 'helpers the daemon can reach on the machine',
    rows: ['Enabled', 'Settings', 'Commands', 'Tools an agent may call', 'Recent', 'Actions'],
  },
  {
    id: 'artifacts',
    label: 'Artifacts',
    summary: 'pages your agents publish, uploaded to your account so their links open in a browser',
    rows: [
      'Account',
      'Link account',
      'Use a code instead',
      'Do not upload from here',
      'Workspaces that do not upload',
      'Unlink',
    ],
  },
  {
    id: 'about',
    label: 'About',
    rows: ['Client version', 'Daemon version', 'Update', 'Changelog', 'Protocol'],
  },
]);

/** Trimmed and folded to lower case; empty matches everything. */
export function foldQuery(query: string): string {
  return query.trim().toLowerCase();
}

/** Whether a label matches the query by the screen's rule (case-insensitive substring). */
export function textMatches(text: string, query: string): boolean {
  const folded = foldQuery(query);
  return folded === '' || text.toLowerCase().includes(folded);
}

/** A section matches on its label, its summary or any of its rows. */
export function entryMatches(entry: SettingsIndexEntry, query: string): boolean {
  if (foldQuery(query) === '') return true;
  const words = [entry.label, entry.summary ?? '', ...entry.rows, ...(entry.machinePageRows ?? [])];
  return words.some((text) => text !== '' && textMatches(text, query));
}

/** Whether the entry is found only through the rows a machine's own page draws. */
export function machinePageHit(entry: SettingsIndexEntry, query: string): boolean {
  if (foldQuery(query) === '') return false;
  const own = [entry.label, entry.summary ?? '', ...entry.rows];
  if (own.some((text) => text !== '' && textMatches(text, query))) return false;
  return (entry.machinePageRows ?? []).some((text) => textMatches(text, query));
}

export interface ShownNavGroup {
  heading: string | null;
  rows: SettingsNavRow[];
}

/** The navigation as a query leaves it: matching rows only, empty groups gone. */
export function filterNav(
  query: string,
  groups: readonly SettingsNavGroup[] = SETTINGS_NAV_GROUPS,
  index: readonly SettingsIndexEntry[] = SETTINGS_SEARCH_INDEX,
): ShownNavGroup[] {
  const byId = new Map(index.map((entry) => [entry.id, entry]));
  const shown: ShownNavGroup[] = [];
  for (const group of groups) {
    const rows = group.rows.filter((row) => {
      const entry = byId.get(row.id);
      return entry === undefined ? textMatches(row.label, query) : entryMatches(entry, query);
    });
    if (rows.length > 0) shown.push({ heading: group.heading, rows });
  }
  return shown;
}

/** Where choosing a navigation row goes: the active machine's page for a machine-page hit. */
export function navTarget(
  id: SettingsSectionId,
  query: string,
  index: readonly SettingsIndexEntry[] = SETTINGS_SEARCH_INDEX,
): SettingsNavId {
  const entry = index.find((e) => e.id === id);
  return id === 'machines' && entry !== undefined && machinePageHit(entry, query)
    ? ACTIVE_MACHINE_PAGE
    : id;
}

export interface KnownSectionOptions {
  /** The section ids this build draws; any other lands on "general". */
  drawn?: readonly string[];
  /** Whether a machine's own page is drawn at all. */
  machinePages?: boolean;
  /** Whether a machine's page has a source to draw from (not connected, failed trust: none). */
  hasPageSource?: (machineId: string) => boolean;
}

const RETIRED_MACHINE_IDS = new Set(['babysit', 'saved-codex', ACTIVE_MACHINE_PAGE]);

/** What to draw for a destination, given the machines listed and the active one. */
export function knownSection(
  destination: string | null | undefined,
  listedIds: readonly string[],
  activeId: string | null,
  options: KnownSectionOptions = {},
): SettingsNavId {
  const drawn = new Set<string>(options.drawn ?? SETTINGS_NAV_SECTIONS.map((row) => row.id));
  const pages = options.machinePages === true;
  const listMachines = (): SettingsNavId => (drawn.has('machines') ? 'machines' : 'general');
  const page = (machineId: string): SettingsNavId => {
    if (!pages) return listMachines();
    if (options.hasPageSource !== undefined && !options.hasPageSource(machineId))
      return listMachines();
    return machinePageId(machineId);
  };
  const id = destination ?? '';
  const machine = machinePageOf(id);
  if (machine !== null) return listedIds.includes(machine) ? page(machine) : listMachines();
  if (RETIRED_MACHINE_IDS.has(id))
    return activeId !== null && listedIds.includes(activeId) ? page(activeId) : listMachines();
  return drawn.has(id) ? (id as SettingsSectionId) : 'general';
}

/** The line under a page title that says where its choices apply; null for none. */
export function scopeLabel(
  destination: SettingsNavId,
  machine?: { name: string; fleetMember: boolean } | null,
): string | null {
  switch (destination) {
    case 'general':
    case 'appearance':
    case 'notifications':
    case 'keybindings':
      return 'This device only';
  }
  if (machinePageOf(destination) !== null && machine)
    return `Applies to ${machine.name}${machine.fleetMember ? ' · synced with the fleet' : ''}`;
  return null;
}
