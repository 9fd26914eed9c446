// The agent pane as drawn: the feed area above, the dock with the composer below. It opens no
// socket; everything comes in as properties from `AgentSession`.

import { ArtifactsProvider } from './artifacts/sessionArtifacts';
import { useCallback, useMemo, useRef, useState, type ReactNode } from 'react';
import type { StreamConnState } from '../core/agentStream';
import { refKey } from '../core/stateTree';
import type { ControlRequester } from '../core/types/connection';
import { useWorkspaceChatView } from '../settings/useWorkspaceChatView';
import { Composer, type ComposerProps } from './composer/Composer';
import { useFeedQuote } from './composer/quote';
import type { PaneRef } from './drafts';
import { Feed } from './Feed';
import { IntroRow } from './rowViews';
import type { FeedState } from './feedState';
import { statusWord } from '../sessions/hud';
import { ChatPathEnvProvider } from './chatPaths/ChatPath';
import { MediaContext } from './imageViews';
import type { MediaSource } from './mediaCache';
import { useReadClearing } from '../sessions/unread';
import { writeText } from '../core/clipboard';
import { useContextMenu } from '../ui/kit/ContextMenu';
import { agentMenuItems, type AgentMenuInput } from './agentMenu';
import { exportTranscript } from './exportTranscript';
import { CapacityOfferContext } from './limits/CapacityContinueAction';
import { readPanePins } from './pins/pins';
import { JumpContext, PinContext, usePins, useNarrow } from './pins/usePins';
import { PinNotice } from './pins/PinNotice';
import { PinRail } from './pins/PinRail';
import { PinSavedDialog } from './pins/PinSavedDialog';
import { PinStrip } from './pins/PinStrip';
import type { CapacityContinueOffer } from './limits/pool';

/** What the feed area's right-click menu needs of the session; the selection is read at opening. */
export type AgentSessionMenu = Omit<
  AgentMenuInput,
  'selection' | 'canQuote' | 'onCopy' | 'onQuote' | 'onExport'
>;
import { SubagentLaneView } from './lanes/SubagentLaneView';
import { useWatchNow } from '../babysit/watchClock';
import {
  processOutcome,
  SessionWorkContext,
  waitingTaskIds,
  withWaiting,
  type SessionWork,
} from './work';
import './agentPane.css';

export interface AgentPaneProps {
  /** The stream's feed with the tree's turn laid over it. */
  feed: FeedState;
  conn: StreamConnState;
  dropped: number;
  paneId: string;
  machineId: string | null;
  title: string;
  compact?: boolean;
  focused?: boolean;
  offline: boolean;
  restarting?: boolean;
  request?: ControlRequester;
  workspaceId?: string | null;
  /** The session (tab) the pane is in: an artifact it opens goes beside it there. */
  tabId?: string | null;
  /** Why this device may not prompt the agent; the composer gives way to it. */
  denial?: string | null;
  composer: ComposerProps;
  onLoadOlder?: () => boolean;
  /** The strip under the composer: the model, effort and speed the session runs on. */
  contextBar?: ReactNode;
  /** Shown above the conversation while the session's CLI is signed out. */
  signInNotice?: ReactNode;
  /** The strip offering a newer CLI, over the conversation. */
  cliPill?: ReactNode;
  /** The cards waiting for the person's answer, drawn in the dock above the composer. */
  cards?: ReactNode;
  /** Between the cards and the composer: the blocking lines and the tagged question. */
  aboveComposer?: ReactNode;
  /** The slim row over the transcript: what the agent may do without asking. */
  stacks?: ReactNode;
  /** The tree's reply counter of the pane: what the person has read is cleared against it. */
  incomingSeq?: number | null;
  /** The session entries of the feed area's menu; without them the menu holds copy and quote. */
  menu?: AgentSessionMenu;
  /** The pane's folder in the tree; the session's own working folder, once it said it, wins. */
  folder?: string | null;
  /** Opens a terminal where the CLI's set-up is finished, offered by the silent-CLI hint. */
  onFinishSetup?: () => Promise<unknown>;
  /** Stops one subagent lane. */
  onStopSubagent?: (taskId: string) => void;
  /** The capacity error the daemon can recover, for its feed row. */
  capacityRecovery?: CapacityContinueOffer | null;
  /** The pane record's pins, as the tree holds them. */
  pins?: unknown;
  /** The agent's name, for the pins' authors. */
  agentName?: string;
}

