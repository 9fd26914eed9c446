// The palette's rows: sessions, the shell's actions, the facade's plugin tools and the "/" rows
// of the focused agent pane's machine, each with what the ranking reads, its preview and what
// Enter (and Shift+Enter) does. No view code.

import type { ComponentType } from 'react';
import type { SessionKind } from '../../agent/start/startRequest';
import type { SessionRef } from '../../core/types/machineState';
import { hasScope } from '../../core/trust';
import type { DaemonInfo } from '../../core/hello';
import { vendorDisplayName } from '../../agent/catalog';
import type { DraftSkill } from '../../agent/drafts';
import type { ExtensionsState } from '../../hooks/useExtensions';
import { codexSkillRows, slashRows } from '../../settings/extensions';
import { SETTINGS_NAV_SECTIONS } from '../../settings/settingsNavIds';
import { settingsShortcut } from '../../settings/settingsWords';
import {
  AgentGlyph,
  Gear,
  LayoutGridGlyph,
  PauseGlyph,
  PlayGlyph,
  PluginGlyph,
  Plus,
  RestartGlyph,
  Sparkle,
  StatsGlyph,
  TerminalGlyph,
  TOOL_GLYPH,
  type GlyphProps,
} from '../kit/glyphs';
import type { PaletteToolRow } from './paletteTools';
import { pauseIsLive, pauseScopeLine, type PauseApi } from '../../pause';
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
  /** A function is built only when the row is highlighted. */
  detail: PaletteDetail[] | (() => PaletteDetail[]);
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
  /** Adds a pane of that kind to the open session in a split; false when it has no room. */
  split?: (kind: SessionKind) => boolean;
}

export interface ActionContext {
  /** The hello of the machine the focused pane is on; null is full trust. */
  daemon: DaemonInfo | null;
  /** Null without a workspace to start in. */
  newSession?: NewSessionTarget | null;
  /** The shell's graceful pause; absent or unsupported lists no pause rows. */
  pause?: PauseApi | null;
  focusedPane: FocusedPane | null;
  /** Absent while no pane is mounted to answer a restart. */
  onRestartPane?: (paneId: string) => void;
  /** Opens Add workspace; absent lists no row for it. */
  onAddWorkspace?: () => void;
  onToggleDensity: () => void;
  onToggleGlass: () => void;
  /** The artifact browser's row, when the shell has a catalog. */
  artifacts?: PaletteItem;
  /** Opens the Stats page; absent lists no row for it. */
  onOpenStats?: () => void;
  /** Opens Settings, on a section when one is named; absent lists no settings rows. */
  onOpenSettings?: (section?: string) => void;
}

const NEW_SESSION_PREVIEW = 'Opens the new session sheet; Tarvo picks the machine';

const RESTART_AGENT =
  'Asks first, then ends the turn in flight and resumes the conversation in a new process.';

/** Shift+Enter on a new session row: a pane of that kind beside the open session. */
function splitOf(start: NewSessionTarget, kind: SessionKind): Pick<PaletteItem, 'split'> {
  const split = start.split;
  return split === undefined ? {} : { split: () => split(kind) };
}

/** A row's preview fields, built now when they are built lazily. */
export function detailOf(item: PaletteItem): PaletteDetail[] {
  return typeof item.detail === 'function' ? item.detail() : item.detail;
}

/** The graceful pause's rows, first among the actions where a machine runs the pause. */
function pauseItems(pause: PauseApi | null): PaletteItem[] {
  if (pause === null || !pause.supported) return [];
  const out: PaletteItem[] = [];
  if (pauseIsLive(pause.summary, pause.failedLeft))
    out.push({
      id: 'action:pause-show',
      group: 'Actions',
      label: 'Show graceful pause',
      meta: 'progress of the pause in flight',
      glyph: PauseGlyph,
      detail: [],
      run: pause.openSheet,
    });
  else if (pause.summary.canPause)
    out.push({
      id: 'action:pause-all',
      group: 'Actions',
      label: 'Pause all sessions gracefully',
      meta: pauseScopeLine(pause.rows),
      glyph: PauseGlyph,
      detail: [],
      run: () => {
        void pause.pauseAll({ steer: true });
        pause.openSheet();
      },
    });
  const resumable = pause.summary.canResume;
  out.push({
    id: 'action:pause-resume',
    group: 'Actions',
    label: 'Resume sessions',
    meta: resumable ? 'every paused session' : 'Nothing is paused',
    glyph: PlayGlyph,
    detail: [],
    ...(resumable ? { run: pause.resumeOrAskCancel } : { title: 'Nothing is paused' }),
  });
  return out;
}

