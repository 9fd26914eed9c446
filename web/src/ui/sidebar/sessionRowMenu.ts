// A session's menu, as its sidebar row and its actions button open it: one list of entries built
// from the session's facts and the actions its machine offers, each entry present only where it
// can act. Entries whose dialogs are not part of the client yet are not offered.

import type { Tab } from '../../core/types/machineState';
import type { Scope } from '../../core/trust';
import { drivenSessionPane } from '../../sessions/awaits';
import {
  canSettle,
  isSettled,
  snoozedUntil,
  supportsSettle,
  DEFAULT_MORNING_HOUR,
  supportsSnooze,
} from '../../sessions/settle';
import type { ContextMenuItem, ContextMenuQuick } from '../kit/ContextMenu';
import { isParked } from '../marks/marks';
import { sessionPermissionsMenuEntry } from '../../sessions/sessionGrants';
import { snoozeQuickButtons } from '../sessionActions/snooze';
import { CONNECT_LABEL } from '../../sessions/pickers';
import { canWriteHandoff, handoffPane, sessionHandoff } from '../../handoff/handoff';
import {
  addCardMenuEntry,
  BLOCKED_BY_CARD_LABEL,
  cardLinkMenuEntry,
} from '../../agent/boardCards/cardLink';

export const MOVE_SESSION_LABEL = 'Move to project…';
export const CONTINUE_ON_MACHINE_LABEL = 'Continue on another machine…';

export interface SessionRowMenuInput {
  /** The device may change the layout ("workspace" scope). */
  canEdit: boolean;
  /** The session holds more than one pane. */
  split: boolean;
  /** The first pane's kind; "terminal" when there is none. */
  kind: string;
  restart?: { label: string; onSelect: () => void };
  settle?: { label: string; disabled: boolean; onSelect: () => void };
  /** "Snooze…" opens the dialog; its quick buttons snooze at once. */
  snooze?: { onOpen: () => void; quick: ContextMenuQuick[] };
  /** "Write handoff" (greyed while the session cannot write one) and "Handoff…". */
  handoff?: { write?: { disabled: boolean; onSelect: () => void }; onOpen?: () => void };
  onPriority?: () => void;
  /** Moves the whole tab to another workspace of its machine ("workspace" scope, connected). */
  onMove?: () => void;
  /** Continues the session on another machine, where the sidebar offers it. */
  onContinue?: () => void;
  /** Ties to another session of the machine ("agent" scope): a sub-session, or a blocker. */
  onWaitFor?: () => void;
  onBlockedBy?: () => void;
  /** Opens the blocking cards dialog ("agent" scope, connected). */
  onBlockedByCard?: () => void;
  /** Links another session below this one, with nothing held ("agent" scope, "link_connect"). */
  onConnect?: () => void;
  /** Gives the session to another session's next message; offered without "workspace". */
  onReference?: () => void;
  /** "Note…" or "Edit note…" ("agent" scope, connected). */
  note?: { label: string; onSelect: () => void };
  /** "Link a card…" and "Add a card…" ("agent" scope, connected). */
  cardLink?: ContextMenuItem;
  addCard?: ContextMenuItem;
  /** The session tools, offered without the "workspace" scope: babysitting. */
  tools?: SessionToolEntries;
  /** The Session permissions entry, offered only while the session holds a grant. */
  permissions?: { label: string; onSelect: () => void };
  onRename?: () => void;
  onRenamePane?: () => void;
  onDelete?: () => void;
  onRemove?: () => void;
}

const SEPARATOR: ContextMenuItem = { label: '', separator: true };

/** Separators only between groups that hold entries. */
function grouped(groups: ContextMenuItem[][]): ContextMenuItem[] {
  const out: ContextMenuItem[] = [];
  for (const group of groups) {
    if (group.length === 0) continue;
    if (out.length > 0) out.push(SEPARATOR);
    out.push(...group);
  }
  return out;
}

