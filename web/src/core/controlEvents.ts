// The broadcast events the control client models, each rebuilt field by field; a frame that
// fails its check is dropped. Other events are forwarded whole so a newer daemon's broadcast
// reaches a newer view.

import { asObject, isFiniteNumber, isNonEmptyString, type JsonObject } from './shape';

export interface EventFrame {
  type: 'event';
  event: string;
  [field: string]: unknown;
}

export type DaemonUpdatePhase = 'downloading' | 'verifying' | 'staging' | 'restarting' | 'failed';
export interface DaemonUpdateEvent {
  type: 'event';
  event: 'daemon.update';
  phase: DaemonUpdatePhase;
  downloaded?: number;
  total?: number;
  message?: string;
  version?: string;
}

export type ProviderUpdatePhase = 'running' | 'finished' | 'failed';
export interface ProviderUpdateEvent {
  type: 'event';
  event: 'provider.update';
  vendor: string;
  phase: ProviderUpdatePhase;
  line?: string;
  message?: string;
  cli_version?: string;
  stopped?: number;
  resumed?: number;
  not_resumed?: number;
}

export interface SessionArchivedEvent {
  type: 'event';
  event: 'session.archived';
  workspace_id: string;
  tab_id: string;
  pane_id: string;
  vendor: string;
  title?: string;
  session_id?: string;
}

const DAEMON_PHASES: ReadonlySet<unknown> = new Set(['downloading', 'verifying', 'staging', 'restarting', 'failed']);
const PROVIDER_PHASES: ReadonlySet<unknown> = new Set(['running', 'finished', 'failed']);

function copyNonEmpty(from: JsonObject, to: Record<string, unknown>, keys: readonly string[]): void {
  for (const key of keys) if (isNonEmptyString(from[key])) to[key] = from[key];
}

export function parseDaemonUpdate(value: unknown): DaemonUpdateEvent | null {
  const frame = asObject(value);
  if (frame === null || !DAEMON_PHASES.has(frame.phase)) return null;
  const out: DaemonUpdateEvent = { type: 'event', event: 'daemon.update', phase: frame.phase as DaemonUpdatePhase };
  if (isFiniteNumber(frame.downloaded)) out.downloaded = frame.downloaded;
  if (isFiniteNumber(frame.total)) out.total = frame.total;
  copyNonEmpty(frame, out as unknown as Record<string, unknown>, ['message', 'version']);
  return out;
}

export function parseProviderUpdate(value: unknown): ProviderUpdateEvent | null {
  const frame = asObject(value);
  if (frame === null || !isNonEmptyString(frame.vendor) || !PROVIDER_PHASES.has(frame.phase)) return null;
  const out: ProviderUpdateEvent = {
    type: 'event',
    event: 'provider.update',
    vendor: frame.vendor,
    phase: frame.phase as ProviderUpdatePhase,
  };
  copyNonEmpty(frame, out as unknown as Record<string, unknown>, ['line', 'message', 'cli_version']);
  for (const key of ['stopped', 'resumed', 'not_resumed'] as const) {
    const n = frame[key];
    if (typeof n === 'number' && Number.isInteger(n) && n > 0) out[key] = n;
  }
  return out;
}

export function parseSessionArchived(value: unknown): SessionArchivedEvent | null {
  const frame = asObject(value);
  if (frame === null) return null;
  const { workspace_id, tab_id, pane_id, vendor, title, session_id } = frame;
  if (!isNonEmptyString(workspace_id) || !isNonEmptyString(tab_id)) return null;
  if (!isNonEmptyString(pane_id) || !isNonEmptyString(vendor)) return null;
  if ((title !== undefined && typeof title !== 'string') || (session_id !== undefined && typeof session_id !== 'string')) {
    return null;
  }
  const out: SessionArchivedEvent = { type: 'event', event: 'session.archived', workspace_id, tab_id, pane_id, vendor };
  if (isNonEmptyString(title)) out.title = title;
  if (isNonEmptyString(session_id)) out.session_id = session_id;
  return out;
}

/** A modelled event rebuilt, any other event as it came, or null for a frame to drop. */
export function readEventFrame(frame: JsonObject): EventFrame | null {
  if (typeof frame.event !== 'string') return null;
  switch (frame.event) {
    case 'daemon.update':
      return parseDaemonUpdate(frame) as EventFrame | null;
    case 'provider.update':
      return parseProviderUpdate(frame) as EventFrame | null;
    case 'session.archived':
      return parseSessionArchived(frame) as EventFrame | null;
    default:
      return frame as EventFrame;
  }
}
