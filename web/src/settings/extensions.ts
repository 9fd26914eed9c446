// What a machine's daemon says about the agent CLIs' extensions ("extensions.list"), read field
// by field since the reply may come from a remote daemon, and the palette's "/" rows made from
// it: slash commands and skills for a Claude pane (or no agent pane), Codex skills for a Codex
// pane. A malformed required row fails its scope and the scope the reply; the optional blocks
// (hooks, permissions, settings, refusals, Codex) are read leniently: a block of the wrong shape
// is dropped and nothing else.

import { isPlainObject, readEvery } from '../core/read';

export interface ExtensionServer {
  name: string;
  transport: 'stdio' | 'http' | 'sse' | 'unknown';
  command?: string;
  args?: string[];
  url?: string;
  env_names?: string[];
  header_names?: string[];
  /** The CLI's words for a server it could not read from its configuration. */
  error?: string;
}

export interface ExtensionSkill {
  name: string;
  description?: string;
  /** Only when literally true: a skill the CLI ships. */
  bundled?: true;
}

export interface ExtensionCommand {
  name: string;
  description?: string;
}

export interface ExtensionPlugin {
  /** The "<plugin>@<marketplace>" key. */
  name: string;
  enabled?: boolean;
  version?: string;
  install_path?: string;
  source?: string;
  description?: string;
  author?: string;
  homepage?: string;
  installed_at?: number;
  updated_at?: number;
  skills?: string[];
  commands?: string[];
}

export interface ExtensionHook {
  matcher?: string;
  command?: string;
  prompt?: string;
  timeout?: number;
  /** From the scope's local settings file. */
  local?: true;
  /** The name the row's script is shared under. */
  item?: string;
}

export interface ExtensionPermissions {
  allow: string[];
  deny: string[];
  ask: string[];
  local_allow?: string[];
  local_deny?: string[];
  local_ask?: string[];
  /** The daemon sent only part of the rules. */
  truncated?: true;
}

export interface ExtensionSettings {
  status_line: boolean;
  keys: string[];
  model?: string;
}

export interface ExtensionRefusal {
  kind: 'skill' | 'command' | 'prompt' | 'plugin';
  path: string;
  reason: string;
}

export interface ExtensionCodex {
  agentsMd: { path: string; present: boolean };
  root?: string;
  mcp?: ExtensionServer[];
  skills?: ExtensionSkill[];
  prompts?: ExtensionSkill[];
}

export interface ExtensionScope {
  scope: 'user' | 'workspace';
  root: string;
  mcp: ExtensionServer[];
  skills: ExtensionSkill[];
  commands: ExtensionCommand[];
  plugins: ExtensionPlugin[];
  hooks?: Record<string, ExtensionHook[]>;
  permissions?: ExtensionPermissions;
  env_names?: string[];
  settings?: ExtensionSettings;
  settings_error?: string;
  refused?: ExtensionRefusal[];
  codex?: ExtensionCodex;
}

export interface ExtensionsList {
  scopes: ExtensionScope[];
}

/** Scopes, and rows within one list, past these counts are not read. */
const MAX_SCOPES = 64;
const MAX_ROWS = 2_000;

/** A list of rows: absent is empty; not a list, or any row that does not read, fails. */
function rows<T>(
  value: unknown,
  read: (row: Record<string, unknown>, name: string) => T,
): T[] | null {
  if (value === undefined) return [];
  if (!Array.isArray(value)) return null;
  return readEvery(value.slice(0, MAX_ROWS), (row) =>
    isPlainObject(row) && typeof row.name === 'string' && row.name !== ''
      ? read(row, row.name)
      : null,
  );
}

const described = (row: Record<string, unknown>) =>
  typeof row.description === 'string' && row.description !== ''
    ? { description: row.description }
    : {};

const text = (value: unknown): value is string => typeof value === 'string' && value !== '';
const isTime = (value: unknown): value is number =>
  typeof value === 'number' && Number.isFinite(value);

/** A list of strings, or undefined when it is anything else. */
function strings(value: unknown): string[] | undefined {
  if (!Array.isArray(value) || !value.every((v) => typeof v === 'string')) return undefined;
  return value.slice(0, MAX_ROWS) as string[];
}

/** The named fields kept when `keep` accepts their value; a field of the wrong type is dropped. */
function kept<K extends string, V>(
  row: Record<string, unknown>,
  keys: readonly K[],
  keep: (value: unknown) => value is V,
): Partial<Record<K, V>> {
  const out: Partial<Record<K, V>> = {};
  for (const key of keys) {
    const value = row[key];
    if (keep(value)) out[key] = value;
  }
  return out;
}

