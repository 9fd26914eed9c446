// The wiring of an agent pane: its agent stream, the one message held while the pane cannot send,
// the first message of a new session, the restart flow with its confirmation, the exit banner and
// the attachment notice. What it draws inside is the presentational `AgentPane`.

import { ContextBar } from '../ui/contextBar/ContextBar';
import { catalogFor, supportsLiveSwitch, vendorModels, type Catalog } from './catalog';
import { useCallback, useContext, useEffect, useMemo, useRef, useState } from 'react';
import type { ControlRequester } from '../core/types/connection';
import type { Pane } from '../core/types/machineState';
import { usePaneMachine } from '../hooks/useMachines';
import { useHasScope, useScopeDenial } from '../hooks/scopes';
import { AgentSignInNotice } from './SignInNotice';
import { ConfirmDialog } from '../ui/kit/DialogShell';
import { useTerminalHost } from '../ui/sessionView/terminalHost';
import { useRestartRequest } from '../ui/sessionView/useRestartRequest';
import { AgentPane } from './AgentPane';
import type { PaneRef } from './drafts';
import type { ImagePayload, SkillRef, TurnState } from '../core/events';
import { MAX_SEND_FRAME_BYTES, sendFrameBytes, splitImagesByMediaType } from './images';
import { mirrorCard, readAgentQueued } from './paneRecord';
import {
  REWIND_TITLES,
  RewindContext,
  rewindBody,
  rewindKindOf,
  type RewindAction,
  type RewindKind,
} from './rewind';
import { clearQueued, readQueued, writeQueued, type QueuedMessage } from './queued';
import type { RestartOptions } from './restartOptions';
import { useAgentSession } from './useAgentSession';
import { usePendingMessage } from './start/pendingMessages';
import { usePreferences } from '../settings/preferences';
import type { BabysitLimits } from '../babysit/watch';
import { sessionCacheWarning } from './cacheQuestion';
import {
  CacheTtlContext,
  CostDisplayContext,
  cacheExpiry,
  cacheWarningMessage,
  costShown,
} from '../sessions/hud';
import { workingSince } from '../ui/sidebar/activeSessions';
import { profileRemoved, sessionCost, streamHitSample } from './hud/contextBarInputs';
import { HudSheet } from './hud/HudSheet';
import { withTreeIdentity } from './work';
import { canRestartSession } from './agentMenu';
import { DockCards } from './cards/DockCards';
import { useHeldAnswer } from './cards/heldAnswer';
import { RunInTerminalContext, setupArgv, setupTabName } from './setupTerminal';
import { LiveChatPermissionStacks } from './cards/PermissionStacks';
import { usePluginAnswers } from './cards/usePluginAnswers';
import { ReviewAnswerContext, type ReviewAnswer } from './cards/ReviewItem';
import { SessionBanners } from './banners/SessionBanners';
import { capacityContinueOffer, profileUnavailableIn, readCapacityRecovery } from './limits/pool';
import { readProviderProfiles } from './start/startHelpers';
import { usePaneFocus } from '../sessions/paneFocus';
import { QuestionTagBanner } from './banners/QuestionTagBanner';
import { SessionPanels } from './panels/SessionPanels';
import { CliUpdatePill } from './CliUpdatePill';
import { FreshRestartDialog } from './FreshRestartDialog';
import { latestUserRow, seedDraftFrom, type SeedDraft } from './freshRestart';
import {
  cliActionProblem,
  cliRestartSafety,
  refusedOutright,
  RESTART_ACCEPTED,
  RESTART_IN_FLIGHT,
  RESTART_WAITING,
  useCliRestartFeedback,
} from './cliRestart';
import { latestCliVersion } from '../releases/versions';
import type { ProviderUpdateApi } from '../settings/providerUpdate';
import '../ui/kit/button.css';

export const NOT_SENT = 'Message not sent. Try again when the session reconnects.';
export const TOO_LARGE =
  'Message not sent: the attached images are too large to send together. Remove one and try again.';
export const RESTART_TITLE = 'Restart this session?';
export const RESTART_BODY =
  'The CLI is still running. Restarting ends the current turn and resumes the conversation in a new process.';

