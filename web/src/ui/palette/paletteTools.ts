// Running a plugin command and landing what it produced (a pane, a clipboard value, a text),
// the same way whichever surface ran it. No view code.

import { ControlError } from '../../core/controlError';
import type {
  CommandResultKind,
  NeedsInputField,
  PluginInfo,
  PluginResult,
  PluginsApi,
} from '../../core/plugins';
import { type HoldOutcome, holdOnClipboard } from '../../platform/clipboardHold';
import { safePaneLabel } from '../sessionView/handToAgent';
import type { ToolGlyphKey } from '../kit/glyphs';
import { errorText } from '../../core/text';
import type { ToastInput } from '../kit/toast';

export type ToolField = NeedsInputField;
export type PluginRunAnswer = 'done' | 'failed' | { needsInput: ToolField };

export const FALLBACK_TAB_NAME = 'tool';
export const TAB_NAME_MAX = 200;

export type LandingToast = Pick<ToastInput, 'title' | 'detail' | 'until' | 'tone'>;
export type ClipboardHoldFn = (
  value: string,
  clearAfterSeconds: number,
) => { until: number; done: Promise<HoldOutcome> };
/** The tab a pane command runs in: one made for it, or the shown tab a split reuses. */
export interface PluginTab {
  tabId: string;
  created: boolean;
}

/** Makes (or, for a split, finds) the tab for a pane a command opens. */
export type TabMaker = (
  workspaceId: string | undefined,
  split: boolean | undefined,
  name: string,
) => Promise<PluginTab>;

export interface LandingDeps {
  focusPane: (paneId: string, tabId: string) => void;
  toast: (toast: LandingToast) => void;
  hold: ClipboardHoldFn;
  createTab: TabMaker;
  /** Deletes a tab a refused run made, so no empty tab stays behind. */
  deleteTab: (tabId: string) => void;
}

export interface PluginRunRequest {
  plugin: string;
  command: string;
  optionId?: string;
  inputs?: Record<string, string>;
  workspaceId?: string;
  needsTab: boolean;
  split?: boolean;
  optionLabel?: string;
  commandTitle?: string;
  pluginTitle?: string;
}

/** The first of the option label, command title and plugin title that is a usable tab name. */
export function pluginTabName(names: {
  optionLabel?: string;
  commandTitle?: string;
  pluginTitle?: string;
}): string {
  for (const name of [names.optionLabel, names.commandTitle, names.pluginTitle]) {
    if (name === undefined) continue;
    const cut = Array.from(safePaneLabel(name)).slice(0, TAB_NAME_MAX).join('').trimEnd();
    if (cut !== '') return cut;
  }
  return FALLBACK_TAB_NAME;
}

/** Holds a copied value and says so, then tells how the hold ended when it did not clear. */
export function landClipboard(
  result: { value: string; label: string; clear_after_seconds: number },
  deps: Pick<LandingDeps, 'hold' | 'toast'>,
): void {
  const hold = deps.hold(result.value, result.clear_after_seconds);
  deps.toast({ title: result.label, detail: 'on the clipboard', until: hold.until });
  void hold.done.then((outcome) => {
    if (outcome === 'kept')
      deps.toast({
        title: 'Left on the clipboard: you copied something else meanwhile',
        tone: 'info',
      });
    else if (outcome === 'failed')
      deps.toast({ title: `${result.label} could not be taken off the clipboard`, tone: 'error' });
  });
}

function land(result: PluginResult, deps: LandingDeps): PluginRunAnswer {
  switch (result.kind) {
    case 'pane':
      deps.focusPane(result.pane_id, result.tab_id);
      return 'done';
    case 'pane_view':
      if (result.tab_id !== undefined) deps.focusPane(result.pane_id, result.tab_id);
      return 'done';
    case 'clipboard':
      landClipboard(result, deps);
      return 'done';
    case 'text':
      deps.toast({ title: result.message });
      return 'done';
    case 'needs_input':
      return { needsInput: result.field };
  }
}

/**
 * Runs a plugin command: a tab first when it opens a pane, then the run, then the landing.
 * Refusals become error toasts in the daemon's (or the error's) words and answer "failed".
 */
export async function runPluginCommand(
  api: PluginsApi,
  params: PluginRunRequest,
  deps: LandingDeps,
): Promise<PluginRunAnswer> {
  let tab: PluginTab | undefined;
  if (params.needsTab) {
    try {
      tab = await deps.createTab(params.workspaceId, params.split, pluginTabName(params));
    } catch (failure) {
      deps.toast({ title: errorText(failure), tone: 'error' });
      return 'failed';
    }
  }
  let outcome;
  try {
    outcome = await api.run({
      plugin: params.plugin,
      command: params.command,
      option_id: params.optionId,
      inputs: params.inputs,
      tab_id: tab?.tabId,
      workspace_id: params.workspaceId,
    });
  } catch (failure) {
    // A refusal leaves no pane coming, so the tab made for it goes. Without an answer (a time
    // limit, a drop) the pane may still be opening, and a reused shown tab is never touched.
    const refused = failure instanceof ControlError && failure.code !== 'timeout';
    if (tab?.created === true && refused) deps.deleteTab(tab.tabId);
    deps.toast({ title: errorText(failure), tone: 'error' });
    return 'failed';
  }
  if (outcome.audit_warning !== undefined)
    deps.toast({ title: outcome.audit_warning, tone: 'warn' });
  return land(outcome.result, deps);
}