function stringLists<K extends string>(row: Record<string, unknown>, keys: readonly K[]) {
  const out: Partial<Record<K, string[]>> = {};
  for (const key of keys) {
    const list = strings(row[key]);
    if (list !== undefined) out[key] = list;
  }
  return out;
}

const server = (row: Record<string, unknown>, name: string): ExtensionServer => ({
  name,
  transport:
    row.transport === 'stdio' || row.transport === 'http' || row.transport === 'sse'
      ? row.transport
      : 'unknown',
  ...kept(row, ['command', 'url', 'error'] as const, (v): v is string => typeof v === 'string'),
  ...stringLists(row, ['args', 'env_names', 'header_names'] as const),
});

const skill = (row: Record<string, unknown>, name: string): ExtensionSkill => ({
  name,
  ...described(row),
  ...(row.bundled === true ? { bundled: true as const } : {}),
});

const command = (row: Record<string, unknown>, name: string): ExtensionCommand => ({
  name,
  ...described(row),
});

const PLUGIN_TEXTS = [
  'version',
  'install_path',
  'source',
  'description',
  'author',
  'homepage',
] as const;

const plugin = (row: Record<string, unknown>, name: string): ExtensionPlugin => ({
  name,
  ...(typeof row.enabled === 'boolean' ? { enabled: row.enabled } : {}),
  ...kept(row, PLUGIN_TEXTS, text),
  ...kept(row, ['installed_at', 'updated_at'] as const, isTime),
  ...stringLists(row, ['skills', 'commands'] as const),
});

function hookRow(value: unknown): ExtensionHook | null {
  if (!isPlainObject(value)) return null;
  const row: ExtensionHook = {};
  for (const key of ['matcher', 'command', 'prompt'] as const)
    if (typeof value[key] === 'string') row[key] = value[key];
  if (isTime(value.timeout)) row.timeout = value.timeout;
  if (value.local === true) row.local = true;
  if (text(value.item)) row.item = value.item;
  return row;
}

/** Event name to rows; one malformed row drops the whole block. Own keys only. */
function hooksBlock(value: unknown): Record<string, ExtensionHook[]> | undefined {
  if (!isPlainObject(value)) return undefined;
  const out = Object.create(null) as Record<string, ExtensionHook[]>;
  for (const [event, list] of Object.entries(value)) {
    const read = readEvery(Array.isArray(list) ? list.slice(0, MAX_ROWS) : list, hookRow);
    if (read === null) return undefined;
    Object.defineProperty(out, event, { value: read, enumerable: true });
  }
  return out;
}

const RULE_LISTS = ['allow', 'deny', 'ask'] as const;
const LOCAL_RULE_LISTS = ['local_allow', 'local_deny', 'local_ask'] as const;

function permissionsBlock(value: unknown): ExtensionPermissions | undefined {
  if (!isPlainObject(value)) return undefined;
  const out: ExtensionPermissions = { allow: [], deny: [], ask: [] };
  for (const key of [...RULE_LISTS, ...LOCAL_RULE_LISTS]) {
    if (value[key] === undefined) continue;
    const list = strings(value[key]);
    if (list === undefined) return undefined;
    out[key] = list;
  }
  if (value.truncated === true) out.truncated = true;
  return out;
}

function settingsBlock(value: unknown): ExtensionSettings | undefined {
  if (!isPlainObject(value)) return undefined;
  const keys = value.keys === undefined ? [] : strings(value.keys);
  if (keys === undefined) return undefined;
  return {
    status_line: value.status_line === true,
    keys,
    ...(typeof value.model === 'string' && value.model !== '' ? { model: value.model } : {}),
  };
}

const REFUSAL_KINDS = new Set(['skill', 'command', 'prompt', 'plugin']);

/** Each malformed row drops itself; nothing left is no refusals. */
function refusedBlock(value: unknown): ExtensionRefusal[] | undefined {
  if (!Array.isArray(value)) return undefined;
  const out: ExtensionRefusal[] = [];
  for (const row of value.slice(0, MAX_ROWS)) {
    if (!isPlainObject(row) || typeof row.kind !== 'string' || !REFUSAL_KINDS.has(row.kind))
      continue;
    if (typeof row.path !== 'string' || typeof row.reason !== 'string') continue;
    out.push({ kind: row.kind as ExtensionRefusal['kind'], path: row.path, reason: row.reason });
  }
  return out.length === 0 ? undefined : out;
}

