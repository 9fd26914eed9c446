// The right-click menu of an agent pane's feed area: copy or quote what is selected, restart or
// resume the session, stop the turn, export the transcript. A pure list, so the pane only opens what this gives.

import type { ContextMenuItem } from '../ui/kit/ContextMenu';
import type { TurnState } from '../core/events';
import type { TranscriptFormat } from './transcript';

export interface AgentMenuInput {
  /** The document's selection as it stands when the menu opens. */
  selection: string;
  /** Quoting is possible here (the agent scope is held and the pane has a draft). */
  canQuote: boolean;
  /** The session can restart: it advertised "restart", or advertised nothing at all. */
  canRestart: boolean;
  parked: boolean;
  parkedSettled: boolean;
  vendor: string;
  turn: TurnState;
  live: boolean;
  sessionId: string | null;
  exited: boolean;
  offline: boolean;
  /** The device may prompt the agent. */
  agentScope: boolean;
  onCopy: (text: string) => void;
  onQuote: (text: string) => void;
  onRestart: () => void;
  onStop: () => void;
  /** The session can start a new conversation from the latest message: it claims the capability. */
  freshOffered?: boolean;
  /** The latest message exists to start from. */
  freshReady?: boolean;
  onFreshRestart?: () => void;
  /** Saves the whole feed as a file. */
  onExport: (format: TranscriptFormat) => void;
}

export const FRESH_RESTART_LABEL = 'Restart from latest message';

/** A session that advertised no capabilities comes from an older daemon, which can restart. */
export function canRestartSession(capabilities: readonly string[] | undefined): boolean {
  return capabilities === undefined || capabilities.includes('restart');
}

/** Whether Stop may interrupt: a running turn, or on Codex a live pane with a session id. */
export function canStop(input: AgentMenuInput): boolean {
  if (!input.agentScope) return false;
  if (input.vendor === 'codex')
    return input.live && input.sessionId !== null && !input.exited && !input.offline;
  return input.turn === 'running';
}

export function agentMenuItems(input: AgentMenuInput): ContextMenuItem[] {
  const { selection } = input;
  const empty = selection.trim() === '';
  const items: ContextMenuItem[] = [
    { label: 'Copy', disabled: empty, onSelect: () => input.onCopy(selection) },
  ];
  if (input.canQuote)
    items.push({ label: 'Quote', disabled: empty, onSelect: () => input.onQuote(selection) });
  items.push(
    { label: '', separator: true },
    { label: 'Export transcript as Markdown', onSelect: () => input.onExport('markdown') },
    { label: 'Export transcript as JSON', onSelect: () => input.onExport('json') },
    { label: '', separator: true },
  );
  if (input.canRestart) {
    const label = input.parkedSettled
      ? 'Resume and unsettle session'
      : input.parked
        ? 'Resume session'
        : 'Restart session';
    items.push({ label, onSelect: input.onRestart });
  }
  if (input.freshOffered === true && input.onFreshRestart !== undefined)
    items.push({
      label: FRESH_RESTART_LABEL,
      disabled: input.freshReady !== true,
      onSelect: input.onFreshRestart,
    });
  else if (input.vendor === 'codex')
    items.push({
      label: `${FRESH_RESTART_LABEL} (not available for Codex yet)`,
      disabled: true,
      onSelect: () => {},
    });
  items.push({ label: 'Stop', disabled: !canStop(input), onSelect: input.onStop });
  return items;
}
