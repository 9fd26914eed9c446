// Rules read off a machine's hello, its refusals and its tree: trust scopes, the sentence for a
// refusal at a machine limit, session health, age labels and the working-since claim of an agent.

import { ControlError } from './controlError';
import type { DaemonInfo } from './hello';
import { asObject, hasOwn, isFiniteNumber } from './shape';

export { asObject } from './shape';

export const ALL_SCOPES = ['view', 'terminal', 'agent', 'workspace', 'machine'] as const;
export type Scope = (typeof ALL_SCOPES)[number];

export const SCOPE_LABELS: Readonly<Record<Scope, string>> = Object.freeze({
  view: 'See everything',
  terminal: 'Use terminal panes',
  agent: 'Drive agent panes',
  workspace: 'Change the layout',
  machine: 'Administer the machine',
});

const SCOPE_VERBS: Readonly<Record<Scope, string>> = Object.freeze({
  view: 'see this machine',
  terminal: 'use terminal panes',
  agent: 'drive agent panes',
  workspace: 'change the layout',
  machine: 'administer this machine',
});

export function scopeVerb(scope: Scope): string {
  return SCOPE_VERBS[scope];
}

export function isScope(value: unknown): value is Scope {
  return typeof value === 'string' && (ALL_SCOPES as readonly string[]).includes(value);
}

/** null means full trust (no list reported, or no hello yet); otherwise the known scopes reported. */
export function scopesOf(info: DaemonInfo | null | undefined): Scope[] | null {
  if (!info || info.scopes === undefined) return null;
  return info.scopes.filter(isScope);
}

export function hasScope(info: DaemonInfo | null | undefined, scope: Scope): boolean {
  // What `scopesOf` answers, read without making its list: rows ask this thousands of times.
  if (!info || info.scopes === undefined) return true;
  return isScope(scope) && info.scopes.includes(scope);
}

export function scopeDenial(info: DaemonInfo | null | undefined, scope: Scope): string | null {
  return hasScope(info, scope) ? null : `This device is not allowed to ${scopeVerb(scope)}.`;
}

const LIMIT_SENTENCES: Readonly<
  Record<string, (machine: string, used: number, max: number) => string>
> = {
  pane_limit: (m, u, x) =>
    `${m} is at its pane limit (${u} of ${x} in use). Close a session or raise the limit on its page in Settings > Machines.`,
  tab_limit: (m, u, x) =>
    `${m} is at its tab limit (${u} of ${x} tabs). Archive or close sessions to free one.`,
  workspace_limit: (m, u, x) =>
    `${m} is at its workspace limit (${u} of ${x} workspaces). Delete a workspace to add another.`,
};

/** The sentence for a refusal at one of the machine's limits, or null for any other failure. */
export function limitMessage(error: unknown, machineName?: string | null): string | null {
  if (!(error instanceof ControlError) || error.code !== 'invalid_state') return null;
  const data = asObject(error.data);
  if (data === null) return null;
  const { reason, used, max } = data;
  if (typeof reason !== 'string' || !isFiniteNumber(used) || !isFiniteNumber(max)) return null;
  if (!hasOwn(LIMIT_SENTENCES, reason)) return null;
  const sentence = LIMIT_SENTENCES[reason];
  if (sentence === undefined) return null;
  const machine =
    typeof machineName === 'string' && machineName !== '' ? machineName : 'This computer';
  return sentence(machine, used, max);
}

const NOT_BEGUN_CODES: ReadonlySet<string> = new Set([
  'invalid_state',
  'bad_request',
  'forbidden',
  'not_found',
  'busy',
]);

/** A structured refusal proves the request did not begin; a timeout or a drop leaves it unknown. */
export function cliActionRefused(error: unknown): boolean {
  return error instanceof ControlError && NOT_BEGUN_CODES.has(error.code);
}

export interface DaemonUpdateFrame {
  phase: string;
  downloaded?: number;
  total?: number;
  message?: string;
}

function megabytes(bytes: number): string {
  return (bytes / 1_000_000).toFixed(1);
}

/** The shared words of a daemon update's progress; null without a frame. */
export function daemonUpdateLine(frame: DaemonUpdateFrame | null | undefined): string | null {
  if (!frame) return null;
  switch (frame.phase) {
    case 'downloading': {
      if (frame.downloaded === undefined && frame.total === undefined) return 'Downloading';
      const done = megabytes(frame.downloaded ?? 0);
      return frame.total === undefined
        ? `Downloading ${done} MB`
        : `Downloading ${done} of ${megabytes(frame.total)} MB`;
    }
    case 'verifying':
      return 'Verifying signature';
    case 'staging':
      return 'Staging the new binary';
    case 'restarting':
      return 'Restarting; reconnecting';
    case 'failed':
      return frame.message ?? 'The update failed';
    default:
      return null;
  }
}

export type QuietReason = 'tool' | 'subagent' | 'sub_session';
export interface StallInfo {
  lastActivityAt: number;
  quiet?: QuietReason;
}

function isPositiveWhole(value: unknown): value is number {
  return typeof value === 'number' && Number.isSafeInteger(value) && value > 0;
}

export function parseHealth(value: unknown): StallInfo | null {
  const health = asObject(value);
  if (
    health === null ||
    health.status !== 'possibly_stalled' ||
    !isPositiveWhole(health.last_activity_at)
  )
    return null;
  const info: StallInfo = { lastActivityAt: health.last_activity_at };
  const quiet = health.quiet;
  if (quiet === 'tool' || quiet === 'subagent' || quiet === 'sub_session') info.quiet = quiet;
  return info;
}

export function ageLabel(ms: number, underMinute = 'now'): string {
  if (!Number.isFinite(ms) || ms < 60_000) return underMinute;
  if (ms < 3_600_000) return `${Math.floor(ms / 60_000)}m`;
  if (ms < 86_400_000) return `${Math.floor(ms / 3_600_000)}h`;
  return `${Math.floor(ms / 86_400_000)}d`;
}

export function silenceLabel(ms: number): string {
  return ageLabel(ms, '<1m');
}

export function parseWorkingSince(value: unknown): number | undefined {
  return isPositiveWhole(value) ? value : undefined;
}

/**
 * Every agent block holding `working_since` gets its parsed form, or loses it when it is malformed
 * or when `disconnected` (an outage retires the claim of active work). Changes the tree in place;
 * lists that are not lists are left as they are.
 */
export function normalizeWorkingSince<T>(tree: T, disconnected = false): T {
  const root = asObject(tree);
  if (root === null || !Array.isArray(root.workspaces)) return tree;
  for (const workspace of root.workspaces) {
    const tabs = asObject(workspace)?.tabs;
    if (!Array.isArray(tabs)) continue;
    for (const tab of tabs) {
      const panes = asObject(tab)?.panes;
      if (!Array.isArray(panes)) continue;
      for (const pane of panes) {
        const agent = asObject(asObject(pane)?.agent);
        if (agent === null || !hasOwn(agent, 'working_since')) continue;
        const since = disconnected ? undefined : parseWorkingSince(agent.working_since);
        if (since === undefined) delete agent.working_since;
        else agent.working_since = since;
      }
    }
  }
  return tree;
}