/** The lenient blocks of a scope, each present only when it read. */
function optionalBlocks(value: Record<string, unknown>): Partial<ExtensionScope> {
  const out: Partial<ExtensionScope> = {};
  const hooks = hooksBlock(value.hooks);
  if (hooks !== undefined) out.hooks = hooks;
  const permissions = permissionsBlock(value.permissions);
  if (permissions !== undefined) out.permissions = permissions;
  const env = strings(value.env_names);
  if (env !== undefined) out.env_names = env;
  const settings = settingsBlock(value.settings);
  if (settings !== undefined) out.settings = settings;
  if (typeof value.settings_error === 'string' && value.settings_error !== '')
    out.settings_error = value.settings_error;
  const refused = refusedBlock(value.refused);
  if (refused !== undefined) out.refused = refused;
  const codex = codexBlock(value.codex);
  if (codex !== undefined) out.codex = codex;
  return out;
}

/** The Codex block, whole or not at all; a list it does not carry stays absent. */
function codexBlock(value: unknown): ExtensionCodex | undefined {
  if (!isPlainObject(value)) return undefined;
  const agents = value.agents_md;
  if (
    !isPlainObject(agents) ||
    typeof agents.path !== 'string' ||
    typeof agents.present !== 'boolean'
  )
    return undefined;
  const out: ExtensionCodex = { agentsMd: { path: agents.path, present: agents.present } };
  if (typeof value.root === 'string') out.root = value.root;
  if (value.mcp !== undefined) {
    const list = rows(value.mcp, server);
    if (list === null) return undefined;
    out.mcp = list;
  }
  for (const key of ['skills', 'prompts'] as const) {
    if (value[key] === undefined) continue;
    const list = rows(value[key], skill);
    if (list === null) return undefined;
    out[key] = list;
  }
  return out;
}

function scopeOf(value: unknown): ExtensionScope | null {
  if (!isPlainObject(value)) return null;
  if (value.scope !== 'user' && value.scope !== 'workspace') return null;
  if (typeof value.root !== 'string') return null;
  const mcp = rows(value.mcp, server);
  const skills = rows(value.skills, skill);
  const commands = rows(value.commands, command);
  const plugins = rows(value.plugins, plugin);
  if (mcp === null || skills === null || commands === null || plugins === null) return null;
  return {
    scope: value.scope,
    root: value.root,
    mcp,
    skills,
    commands,
    plugins,
    ...optionalBlocks(value),
  };
}

/** The reply read, or null when it is not an extensions list. */
export function parseExtensionsList(value: unknown): ExtensionsList | null {
  if (!isPlainObject(value) || !Array.isArray(value.scopes)) return null;
  const scopes = readEvery(value.scopes.slice(0, MAX_SCOPES), scopeOf);
  return scopes === null ? null : { scopes };
}

export interface SlashRow {
  name: string;
  description?: string;
  kind: 'skill' | 'command';
  scope: 'user' | 'workspace';
}

/**
 * The slash rows for a focused pane of `vendor` (null: no agent pane): only Claude has them.
 * Workspace scopes first (a workspace command shadows a user one), each name listed once, a
 * scope's skills before its commands.
 */
export function slashRows(list: ExtensionsList, vendor: string | null): SlashRow[] {
  if (vendor !== null && vendor.toLowerCase() !== 'claude') return [];
  const ordered = [
    ...list.scopes.filter((s) => s.scope === 'workspace'),
    ...list.scopes.filter((s) => s.scope === 'user'),
  ];
  const seen = new Set<string>();
  const out: SlashRow[] = [];
  for (const scope of ordered) {
    const entries = [
      ...scope.skills.map((s) => ({ ...s, kind: 'skill' as const })),
      ...scope.commands.map((c) => ({ ...c, kind: 'command' as const })),
    ];
    for (const { name, description, kind } of entries) {
      if (seen.has(name)) continue;
      seen.add(name);
      out.push({
        name,
        ...(description !== undefined ? { description } : {}),
        kind,
        scope: scope.scope,
      });
    }
  }
  return out;
}

/** The user scope's Codex skills: the person's own first, then the ones the CLI ships. */
export function codexSkillRows(list: ExtensionsList): ExtensionSkill[] {
  const skills = list.scopes
    .filter((s) => s.scope === 'user')
    .flatMap((s) => s.codex?.skills ?? []);
  return [...skills.filter((s) => s.bundled !== true), ...skills.filter((s) => s.bundled === true)];
}