export function sessionRowMenuItems(input: SessionRowMenuInput): ContextMenuItem[] {
  const first: ContextMenuItem[] = [];
  if (input.restart) first.push({ label: input.restart.label, onSelect: input.restart.onSelect });
  if (input.canEdit && input.settle)
    first.push({
      label: input.settle.label,
      disabled: input.settle.disabled,
      onSelect: input.settle.onSelect,
    });
  if (input.canEdit && input.snooze)
    first.push({ label: 'Snooze…', onSelect: input.snooze.onOpen, quick: input.snooze.quick });
  if (input.handoff?.write)
    first.push({
      label: 'Write handoff',
      disabled: input.handoff.write.disabled,
      onSelect: input.handoff.write.onSelect,
    });
  if (input.handoff?.onOpen) first.push({ label: 'Handoff…', onSelect: input.handoff.onOpen });
  if (input.canEdit && input.onPriority)
    first.push({ label: 'Priority…', onSelect: input.onPriority });
  if (input.canEdit && input.onMove)
    first.push({ label: MOVE_SESSION_LABEL, onSelect: input.onMove });
  if (input.onContinue)
    first.push({ label: CONTINUE_ON_MACHINE_LABEL, onSelect: input.onContinue });
  if (input.tools?.account) first.push(input.tools.account);
  if (input.canEdit && input.onWaitFor)
    first.push({ label: 'Wait for…', onSelect: input.onWaitFor });
  if (input.canEdit && input.onBlockedBy)
    first.push({ label: 'Blocked by…', onSelect: input.onBlockedBy });
  if (input.canEdit && input.onBlockedByCard)
    first.push({ label: BLOCKED_BY_CARD_LABEL, onSelect: input.onBlockedByCard });
  if (input.canEdit && input.onConnect)
    first.push({ label: CONNECT_LABEL, onSelect: input.onConnect });
  if (input.onReference) first.push({ label: 'Reference in…', onSelect: input.onReference });
  if (input.tools?.babysit) first.push(input.tools.babysit);
  if (input.tools?.schedule) first.push(input.tools.schedule);
  if (input.note) first.push({ label: input.note.label, onSelect: input.note.onSelect });
  if (input.cardLink) first.push(input.cardLink);
  if (input.addCard) first.push(input.addCard);
  // Listing them needs no scope; removing them is the sheet's to refuse.
  if (input.permissions)
    first.push({ label: input.permissions.label, onSelect: input.permissions.onSelect });
  const names: ContextMenuItem[] = [];
  if (input.canEdit && input.onRename) names.push({ label: 'Rename', onSelect: input.onRename });
  if (input.canEdit && input.split && input.onRenamePane)
    names.push({ label: 'Rename pane', onSelect: input.onRenamePane });
  const ends: ContextMenuItem[] = [];
  if (input.canEdit && input.onDelete)
    ends.push({
      label: input.kind === 'agent' ? 'Archive session' : 'Close session',
      onSelect: input.onDelete,
    });
  if (input.canEdit && input.onRemove)
    ends.push({ label: 'Remove', danger: true, onSelect: input.onRemove });
  return grouped([first, names, ends]);
}

/** The session-tool entries, built once by the session actions for every menu of a session. */
export interface SessionToolEntries {
  /** "Babysit…" or "Babysitting…". */
  babysit?: ContextMenuItem;
  /** "Schedule…" or "Scheduled…". */
  schedule?: ContextMenuItem;
  /** "Continue on another account…", while the session's usage-limit banner lends its picker. */
  account?: ContextMenuItem;
}

/** The handlers a session's menu can offer, bound to the session's machine. */
export interface SessionMenuHandlers {
  onRename?: () => void;
  onRenamePane?: () => void;
  onDelete?: () => void;
  onRemove?: () => void;
  onSettle?: (settled: boolean) => void;
  /** Snoozes the session until a moment (the quick buttons). */
  onSnooze?: (until: number) => void;
  /** Opens the snooze dialog. */
  onOpenSnooze?: () => void;
  /** Opens the priority choice. */
  onPriority?: () => void;
  /** Opens Move to project. */
  onMove?: () => void;
  /** Opens Continue on another machine. */
  onContinue?: () => void;
  /** Opens the Session permissions sheet. */
  onPermissions?: () => void;
  /** Open the "Wait for…", "Blocked by…" and "Reference in…" pickers. */
  onWaitFor?: () => void;
  onBlockedBy?: () => void;
  onReference?: () => void;
  /** Opens "Connect as sub-session…". */
  onConnect?: () => void;
  /** Asks the session for a handoff, and opens the handoff dialog. */
  onWriteHandoff?: () => void;
  onOpenHandoff?: () => void;
  /** Opens the note editor. */
  onNote?: () => void;
  /** Open the card dialog: the session's own card, other cards, or blocking cards. */
  onLinkCard?: () => void;
  onAddCard?: () => void;
  onBlockedByCard?: () => void;
  onRestartPane?: (paneId: string) => void;
}

/** Whether the device may restart a pane of this kind, and whether the pane waits for a person. */
export function restartablePane(
  tab: Tab,
  has: (scope: Scope) => boolean,
  canRestart: boolean,
): Tab['panes'][number] | null {
  const pane = tab.panes[0];
  if (pane === undefined || pane.status !== 'exited' || !canRestart || pane.kind === 'plugin')
    return null;
  return has(pane.kind === 'agent' ? 'agent' : 'terminal') ? pane : null;
}

/** The restart entry's words: "Resume" for a parked pane, "Resume and unsettle" when settled. */
export function restartLabel(tab: Tab): string {
  const pane = tab.panes[0];
  if (!isParked(pane)) return 'Restart';
  return pane?.settled === true ? 'Resume and unsettle' : 'Resume';
}

