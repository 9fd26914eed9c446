// The Tools page's words and its merge across machines: the dot of a plugin, one row per plugin
// with a cell per machine, the words of a recorded decision and the status line of a plugin.
// Lookups by machine id use own properties only.

import type { AuditLine, PluginInfo } from '../../core/plugins';
import { dropsList, own, type AcrossEntry, type AcrossLists } from '../across';

export type PluginDot = 'ok' | 'attention' | 'off';

export function pluginDotState(plugin: Pick<PluginInfo, 'enabled' | 'status'>): PluginDot {
  const state = plugin.status.state;
  if (state === 'changed') return 'attention';
  if (!plugin.enabled || state === 'disabled') return 'off';
  return state === 'ready' ? 'ok' : 'attention';
}

export const NO_PLUGINS = 'This machine has no plugins.';
export const CONNECT_TO_SEE = 'Connect to the machine to see what it has installed.';
export const READING_PLUGINS = 'Reading the machine\u2019s plugins\u2026';
export const NOTHING_YET = 'Nothing yet';
export const CHANGED_NOTE =
  'Its files changed since you turned it on. Turn it on again to trust this version.';
export const staleNote = (machine: string) => `${machine} is not connected; this is its last list.`;

export interface ToolCell {
  machineId: string;
  machineName: string;
  reach: 'live' | 'stale';
  state: 'on' | 'off' | 'absent';
  plugin?: PluginInfo;
  dot: PluginDot;
}

export interface ToolAcrossRow {
  id: string;
  title: string;
  summary: string;
  cells: ToolCell[];
  state: PluginDot;
  word: string;
  count: number;
}

export interface ToolsAcross {
  rows: ToolAcrossRow[];
  notConnected: number;
  loading: number;
  /** The machines whose read was refused, in the daemon's words. */
  refusals: { machineId: string; machineName: string; words: string }[];
}

const connected = (e: AcrossEntry) => e.conn === 'connected' && e.daemon !== null;

/** The status words of a plugin: its summary, else its state's words. */
export function statusWords(plugin: PluginInfo): string {
  if (plugin.summary !== '') return plugin.summary;
  return stateWords(plugin);
}

export function stateWords(plugin: PluginInfo): string {
  const detail = plugin.status.detail;
  switch (plugin.status.state) {
    case 'ready':
      return 'ready';
    case 'missing':
      return 'not found';
    case 'disabled':
      return detail ?? plugin.summary;
    case 'locked':
      return detail ?? 'locked';
    case 'changed':
      return detail ?? 'changed on disk';
    case 'halted':
      return detail ?? 'stopped after repeated crashes';
    case 'error':
      return detail ?? 'error';
  }
}

/** One row per plugin any shown list names, in first-seen order, with one cell per machine. */
export function toolsAcross(
  entries: readonly AcrossEntry[],
  lists: AcrossLists<PluginInfo[]>,
): ToolsAcross {
  const shown: { entry: AcrossEntry; plugins: PluginInfo[]; reach: 'live' | 'stale' }[] = [];
  let notConnected = 0;
  let loading = 0;
  const refusals: ToolsAcross['refusals'] = [];
  for (const entry of entries) {
    const list = own(lists, entry.id);
    const live = connected(entry);
    if (!dropsList(entry) && list?.value !== undefined && list.state !== 'refused') {
      shown.push({ entry, plugins: list.value, reach: live ? 'live' : 'stale' });
      continue;
    }
    if (!live || dropsList(entry) || list?.state === 'refused') notConnected++;
    else if (list?.state === 'failed' || list?.state === 'unsupported')
      refusals.push({
        machineId: entry.id,
        machineName: entry.name,
        words: list.error ?? 'refused',
      });
    else loading++;
  }
  const order: string[] = [];
  for (const s of shown) for (const p of s.plugins) if (!order.includes(p.id)) order.push(p.id);
  const rows = order.map((id): ToolAcrossRow => {
    const cells = shown.map(({ entry, plugins, reach }): ToolCell => {
      const plugin = plugins.find((p) => p.id === id);
      const state = plugin === undefined ? 'absent' : plugin.enabled ? 'on' : 'off';
      const dot = plugin === undefined || reach === 'stale' ? 'off' : pluginDotState(plugin);
      return {
        machineId: entry.id,
        machineName: entry.name,
        reach,
        state,
        ...(plugin ? { plugin } : {}),
        dot,
      };
    });
    const present = cells.filter((c) => c.plugin !== undefined);
    const live = present.filter((c) => c.reach === 'live');
    const first = live.find((c) => c.plugin!.title !== '') ?? present[0]!;
    const state: PluginDot = live.some((c) => c.dot === 'attention')
      ? 'attention'
      : live.some((c) => c.dot === 'ok')
        ? 'ok'
        : 'off';
    const on = present.filter((c) => c.state === 'on');
    const word =
      on.length === 0
        ? 'off'
        : on.length === 1
          ? `on ${on[0]!.machineName}`
          : `on ${on.length} machines`;
    const everyLiveOff = live.length > 0 && live.every((c) => c.state === 'off');
    const summary =
      shown.length === 1 || everyLiveOff ? statusWords(first.plugin!) : first.plugin!.description;
    return { id, title: first.plugin!.title, summary, cells, state, word, count: on.length };
  });
  return { rows, notConnected, loading, refusals };
}

