// The palette's rows: sessions, the shell's actions and the facade's plugin tools, each with
// what the ranking reads, its preview and what Enter (and Shift+Enter) does. No view code.

import type { ComponentType } from 'react';
import type { SessionKind } from '../agent/start/startRequest';
import type { SessionRef } from '../core/types/machineState';
import { hasScope } from '../core/trust';
import type { DaemonInfo } from '../core/hello';
import {
  AgentGlyph,
  LayoutGridGlyph,
  PluginGlyph,
  RestartGlyph,
  TerminalGlyph,
  TOOL_GLYPH,
  type GlyphProps,
} from './glyphs';
import type { PaletteToolRow } from './paletteTools';
import {
  idsLine,
  sessionContext,
  stateWord,
  type PaletteGroup,
  type ScopedSessionAcross,
} from './palette';

/** What a row does when run: nothing more (the palette closes), or keep the palette open. */
export type RunOutcome = void | 'keep';

export interface PaletteDetail {
  label: string;
  value: string;
}

export interface PaletteItem {
  id: string;
  group: PaletteGroup;
  label: string;
  /** The one-line text beside the label; the ranking reads it too. */
  meta: string;
  glyph: ComponentType<GlyphProps>;
  hint?: string;
  badge?: string;
  offline?: boolean;
  /** A disabled row's reason, as its tooltip. */
  title?: string;
  /** Absent: the row is drawn disabled and Enter does nothing. */
  run?: () => RunOutcome;
  /** Shift+Enter; false when the shell cannot split (the row then runs plainly). */
  split?: () => boolean;
  detail: PaletteDetail[];
  tone?: 'working' | 'waiting' | 'quiet';
}

const capital = (word: string) => word.charAt(0).toUpperCase() + word.slice(1);

export function sessionItem(
  session: ScopedSessionAcross,
  options: {
    manyMachines: boolean;
    showIds: boolean;
    hereMachineId: string;
    onSelect: (ref: SessionRef) => void;
    onSplit?: (ref: SessionRef) => boolean;
  },
): PaletteItem {
  const ref: SessionRef = {
    machineId: session.machineId,
    workspaceId: session.workspaceId,
    tabId: session.tabId,
  };
  const context = options.showIds
    ? idsLine(session)
    : sessionContext(session, options.manyMachines);
  const word = stateWord(session);
  const tone =
    session.standing !== undefined
      ? 'quiet'
      : session.state === 'working'
        ? 'working'
        : session.state === 'waiting'
          ? 'waiting'
          : 'quiet';
  const detail: PaletteDetail[] = [{ label: 'Workspace', value: session.workspaceName }];
  if (session.chip !== undefined) detail.push({ label: 'Machine', value: session.chip });
  detail.push({ label: 'Kind', value: capital(session.kind) });
  detail.push({ label: 'State', value: capital(word) });
  if (session.priority !== undefined)
    detail.push({ label: 'Priority', value: capital(session.priority) });
  if (session.model !== undefined) detail.push({ label: 'Model', value: session.model });
  const item: PaletteItem = {
    id: `session:${JSON.stringify([session.machineId, session.tabId])}`,
    group: 'Sessions',
    label: session.name,
    meta: `${context} · ${word}`,
    glyph:
      session.kind === 'agent'
        ? AgentGlyph
        : session.kind === 'plugin'
          ? PluginGlyph
          : TerminalGlyph,
    offline: session.offline,
    tone,
    detail,
    run: () => options.onSelect(ref),
  };
  const split = options.onSplit;
  if (split !== undefined && session.machineId === options.hereMachineId)
    item.split = () => split(ref);
  return item;
}

export interface FocusedPane {
  id: string;
  title: string;
  kind: string;
  running: boolean;
}

/** Where a plain new session would start, and how the start sheet is opened on it. */
export interface NewSessionTarget {
  /** The hello of the target workspace's machine; null is full trust. */
  daemon: DaemonInfo | null;
  open: (kind: SessionKind) => void;
}