export interface AgentSessionProps {
  pane: Pane;
  /** The machine's pane stream base; null while that machine is not reachable. */
  wsBase: string | null;
  compact?: boolean;
  onRestart: (paneId: string, options?: RestartOptions) => Promise<unknown>;
  /** A count that only grows; a rise after mounting asks for a restart. */
  restartRequest?: number;
  /** The control connection to the machine has dropped. */
  offline: boolean;
  focused?: boolean;
  title: string;
  machineName?: string;
  request?: ControlRequester;
  workspaceId?: string | null;
  /** The pane's tab: a first message held for a session started there is sent from here. */
  tabId?: string;
  /** Sent once, the first time the stream is connected (else the tab's held first message). */
  initialMessage?: string;
  onInitialMessageSent?: () => void;
  /** The machine's vendor catalog. */
  catalog?: Catalog;
  /** The tree's newest published CLI versions, per vendor. */
  cliLatest?: unknown;
  /** The CLI versions the machine last measured installed, per vendor. */
  cliInstalled?: Readonly<Record<string, string>>;
  /** The machine's CLI updates; null without a connection. */
  providerUpdate?: ProviderUpdateApi | null;
  workspaceName?: string | null;
  /** The workspace's linked board, for the card links. */
  boardUrl?: string;
  /** The session detail sheet is open over this pane; the session view holds that. */
  hudOpen?: boolean;
  onCloseHud?: () => void;
  /** The session view's archive, with its confirmation. */
  onCloseSession?: () => void;
  linkLatencyMs?: number | null;
  linkTransport?: string | null;
  /** The machine's babysit limits, for the watch banner. */
  babysitLimits?: BabysitLimits;
}

/** Why the chips cannot ask the session for anything now. */
export const SWITCH_OFFLINE = 'the session is not connected';

const VENDOR_LABELS: Readonly<Record<string, string>> = { claude: 'Claude', codex: 'Codex' };

