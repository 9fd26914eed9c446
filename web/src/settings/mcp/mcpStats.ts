// What each MCP server did since the daemon started ("mcp.stats"), read strictly: one malformed
// server or call refuses the whole reply, since a partial table would claim calls never made.

import { isUnsupportedRefusal } from '../../core/controlError';
import type { ControlRequester } from '../../core/controlRequester';
import { isPlainObject } from '../../core/read';

export interface McpRecentCall {
  pane_id: string;
  tool: string;
  at: number;
  ms: number;
  ok: boolean;
}

export interface McpServerStats {
  name: string;
  calls: number;
  errors: number;
  latency_p50_ms: number;
  latency_max_ms: number;
  last_call_at: number;
  /** Newest first. */
  recent: McpRecentCall[];
}

export interface McpStats {
  servers: McpServerStats[];
}

export const MCP_STATS_POLL_MS = 5_000;

const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

function readCall(value: unknown): McpRecentCall | null {
  if (!isPlainObject(value)) return null;
  const { pane_id, tool, at, ms, ok } = value;
  if (typeof pane_id !== 'string' || typeof tool !== 'string') return null;
  if (!finite(at) || !finite(ms) || typeof ok !== 'boolean') return null;
  return { pane_id, tool, at, ms, ok };
}

function readServer(value: unknown): McpServerStats | null {
  if (!isPlainObject(value)) return null;
  const { name, calls, errors, latency_p50_ms, latency_max_ms, last_call_at, recent } = value;
  if (typeof name !== 'string' || name === '') return null;
  if (![calls, errors, latency_p50_ms, latency_max_ms, last_call_at].every(finite)) return null;
  let calls_: McpRecentCall[] = [];
  if (recent !== undefined) {
    if (!Array.isArray(recent)) return null;
    const read = recent.map(readCall);
    if (read.some((c) => c === null)) return null;
    calls_ = read as McpRecentCall[];
  }
  return {
    name,
    calls: calls as number,
    errors: errors as number,
    latency_p50_ms: latency_p50_ms as number,
    latency_max_ms: latency_max_ms as number,
    last_call_at: last_call_at as number,
    recent: calls_,
  };
}

export function parseMcpStats(value: unknown): McpStats | null {
  if (!isPlainObject(value) || !Array.isArray(value.servers)) return null;
  const servers = value.servers.map(readServer);
  if (servers.some((s) => s === null)) return null;
  return {
    servers: (servers as McpServerStats[]).sort((a, b) =>
      a.name < b.name ? -1 : a.name > b.name ? 1 : 0,
    ),
  };
}

/** The daemon does not know the request: polling it again would only be refused again. */
export class StatsUnsupported extends Error {}

/** Null on any failure or unreadable reply: no block is drawn, which is not "never called". */
export async function fetchMcpStats(request: ControlRequester): Promise<McpStats | null> {
  try {
    return parseMcpStats(await request('mcp.stats', {}));
  } catch (error) {
    if (isUnsupportedRefusal(error)) throw new StatsUnsupported();
    return null;
  }
}

export function statsFor(name: string, stats: McpStats | null): McpServerStats | null {
  return stats?.servers.find((s) => s.name === name) ?? null;
}

export function formatLatency(ms: number | undefined): string {
  if (ms === undefined || !Number.isFinite(ms) || ms <= 0) return '0 ms';
  if (ms < 1000) return `${Math.round(ms)} ms`;
  // Rounded in tenths first: 1450 ms reads "1.5 s", where toFixed alone says "1.4".
  return `${(Math.round(ms / 100) / 10).toFixed(1)} s`;
}

const plural = (n: number, one: string) => `${n} ${one}${n === 1 ? '' : 's'}`;

/** How long ago `at` was: "just now", "3 minutes ago", "2 hours ago", "4 days ago". */
export function formatAge(at: number, now: number): string {
  const seconds = Math.max(0, Math.floor((now - at) / 1000));
  if (seconds < 60) return 'just now';
  const minutes = Math.floor(seconds / 60);
  if (minutes < 60) return `${plural(minutes, 'minute')} ago`;
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return `${plural(hours, 'hour')} ago`;
  return `${plural(Math.floor(hours / 24), 'day')} ago`;
}

export function statsLine(server: McpServerStats, now: number): string {
  const parts = [plural(server.calls, 'call')];
  if (server.errors > 0) parts.push(plural(server.errors, 'error'));
  if (server.latency_p50_ms > 0) parts.push(`p50 ${formatLatency(server.latency_p50_ms)}`);
  if (server.latency_max_ms > 0) parts.push(`max ${formatLatency(server.latency_max_ms)}`);
  if (server.last_call_at > 0) parts.push(`last call ${formatAge(server.last_call_at, now)}`);
  return parts.join(' · ');
}