/** The landing of a run started in a workspace (or none: the pane still opens, nothing selects). */
export function buildLandingDeps({
  workspaceId,
  onSelectSession,
  toast,
  hold = holdOnClipboard,
  createTab,
  deleteTab,
}: {
  workspaceId: string | null | undefined;
  onSelectSession: (workspaceId: string, tabId: string) => void;
  toast: (toast: LandingToast) => void;
  hold?: ClipboardHoldFn;
  createTab: TabMaker;
  deleteTab: (tabId: string) => void;
}): LandingDeps {
  return {
    focusPane: (_paneId, tabId) => {
      if (workspaceId) onSelectSession(workspaceId, tabId);
    },
    toast,
    hold,
    createTab,
    deleteTab,
  };
}

// ---- Tool rows and the drill-in ------------------------------------------------------------

export interface PaletteToolRow {
  /** "<plugin id>:<command id>". */
  id: string;
  plugin: string;
  command: string;
  title: string;
  description: string;
  hasPicker: boolean;
  result: CommandResultKind | undefined;
  glyph: ToolGlyphKey;
  disabledReason?: string;
  /** The client dialog the command opens. */
  opens?: string;
  pluginTitle: string;
}

function glyphFor(pluginId: string): ToolGlyphKey {
  const id = pluginId.toLowerCase();
  if (id.includes('keepass')) return 'key';
  if (id.includes('tailscale')) return 'shield';
  if (id.includes('ssh')) return 'terminal';
  return 'wrench';
}

/**
 * Every command the enabled plugins offer, in the daemon's order. A dialog command is listed only
 * when this build knows the dialog, and stays enabled whatever the plugin's state; a command that
 * unlocks a locked plugin stays enabled; any other command of a plugin in trouble carries the
 * plugin's summary (never its detail, which may hold a path) as its reason.
 */
export function toolsRows(
  plugins: readonly PluginInfo[],
  knows: (dialogId: string) => boolean,
): PaletteToolRow[] {
  const rows: PaletteToolRow[] = [];
  for (const plugin of plugins) {
    if (!plugin.enabled) continue;
    const trouble = plugin.status.state !== 'ready' ? plugin.summary : undefined;
    const locked = plugin.status.state === 'locked';
    for (const command of plugin.commands) {
      if (command.opens !== undefined && !knows(command.opens)) continue;
      const unlocks = locked && command.while_locked === true;
      const reason =
        command.disabled_reason ??
        (command.opens === undefined && !unlocks && trouble !== '' ? trouble : undefined);
      const row: PaletteToolRow = {
        id: `${plugin.id}:${command.id}`,
        plugin: plugin.id,
        command: command.id,
        title: command.title,
        description: command.description,
        hasPicker: command.picker !== undefined,
        result: command.result,
        glyph: glyphFor(plugin.id),
        pluginTitle: plugin.title,
      };
      if (reason !== undefined) row.disabledReason = reason;
      if (command.opens !== undefined) row.opens = command.opens;
      rows.push(row);
    }
  }
  return rows;
}

export type ToolsState =
  | { level: 'top' }
  | { level: 'options'; plugin: string; command: string; query: string }
  | {
      level: 'input';
      plugin: string;
      command: string;
      optionId?: string;
      optionLabel?: string;
      field: ToolField;
      value: string;
    };

export type ToolsEvent =
  | { type: 'enter-command'; plugin: string; command: string; hasPicker: boolean }
  | { type: 'query'; query: string }
  | { type: 'back' }
  | {
      type: 'needs-input';
      plugin: string;
      command: string;
      field: ToolField;
      optionId?: string;
      optionLabel?: string;
    }
  | { type: 'input'; value: string }
  | { type: 'reset' };

export const TOOLS_TOP: ToolsState = { level: 'top' };

export function reduceTools(state: ToolsState, event: ToolsEvent): ToolsState {
  switch (event.type) {
    case 'enter-command':
      return event.hasPicker
        ? { level: 'options', plugin: event.plugin, command: event.command, query: '' }
        : state;
    case 'query':
      return state.level === 'options' ? { ...state, query: event.query } : state;
    case 'back':
      if (state.level === 'input' && state.optionId !== undefined)
        return { level: 'options', plugin: state.plugin, command: state.command, query: '' };
      return TOOLS_TOP;
    case 'needs-input': {
      const next: ToolsState = {
        level: 'input',
        plugin: event.plugin,
        command: event.command,
        field: event.field,
        value: '',
      };
      if (event.optionId !== undefined) next.optionId = event.optionId;
      if (event.optionLabel !== undefined) next.optionLabel = event.optionLabel;
      return next;
    }
    case 'input':
      return state.level === 'input' ? { ...state, value: event.value } : state;
    case 'reset':
      return TOOLS_TOP;
  }
}

/** A field's entry so far: a confirm field holds its first entry until the second agrees. */
export interface FieldEntry {
  first: string | null;
  mismatch: boolean;
}

export const NO_ENTRY: FieldEntry = { first: null, mismatch: false };

/**
 * Enter in the field: nothing for an empty confirm entry; a first confirm entry is held; a second
 * that differs drops the first and says so; otherwise the value to send.
 */
export function enterField(
  field: ToolField,
  entry: FieldEntry,
  value: string,
): { entry: FieldEntry; send: string | null } {
  if (field.confirm !== true) return { entry: NO_ENTRY, send: value };
  if (value === '') return { entry, send: null };
  if (entry.first === null) return { entry: { first: value, mismatch: false }, send: null };
  if (entry.first !== value) return { entry: { first: null, mismatch: true }, send: null };
  return { entry: NO_ENTRY, send: value };
}

export function fieldHint(field: ToolField, entry: FieldEntry): string {
  const detail = field.detail !== undefined && field.detail !== '' ? `${field.detail} ` : '';
  const step = entry.mismatch
    ? 'The two entries do not match. Start again. '
    : entry.first !== null
      ? 'Type it again. '
      : '';
  return `${detail}${step}Enter sends this as ${field.title}.`;
}
