// Switches for the person's own Claude MCP servers and plugins in the Claude
// sessions the product starts: a machine-wide default and per-workspace values
// on top of it, which the daemon applies when it starts the CLI.

import { isPlainObject } from './read';

export type SwitchValue = 'on' | 'off';
export type SwitchChange = SwitchValue | 'inherit';

export interface ClaudeToolSwitches {
  servers: Record<string, SwitchValue>;
  plugins: Record<string, SwitchValue>;
}

export interface StoredClaudeTools {
  machine: ClaudeToolSwitches;
  workspace?: ClaudeToolSwitches;
}

export interface ClaudeToolRow {
  kind: 'server' | 'plugin';
  name: string;
  /** Whether the person's own Claude settings have it on (plugins; servers are always on). */
  claudeOn: boolean;
}

/** The scopes of the "extensions.list" reply, as far as the rows read them. */
export interface ExtensionScopeLike {
  mcp?: readonly { name?: unknown }[];
  plugins?: readonly { name?: unknown; enabled?: unknown }[];
}

export interface ClaudeToolsSetParams {
  workspace_id?: string;
  servers?: Record<string, SwitchChange>;
  plugins?: Record<string, SwitchChange>;
}

export type ClaudeToolsRequester = (
  type: 'claude_tools.list' | 'claude_tools.set',
  params?: Record<string, unknown>,
) => Promise<unknown>;

/** The product's own tool server: the daemon refuses to switch it off, so no switch is offered. */
export const TARVO_TOOL_SERVER = 'tarvo';

/** Keeps only "on" and "off" entries, as own entries (so "__proto__" stays a stored name). */
function readMap(value: unknown): Record<string, SwitchValue> {
  const out: Record<string, SwitchValue> = Object.create(null) as Record<string, SwitchValue>;
  if (!isPlainObject(value)) return out;
  for (const [name, v] of Object.entries(value)) {
    if (v === 'on' || v === 'off') Object.defineProperty(out, name, { value: v, enumerable: true });
  }
  return out;
}

function readLevel(value: Record<string, unknown>): ClaudeToolSwitches {
  return { servers: readMap(value.servers), plugins: readMap(value.plugins) };
}

/** Null unless the reply is an object whose `machine` is an object. */
export function readClaudeToolSwitches(reply: unknown): StoredClaudeTools | null {
  if (!isPlainObject(reply) || !isPlainObject(reply.machine)) return null;
  const stored: StoredClaudeTools = { machine: readLevel(reply.machine) };
  if (isPlainObject(reply.workspace)) stored.workspace = readLevel(reply.workspace);
  return stored;
}

export function claudeToolsApi(requester: ClaudeToolsRequester) {
  return {
    async list(workspaceId?: string): Promise<StoredClaudeTools | null> {
      const params = workspaceId !== undefined ? { workspace_id: workspaceId } : {};
      return readClaudeToolSwitches(await requester('claude_tools.list', params));
    },
    async set(params: ClaudeToolsSetParams): Promise<void> {
      await requester('claude_tools.set', { ...params });
    },
  };
}

const mapOf = (row: ClaudeToolRow, level: ClaudeToolSwitches | undefined) =>
  level === undefined ? undefined : row.kind === 'server' ? level.servers : level.plugins;

/** A level's value for the row only when the level holds the name as its own key. */
function storedAt(
  row: ClaudeToolRow,
  level: ClaudeToolSwitches | undefined,
): SwitchValue | undefined {
  const map = mapOf(row, level);
  return map !== undefined && Object.hasOwn(map, row.name) ? map[row.name] : undefined;
}

export function claudeToolRows(
  scopes: readonly ExtensionScopeLike[],
  stored: StoredClaudeTools | null,
): ClaudeToolRow[] {
  const servers = new Map<string, ClaudeToolRow>();
  const plugins = new Map<string, ClaudeToolRow>();
  const named = (v: unknown): v is string => typeof v === 'string' && v.length > 0;
  for (const scope of scopes) {
    for (const server of scope.mcp ?? []) {
      if (named(server.name) && server.name !== TARVO_TOOL_SERVER && !servers.has(server.name)) {
        servers.set(server.name, { kind: 'server', name: server.name, claudeOn: true });
      }
    }
    for (const plugin of scope.plugins ?? []) {
      if (named(plugin.name) && !plugins.has(plugin.name)) {
        plugins.set(plugin.name, {
          kind: 'plugin',
          name: plugin.name,
          claudeOn: plugin.enabled !== false,
        });
      }
    }
  }
  for (const level of [stored?.machine, stored?.workspace]) {
    if (level === undefined) continue;
    for (const name of Object.keys(level.servers)) {
      if (name !== TARVO_TOOL_SERVER && !servers.has(name)) {
        servers.set(name, { kind: 'server', name, claudeOn: true });
      }
    }
    for (const name of Object.keys(level.plugins)) {
      if (!plugins.has(name)) plugins.set(name, { kind: 'plugin', name, claudeOn: true });
    }
  }
  const byName = (a: ClaudeToolRow, b: ClaudeToolRow) => a.name.localeCompare(b.name);
  return [...[...servers.values()].sort(byName), ...[...plugins.values()].sort(byName)];
}

/** The machine level's value when it has one, else Claude's own setting. */
export function inheritedOn(row: ClaudeToolRow, stored: StoredClaudeTools | null): boolean {
  const machine = storedAt(row, stored?.machine);
  return machine !== undefined ? machine === 'on' : row.claudeOn;
}

/** The workspace level's value when it has one, else what it inherits. */
export function onHere(row: ClaudeToolRow, stored: StoredClaudeTools | null): boolean {
  const here = storedAt(row, stored?.workspace);
  return here !== undefined ? here === 'on' : inheritedOn(row, stored);
}

/** Nothing is stored when the wanted state is what the row inherits. */
export function claudeToolValueFor(
  row: ClaudeToolRow,
  stored: StoredClaudeTools | null,
  wantOn: boolean,
): SwitchChange {
  if (wantOn === inheritedOn(row, stored)) return 'inherit';
  return wantOn ? 'on' : 'off';
}

/** Without a workspace, the machine-wide default. */
export function claudeToolsSetParams(
  row: ClaudeToolRow,
  value: SwitchChange,
  workspaceId?: string,
): ClaudeToolsSetParams {
  const change = { [row.name]: value };
  return {
    ...(workspaceId !== undefined ? { workspace_id: workspaceId } : {}),
    ...(row.kind === 'server' ? { servers: change } : { plugins: change }),
  };
}

export function offInTarvoSessions(row: ClaudeToolRow, stored: StoredClaudeTools | null): boolean {
  return storedAt(row, stored?.machine) === 'off';
}

/**
 * A server has no machine-wide "on": it is on unless something switches it
 * off, and a plugin turned back on goes back to what Claude's settings say.
 */
export function machineClaudeToolValue(off: boolean): SwitchChange {
  return off ? 'off' : 'inherit';
}

/** The sentence beside a row when the switch alone does not say why. */
export function claudeToolHint(
  row: ClaudeToolRow,
  stored: StoredClaudeTools | null,
): string | null {
  const here = storedAt(row, stored?.workspace);
  const machine = storedAt(row, stored?.machine);
  if (here === 'off') return 'Off here';
  if (here === 'on') return machine === 'off' ? 'On here, off on this machine' : 'On here';
  if (machine === 'off') return 'Off on this machine';
  if (machine === 'on') return 'On on this machine';
  if (row.kind === 'plugin' && !row.claudeOn) return "Off in Claude's settings";
  return null;
}