export function AgentSession({
  pane,
  wsBase,
  compact = false,
  onRestart,
  restartRequest = 0,
  offline,
  focused = true,
  title,
  machineName,
  request,
  babysitLimits,
  workspaceId = null,
  tabId,
  initialMessage,
  onInitialMessageSent,
  catalog,
  cliLatest,
  cliInstalled,
  providerUpdate = null,
  workspaceName = null,
  boardUrl,
  hudOpen = false,
  onCloseHud,
  onCloseSession,
  linkLatencyMs = null,
  linkTransport = null,
}: AgentSessionProps) {
  const host = useTerminalHost();
  const [restartNonce, setRestartNonce] = useState(0);
  const session = useAgentSession(wsBase, pane.id, restartNonce, host.streams);
  const { feed, conn, snapshots } = session;
  const machineId = usePaneMachine();
  const paneId = pane.id;
  const paneRef = useMemo<PaneRef | null>(
    () => (machineId !== null ? { machineId, paneId } : null),
    [machineId, paneId],
  );

  // ---- Restarts ---------------------------------------------------------------------------------
  const guard = useRef(false);
  const [restarting, setRestarting] = useState(false);
  const [confirmingRestart, setConfirmingRestart] = useState(false);
  const [justRestarted, setJustRestarted] = useState(false);
  const [rewinding, setRewinding] = useState<{ messageId: string; kind: RewindKind } | null>(null);
  const [freshDraft, setFreshDraft] = useState<SeedDraft | null>(null);
  const exited =
    !justRestarted && (pane.status === 'exited' || feed.exited || feed.exitCode !== null);
  const parked = exited && pane.kind === 'agent' && pane.parked === true;
  const parkedSettled = parked && pane.settled === true;
  const turn: TurnState = (pane.agent?.turn as TurnState | undefined) ?? feed.turn;

  // Set while the restart under way was asked by the CLI update pill.
  const cliAsked = useRef(false);
  const release = useCallback(() => {
    guard.current = false;
    cliAsked.current = false;
    setRestarting(false);
    setConfirmingRestart(false);
    setRewinding(null);
    setFreshDraft(null);
  }, []);
  const latestRestart = useRef(onRestart);
  useEffect(() => {
    latestRestart.current = onRestart;
  });
  const pill = useRef<{
    safety: () => string | null;
    note: (text: string, blocked: boolean) => void;
  }>({
    safety: () => null,
    note: () => {},
  });
  const runRestart = useCallback(
    (force: boolean, more: Omit<RestartOptions, 'force'> = {}) => {
      setConfirmingRestart(false);
      setRewinding(null);
      setFreshDraft(null);
      const fromPill = cliAsked.current;
      if (fromPill) {
        // Work began while the question was open: nothing is sent.
        const why = pill.current.safety();
        if (why !== null) {
          pill.current.note(`Not restarted. ${why}`, false);
          release();
          return;
        }
        pill.current.note(RESTART_WAITING, true);
      }
      const options: RestartOptions = { ...(force ? { force: true } : {}), ...more };
      const asked =
        Object.keys(options).length > 0
          ? latestRestart.current(paneId, options)
          : latestRestart.current(paneId);
      asked.then(
        () => {
          if (fromPill) pill.current.note(RESTART_ACCEPTED, true);
          release();
          setJustRestarted(true);
          setRestartNonce((n) => n + 1);
        },
        // The session view's shared error surface tells the person why.
        (error: unknown) => {
          if (fromPill)
            pill.current.note(cliActionProblem('Restart', error), !refusedOutright(error));
          release();
        },
      );
    },
    [paneId, release],
  );
  const restart = () => {
    if (guard.current) return;
    guard.current = true;
    setRestarting(true);
    if (!exited) setConfirmingRestart(true);
    else runRestart(false);
  };
  useRestartRequest(restartRequest, restart);
  // The pool banner's pick, already confirmed: a restart on that pool, forced while the CLI runs.
  const continueOn = (profileId: string) => {
    if (guard.current) return;
    guard.current = true;
    setRestarting(true);
    runRestart(!exited, { profileId });
  };

  // A pane that exits while the question is open needs no forced restart any more.
  if (exited && confirmingRestart) {
    setConfirmingRestart(false);
    setRestarting(false);
  }
  useEffect(() => {
    if (!restarting) guard.current = false;
  }, [restarting]);

  // The new process has spoken, or the new stream fell away: the pane's own state shows again.
  if (
    justRestarted &&
    (pane.status === 'running' ||
      snapshots > 0 ||
      conn === 'reconnecting' ||
      conn === 'disconnected')
  ) {
    setJustRestarted(false);
  }

  // ---- Sending ----------------------------------------------------------------------------------
  const [notice, setNotice] = useState<string | null>(null);
  const [queued, setQueuedState] = useState<QueuedMessage | null>(() =>
    paneRef !== null ? readQueued(paneRef) : null,
  );
  const hold = useCallback(
    (message: QueuedMessage | null) => {
      setQueuedState(message);
      if (paneRef === null) return;
      if (message === null) clearQueued(paneRef);
      else writeQueued(paneRef, message);
    },
    [paneRef],
  );
  const connected = conn === 'connected';

  /** The images that may go, or null (with the notice set) when the frame would be too large. */
  const checked = (text: string, images: ImagePayload[], skills: SkillRef[]) => {
    const split = splitImagesByMediaType(images);
    if (sendFrameBytes(text, split.allowed, skills) > MAX_SEND_FRAME_BYTES) {
      setNotice(TOO_LARGE);
      return null;
    }
    setNotice(split.message);
    return split.allowed;
  };
  const send = (text: string, images: ImagePayload[] = [], skills: SkillRef[] = []): boolean => {
    const allowed = checked(text, images, skills);
    if (allowed === null) return false;
    if (offline || !connected) {
      // One message is held; a second one stays in the box instead of replacing it.
      if (queued !== null) {
        setNotice(NOT_SENT);
        return false;
      }
      hold({ text, images: allowed, skills });
      return true;
    }
    if (session.send(text, allowed, skills)) return true;
    setNotice(NOT_SENT);
    return false;
  };
  const steer = (text: string, images: ImagePayload[] = []): boolean => {
    if (turn !== 'running' && turn !== 'awaiting_permission') return send(text, images);
    const allowed = checked(text, images, []);
    if (allowed === null) return false;
    if (!offline && connected && session.steer(text, allowed)) return true;
    setNotice(NOT_SENT);
    return false;
  };

  // The held message goes once when both the machine and the stream are back.
  const flushed = useRef<QueuedMessage | null>(null);
  const sendNow = session.send;
  useEffect(() => {
    if (queued === null || offline || !connected || flushed.current === queued) return;
    flushed.current = queued;
    // The send is the effect; the hold follows what the stream took.
    // eslint-disable-next-line react-hooks/set-state-in-effect
    if (sendNow(queued.text, queued.images, queued.skills)) hold(null);
    else flushed.current = null;
  }, [queued, offline, connected, sendNow, hold]);

  // A card's answer waits while the stream is away, and goes once it is back and caught up.
  const heldAnswer = useHeldAnswer(feed, !offline && connected && snapshots > 0, session.respond);

  // The first message of a new session: forgotten only once its frame has left.
  const pending = usePendingMessage(machineId, tabId);
  const firstMessage = initialMessage ?? pending.message;
  const initialSent = useRef(false);
  const latestInitialSent = useRef(onInitialMessageSent);
  useEffect(() => {
    latestInitialSent.current = onInitialMessageSent;
  });
  const forgetPending = pending.forget;
  useEffect(() => {
    if (initialSent.current || !connected || offline || firstMessage === undefined) return;
    if (firstMessage.trim() === '') return;
    if (!sendNow(firstMessage)) return;
    initialSent.current = true;
    if (initialMessage === undefined) forgetPending();
    latestInitialSent.current?.();
  }, [connected, offline, firstMessage, initialMessage, sendNow, forgetPending]);

  const capabilities = feed.session.capabilities;
  const rewindKind = rewindKindOf(capabilities);
  const rewindAction = useMemo<RewindAction | null>(
    () =>
      rewindKind === null
        ? null
        : {
            kind: rewindKind,
            onRewind: (messageId) => {
              if (guard.current) return;
              guard.current = true;
              setRestarting(true);
              setRewinding({ messageId, kind: rewindKind });
            },
          },
    [rewindKind],
  );
  const canSteer = capabilities?.includes('steer') === true;
  const freshOffered = capabilities?.includes('fresh_restart') === true;
  const latestRow = freshOffered ? latestUserRow(feed.rows) : null;
  const waiting = useMemo(() => readAgentQueued(pane.agent?.queued), [pane.agent?.queued]);
  const sentTexts = useMemo(
    () =>
      feed.rows.flatMap((row) =>
        row.kind === 'user' && row.origin === 'person' ? [row.text] : [],
      ),
    [feed.rows],
  );
  const denial = useScopeDenial('agent');
  const canRunTerminal = useHasScope('terminal');
  const mirrored = pane.agent?.pending_plugin_call;
  const mirror = useMemo(() => mirrorCard(mirrored), [mirrored]);
  const pluginAnswers = usePluginAnswers({
    request,
    machineId,
    workspaceId,
    paneId,
    machineName,
    card: feed.pendingPluginCall,
    mirror,
  });
  const reviewAnswer = useMemo<ReviewAnswer>(
    () => ({ onReview: session.review, disabledReason: denial }),
    [session.review, denial],
  );
  const vendor = pane.agent?.vendor ?? '';
  // The silent CLI's hint offers a terminal to finish its set-up: the app's runner, a workspace
  // to open it in, a pane started without a provider profile and a vendor with a command.
  const runInTerminal = useContext(RunInTerminalContext);
  const setup = setupArgv(catalog, vendor);
  const onFinishSetup =
    runInTerminal !== null &&
    machineId !== null &&
    workspaceId !== null &&
    setup !== null &&
    canRunTerminal &&
    (pane.agent?.profile ?? null) === null
      ? () => runInTerminal(machineId, setup, { name: setupTabName(vendor), workspaceId })
      : undefined;
  // The tree's session id wins over the stream's: it is the authority on the pane.
  const sessionId = pane.agent?.session_id || feed.session.sessionId;

  // The cold-cache question before a send; muted for one session id at a time.
  const ttl = useContext(CacheTtlContext);
  const { warnCacheExpired } = usePreferences();
  const [mutedSession, setMutedSession] = useState<string | null>(null);
  const checkCacheWarning = () => {
    const warning = sessionCacheWarning({
      feed: { ...feed, session: { ...feed.session, sessionId } },
      vendor,
      ttl,
      nowMs: Date.now(),
      enabled: warnCacheExpired,
      mutedSession,
    });
    return warning !== null ? cacheWarningMessage(warning) : null;
  };
  const onMuteCacheWarning = () => {
    if (sessionId !== null) setMutedSession(sessionId);
  };
  const agentName = VENDOR_LABELS[vendor] ?? 'Agent';
  const sessionLabel = machineName !== undefined ? `${agentName} on ${machineName}` : agentName;
  const live =
    pane.status === 'running' && connected && !exited && !restarting && !justRestarted && !offline;

  // Banners and rows act only while the machine is there to answer.
  const liveRequest = offline ? undefined : request;
  // The capacity error's Continue: a control connection, a live pane and the agent scope.
  const recovery = readCapacityRecovery(pane);
  const recoveryId = recovery?.id;
  const recoveryState = recovery?.state;
  const capacityOffer = useMemo(
    () =>
      liveRequest === undefined || liveRequest === null || !live || denial !== null
        ? null
        : capacityContinueOffer(
            recoveryId !== undefined && recoveryState !== undefined
              ? { id: recoveryId, state: recoveryState }
              : undefined,
            (id) => liveRequest('agent.capacity.continue', { pane_id: paneId, recovery_id: id }),
          ),
    [liveRequest, live, denial, recoveryId, recoveryState, paneId],
  );

  // ---- The CLI update pill ----------------------------------------------------------------------
  const runningCli = pane.agent?.cli_version || feed.session.cliVersion || null;
  const feedback = useCliRestartFeedback(wsBase, paneId, runningCli);
  const safety = () =>
    cliRestartSafety({
      connected: !offline && connected,
      queued: queued !== null || waiting.length > 0,
      exited,
      idle: turn === 'idle',
      title: title || pane.title,
    });
  useEffect(() => {
    pill.current = { safety, note: feedback.set };
  });
  const cliPill =
    feed.session.cliVersion !== null && sessionId !== null && vendor !== '' ? (
      <CliUpdatePill
        vendor={vendor}
        running={runningCli}
        latest={latestCliVersion(cliLatest, vendor)}
        installed={cliInstalled?.[vendor] ?? null}
        api={offline ? null : providerUpdate}
        {...(canRestartSession(capabilities) && denial === null
          ? {
              onRestart: () => {
                if (guard.current) return;
                cliAsked.current = true;
                restart();
              },
            }
          : {})}
        restartRefusal={restarting ? RESTART_IN_FLIGHT : safety()}
        restartNote={feedback.note}
        restartBlocked={feedback.blocked}
      />
    ) : null;

  // The context bar's figures: the latest usage (the tree's where the stream has none yet), the
  // cache as the vendor reports it, the cost where the settings show it in the footer.
  const costSettings = useContext(CostDisplayContext);
  const paneFocus = usePaneFocus();
  const profileId = pane.agent?.profile?.id ?? null;
  const codex = vendor === 'codex';
  const expiry = codex ? null : cacheExpiry(feed.usage);
  const hitSample = codex ? streamHitSample(feed.cacheHistory) : null;
  const vendorRefusal =
    exited || supportsLiveSwitch(vendor)
      ? null
      : `${agentName} cannot change the model or the permission mode on a live session.`;
  const usedNow = feed.usage?.context_used ?? pane.agent?.context_used;
  const sizeNow = feed.usage?.context_size ?? pane.agent?.context_size;

  const exitText = parked
    ? 'Session parked. Its CLI was stopped to free a pane. It resumes when you send a message.'
    : `Session exited${feed.exitCode !== null ? ` with code ${feed.exitCode}` : ''}. A message resumes it.`;
  const [exitButton, exitName] = parkedSettled
    ? ['Resume and unsettle', 'Resume parked session and unsettle it']
    : parked
      ? ['Resume', 'Resume parked session']
      : ['Restart', 'Restart exited session'];

  return (
    <div className="agent-session" data-live={live || undefined}>
      <SessionBanners
        pane={pane}
        feed={feed}
        request={liveRequest}
        sessionName={title}
        pool={{
          providerProfiles: readProviderProfiles(costSettings),
          disabled: restarting,
          onContinue: continueOn,
          catalog: catalog ?? null,
          canContinueOnOtherVendor: capabilities?.includes('continue_other_vendor') === true,
          onOpenSession: (_tab, newPane) => paneFocus?.focus(newPane),
          profileUnavailable: exited && profileUnavailableIn(feed.rows),
          running: !exited,
        }}
      />
      {exited && (
        <div className="agent-banner" role="status" data-testid="exit-banner">
          <span className="agent-banner-text">{exitText}</span>
          <button
            type="button"
            className="button button-primary"
            aria-label={exitName}
            disabled={restarting}
            onClick={restart}
          >
            {exitButton}
          </button>
        </div>
      )}
      {notice !== null && (
        <div className="agent-banner agent-banner-alert" role="alert">
          <span className="agent-banner-text">{notice}</span>
          <button
            type="button"
            className="button"
            aria-label="Dismiss attachment notice"
            onClick={() => setNotice(null)}
          >
            Dismiss
          </button>
        </div>
      )}
      <RewindContext.Provider value={rewindAction}>
        <ReviewAnswerContext.Provider value={reviewAnswer}>
          <AgentPane
            feed={{ ...feed, turn }}
            conn={conn}
            dropped={session.dropped}
            paneId={paneId}
            machineId={machineId}
            title={title}
            compact={compact}
            focused={focused}
            offline={offline}
            restarting={restarting}
            request={request}
            workspaceId={workspaceId}
            tabId={tabId ?? null}
            folder={pane.cwd ?? null}
            {...(onFinishSetup !== undefined ? { onFinishSetup } : {})}
            denial={denial}
            capacityRecovery={capacityOffer}
            pins={pane.pins}
            agentName={agentName}
            composer={{
              pane: paneRef,
              commands: feed.session.commands,
              turn,
              compact,
              offline,
              onSend: send,
              onInterrupt: session.interrupt,
              ...(canSteer ? { onSteer: steer } : {}),
              queued,
              onDequeue: () => {
                flushed.current = null;
                hold(null);
              },
              waiting,
              onUnqueue: session.unqueue,
              sentTexts,
              sessionLabel,
              skillsSupported: vendor !== 'claude',
              focused,
              checkCacheWarning,
              onMuteCacheWarning,
              limitHold: { pane, sessionName: title || pane.title, request: liveRequest ?? null },
            }}
            onLoadOlder={denial === null ? session.loadOlder : undefined}
            incomingSeq={pane.agent?.incoming_seq}
            cliPill={cliPill}
            signInNotice={
              <AgentSignInNotice
                catalog={catalog}
                vendor={vendor}
                profiled={(pane.agent?.profile ?? null) !== null}
                machineId={machineId}
                {...(machineName !== undefined ? { machineName } : {})}
                workspaceId={workspaceId}
                {...(tabId !== undefined ? { tabId } : {})}
                canRunTerminal={canRunTerminal}
              />
            }
            contextBar={
              <ContextBar
                vendor={vendor}
                model={pane.agent?.model}
                effort={pane.agent?.effort}
                speedMode={pane.agent?.speed_mode}
                exited={exited}
                profile={pane.agent?.profile ?? null}
                models={vendorModels(catalog, vendor)}
                catalog={catalog}
                compact={compact}
                request={request}
                switchDisabledReason={
                  vendorRefusal ??
                  denial ??
                  (offline || conn !== 'connected' ? SWITCH_OFFLINE : null)
                }
                onPickModel={session.setModel}
                onSetEffort={session.setEffort}
                onSetSpeed={session.setSpeed}
                permissionMode={pane.agent?.permission_mode}
                permissionModes={vendor === '' ? [] : catalogFor(catalog, vendor).permission_modes}
                onSetPermissionMode={session.setPermissionMode}
                {...(usedNow !== undefined ? { contextUsed: usedNow } : {})}
                {...(sizeNow !== undefined ? { contextSize: sizeNow } : {})}
                {...(expiry !== null
                  ? { cacheExpiresAt: expiry.expiresAt, cacheEstimated: expiry.estimated }
                  : {})}
                {...(hitSample !== null
                  ? { cacheHitRatio: hitSample.hitRatio, cacheHitAt: hitSample.at }
                  : {})}
                costUsd={
                  costShown(costSettings, vendor, profileId, 'footer')
                    ? sessionCost(feed.usage, feed.turns)
                    : null
                }
                turn={feed.turnNumber}
                offline={offline}
                workingSince={workingSince(pane, !offline)}
                canCountExactly={
                  capabilities === undefined ? !codex : capabilities.includes('context_exact_count')
                }
                paneId={paneId}
                workspaceId={workspaceId}
                turns={feed.turns}
              />
            }
            menu={{
              canRestart: canRestartSession(capabilities),
              parked,
              parkedSettled,
              vendor,
              turn,
              live,
              sessionId,
              exited,
              offline,
              agentScope: denial === null,
              onRestart: restart,
              onStop: session.interrupt,
              freshOffered: freshOffered && denial === null,
              freshReady: latestRow !== null && sessionId !== null,
              onFreshRestart: () => {
                if (guard.current || latestRow === null || sessionId === null) return;
                guard.current = true;
                setRestarting(true);
                setFreshDraft(seedDraftFrom(latestRow));
              },
            }}
            stacks={
              <LiveChatPermissionStacks
                pane={pane}
                machineId={machineId}
                workspaceId={workspaceId}
                request={liveRequest}
                compact={compact}
              />
            }
            aboveComposer={
              <SessionPanels
                pane={pane}
                request={liveRequest}
                sessionName={title}
                limits={babysitLimits}
                machineName={machineName}
                boardUrl={boardUrl}
                question={<QuestionTagBanner pane={pane} onAnswer={(text) => send(text)} />}
              />
            }
            onStopSubagent={session.stopSubagent}
            cards={
              <DockCards
                feed={feed}
                onPermission={heldAnswer.onPermission}
                waitingAnswer={heldAnswer.waiting}
                disabledReason={denial}
                plugin={pluginAnswers}
              />
            }
          />
        </ReviewAnswerContext.Provider>
      </RewindContext.Provider>
      {hudOpen && (
        <HudSheet
          state={withTreeIdentity({ ...feed, turn }, pane.agent)}
          vendor={vendor}
          permissionMode={pane.agent?.permission_mode}
          profile={pane.agent?.profile ?? null}
          profileRemoved={profileRemoved(pane.agent?.profile, costSettings)}
          paneId={paneId}
          workspaceId={workspaceId}
          status={parked ? 'parked' : exited ? 'exited' : conn}
          title={title}
          workspaceName={workspaceName}
          machineName={machineName ?? null}
          compact={compact}
          linkLatencyMs={linkLatencyMs}
          linkTransport={linkTransport}
          dropped={session.dropped}
          onClose={() => onCloseHud?.()}
          {...(canRestartSession(capabilities) && denial === null
            ? {
                onRestart: () => {
                  onCloseHud?.();
                  restart();
                },
              }
            : {})}
          {...(onCloseSession !== undefined
            ? {
                onCloseSession: () => {
                  onCloseHud?.();
                  onCloseSession();
                },
              }
            : {})}
        />
      )}
      {rewinding !== null && (
        <ConfirmDialog
          title={REWIND_TITLES[rewinding.kind]}
          body={rewindBody(rewinding.kind, exited)}
          confirmLabel={rewinding.kind === 'rewind' ? 'Rewind' : 'Fork'}
          onCancel={release}
          onConfirm={() => runRestart(false, { rewindTo: rewinding.messageId })}
        />
      )}
      {freshDraft !== null && sessionId !== null && (
        <FreshRestartDialog
          seed={freshDraft}
          running={!exited}
          onCancel={release}
          onConfirm={(text, images) =>
            runRestart(false, {
              fresh: { session_id: sessionId, text, ...(images.length > 0 ? { images } : {}) },
            })
          }
        />
      )}
      {confirmingRestart && (
        <ConfirmDialog
          title={RESTART_TITLE}
          body={RESTART_BODY}
          confirmLabel="Restart"
          onCancel={release}
          onConfirm={() => runRestart(true)}
        />
      )}
    </div>
  );
}
