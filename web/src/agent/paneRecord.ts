// Readings of an agent pane's record in its machine's tree that the pane view draws from: the
// prompts the daemon holds for the next turn, and the plugin call the tree mirrors.

import { isPlainObject } from '../settings/storage';
import type { WaitingPrompt } from './composerText';
import type { PendingPluginCard } from './feedState';

/** `agent.queued`: every entry with an id and a text (an absent text reads as empty). */
export function readAgentQueued(value: unknown): WaitingPrompt[] {
  if (!Array.isArray(value)) return [];
  return value.flatMap((item): WaitingPrompt[] => {
    if (!isPlainObject(item) || typeof item.id !== 'string' || item.id === '') return [];
    const prompt: WaitingPrompt = {
      id: item.id,
      text: typeof item.text === 'string' ? item.text : '',
    };
    const images = item.images;
    if (typeof images === 'number' && Number.isInteger(images) && images > 0)
      prompt.images = images;
    if (typeof item.origin === 'string') prompt.origin = item.origin;
    return [prompt];
  });
}

const text = (value: unknown) => (typeof value === 'string' ? value : '');

const PRESENT_ONLY = [
  'needs_scope',
  'session_label',
  'action_label',
  'remember_login',
  'read_only',
  'host_grant',
  'terminal_grant',
  'secret_grant',
  'browser_login_grant',
  'download_grant',
  'always_ask_reason',
  'ask_control',
  'target_machine',
  'secret_supply',
] as const;

/**
 * The pane record's `pending_plugin_call` read as a plugin card: an unlock without the field it
 * asks for, or a call with no decisions, is no card. Optional members are copied only when
 * present, never defaulted.
 */
export function mirrorCard(mirror: unknown): PendingPluginCard | null {
  if (!isPlainObject(mirror)) return null;
  if (mirror.kind === 'unlock') {
    if (!isPlainObject(mirror.field)) return null;
    const request: Record<string, unknown> = {
      request_id: text(mirror.request_id),
      plugin: text(mirror.plugin),
      tool: text(mirror.tool),
      field: mirror.field,
    };
    if (mirror.retry_reason !== undefined) request.retry_reason = mirror.retry_reason;
    return { kind: 'unlock', request } as PendingPluginCard;
  }
  const decisions = mirror.decisions;
  if (!Array.isArray(decisions) || decisions.length === 0) return null;
  const request: Record<string, unknown> = {
    request_id: text(mirror.request_id),
    plugin: text(mirror.plugin),
    tool: text(mirror.tool),
    arguments: isPlainObject(mirror.arguments) ? mirror.arguments : {},
    command_line: text(mirror.command_line),
    fields: Array.isArray(mirror.fields) ? mirror.fields : [],
    decisions,
    reason: text(mirror.reason),
    workspace_id: text(mirror.workspace_id),
    workspace_name: text(mirror.workspace_name),
    provider: text(mirror.provider),
    target_pane: text(mirror.target_pane),
  };
  for (const key of PRESENT_ONLY) if (mirror[key] !== undefined) request[key] = mirror[key];
  return { kind: 'call', request } as PendingPluginCard;
}
