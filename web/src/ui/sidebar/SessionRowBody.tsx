// What a session row of the project tree says: its glyph, name and marks, the machine it lives
// on when that must be said, and its state dot or the mark of a session that stopped.

import { liveMemberFor, pauseLineFor, usePauseRows } from '../../pause';
import { PausedRowMark } from '../pause/PauseViews';
import { SessionWaitText } from '../../babysit/WatchWait';
import { SessionWatchPill } from '../../babysit/WatchPill';
import { SessionSchedulePill } from '../../schedules/SchedulePill';
import { HandoffMark } from '../../handoff/HandoffMark';
import type { BabysitLimits } from '../../babysit/watch';
import type { Pane, Tab, Workspace } from '../../core/types/machineState';
import { drivenSessionPane, sidebarAssignmentText, tabAwaitText } from '../../sessions/awaits';
import { sessionState, STATE_TITLE } from '../../sessions/sessionState';
import { useTabUnread } from '../../sessions/unread';
import { Stopped } from '../kit/glyphs';
import { SessionPriorityPill, SubSessionPill } from './sessionPills';
import { SettledRemovalLine } from './SettledRemovalLine';
import {
  DraftMark,
  FilteredMark,
  isParked,
  paneGlyphKey,
  UnreadMark,
  VendorGlyph,
} from '../marks/marks';
import { MachineChip } from '../machines/marks';
import { PullRequestPill } from '../git/PullRequestPill';
import { useWatchNow } from '../../babysit/watchClock';
import { snoozedUntil } from '../../sessions/settle';
import { wakeLabel } from '../sessionActions/snooze';

/** "until" and the wake time of a snoozed session. */
function SnoozedUntil({ at }: { at: number }) {
  const now = useWatchNow();
  const words = `until ${wakeLabel(at, now)}`;
  return (
    <span className="session-wait session-row-wait" title={`Snoozed ${words}`}>
      {words}
    </span>
  );
}

/** Why an exited session stopped: "Session exited", its code, and the daemon's last word. */
export function exitedTitle(pane: Pane): string {
  const code = pane.exit_code !== undefined ? ` (code ${pane.exit_code})` : '';
  const halted = pane.restart_halted;
  const reason = typeof halted === 'string' && halted !== '' ? `: ${halted}` : '';
  return `Session exited${code}${reason}`;
}

/**
 * The tree row's hold line: what a running session waits on or who awaits it; for an exited
 * one only an open assignment's words, so a stopped child never reads as done.
 */
export function rowHoldLine(
  tab: Tab,
  workspaces: readonly Workspace[] | undefined,
): string | undefined {
  const pane = drivenSessionPane(tab);
  if (pane === null) return undefined;
  if (pane.status === 'exited') return sidebarAssignmentText(pane);
  return tabAwaitText(tab, workspaces ?? []);
}

/** The row's unread mark: a reply in one of its agent panes that this device has not read. */
export function TabUnreadMark({ machineId, tab }: { machineId: string; tab: Tab }) {
  return useTabUnread(machineId, tab) ? <UnreadMark /> : null;
}

export interface SessionRowBodyProps {
  tab: Tab;
  /** The row's machine: its unread and draft marks are read there. */
  machineId?: string;
  /** The machine's name, when the row must name it. */
  machineName?: string;
  /** The clause of a machine that dropped, such as "last connected 5m ago". */
  unreachable?: string;
  /** The project the row belongs to, in a layout that does not group by project. */
  projectName?: string;
  filtered?: boolean;
  /** The row's machine's workspaces, where a watched session is named from. */
  machineWorkspaces?: readonly Workspace[];
  babysitLimits?: BabysitLimits;
}

export function SessionRowBody({
  tab,
  machineId,
  machineName,
  unreachable,
  projectName,
  filtered,
  machineWorkspaces,
  babysitLimits,
}: SessionRowBodyProps) {
  const pane = tab.panes[0];
  const glyph = pane?.kind === 'agent' ? (pane.agent?.vendor ?? 'agent') : paneGlyphKey(pane);
  const state = sessionState(tab);
  // A session in a graceful pause shows the pause line before the hold line, and the pause mark.
  const pauseRows = usePauseRows();
  const member =
    pauseRows === null || machineId === undefined
      ? null
      : (tab.panes.map((p) => liveMemberFor(pauseRows, machineId, p.id)).find((m) => m !== null) ??
        null);
  const holdLine = member !== null ? pauseLineFor(member) : rowHoldLine(tab, machineWorkspaces);
  let mark;
  if (member?.state === 'paused') {
    mark = <PausedRowMark />;
  } else if (pane !== undefined && isParked(pane)) {
    mark = (
      <span className="session-row-stopped" role="img" aria-label="Parked" title="Parked">
        <Stopped size={12} />
      </span>
    );
  } else if (pane !== undefined && pane.status === 'exited') {
    const title = exitedTitle(pane);
    mark = (
      <span className="session-row-stopped" role="img" aria-label={title} title={title}>
        <Stopped size={12} />
      </span>
    );
  } else if (state !== 'idle') {
    mark = (
      <span
        className="state-dot"
        data-state={state}
        role="img"
        aria-label={STATE_TITLE[state]}
        title={STATE_TITLE[state]}
      />
    );
  }
  return (
    <span className="session-row-body">
      <span className="session-row-glyph">
        <VendorGlyph vendor={glyph} decorative />
      </span>
      {projectName !== undefined && <span className="session-row-project">{projectName}</span>}
      <span className="session-row-name">{tab.name !== '' ? tab.name : 'Session'}</span>
      <HandoffMark tab={tab} />
      {filtered && <FilteredMark />}
      {machineId !== undefined && <TabUnreadMark machineId={machineId} tab={tab} />}
      {machineId !== undefined && (
        <DraftMark machineId={machineId} paneIds={tab.panes.map((p) => p.id)} />
      )}
      {machineId !== undefined && (
        <SessionWatchPill
          tab={tab}
          machineId={machineId}
          limits={babysitLimits}
          workspaces={machineWorkspaces}
        />
      )}
      <SessionSchedulePill tab={tab} />
      <SessionPriorityPill tab={tab} />
      <PullRequestPill tab={tab} />
      <SubSessionPill tab={tab} workspaces={machineWorkspaces} />
      {machineName !== undefined && <MachineChip name={machineName} />}
      {unreachable !== undefined && <span className="session-row-dropped">{unreachable}</span>}
      {snoozedUntil(tab) > 0 && <SnoozedUntil at={snoozedUntil(tab)} />}
      {pane !== undefined && pane.settled === true && (
        <SettledRemovalLine pane={pane} className="session-row-wait" />
      )}
      {holdLine !== undefined ? (
        <span className="session-wait session-row-wait session-row-hold" title={holdLine}>
          {holdLine}
        </span>
      ) : (
        machineId !== undefined &&
        state === 'idle' &&
        pane?.status === 'running' && (
          <SessionWaitText
            tab={tab}
            machineId={machineId}
            className="session-row-wait"
            limits={babysitLimits}
            workspaces={machineWorkspaces}
          />
        )
      )}
      {mark}
    </span>
  );
}