const NO_SESSION_MENU: AgentSessionMenu = {
  canRestart: false,
  parked: false,
  parkedSettled: false,
  vendor: '',
  turn: 'idle',
  live: false,
  sessionId: null,
  exited: false,
  offline: false,
  agentScope: false,
  onRestart: () => {},
  onStop: () => {},
};

export function AgentPane({
  feed,
  conn,
  dropped,
  paneId,
  machineId,
  title,
  compact = false,
  focused = true,
  offline,
  restarting = false,
  request,
  workspaceId = null,
  tabId = null,
  denial = null,
  composer,
  onLoadOlder,
  incomingSeq,
  contextBar,
  signInNotice,
  cliPill,
  cards,
  aboveComposer,
  stacks,
  menu,
  folder = null,
  onFinishSetup,
  onStopSubagent,
  capacityRecovery = null,
  pins: rawPins,
  agentName = 'Agent',
}: AgentPaneProps) {
  // The lane read on its own in place of the feed; a lane that leaves the state closes it.
  const [openLane, setOpenLane] = useState<string | null>(null);
  const lane = openLane === null ? undefined : feed.subagents.find((l) => l.taskId === openLane);
  const laneNow = useWatchNow(true, lane?.status === 'running');
  const closeLane = useCallback(() => setOpenLane(null), []);
  // The last steer this window sent: its echo must not bring the view down a second time.
  const [lastSteerRef, setLastSteerRef] = useState('');
  const newestSteer = feed.steering.at(-1)?.ref;
  if (newestSteer !== undefined && newestSteer !== lastSteerRef) setLastSteerRef(newestSteer);

  const media = useMemo<MediaSource | null>(
    () => (machineId !== null && request !== undefined ? { machineId, paneId, request } : null),
    [machineId, paneId, request],
  );
  const quiet = useWorkspaceChatView(workspaceId) === 'quiet';
  const feedArea = useRef<HTMLDivElement>(null);
  const draftPane = useMemo<PaneRef | null>(
    () => (machineId !== null ? { machineId, paneId } : null),
    [machineId, paneId],
  );
  const quote = useFeedQuote(feedArea, draftPane, denial === null && lane === undefined);
  const area = useRef<HTMLElement>(null);
  const panePins = useMemo(() => readPanePins(rawPins), [rawPins]);
  const pinning = usePins({
    paneId,
    request,
    pins: panePins,
    rows: feed.rows,
    denial,
    olderCursor: feed.olderCursor,
    historyLoading: feed.historyLoading,
    historyError: feed.historyError,
    onLoadOlder: denial === null ? onLoadOlder : undefined,
  });
  const narrow = useNarrow(area, compact);
  const pinList = {
    entries: pinning.entries,
    agentName,
    onJump: pinning.jumpTo,
    onUnpin: pinning.unpin,
    onOpenSaved: pinning.openSaved,
  };
  const contextMenu = useContextMenu();
  const openMenu = (at: { x: number; y: number }) => {
    const items = agentMenuItems({
      ...(menu ?? NO_SESSION_MENU),
      selection: document.getSelection()?.toString() ?? '',
      canQuote: quote.canQuote,
      onCopy: (text) => void writeText(text),
      onQuote: quote.startQuote,
      onExport: (format) => exportTranscript(feed, format),
    });
    return contextMenu.open({ items, at, label: 'Session actions' }) !== null;
  };
  const away = offline || conn !== 'connected';
  const work = useMemo<SessionWork>(() => {
    const scripts = feed.processes.map((p) => ({ ...p, outcome: processOutcome(p.status) }));
    const value: SessionWork = {
      subagents: feed.subagents,
      processes: withWaiting(scripts, waitingTaskIds(feed.rows, feed.processes)),
      turnNumber: feed.turnNumber,
      turnState: feed.turn,
      onOpenLane: setOpenLane,
      paneId,
      offline: away,
    };
    if (onStopSubagent !== undefined) value.onStopLane = onStopSubagent;
    if (request !== undefined) value.request = request;
    return value;
  }, [
    feed.subagents,
    feed.processes,
    feed.rows,
    feed.turnNumber,
    feed.turn,
    paneId,
    away,
    onStopSubagent,
    request,
  ]);
  const shownConn = offline && conn === 'connected' ? 'reconnecting' : conn;
  // A reply counts as read once it is in front of the person in the focused pane.
  const [atBottom, setAtBottom] = useState(true);
  useReadClearing(machineId, paneId, incomingSeq, { focused, atBottom }, area);
  const artifactPlace = useMemo(
    () => ({ paneId, tabId, workspaceId }),
    [paneId, tabId, workspaceId],
  );

  return (
    <ArtifactsProvider request={request ?? null} place={artifactPlace} rows={feed.rows}>
      <section
        ref={area}
        aria-label={title || 'Agent session'}
        className="agent-pane"
        data-testid="agent-pane"
        data-pane={paneId}
        data-compact={compact || undefined}
        data-restarting={restarting || undefined}
      >
        <header className="agent-pane-head">
          <span className="agent-pane-title">{title}</span>
          <span
            className="agent-turn"
            data-testid="agent-turn"
            data-turn={feed.turn}
            data-turn-number={feed.turnNumber}
            hidden={away}
          >
            {statusWord(conn, feed.turn, false)}
          </span>
          <span
            className="agent-conn"
            data-testid="agent-conn"
            data-state={shownConn}
            role="status"
            hidden={!away}
          >
            {away ? shownConn : ''}
          </span>
        </header>
        {stacks}
        <MediaContext.Provider value={media}>
          <ChatPathEnvProvider
            machineId={machineId}
            request={request}
            base={feed.session.cwd ?? folder}
          >
            {lane !== undefined && (
              <SubagentLaneView subagent={lane} now={laneNow} onBack={closeLane} />
            )}
            <div
              ref={feedArea}
              hidden={lane !== undefined}
              className="agent-pane-feed"
              data-pin-rail={(!narrow && pinning.entries.length > 0) || undefined}
              data-dropped={dropped}
              data-testid="agent-pane-feed"
              onContextMenu={(event) => {
                if ((event.target as HTMLElement).closest('input, textarea')) return;
                if (openMenu({ x: event.clientX, y: event.clientY })) event.preventDefault();
              }}
              onKeyDown={(event) => {
                const asked =
                  event.key === 'ContextMenu' || (event.key === 'F10' && event.shiftKey);
                if (!asked || (event.target as HTMLElement).closest('input, textarea')) return;
                const box = (event.target as HTMLElement).getBoundingClientRect();
                if (openMenu({ x: box.left, y: box.top })) event.preventDefault();
              }}
            >
              {cliPill}
              <IntroRow session={feed.session} />
              {signInNotice}
              {narrow ? <PinStrip {...pinList} /> : <PinRail {...pinList} />}
              {pinning.notice !== null && (
                <PinNotice text={pinning.notice} onDismiss={pinning.dismissNotice} />
              )}
              {pinning.saved !== null && (
                <PinSavedDialog
                  saved={pinning.saved}
                  agentName={agentName}
                  onUnpin={() => {
                    if (pinning.saved !== null) pinning.unpin(pinning.saved.entry.pin.message_id);
                  }}
                  onClose={pinning.closeSaved}
                />
              )}
              <PinContext.Provider value={request !== undefined ? pinning.api : null}>
                <JumpContext.Provider value={pinning.jump}>
                  <CapacityOfferContext.Provider value={capacityRecovery}>
                    <Feed
                      feed={feed}
                      {...(onLoadOlder !== undefined ? { onLoadOlder } : {})}
                      quiet={quiet}
                      positionKey={machineId !== null ? refKey(machineId, paneId) : null}
                      workspaceId={workspaceId}
                      lastSteerRef={lastSteerRef}
                      {...(menu?.canRestart === true && menu.agentScope
                        ? { onRestart: menu.onRestart }
                        : {})}
                      {...(onFinishSetup !== undefined ? { onFinishSetup } : {})}
                      onAtBottomChange={setAtBottom}
                      onOpenLane={setOpenLane}
                      {...(onStopSubagent !== undefined && !away ? { onStopSubagent } : {})}
                    />
                  </CapacityOfferContext.Provider>
                </JumpContext.Provider>
              </PinContext.Provider>
              {quote.overlay}
            </div>
          </ChatPathEnvProvider>
        </MediaContext.Provider>
        <div className="agent-dock">
          {cards}
          <SessionWorkContext.Provider value={work}>{aboveComposer}</SessionWorkContext.Provider>
          {denial !== null ? (
            <p className="agent-denial" role="status">
              {denial}
            </p>
          ) : (
            <Composer key={paneId} {...composer} />
          )}
          {contextBar}
        </div>
      </section>
    </ArtifactsProvider>
  );
}
