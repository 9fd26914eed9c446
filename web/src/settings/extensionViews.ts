// What the Extensions page draws from a list: scope labels, server meta lines, counts and the
// summary, hooks grouped by event, permission groups, the skill list with its search and source
// chips, and the section tabs per provider. Pure.

import type {
  ExtensionHook,
  ExtensionPermissions,
  ExtensionScope,
  ExtensionServer,
  ExtensionsList,
} from './extensions';

/** The home folder the user scope lives in: the part of its root before "/.claude". */
export function homeOfUserScope(list: ExtensionsList): string | null {
  const user = list.scopes.find((s) => s.scope === 'user');
  if (user === undefined) return null;
  const at = user.root.indexOf('/.claude');
  return at > 0 ? user.root.slice(0, at) : null;
}

/** A path under the home folder written with "~"; any other path as it is. */
export function shortenHome(path: string, home: string | null): string {
  if (home === null || home === '') return path;
  if (path === home) return '~';
  return path.startsWith(`${home}/`) ? `~${path.slice(home.length)}` : path;
}

function lastFolder(root: string): string {
  const parts = root.split('/').filter((p) => p !== '');
  // A workspace scope's root is its ".claude" folder: the workspace is the folder above.
  if (parts.length > 1 && parts[parts.length - 1] === '.claude') parts.pop();
  return parts[parts.length - 1] ?? root;
}

export function scopeLabel(scope: Pick<ExtensionScope, 'scope' | 'root'>): string {
  if (scope.scope === 'user') {
    const at = scope.root.indexOf('/.claude');
    const home = at > 0 ? scope.root.slice(0, at) : null;
    return `User · ${shortenHome(scope.root, home)}`;
  }
  // A merged scope the picked machine does not have carries no root of its own.
  return scope.root === '' ? 'Workspace' : `Workspace · ${lastFolder(scope.root)}/.mcp.json`;
}

export function serverMeta(server: ExtensionServer): string {
  if (server.error !== undefined && server.error !== '') return server.error;
  const where = server.url ?? server.command;
  return where !== undefined && where !== '' ? `${server.transport} · ${where}` : server.transport;
}

export interface ExtensionCounts {
  mcp: number;
  skills: number;
  plugins: number;
  commands: number;
}

export function countExtensions(list: ExtensionsList): ExtensionCounts {
  const out = { mcp: 0, skills: 0, plugins: 0, commands: 0 };
  for (const s of list.scopes) {
    out.mcp += s.mcp.length;
    out.skills += s.skills.length;
    out.plugins += s.plugins.length;
    out.commands += s.commands.length;
  }
  return out;
}

export interface CodexCounts {
  /** Null for a list the daemon did not read. */
  mcp: number | null;
  skills: number | null;
  prompts: number | null;
  /** The number of Codex blocks (one AGENTS.md each). */
  agents: number;
}

/** Null when no scope carried a Codex block. */
export function countCodexExtensions(list: ExtensionsList): CodexCounts | null {
  const blocks = list.scopes.flatMap((s) => (s.codex === undefined ? [] : [s.codex]));
  if (blocks.length === 0) return null;
  const total = (key: 'mcp' | 'skills' | 'prompts') =>
    blocks.some((b) => b[key] !== undefined)
      ? blocks.reduce((n, b) => n + (b[key]?.length ?? 0), 0)
      : null;
  return {
    mcp: total('mcp'),
    skills: total('skills'),
    prompts: total('prompts'),
    agents: blocks.length,
  };
}

export function extensionsSummary(list: ExtensionsList): string {
  const c = countExtensions(list);
  const claude = `Claude ${c.mcp} MCP · ${c.skills} skills · ${c.plugins} plugins`;
  const codex = countCodexExtensions(list);
  if (codex === null) return claude;
  const parts = [
    codex.mcp === null ? null : `${codex.mcp} MCP`,
    codex.skills === null ? null : `${codex.skills} skills`,
    codex.prompts === null ? null : `${codex.prompts} prompts`,
  ].filter((p) => p !== null);
  return parts.length === 0 ? claude : `${claude} · Codex ${parts.join(' · ')}`;
}

export interface HookEvent {
  event: string;
  rows: ExtensionHook[];
}

