// Running a plugin command and landing what it produced (a pane, a clipboard value, a text),
// the same way whichever surface ran it. No view code.

import type { NeedsInputField, PluginResult, PluginsApi } from '../core/plugins';
import { type HoldOutcome, holdOnClipboard } from '../platform/clipboardHold';
import { safePaneLabel } from './sessionView/handToAgent';
import { errorText } from './text';
import type { ToastInput } from './toast';

export type ToolField = NeedsInputField;
export type PluginRunAnswer = 'done' | 'failed' | { needsInput: ToolField };

export const FALLBACK_TAB_NAME = 'tool';
export const TAB_NAME_MAX = 200;

export type LandingToast = Pick<ToastInput, 'title' | 'detail' | 'until' | 'tone'>;
export type ClipboardHoldFn = (
  value: string,
  clearAfterSeconds: number,
) => { until: number; done: Promise<HoldOutcome> };
/** Makes a tab for a pane a command opens; answers the tab's id. */
export type TabMaker = (
  workspaceId: string | undefined,
  split: boolean | undefined,
  name: string,
) => Promise<string>;

export interface LandingDeps {
  focusPane: (paneId: string, tabId: string) => void;
  toast: (toast: LandingToast) => void;
  hold: ClipboardHoldFn;
  createTab: TabMaker;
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
  let tabId: string | undefined;
  if (params.needsTab) {
    try {
      tabId = await deps.createTab(params.workspaceId, params.split, pluginTabName(params));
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
      tab_id: tabId,
      workspace_id: params.workspaceId,
    });
  } catch (failure) {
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
}: {
  workspaceId: string | null | undefined;
  onSelectSession: (workspaceId: string, tabId: string) => void;
  toast: (toast: LandingToast) => void;
  hold?: ClipboardHoldFn;
  createTab: TabMaker;
}): LandingDeps {
  return {
    focusPane: (_paneId, tabId) => {
      if (workspaceId) onSelectSession(workspaceId, tabId);
    },
    toast,
    hold,
    createTab,
  };
}