export interface ActionContext {
  /** The hello of the machine the focused pane is on; null is full trust. */
  daemon: DaemonInfo | null;
  /** Null without a workspace to start in. */
  newSession?: NewSessionTarget | null;
  focusedPane: FocusedPane | null;
  /** Absent while no pane is mounted to answer a restart. */
  onRestartPane?: (paneId: string) => void;
  onToggleDensity: () => void;
  onToggleGlass: () => void;
}

const NEW_SESSION_PREVIEW = 'Opens the new session sheet; Tarvo picks the machine';

const RESTART_AGENT =
  'Asks first, then ends the turn in flight and resumes the conversation in a new process.';

/** The shell's actions this device may perform, in their order. */
export function actionItems(ctx: ActionContext): PaletteItem[] {
  const out: PaletteItem[] = [];
  const start = ctx.newSession ?? null;
  if (start !== null && hasScope(start.daemon, 'workspace')) {
    const detail = [{ label: 'New session', value: NEW_SESSION_PREVIEW }];
    out.push(
      {
        id: 'action:new-agent-session',
        group: 'Actions',
        label: 'New agent session',
        meta: 'opens the new session sheet',
        glyph: AgentGlyph,
        detail,
        run: () => start.open('agent'),
      },
      {
        id: 'action:new-terminal',
        group: 'Actions',
        label: 'New terminal',
        meta: 'opens the sheet on the terminal provider',
        glyph: TerminalGlyph,
        detail,
        run: () => start.open('terminal'),
      },
    );
  }
  const pane = ctx.focusedPane;
  const restart = ctx.onRestartPane;
  if (pane !== null && restart !== undefined) {
    const scope = pane.kind === 'agent' ? 'agent' : 'terminal';
    const restartable =
      hasScope(ctx.daemon, scope) &&
      pane.kind !== 'plugin' &&
      pane.kind !== 'artifact' &&
      !(pane.kind === 'terminal' && pane.running);
    if (restartable)
      out.push({
        id: 'action:restart-pane',
        group: 'Actions',
        label: `Restart pane ${pane.title}`,
        meta: 'the focused pane of this session',
        glyph: RestartGlyph,
        detail: [
          {
            label: 'Restart',
            value:
              pane.kind === 'agent' && pane.running
                ? RESTART_AGENT
                : `Starts the ${pane.kind} in this pane again. Its scrollback goes with it.`,
          },
        ],
        run: () => restart(pane.id),
      });
  }
  out.push(
    {
      id: 'action:toggle-density',
      group: 'Actions',
      label: 'Toggle density',
      meta: 'airy or dense',
      glyph: LayoutGridGlyph,
      detail: [],
      run: ctx.onToggleDensity,
    },
    {
      id: 'action:toggle-glass',
      group: 'Actions',
      label: 'Toggle glass',
      meta: 'translucent or flat panels',
      glyph: LayoutGridGlyph,
      detail: [],
      run: ctx.onToggleGlass,
    },
  );
  return out;
}

/** A tool row as the palette lists it; `start` runs it, `split` asks for a split pane. */
export function toolItem(
  row: PaletteToolRow,
  start: (row: PaletteToolRow, split: boolean) => RunOutcome,
): PaletteItem {
  const reason = row.disabledReason;
  const detail: PaletteDetail[] = [{ label: 'Plugin', value: row.pluginTitle }];
  if (row.description !== '') detail.push({ label: 'Does', value: row.description });
  if (reason !== undefined) detail.push({ label: 'Unavailable', value: reason });
  const item: PaletteItem = {
    id: `tool:${row.id}`,
    group: 'Tools',
    label: row.title,
    meta: reason ?? (row.hasPicker ? `${row.pluginTitle} · then pick` : row.pluginTitle),
    glyph: TOOL_GLYPH[row.glyph],
    detail,
  };
  if (reason !== undefined) {
    item.title = reason;
    return item;
  }
  item.run = () => start(row, false);
  if (row.opens === undefined && (row.result === 'pane' || row.result === 'pane_view'))
    item.split = () => (start(row, true), true);
  return item;
}
