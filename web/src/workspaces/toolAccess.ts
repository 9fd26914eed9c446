// What a workspace stores to reach a wanted tool state, the sentence under each tool switch, and
// the rows of "What agents here use": every switch starts from the machine's own settings and
// stores only the difference for the workspace.

import type { PluginInfo, ToolInfo } from '../core/plugins';
import { TARVO_TOOL_SERVER } from '../core/claudeTools';
import {
  callsLine,
  usageFor,
  usageLine,
  windowPhrase,
  type WorkspaceToolUsage,
} from '../core/toolUsage';

export const NO_ACCESS_SCOPE = 'This device may not change tool settings on this machine.';
export const NO_COST_HINT =
  'Costs appear after an agent session here has finished a turn and its context window was opened.';
export const NO_SESSIONS_HINT = 'No agent session has run here in the last 30 days.';

export type ToolAccessValue = 'on' | 'off' | 'inherit';

/** Whether the machine reports per-workspace tool policies at all. */
export const accessSupported = (plugins: readonly PluginInfo[]) =>
  plugins.some((p) => p.tools.some((t) => t.workspace_policy !== undefined));

/** The plugin's tools offered in this workspace. */
export const offeredCount = (plugin: PluginInfo) =>
  plugin.tools.filter((t) => t.workspace_policy !== 'off').length;

/** What to store so the tool ends up `wanted` here: the inherited state stores "inherit". */
export function toolAccessFor(
  plugin: PluginInfo,
  tool: ToolInfo,
  wanted: boolean,
): ToolAccessValue {
  const inherited = plugin.workspace_access !== 'off' && tool.policy !== 'off';
  if (wanted === inherited) return 'inherit';
  return wanted ? 'on' : 'off';
}

/** The sentence under a tool, when its switch alone does not say why. */
export function toolAccessHint(plugin: PluginInfo, tool: ToolInfo): string | null {
  if (tool.workspace_access === 'on') {
    if (tool.policy === 'off') return 'On here, off on this machine';
    if (plugin.workspace_access === 'off') return 'On here, off for the rest of this plugin';
    return 'On here';
  }
  if (tool.workspace_access === 'off') return 'Off here';
  if (plugin.workspace_access === 'off') return 'Off with the plugin';
  if (tool.policy === 'off') return 'Off on this machine';
  return null;
}

/** The calls in the window of the plugin's tools, from the system's own server's list. */
export function pluginCallsInUsage(plugin: PluginInfo, usage: WorkspaceToolUsage): number {
  const server = usageFor(TARVO_TOOL_SERVER, usage);
  if (server === null) return 0;
  const names = new Set(plugin.tools.map((t) => t.name));
  return server.tools.reduce((sum, t) => (names.has(t.name) ? sum + t.calls : sum), 0);
}

/** Nothing without an answer or a counted session; else the calls and the span. */
export function pluginUsageHint(
  plugin: PluginInfo,
  usage: WorkspaceToolUsage | null,
  now: number,
): string | null {
  if (usage === null || usage.sessions === 0) return null;
  const span = windowPhrase(usage, now);
  const calls = pluginCallsInUsage(plugin, usage);
  return calls === 0 ? `Not used ${span}` : `${callsLine(calls)} ${span}`;
}

export const noSessionsHint = (usage: WorkspaceToolUsage, now: number) =>
  `No agent session has run here ${windowPhrase(usage, now)}.`;

export interface UsageRow {
  name: string;
  tokens?: number;
  clause: string | null;
}

/** Every server either list names, the costliest first, unmeasured last, ties by name. */
export function usageRows(usage: WorkspaceToolUsage, now: number): UsageRow[] {
  const names = new Set<string>([
    ...usage.servers.map((s) => s.name),
    ...(usage.cost?.servers ?? []).map((s) => s.name),
  ]);
  const rows = [...names].map((name): UsageRow => {
    const cost = usage.cost?.servers.find((s) => s.name === name);
    const row: UsageRow = { name, clause: usageLine(usageFor(name, usage), usage, now) };
    if (cost !== undefined) row.tokens = cost.tokens;
    return row;
  });
  return rows.sort((a, b) => {
    if (a.tokens !== b.tokens) {
      if (a.tokens === undefined) return 1;
      if (b.tokens === undefined) return -1;
      return b.tokens - a.tokens;
    }
    return a.name.localeCompare(b.name);
  });
}