/** A scope's hooks by event, events sorted by name, empty ones left out. */
export function hookEvents(scope: ExtensionScope): HookEvent[] {
  const hooks = scope.hooks;
  if (hooks === undefined) return [];
  return Object.keys(hooks)
    .filter((event) => (hooks[event] ?? []).length > 0)
    .sort((a, b) => (a < b ? -1 : a > b ? 1 : 0))
    .map((event) => ({ event, rows: hooks[event] ?? [] }));
}

export function hookText(row: ExtensionHook): string {
  if (row.command !== undefined && row.command !== '') return row.command;
  if (row.prompt !== undefined && row.prompt !== '') return row.prompt;
  return 'no command';
}

export interface PermissionGroup {
  label: string;
  rules: string[];
}

/** Allow, deny, ask, each followed by its local list, empty ones left out. */
export function permissionGroups(permissions: ExtensionPermissions | undefined): PermissionGroup[] {
  if (permissions === undefined) return [];
  const groups: PermissionGroup[] = [];
  for (const kind of ['allow', 'deny', 'ask'] as const) {
    groups.push({ label: kind, rules: permissions[kind] });
    groups.push({ label: `${kind} (local)`, rules: permissions[`local_${kind}`] ?? [] });
  }
  return groups.filter((g) => g.rules.length > 0);
}

export function countHooks(list: ExtensionsList): number {
  return list.scopes.reduce((n, s) => n + hookEvents(s).reduce((m, e) => m + e.rows.length, 0), 0);
}

export function countRules(list: ExtensionsList): number {
  return list.scopes.reduce(
    (n, s) => n + permissionGroups(s.permissions).reduce((m, g) => m + g.rules.length, 0),
    0,
  );
}

// ---- skills ------------------------------------------------------------------------------------

export type SkillSource = 'user' | 'project' | 'plugin';

export const SKILL_SOURCES: readonly { id: SkillSource; label: string }[] = Object.freeze([
  { id: 'user', label: 'User' },
  { id: 'project', label: 'Project' },
  { id: 'plugin', label: 'Plugin' },
]);

export interface SkillRow {
  key: string;
  name: string;
  description?: string;
  source: SkillSource;
  /** For a plugin's skill, the scope the plugin is installed in. */
  scope: 'user' | 'workspace';
  plugin?: string;
}

export interface SkillGroup {
  label: string;
  /** The scope's own skills, or a plugin group. */
  kind: 'scope' | 'plugins';
  scope: 'user' | 'workspace';
  rows: SkillRow[];
}

/** Per scope in report order: its own skills (kept even when empty), then its plugins' skills. */
export function skillGroups(list: ExtensionsList): SkillGroup[] {
  const groups: SkillGroup[] = [];
  for (const s of list.scopes) {
    groups.push({
      label: scopeLabel(s),
      kind: 'scope',
      scope: s.scope,
      rows: s.skills.map((skill) => ({
        key: `${s.scope}:${s.root}:${skill.name}`,
        name: skill.name,
        ...(skill.description !== undefined ? { description: skill.description } : {}),
        source: s.scope === 'user' ? 'user' : 'project',
        scope: s.scope,
      })),
    });
    const fromPlugins = s.plugins.flatMap((p) =>
      (p.skills ?? []).map((name): SkillRow => ({
        key: `plugin:${p.name}:${name}`,
        name,
        source: 'plugin',
        scope: s.scope,
        plugin: p.name,
      })),
    );
    if (fromPlugins.length > 0)
      groups.push({ label: 'Plugins', kind: 'plugins', scope: s.scope, rows: fromPlugins });
  }
  return groups;
}

export function skillRowsOf(groups: readonly SkillGroup[]): SkillRow[] {
  return groups.flatMap((g) => g.rows);
}

export function filterSkillRows(
  rows: readonly SkillRow[],
  query: string,
  sources: readonly SkillSource[],
): SkillRow[] {
  const q = query.trim().toLowerCase();
  return rows.filter(
    (row) =>
      (sources.length === 0 || sources.includes(row.source)) &&
      (q === '' ||
        row.name.toLowerCase().includes(q) ||
        (row.description ?? '').toLowerCase().includes(q)),
  );
}

