// Acting on several picked sessions at once: which of them an action still applies to, sending
// it to each session's own machine in parallel, and the one summary of how many took it.

import type { Tab, Trees } from '../../core/types/machineState';
import type { RowActions } from '../sessionActions/SessionActions';
import { archivesWithoutAsk, sessionsLabel } from '../../sessions/sessionRules';
import { canSettle, isSettled, supportsSettle, supportsSnooze } from '../../sessions/settle';
import type { ToastInput } from '../kit/toast';

export interface PickedSession {
  machineId: string;
  tabId: string;
}

export type BulkAction = 'settle' | 'unsettle' | 'snooze' | 'archive';

export interface BulkOutcome {
  total: number;
  changed: number;
  failed: string[];
}

export interface BulkSession {
  machineId: string;
  workspaceId: string;
  tab: Tab;
}

export function pickedKey(machineId: string, tabId: string): string {
  return JSON.stringify([machineId, tabId]);
}

const nameOf = (tab: Tab) => (tab.name !== '' ? tab.name : 'Session');

/** The picked sessions still in the tree, in the order they were picked. */
export function resolvePicked(trees: Trees, picked: readonly PickedSession[]): BulkSession[] {
  const out: BulkSession[] = [];
  for (const { machineId, tabId } of picked) {
    const workspaces = Object.hasOwn(trees, machineId) ? (trees[machineId] ?? []) : [];
    for (const workspace of workspaces) {
      const tab = workspace.tabs.find((t) => t.id === tabId);
      if (tab !== undefined) {
        out.push({ machineId, workspaceId: workspace.id, tab });
        break;
      }
    }
  }
  return out;
}

/** The sessions the action would change: a settle skips the settled, an unsettle the others. */
export function bulkTargets(action: BulkAction, sessions: readonly BulkSession[]): BulkSession[] {
  if (action === 'settle') return sessions.filter((s) => !isSettled(s.tab));
  if (action === 'unsettle') return sessions.filter((s) => isSettled(s.tab));
  return [...sessions];
}

/** Sessions an archive can send from here, and those holding a terminal, which stay open. */
export function archiveSplit(sessions: readonly BulkSession[]): {
  archivable: BulkSession[];
  terminals: BulkSession[];
} {
  const archivable: BulkSession[] = [];
  const terminals: BulkSession[] = [];
  for (const session of sessions)
    (archivesWithoutAsk(session.tab) ? archivable : terminals).push(session);
  return { archivable, terminals };
}

/** Sends the action to one session; false when it cannot be sent or was not taken. */
function sendOne(
  action: BulkAction,
  session: BulkSession,
  actions: RowActions | null,
  until: number,
): Promise<boolean | void> | boolean {
  const { tab } = session;
  if (actions === null) return false;
  switch (action) {
    case 'archive':
      return archivesWithoutAsk(tab) ? (actions.archive(tab.id) ?? true) : false;
    case 'snooze':
      return supportsSnooze(tab) && actions.snooze ? actions.snooze(tab.id, until) : false;
    case 'settle':
      return canSettle(tab) && actions.settle ? actions.settle(tab.id, true) : false;
    case 'unsettle':
      return supportsSettle(tab) && actions.settle ? actions.settle(tab.id, false) : false;
  }
}

/**
 * Runs the action over the sessions it applies to, each through its own machine's row actions,
 * all at once. A session whose request cannot be sent, answers false or fails is named.
 */
export async function runBulk(
  action: BulkAction,
  sessions: readonly BulkSession[],
  actionsOf: (machineId: string) => RowActions | null,
  until = 0,
): Promise<BulkOutcome> {
  const targets = bulkTargets(action, sessions);
  const answers = await Promise.allSettled(
    targets.map(async (session) => {
      const sent = await sendOne(action, session, actionsOf(session.machineId), until);
      return sent !== false;
    }),
  );
  const failed: string[] = [];
  answers.forEach((answer, i) => {
    const session = targets[i];
    if (session !== undefined && !(answer.status === 'fulfilled' && answer.value))
      failed.push(nameOf(session.tab));
  });
  return { total: targets.length, changed: targets.length - failed.length, failed };
}

const VERB: Readonly<Record<BulkAction, string>> = {
  settle: 'Settled',
  unsettle: 'Unsettled',
  snooze: 'Snoozed',
  archive: 'Archived',
};

/** "Settled 3 sessions", or "Settled 2 of 3 sessions" with the ones not changed named. */
export function bulkSummary(action: BulkAction, outcome: BulkOutcome): ToastInput {
  const verb = VERB[action];
  if (outcome.failed.length === 0) return { title: `${verb} ${sessionsLabel(outcome.changed)}` };
  return {
    title: `${verb} ${outcome.changed} of ${sessionsLabel(outcome.total)}`,
    detail: `Not changed: ${outcome.failed.join(', ')}`,
    tone: 'warn',
  };
}

/** The archive question's body, saying how many terminal sessions stay open. */
export function archiveBody(terminals: number): string {
  const stay =
    terminals === 0
      ? ''
      : terminals === 1
        ? ' 1 terminal session stays open.'
        : ` ${terminals} terminal sessions stay open.`;
  return `Each one closes its panes. The conversations stay in the Resume picker.${stay}`;
}
