// Which MCP servers a workspace's agents called in the last days and what they
// cost ("workspace.tool_usage"), read strictly, and the wording of it.

import { parseMcpServerCost, type McpServerCost } from './contextUsage';
import { isCount, isPlainObject, readEvery } from './read';

export interface WorkspaceToolCalls {
  name: string;
  calls: number;
}

export interface WorkspaceServerUsage {
  name: string;
  /** In how many of the window's sessions it was called. */
  sessions_used: number;
  /** A ceiling for the window. */
  calls: number;
  last_used_at: number;
  tools: WorkspaceToolCalls[];
}

export interface WorkspaceToolCost {
  measured_at: number;
  vendor: string;
  detail: string;
  servers: McpServerCost[];
}

export interface WorkspaceToolUsage {
  window_days: number;
  /** Unix ms the daemon started keeping this record; 0 while it has noted nothing. */
  recording_since: number;
  sessions: number;
  servers: WorkspaceServerUsage[];
  cost?: WorkspaceToolCost;
}

export type ToolUsageRequester = (
  type: 'workspace.tool_usage',
  params: Record<string, unknown>,
) => Promise<unknown>;

export const DEFERRED_NOTE =
  'Tools are deferred on this login: a server costs its instructions plus about 21 tokens per tool name now. The figure is its cost if loaded upfront.';
export const UPFRONT_NOTE =
  'Every tool loads upfront on this endpoint, so the figure is what each server costs now.';

const DAY_MS = 86_400_000;

function readToolCalls(value: unknown): WorkspaceToolCalls | null {
  if (!isPlainObject(value) || typeof value.name !== 'string' || !isCount(value.calls)) return null;
  return { name: value.name, calls: value.calls };
}

function readServerUsage(value: unknown): WorkspaceServerUsage | null {
  if (!isPlainObject(value) || typeof value.name !== 'string') return null;
  const { sessions_used, calls, last_used_at } = value;
  if (!isCount(sessions_used) || !isCount(calls) || !isCount(last_used_at)) return null;
  const tools = readEvery(value.tools, readToolCalls);
  if (tools === null) return null;
  return { name: value.name, sessions_used, calls, last_used_at, tools };
}

function readCost(value: unknown): WorkspaceToolCost | null {
  if (!isPlainObject(value) || !isCount(value.measured_at)) return null;
  if (typeof value.vendor !== 'string' || typeof value.detail !== 'string') return null;
  const servers = readEvery(value.servers, parseMcpServerCost);
  if (servers === null) return null;
  return { measured_at: value.measured_at, vendor: value.vendor, detail: value.detail, servers };
}

/** Null unless every field and every row has its shape; one bad row fails the whole answer. */
export function parseWorkspaceToolUsage(value: unknown): WorkspaceToolUsage | null {
  if (!isPlainObject(value)) return null;
  const { window_days, recording_since, sessions } = value;
  if (!isCount(window_days) || !isCount(recording_since) || !isCount(sessions)) return null;
  const servers = readEvery(value.servers, readServerUsage);
  if (servers === null) return null;
  const usage: WorkspaceToolUsage = { window_days, recording_since, sessions, servers };
  if (value.cost !== undefined) {
    const cost = readCost(value.cost);
    if (cost === null) return null;
    usage.cost = cost;
  }
  return usage;
}

/**
 * A refusal (an older daemon, a device without the agent scope) reads the same
 * as an unreadable answer: null, and the surface draws no usage rather than
 * "never used".
 */
export async function fetchWorkspaceToolUsage(
  requester: ToolUsageRequester,
  workspaceId: string,
): Promise<WorkspaceToolUsage | null> {
  try {
    return parseWorkspaceToolUsage(
      await requester('workspace.tool_usage', { workspace_id: workspaceId }),
    );
  } catch {
    return null;
  }
}

export function usageFor(name: string, usage: WorkspaceToolUsage): WorkspaceServerUsage | null {
  return usage.servers.find((s) => s.name === name) ?? null;
}

/** True when some server loaded fewer tools than it has: what tool search being on looks like. */
export function toolsDeferred(servers: McpServerCost[]): boolean {
  return servers.some((s) => s.loaded < s.tools);
}

/** Day and abbreviated month in the locale's order, such as "3 Oct". */
export function shortDate(ms: number, locale?: string): string {
  return new Date(ms).toLocaleDateString(locale, { day: 'numeric', month: 'short' });
}

/**
 * The span a usage covers. While the record is younger than the window a
 * server cannot be called unused for longer than anybody was watching.
 */
export function windowPhrase(usage: WorkspaceToolUsage, now: number): string {
  const since = usage.recording_since;
  if (since > 0 && now - since < usage.window_days * DAY_MS) return `since ${shortDate(since)}`;
  return `in the last ${usage.window_days} days`;
}

const oneDecimal = (n: number) => n.toFixed(1).replace(/\.0$/, '');

export function serverTokens(tokens: number): string {
  if (tokens < 1000) return String(Math.round(tokens));
  if (tokens >= 999_950) return `${oneDecimal(tokens / 1_000_000)}M`;
  return `${oneDecimal(tokens / 1000)}k`;
}

export function costLabel(deferred: boolean): string {
  return deferred ? 'upfront' : 'now';
}

export function callsLine(calls: number): string {
  return calls === 1 ? '1 call' : `${calls} calls`;
}

/**
 * Nothing without usage or with no session in the window: "not used" would
 * then be a claim with nothing behind it.
 */
export function usageLine(
  server: WorkspaceServerUsage | null | undefined,
  usage: WorkspaceToolUsage | null | undefined,
  now: number,
): string | null {
  if (!usage || usage.sessions === 0) return null;
  const span = windowPhrase(usage, now);
  if (!server || server.sessions_used === 0) return `Not used ${span}`;
  return `Used in ${server.sessions_used} of ${usage.sessions} sessions ${span}`;
}