/** The chips on after one is pressed, always in the fixed order. */
export function toggleSource(on: readonly SkillSource[], source: SkillSource): SkillSource[] {
  const next = on.includes(source) ? on.filter((s) => s !== source) : [...on, source];
  return SKILL_SOURCES.map((s) => s.id).filter((id) => next.includes(id));
}

// ---- sections ----------------------------------------------------------------------------------

export type ExtensionProvider = 'claude' | 'codex';

export interface SectionTab {
  id: string;
  label: string;
  count: number;
}

export function claudeSections(list: ExtensionsList): SectionTab[] {
  const c = countExtensions(list);
  return [
    { id: 'mcp', label: 'MCP', count: c.mcp },
    { id: 'skills', label: 'Skills', count: c.skills },
    { id: 'plugins', label: 'Plugins', count: c.plugins },
    { id: 'hooks', label: 'Hooks', count: countHooks(list) },
    { id: 'settings', label: 'Settings', count: countRules(list) },
  ];
}

/** Only the lists the daemon read get a tab, then AGENTS.md; none without a Codex block. */
export function codexSections(list: ExtensionsList): SectionTab[] {
  const c = countCodexExtensions(list);
  if (c === null) return [];
  const tabs: SectionTab[] = [];
  if (c.mcp !== null) tabs.push({ id: 'codex-mcp', label: 'MCP', count: c.mcp });
  if (c.skills !== null) tabs.push({ id: 'codex-skills', label: 'Skills', count: c.skills });
  if (c.prompts !== null) tabs.push({ id: 'codex-prompts', label: 'Prompts', count: c.prompts });
  tabs.push({ id: 'codex-agents', label: 'AGENTS.md', count: c.agents });
  return tabs;
}

export function extensionProviders(list: ExtensionsList): ExtensionProvider[] {
  return list.scopes.some((s) => s.codex !== undefined) ? ['claude', 'codex'] : ['claude'];
}

export function sectionsFor(list: ExtensionsList, provider: ExtensionProvider): SectionTab[] {
  return provider === 'codex' ? codexSections(list) : claudeSections(list);
}

/** The remembered section while it is still in the row, else the first. */
export function sectionInView(tabs: readonly SectionTab[], remembered: string | undefined): string {
  return tabs.some((t) => t.id === remembered) ? (remembered as string) : (tabs[0]?.id ?? '');
}

// ---- detail pane -------------------------------------------------------------------------------

/**
 * A row's description element id: every character but ASCII letters, digits and "-" written as
 * "_", its code point in hexadecimal and "_", so two keys never share an id.
 */
export function metaId(key: string): string {
  let out = 'ext-meta-';
  for (const ch of key)
    out += /[A-Za-z0-9-]/.test(ch) ? ch : `_${(ch.codePointAt(0) ?? 0).toString(16)}_`;
  return out;
}

/** A URL or a path takes the whole row of a detail's fields. */
export function isWideValue(value: string): boolean {
  return /^[A-Za-z][A-Za-z0-9+.-]*:\/\//.test(value) || /^(~|\/|[A-Za-z]:[\\/])/.test(value);
}

export function pluginMeta(plugin: { enabled?: boolean; version?: string }): string {
  const state = plugin.enabled === undefined ? 'installed' : plugin.enabled ? 'on' : 'off';
  return plugin.version === undefined ? state : `${state} · ${plugin.version}`;
}

const pad = (n: number) => String(n).padStart(2, '0');

/** "YYYY-MM-DD HH:MM" in UTC. */
export function utcMinute(ms: number): string {
  const d = new Date(ms);
  return `${d.getUTCFullYear()}-${pad(d.getUTCMonth() + 1)}-${pad(d.getUTCDate())} ${pad(d.getUTCHours())}:${pad(d.getUTCMinutes())}`;
}

/** "YYYY-MM-DD" in UTC. */
export function utcDate(ms: number): string {
  return utcMinute(ms).slice(0, 10);
}

/** A hook row's line: its matcher, "prompt" for a prompt hook and its timeout. */
export function hookMeta(row: ExtensionHook): string {
  const parts = [
    row.matcher !== undefined && row.matcher !== '' ? `matcher ${row.matcher}` : 'every call',
  ];
  if ((row.command === undefined || row.command === '') && row.prompt !== undefined)
    parts.push('prompt');
  if (row.timeout !== undefined) parts.push(`${row.timeout}s`);
  return parts.join(' · ');
}
