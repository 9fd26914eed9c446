// What the phone's pane stack says of each pane of a split: its state, its cache, one meta line
// and the last thing it said. Read from the tree alone.

import { limitClockText } from '../agent/limitClock';
import { headerContext, splitCacheReadShare } from '../sessions/hud';
import type { Pane, PaneKind } from '../core/types/machineState';
import { STATE_TITLE, type SessionState } from '../sessions/sessionState';
import { asksQuestion, paneWaitLabel, programState, waitsForPerson } from '../sessions/waits';
import { readPaneRun } from '../ui/sessionView/terminalChrome';

export interface PhonePaneCard {
  id: string;
  kind: PaneKind;
  vendor: string | null;
  title: string;
  state: SessionState;
  /** When the prompt cache closes (Unix seconds); never for Codex. */
  cacheExpiresAt: number | null;
  cacheEstimated: boolean;
  /** Codex: the share of the newest prompt read from the cache. */
  cacheReadShare: number | null;
  /** What the state dot's tooltip says. */
  stateTitle: string;
  waitLabel: string | null;
  meta: string;
  lastText: string;
}

const driven = (pane: Pane) => pane.agent !== undefined && pane.agent.observed !== true;

/**
 * Waiting while the person is asked (permission, plugin call, question), working while a turn
 * runs, done once exited (not parked), else what the program says of itself, else background
 * or idle.
 */
export function paneCardState(pane: Pane): SessionState {
  if ((driven(pane) && waitsForPerson(pane.agent)) || asksQuestion(pane)) return 'waiting';
  if (driven(pane) && pane.agent?.turn === 'running') return 'working';
  if (pane.status === 'exited' && pane.parked !== true) return 'done';
  const program = programState(pane);
  if (program !== null) return program;
  const background = pane.agent?.background;
  if ((background?.scripts ?? 0) > 0 || (background?.subagents ?? 0) > 0) return 'background';
  return 'idle';
}

const counted = (n: number, one: string) => `${n} ${one}${n === 1 ? '' : 's'}`;

function stateTitleOf(pane: Pane, state: SessionState): string {
  if (state === 'idle') return 'Idle';
  if (state !== 'background') return STATE_TITLE[state];
  const scripts = pane.agent?.background?.scripts ?? 0;
  const subagents = pane.agent?.background?.subagents ?? 0;
  const running = [
    scripts > 0 ? counted(scripts, 'script') : '',
    subagents > 0 ? counted(subagents, 'subagent') : '',
  ].filter((part) => part !== '');
  return `Idle, ${running.join(' and ')} running in the background`;
}

/** The last path segment of the command's first word, split on "/" or "\". */
export function programName(command: readonly string[] | undefined): string {
  const first = command?.[0]?.trim().split(/\s+/u)[0] ?? '';
  return first.split(/[/\\]/u).pop() ?? '';
}

function metaOf(pane: Pane): string {
  if (pane.kind === 'agent') {
    const agent = pane.agent;
    const context = headerContext(agent?.context_used, agent?.context_size);
    return [agent?.model ?? '', context ?? ''].filter((part) => part !== '').join(' · ');
  }
  if (pane.kind !== 'terminal') return '';
  const run = readPaneRun(pane.last_run);
  const failed = run !== null && run.exit_code !== 0 ? `exit ${run.exit_code}` : '';
  return [programName(pane.command), failed].filter((part) => part !== '').join(' · ');
}

export function phonePaneCards(panes: readonly Pane[], tabName: string): PhonePaneCard[] {
  return panes.map((pane) => {
    const state = paneCardState(pane);
    const agent = pane.kind === 'agent' ? pane.agent : undefined;
    const codex = agent?.vendor === 'codex';
    const expires = agent?.cache_expires_at;
    const text = pane.last_text ?? '';
    return {
      id: pane.id,
      kind: pane.kind,
      vendor: agent?.vendor ?? null,
      title: pane.title !== '' ? pane.title : tabName !== '' ? tabName : 'Pane',
      state,
      cacheExpiresAt: !codex && typeof expires === 'number' ? expires : null,
      cacheEstimated: !codex && agent?.cache_source === 'estimate',
      cacheReadShare: codex ? splitCacheReadShare(agent?.token_split) : null,
      stateTitle: stateTitleOf(pane, state),
      waitLabel: state === 'waiting' ? paneWaitLabel(pane) : null,
      meta: metaOf(pane),
      lastText: pane.kind === 'agent' ? limitClockText(text) : text,
    };
  });
}
