// A session's wait through its watch, in one short line ("Waiting for CI · 8m") with the still
// sentence as its tooltip and its spoken form, and the Active entry's third line, where a watch
// that needs a look puts its note before the row's own detail.

import type { Tab, Workspace } from '../core/types/machineState';
import { sessionWait, waitLine, waitSentence } from './sessionTarget';
import { useSessionTargetTitle } from './sessionTitle';
import {
  sessionWatch,
  watchHold,
  watchView,
  type BabysitLimits,
  type HoldReason,
  type PaneWatch,
} from './watch';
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
      <span className="babysit-spoken">{sentence}</span>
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
  const found = sessionWatch(tab);
  const title = useSessionTargetTitle(found?.watch, machineId, workspaces);
  if (found === undefined) return null;
  return (
    <WatchWaitText
      watch={found.watch}
      hold={watchHold(found.watch, found.pane)}
      className={className}
      limits={limits}
      sessionTitle={title}
    />
  );
}

/**
 * The Active entry's third line: the watch's note in the warning tone while the session does not
 * wait for the person; the wait text while it is plainly idle; otherwise the row's detail.
 */
export function ActiveMeta(props: {
  tab: Tab;
  machineId: string;
  detail: string;
  waiting: boolean;
  idle: boolean;
  limits?: BabysitLimits;
  workspaces?: readonly Workspace[];
}) {
  const found = sessionWatch(props.tab);
  if (found === undefined) return <span className="active-detail">{props.detail}</span>;
  return <WatchedMeta {...props} found={found} />;
}

function WatchedMeta({
  found,
  machineId,
  detail,
  waiting,
  idle,
  limits,
  workspaces,
}: Parameters<typeof ActiveMeta>[0] & { found: NonNullable<ReturnType<typeof sessionWatch>> }) {
  const now = useWatchNow();
  const title = useSessionTargetTitle(found.watch, machineId, workspaces);
  const hold = watchHold(found.watch, found.pane);
  const view = watchView(found.watch, { now, hold, limits });
  const note = waiting ? undefined : watchNote(found.watch, view, now, hold);
  const plain = <span className="active-detail">{detail}</span>;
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
      hold={hold}
      className="active-detail"
      limits={limits}
      sessionTitle={title}
      fallback={plain}
    />
  );
}
