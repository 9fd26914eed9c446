// A session's wait through its watch, in one short line ("Waiting for CI · 8m") with the still
// sentence as its tooltip and its spoken form, and the Active entry's third line, where a watch
// that needs a look puts its note before the row's own detail.

import type { Tab, Workspace } from '../core/types/machineState';
import { assigneeCheckInput, assigneeCheckWords, drivenSessionPane } from '../sessions/awaits';
import { sessionWait, waitLine, waitSentence } from './sessionTarget';
import { useTabWatch } from './sessionTitle';
import { watchView, type BabysitLimits, type HoldReason, type PaneWatch } from './watch';
import { useWatchNow } from './watchClock';
import { watchNote } from './watchWords';
import './babysit.css';

/** The wait text, or the fallback; a watch whose checks are late shows no wait. */
export function WatchWaitText({
  watch,
  hold,
  className,
  limits,
  sessionTitle,
  fallback = null,
}: {
  watch: PaneWatch;
  hold: readonly HoldReason[];
  className?: string;
  limits?: BabysitLimits;
  sessionTitle?: string;
  fallback?: React.ReactNode;
}) {
  const now = useWatchNow();
  const wait = sessionWait(watch, hold, sessionTitle);
  if (wait === undefined || watchView(watch, { now, hold, limits }).stale) return <>{fallback}</>;
  const sentence = waitSentence(wait, watch, now);
  return (
    <span
      className={['session-wait', className].filter(Boolean).join(' ')}
      title={sentence}
      data-testid="watch-wait"
    >
      <span aria-hidden="true">{waitLine(wait, now)}</span>
      <span className="spoken-only">{sentence}</span>
    </span>
  );
}

/** The wait text of a session row; nothing without a watch. */
export function SessionWaitText({
  tab,
  machineId,
  className,
  limits,
  workspaces,
}: {
  tab: Tab;
  machineId: string;
  className?: string;
  limits?: BabysitLimits;
  workspaces?: readonly Workspace[];
}) {
  const found = useTabWatch(tab, machineId, workspaces);
  const check = <AssigneeCheckText tab={tab} watchCard={found?.watch.card?.ref} />;
  if (found === undefined) return check;
  return (
    <>
      <WatchWaitText
        watch={found.watch}
        hold={found.hold}
        className={className}
        limits={limits}
        sessionTitle={found.title}
      />
      {check}
    </>
  );
}

/**
 * Whether the working card is assigned to the person the session waits for: a mismatch names
 * the card and its assignees, a check that could not be trusted says so; a fresh match says
 * nothing.
 */
export function AssigneeCheckText({ tab, watchCard }: { tab: Tab; watchCard?: string }) {
  const pane = drivenSessionPane(tab);
  const input = pane === null ? undefined : assigneeCheckInput(pane, watchCard);
  // The coarse clock only while there is a check to age.
  const now = useWatchNow(false, input?.check !== undefined);
  const words = assigneeCheckWords(input, now);
  if (words === undefined) return null;
  return (
    <span
      className="session-wait assignee-check"
      data-kind={words.kind}
      title={words.title ?? words.text}
      data-testid="assignee-check"
    >
      {words.text}
    </span>
  );
}

/**
 * The Active entry's third line: the watch's note in the warning tone while the session does not
 * wait for the person; the wait text while it is plainly idle; otherwise the row's detail.
 */
export function ActiveMeta({
  tab,
  machineId,
  detail,
  waiting,
  idle,
  limits,
  workspaces,
}: {
  tab: Tab;
  machineId: string;
  detail: string;
  waiting: boolean;
  idle: boolean;
  limits?: BabysitLimits;
  workspaces?: readonly Workspace[];
}) {
  const found = useTabWatch(tab, machineId, workspaces);
  // The coarse clock only while the session has a watch.
  const now = useWatchNow(false, found !== undefined);
  const plain = <span className="active-detail">{detail}</span>;
  if (found === undefined) return plain;
  const view = watchView(found.watch, { now, hold: found.hold, limits });
  const note = waiting ? undefined : watchNote(found.watch, view, now, found.hold);
  if (note !== undefined)
    return (
      <span className="active-detail active-watch-note" data-testid="watch-note">
        {note}
      </span>
    );
  if (!idle) return plain;
  return (
    <WatchWaitText
      watch={found.watch}
      hold={found.hold}
      className="active-detail"
      limits={limits}
      sessionTitle={found.title}
      fallback={plain}
    />
  );
}
