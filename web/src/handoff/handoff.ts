// Session handoffs: which pane of a session carries one, whether the session can be asked for one
// now (idle, nothing queued, its prompt cache still warm), the requests that write, read, save
// and continue it, and the words of its size and time. The daemon keeps the text; the tree
// carries only its state.

import { clockLabel, dayLabel } from '../agent/timeLabels';
import { errorText } from '../core/text';
import type { Pane, Tab } from '../core/types/machineState';
import { waitsForPerson } from '../sessions/waits';

export const HANDOFF_MAX_BYTES = 32_768;

export type HandoffState = 'ready' | 'writing' | 'failed';

export interface PaneHandoff {
  state?: HandoffState;
  written_at?: number;
  bytes?: number;
  built_by?: 'daemon';
  continued_in?: string;
}

export type HandoffRequestType =
  'pane.handoff.write' | 'pane.handoff.get' | 'pane.handoff.set' | 'pane.handoff.continue';

/** What the sidebar hands a handoff surface: absent while the machine cannot be asked. */
export interface SidebarHandoff {
  request(type: HandoffRequestType, params: Record<string, unknown>): Promise<unknown>;
  noteError(message: string): void;
}

const isRecord = (v: unknown): v is Record<string, unknown> =>
  typeof v === 'object' && v !== null && !Array.isArray(v);
const positive = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v) && v > 0;

/** The pane's handoff block as read: only known states and well-formed fields. */
export function readHandoffBlock(raw: unknown): PaneHandoff | undefined {
  if (!isRecord(raw)) return undefined;
  const out: PaneHandoff = {};
  if (raw.state === 'ready' || raw.state === 'writing' || raw.state === 'failed')
    out.state = raw.state;
  if (positive(raw.written_at)) out.written_at = raw.written_at;
  if (typeof raw.bytes === 'number' && Number.isSafeInteger(raw.bytes) && raw.bytes >= 0)
    out.bytes = raw.bytes;
  if (raw.built_by === 'daemon') out.built_by = 'daemon';
  if (typeof raw.continued_in === 'string' && raw.continued_in !== '')
    out.continued_in = raw.continued_in;
  return out;
}

export function supportsHandoff(pane: Pane): boolean {
  return readHandoffBlock(pane.handoff) !== undefined;
}

/** The first driven Claude pane of the tab that carries a handoff block. */
export function handoffPane(tab: Tab): Pane | null {
  return (
    tab.panes.find(
      (p) => p.agent?.vendor === 'claude' && p.agent.observed !== true && supportsHandoff(p),
    ) ?? null
  );
}

export function sessionHandoff(tab: Tab): PaneHandoff | undefined {
  const pane = handoffPane(tab);
  return pane === null ? undefined : readHandoffBlock(pane.handoff);
}

/** Milliseconds left on the handoff pane's prompt cache, 0 when expired or unknown. */
function cacheLeftMs(pane: Pane | null, now: number): number {
  const expires = pane?.agent?.cache_expires_at;
  return positive(expires) ? Math.max(0, expires * 1000 - now) : 0;
}

/** "m:ss" left on the prompt cache; nothing once it expired or without an expiry. */
export function cacheLeftLabel(tab: Tab, now: number): string | undefined {
  const seconds = Math.floor(cacheLeftMs(handoffPane(tab), now) / 1000);
  if (seconds <= 0) return undefined;
  return `${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, '0')}`;
}

/** Whether the session can write a handoff now: idle, free, and its cache still warm. */
export function canWriteHandoff(tab: Tab, now: number): boolean {
  const pane = handoffPane(tab);
  const agent = pane?.agent;
  if (pane === null || agent === undefined) return false;
  if (pane.status !== 'running' || agent.turn !== 'idle') return false;
  if (Array.isArray(agent.queued) && agent.queued.length > 0) return false;
  if (waitsForPerson(agent)) return false;
  if (readHandoffBlock(pane.handoff)?.state === 'writing') return false;
  return cacheLeftMs(pane, now) >= 1000;
}

const sessionName = (tab: Tab) => (tab.name !== '' ? tab.name : 'Session');

/** Asks the session for a handoff; never rejects: a refusal lands on the error line. */
export async function writeHandoff(
  tab: Tab,
  prompt: string,
  request: SidebarHandoff['request'],
  noteError: (message: string) => void,
): Promise<void> {
  const pane = handoffPane(tab);
  const failed = `Could not write a handoff for ${sessionName(tab)}`;
  if (pane === null) {
    noteError(`${failed}: the session does not support handoffs.`);
    return;
  }
  try {
    await request('pane.handoff.write', { pane_id: pane.id, prompt });
  } catch (error) {
    noteError(`${failed}: ${errorText(error)}`);
  }
}

export async function readHandoff(
  paneId: string,
  request: SidebarHandoff['request'],
): Promise<{ text: string; writtenAt?: number }> {
  const answer = await request('pane.handoff.get', { pane_id: paneId });
  const text = isRecord(answer) ? answer.text : undefined;
  if (typeof text !== 'string') throw new Error('the daemon sent no handoff text');
  const at = isRecord(answer) ? answer.written_at : undefined;
  return positive(at) ? { text, writtenAt: at } : { text };
}

export function saveHandoff(
  paneId: string,
  text: string,
  request: SidebarHandoff['request'],
): Promise<unknown> {
  return request('pane.handoff.set', { pane_id: paneId, text });
}

export async function continueFromHandoff(
  paneId: string,
  title: string | undefined,
  request: SidebarHandoff['request'],
  /** Another vendor to continue on, and that vendor's profile (absent for its own login). */
  elsewhere?: { vendor: string; profileId?: string },
): Promise<{ paneId: string; tabId: string }> {
  const params: Record<string, unknown> = { pane_id: paneId };
  const trimmed = title?.trim() ?? '';
  if (trimmed !== '') params.title = trimmed;
  if (elsewhere !== undefined) {
    params.vendor = elsewhere.vendor;
    if (elsewhere.profileId !== undefined) params.profile_id = elsewhere.profileId;
  }
  const answer = await request('pane.handoff.continue', params);
  const pane = isRecord(answer) ? answer.pane_id : undefined;
  const tab = isRecord(answer) ? answer.tab_id : undefined;
  if (typeof pane !== 'string' || typeof tab !== 'string' || pane === '' || tab === '')
    throw new Error('the daemon did not name the new session');
  return { paneId: pane, tabId: tab };
}

export function utf8Length(text: string): number {
  return new TextEncoder().encode(text).length;
}

export function handoffTextValid(text: string): boolean {
  const bytes = utf8Length(text);
  return bytes >= 1 && bytes <= HANDOFF_MAX_BYTES;
}

export function handoffSizeLabel(bytes: number): string {
  if (bytes < 1024) return `${bytes} ${bytes === 1 ? 'byte' : 'bytes'}`;
  return `${(bytes / 1024).toFixed(1)} KB`;
}

/** The clock today, the day and clock this year, the year before the clock earlier. */
export function writtenLabel(at: number, now: number): string {
  const d = new Date(at);
  const n = new Date(now);
  if (d.toDateString() === n.toDateString()) return clockLabel(at);
  if (d.getFullYear() === n.getFullYear()) return `${dayLabel(at)} ${clockLabel(at)}`;
  return `${dayLabel(at)} ${d.getFullYear()} ${clockLabel(at)}`;
}