/** The machine the detail opens on: the first live cell needing attention, else the active one. */
export function defaultToolPick(row: ToolAcrossRow, activeId: string | null): string | null {
  const present = row.cells.filter((c) => c.plugin !== undefined);
  const trouble = present.find((c) => c.reach === 'live' && c.dot === 'attention');
  if (trouble) return trouble.machineId;
  if (activeId !== null && present.some((c) => c.machineId === activeId)) return activeId;
  return present[0]?.machineId ?? null;
}

const DECISIONS: Readonly<Record<string, string>> = Object.freeze({
  allow_once: 'Allow once',
  session: 'Allow for session',
  always_workspace: 'Always in workspace',
  read_only: 'Read-only',
  always_read_only: 'Always read-only',
  host: 'Host grant',
  always_host: 'Always on host',
  terminal: 'Terminal grant',
  always_terminal: 'Always for finished terminals',
  workspace_secret: 'Secret grant',
  always_secret: 'Always type this secret',
  workspace_login: 'Login grant',
  always_login: 'Always log in to this site',
  download: 'Download grant',
  always_download: 'Always download from host',
  workspace_watch_renewal: 'Allowed by the workspace\u2019s babysit renewal setting',
  deny: 'Deny',
  timeout: 'Timed out',
  pending: 'Waiting',
  abandoned: 'Abandoned',
  failed: 'Failed',
  awaiting: 'Awaiting approval',
  cancelled: 'Cancelled',
  expired: 'Expired',
});

/** Decisions that are themselves how a run ended, so no exit code is missing. */
const ENDINGS = new Set([
  'deny',
  'timeout',
  'pending',
  'abandoned',
  'failed',
  'awaiting',
  'cancelled',
  'expired',
]);

export function decisionWords(decision: string): string {
  return Object.hasOwn(DECISIONS, decision) ? DECISIONS[decision]! : decision;
}

/** The chips of one recent line, in order. */
export function auditChips(line: AuditLine): string[] {
  const chips: string[] = [];
  if (line.decision !== undefined) chips.push(decisionWords(line.decision));
  if (line.exit === undefined && !(line.decision !== undefined && ENDINGS.has(line.decision)))
    chips.push('No exit code');
  if (line.asked !== undefined) chips.push('Input requested');
  if (line.exit !== undefined) chips.push(`exit ${line.exit}`);
  return chips;
}

/** The daemon's words for a failure: its message, else its code. */
export function refusalText(error: unknown): string {
  if (error instanceof Error && error.message !== '') return error.message;
  const code = (error as { code?: unknown } | null)?.code;
  return typeof code === 'string' && code !== '' ? code : 'refused';
}

/** The agents the tools reach: "Available to Claude and Codex sessions." and the rest. */
export function toolsReachLine(supported: Readonly<Record<string, boolean>> | undefined): string {
  if (supported === undefined) return '';
  const keys = Object.keys(supported);
  if (keys.length === 0) return '';
  const NAMES: Record<string, string> = { claude: 'Claude', codex: 'Codex' };
  const rank = (k: string) => (k === 'claude' ? 0 : k === 'codex' ? 1 : 2);
  const sorted = [...keys].sort((a, b) => rank(a) - rank(b) || a.localeCompare(b));
  const names = (list: string[]) => [...new Set(list.map((k) => NAMES[k] ?? k))];
  const join = (list: string[], word: string) =>
    list.length <= 1
      ? (list[0] ?? '')
      : `${list.slice(0, -1).join(', ')} ${word} ${list[list.length - 1]!}`;
  const yes = names(sorted.filter((k) => supported[k] === true));
  const no = names(sorted.filter((k) => supported[k] !== true));
  if (yes.length === 0) return 'Not available to agent sessions.';
  const head = `Available to ${join(yes, 'and')} sessions.`;
  return no.length === 0 ? head : `${head} Not available to ${join(no, 'or')} sessions.`;
}