/** The settle entry of a session that supports it: its words, and whether it is greyed. */
export function settleEntry(
  tab: Tab,
): { label: string; settled: boolean; disabled: boolean } | null {
  if (!supportsSettle(tab)) return null;
  const settled = isSettled(tab);
  if (settled)
    return { label: snoozedUntil(tab) > 0 ? 'Unsnooze' : 'Unsettle', settled, disabled: false };
  return { label: 'Settle', settled, disabled: !canSettle(tab) };
}

function hasNote(tab: Tab): boolean {
  const note = drivenSessionPane(tab)?.note;
  return typeof note === 'string' && note.trim() !== '';
}

/** The handoff entries of a session whose Claude pane writes handoffs. */
function handoffEntries(
  tab: Tab,
  has: (scope: Scope) => boolean,
  handlers: SessionMenuHandlers,
  now: number,
): SessionRowMenuInput['handoff'] {
  if (handoffPane(tab) === null) return undefined;
  const { onWriteHandoff, onOpenHandoff } = handlers;
  const write =
    onWriteHandoff && has('agent')
      ? { disabled: !canWriteHandoff(tab, now), onSelect: onWriteHandoff }
      : undefined;
  const onOpen =
    onOpenHandoff && sessionHandoff(tab)?.state !== undefined ? onOpenHandoff : undefined;
  return write === undefined && onOpen === undefined ? undefined : { write, onOpen };
}

function cardEntries(
  tab: Tab,
  has: (scope: Scope) => boolean,
  handlers: SessionMenuHandlers,
): Pick<SessionRowMenuInput, 'cardLink' | 'addCard'> {
  if (!has('agent')) return {};
  const cardLink = cardLinkMenuEntry(tab, handlers.onLinkCard);
  const addCard = addCardMenuEntry(tab, handlers.onAddCard);
  return {
    ...(cardLink === null ? {} : { cardLink }),
    ...(addCard === null ? {} : { addCard }),
  };
}

/** The menu of one session from its tab, the device's scopes and its machine's handlers. */
export function sessionMenuFor(input: {
  tab: Tab;
  has: (scope: Scope) => boolean;
  handlers: SessionMenuHandlers;
  /** The snooze preference's morning hour, for the quick buttons. */
  morningHour?: number;
  /** The moment the menu opened; the quick buttons' times are fixed at it. */
  now?: number;
  tools?: SessionToolEntries;
}): ContextMenuItem[] {
  const { tab, has, handlers } = input;
  const { onSnooze, onOpenSnooze } = handlers;
  const pane = restartablePane(tab, has, handlers.onRestartPane !== undefined);
  const settle = handlers.onSettle ? settleEntry(tab) : null;
  const onSettle = handlers.onSettle;
  const permissionsLabel = sessionPermissionsMenuEntry(tab);
  const driven = drivenSessionPane(tab) !== null;
  return sessionRowMenuItems({
    canEdit: has('workspace'),
    split: tab.panes.length > 1,
    kind: tab.panes[0]?.kind ?? 'terminal',
    restart:
      pane !== null && handlers.onRestartPane
        ? { label: restartLabel(tab), onSelect: () => handlers.onRestartPane?.(pane.id) }
        : undefined,
    settle:
      settle !== null && onSettle
        ? {
            label: settle.label,
            disabled: settle.disabled,
            onSelect: () => onSettle(!settle.settled),
          }
        : undefined,
    snooze:
      onSnooze && onOpenSnooze && supportsSnooze(tab)
        ? {
            onOpen: onOpenSnooze,
            quick: snoozeQuickButtons(
              input.now ?? Date.now(),
              input.morningHour ?? DEFAULT_MORNING_HOUR,
              onSnooze,
            ),
          }
        : undefined,
    handoff: handoffEntries(tab, has, handlers, input.now ?? Date.now()),
    onPriority: tab.panes.some((p) => p.kind === 'agent') ? handlers.onPriority : undefined,
    onMove: handlers.onMove,
    onContinue: handlers.onContinue,
    onWaitFor: driven && has('agent') ? handlers.onWaitFor : undefined,
    onBlockedBy: driven && has('agent') ? handlers.onBlockedBy : undefined,
    onBlockedByCard: driven && has('agent') ? handlers.onBlockedByCard : undefined,
    onConnect: driven && has('agent') ? handlers.onConnect : undefined,
    onReference: driven ? handlers.onReference : undefined,
    note:
      driven && has('agent') && handlers.onNote
        ? { label: hasNote(tab) ? 'Edit note…' : 'Note…', onSelect: handlers.onNote }
        : undefined,
    ...cardEntries(tab, has, handlers),
    tools: input.tools,
    permissions:
      permissionsLabel !== null && handlers.onPermissions
        ? { label: permissionsLabel, onSelect: handlers.onPermissions }
        : undefined,
    onRename: handlers.onRename,
    onRenamePane: tab.panes.length > 0 ? handlers.onRenamePane : undefined,
    onDelete: handlers.onDelete,
    onRemove: handlers.onRemove,
  });
}
