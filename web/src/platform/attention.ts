// The taskbar count of sessions waiting for the person, and the taskbar flash. Both go through
// the shell only where the platform has a badge; neither ever throws.

import { invoke, pluginInvoke } from '@appshell/index';
import { capabilities } from '../core/platform';
import type { Trees, Workspace } from '../core/types/machineState';
import { isSettled } from '../sessions/settle';
import { sessionNeedsAttention } from '../sessions/waits';
import type { TaskbarAttentionLevel } from './alerts';

export const ATTENTION_BADGE_DEBOUNCE_MS = 400;

// Counted once per machine tree: a frame of one machine leaves the other trees as they were.
const treeCounts = new WeakMap<readonly Workspace[], number>();

function treeAttention(tree: readonly Workspace[]): number {
  let count = treeCounts.get(tree);
  if (count === undefined) {
    count = 0;
    for (const workspace of tree)
      for (const tab of workspace.tabs)
        if (!isSettled(tab) && sessionNeedsAttention(tab)) count += 1;
    treeCounts.set(tree, count);
  }
  return count;
}

/** Tabs over every machine that wait for the person; a settled session never counts. */
export function attentionBadgeCount(trees: Trees): number {
  let count = 0;
  for (const machineId of Object.keys(trees)) {
    const tree = trees[machineId];
    if (Array.isArray(tree)) count += treeAttention(tree);
  }
  return count;
}

let shownCount = 0;

/** Hands the count to the taskbar; true when it was handed over. Nothing is sent for the count shown. */
export async function setAttentionBadge(count: number): Promise<boolean> {
  const whole = Number.isFinite(count) ? Math.max(0, Math.trunc(count)) : 0;
  if (whole === shownCount || !capabilities().attentionBadge) return false;
  try {
    await invoke('set_attention_badge', { count: whole });
    shownCount = whole;
    return true;
  } catch {
    return false;
  }
}

/** The count last shown on the taskbar. */
export function shownAttentionBadge(): number {
  return shownCount;
}

let attentionOutstanding = false;

export async function requestTaskbarAttention(level: TaskbarAttentionLevel): Promise<boolean> {
  if (!capabilities().attentionBadge) return false;
  try {
    await pluginInvoke('window', 'request_user_attention', { value: level === 'critical' ? 1 : 2 });
    attentionOutstanding = true;
    return true;
  } catch {
    return false;
  }
}

/** Cancels an outstanding request; nothing when none was made. */
export async function clearTaskbarAttention(): Promise<void> {
  if (!attentionOutstanding) return;
  attentionOutstanding = false;
  try {
    await pluginInvoke('window', 'request_user_attention', { value: null });
  } catch {
    // the flash ends on its own when the window comes forward
  }
}

/** Test hook: a fresh page's badge and attention state. */
export function resetAttentionForTests(): void {
  shownCount = 0;
  attentionOutstanding = false;
}