/** The shell's actions this device may perform, in their order. */
export function actionItems(ctx: ActionContext): PaletteItem[] {
  const out: PaletteItem[] = pauseItems(ctx.pause ?? null);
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
        ...splitOf(start, 'agent'),
      },
      {
        id: 'action:new-terminal',
        group: 'Actions',
        label: 'New terminal',
        meta: 'opens the sheet on the terminal provider',
        glyph: TerminalGlyph,
        detail,
        run: () => start.open('terminal'),
        ...splitOf(start, 'terminal'),
      },
    );
  }
  const addWorkspace = ctx.onAddWorkspace;
  if (addWorkspace !== undefined && hasScope(ctx.daemon, 'workspace'))
    out.push({
      id: 'action:add-workspace',
      group: 'Actions',
      label: 'Add workspace',
      meta: 'a project directory on this machine',
      glyph: Plus,
      detail: [],
      run: addWorkspace,
    });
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
  if (ctx.artifacts !== undefined) out.push(ctx.artifacts);
  if (ctx.onOpenStats !== undefined) {
    const open = ctx.onOpenStats;
    out.push({
      id: 'action:stats',
      group: 'Actions',
      label: 'Stats',
      meta: 'What the agents on your machines used',
      glyph: StatsGlyph,
      detail: [
        {
          label: 'Stats',
          value:
            "Tokens, spend, limits and sessions over a period, counted by each machine's daemon",
        },
      ],
      run: open,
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
  const openSettings = ctx.onOpenSettings;
  if (openSettings !== undefined) {
    out.push({
      id: 'action:settings',
      group: 'Actions',
      label: 'Settings',
      meta: 'appearance, providers, extensions',
      glyph: Gear,
      hint: settingsShortcut(),
      detail: [],
      run: () => openSettings(),
    });
    for (const section of SETTINGS_NAV_SECTIONS)
      if (section.id !== 'about')
        out.push({
          id: `action:settings:${section.id}`,
          group: 'Actions',
          label: `Settings · ${section.label}`,
          meta: 'settings section',
          glyph: Gear,
          detail: [],
          run: () => openSettings(section.id),
        });
    out.push({
      id: 'action:about',
      group: 'Actions',
      label: 'About',
      meta: 'client and daemon versions',
      glyph: Gear,
      detail: [],
      run: () => openSettings('about'),
    });
  }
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

/** Where the "/" rows write: the focused agent pane's composer, on that pane's machine. */
export interface SlashTarget {
  /** The focused agent pane's vendor; null when no agent pane is focused. */
  vendor: string | null;
  /** Absent without a focused agent pane. */
  insert?: (text: string) => void;
  attachSkill?: (skill: DraftSkill) => void;
}

export interface SlashGroup {
  items: PaletteItem[];
  /** Why nothing is listed; null while the list is on its way or rows are listed. */
  hint: string | null;
}

const isCodex = (vendor: string | null) => vendor?.toLowerCase() === 'codex';

/** Why the "/" group is empty. */
export function slashHint(state: ExtensionsState, vendor: string | null): string {
  if (state.status === 'unsupported')
    return "This machine's daemon is too old to list skills and slash commands.";
  if (isCodex(vendor)) return 'No Codex skills on this machine yet.';
  if (vendor !== null && vendor.toLowerCase() !== 'claude') {
    const name = vendorDisplayName(vendor);
    const article = /^[AEIOU]/.test(name) ? 'an' : 'a';
    return `Slash commands are Claude's; ${article} ${name} session has none.`;
  }
  return 'This machine has no skills or slash commands.';
}

const NO_COMPOSER = 'Focus an agent pane to use it';

/**
 * The "/" group once the machine's extensions list is ready: that machine's Codex skills for a
 * Codex pane, else the slash commands and skills of the user scope and the workspace.
 */
export function slashGroup(state: ExtensionsState, target: SlashTarget): SlashGroup {
  if (state.status !== 'ready')
    return {
      items: [],
      hint: state.status === 'unsupported' ? slashHint(state, target.vendor) : null,
    };
  const items: PaletteItem[] = [];
  if (isCodex(target.vendor)) {
    const attach = target.attachSkill;
    for (const skill of codexSkillRows(state.list)) {
      const bundled = skill.bundled === true;
      const item: PaletteItem = {
        id: `skill:codex:${skill.name}`,
        group: 'Slash',
        label: skill.name,
        meta: skill.description ?? 'Codex skill',
        glyph: Sparkle,
        detail: [
          { label: 'Kind', value: 'Codex skill' },
          { label: 'Source', value: bundled ? 'ships with Codex' : 'yours' },
        ],
      };
      if (bundled) item.badge = 'Bundled';
      if (attach === undefined) item.title = NO_COMPOSER;
      else
        item.run = () =>
          attach(bundled ? { name: skill.name, bundled: true } : { name: skill.name });
      items.push(item);
    }
  } else {
    const insert = target.insert;
    for (const row of slashRows(state.list, target.vendor)) {
      const item: PaletteItem = {
        id: `slash:${row.scope}:${row.name}`,
        group: 'Slash',
        label: `/${row.name}`,
        meta: row.description ?? `${row.kind} · ${row.scope}`,
        glyph: row.kind === 'skill' ? Sparkle : AgentGlyph,
        detail: [
          { label: 'Kind', value: row.kind === 'skill' ? 'Skill' : 'Slash command' },
          { label: 'Scope', value: row.scope === 'user' ? 'User' : 'Workspace' },
        ],
      };
      if (insert === undefined) item.title = NO_COMPOSER;
      else item.run = () => insert(`/${row.name} `);
      items.push(item);
    }
  }
  return { items, hint: items.length === 0 ? slashHint(state, target.vendor) : null };
}
