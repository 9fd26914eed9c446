// What a machine's daemon says about the agent CLIs' extensions ("extensions.list"), read field
// by field since the reply may come from a remote daemon, and the palette's "/" rows made from
// it: slash commands and skills for a Claude pane (or no agent pane), Codex skills for a Codex
// pane. A malformed scope fails the whole reply; the blocks the palette does not read are left.

import { isPlainObject, readEvery } from '../core/read';

export interface ExtensionServer {
  name: string;
  transport: 'stdio' | 'http' | 'sse' | 'unknown';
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
  name: string;
  enabled?: boolean;
}

export interface ExtensionCodex {
  agentsMd: { path: string; present: boolean };
  root?: string;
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

const server = (row: Record<string, unknown>, name: string): ExtensionServer => ({
  name,
  transport:
    row.transport === 'stdio' || row.transport === 'http' || row.transport === 'sse'
      ? row.transport
      : 'unknown',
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

const plugin = (row: Record<string, unknown>, name: string): ExtensionPlugin => ({
  name,
  ...(typeof row.enabled === 'boolean' ? { enabled: row.enabled } : {}),
});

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
  const codex = codexBlock(value.codex);
  return {
    scope: value.scope,
    root: value.root,
    mcp,
    skills,
    commands,
    plugins,
    ...(codex !== undefined ? { codex } : {}),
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
