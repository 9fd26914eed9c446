// The session's tabs and drawers between the chat and the composer, with the question banner in
// its own fixed slot above them so an answer being typed survives tabs coming and going.

import {
  useContext,
  useEffect,
  useMemo,
  useState,
  useSyncExternalStore,
  type ReactNode,
} from 'react';
import { useSessionTargetTitle } from '../../babysit/sessionTitle';
import {
  watchCountsDown,
  watchExpired,
  watchHold,
  watchNextCheck,
  watchTargetLabel,
  watchView,
  type BabysitLimits,
} from '../../babysit/watch';
import { useWatchNow } from '../../babysit/watchClock';
import { hasDaemonFeature } from '../../core/hello';
import { hasScope } from '../../core/trust';
import { ScopesContext } from '../../hooks/scopes';
import { nextRunText, readSchedules, scheduleEnded, viewerZone } from '../../schedules/schedule';
import { refKey } from '../../core/stateTree';
import type { ControlRequester } from '../../core/types/connection';
import type { Pane } from '../../core/types/machineState';
import { usePaneMachine } from '../../hooks/useMachines';
import { liveStateText } from '../../sessions/awaits';
import { usePaneFocus } from '../../sessions/paneFocus';
import {
  cardBlockAttention,
  cardBlockSummary,
  cardBlockTally,
  paneCardBlockers,
} from '../../sessions/cardBlocks';
import { usePreferences } from '../../settings/preferences';
import { readStored, writeStored } from '../../settings/storage';
import { CardBlockStrip } from '../boardCards/CardBlockStrip';
import {
  cardTrouble,
  useCardDetails,
  useSessionCards,
  type CardDetailsView,
} from '../boardCards/cardDetails';
import {
  readOtherCards,
  sessionCardsAttention,
  stripCard,
  type SessionCard,
  type StripCard,
} from '../boardCards/cardLink';
import { CardStrip } from '../boardCards/CardStrip';
import { CardSwitcher } from '../boardCards/CardSwitcher';
import { OtherCards } from '../boardCards/OtherCards';
import { ArtifactsDrawer } from '../artifacts/ArtifactsDrawer';
import { ArtifactsContext } from '../artifacts/sessionArtifacts';
import { blockLines, blockerName } from '../banners/blocks';
import { BlockStrip } from '../banners/BlockBanner';
import { readDismissed, ScheduleBanner } from '../banners/ScheduleBanner';
import { paneWatch, WatchBanner } from '../banners/WatchBanner';
import { SubagentsDrawer } from '../lanes/SubagentsDrawer';
import { ScriptsDrawer } from '../scripts/ScriptsDrawer';
import { childFacts, parentPaneOf, SubSessionStrip } from '../subs/SubSessionStrip';
import { subSessionRows, subSessionSummary, subSessionTally } from '../subs/subSessions';
import {
  agentRows,
  dismissWork,
  scriptRows,
  SessionWorkContext,
  useDismissedWork,
  type AgentRow,
} from '../work';
import { PanelStrip } from './PanelStrip';
import {
  agentsTab,
  artifactsTab,
  babysitTab,
  blocksTab,
  cardsTab,
  cardTab,
  openRule,
  PANEL_KINDS,
  panelOpenKey,
  parentTab,
  scheduleCountsDown,
  scheduleTab,
  scriptsTab,
  subsTab,
  type PanelKind,
  type PanelTab,
  type WorkflowProgress,
} from './panelTabs';
import './panels.css';

// ---- Open flags, per machine and pane, on this device ------------------------------------------

const heldFlags = new Map<string, boolean>();
const flagListeners = new Set<() => void>();
let flagVersion = 0;

function readFlag(key: string): boolean {
  return heldFlags.get(key) ?? readStored(key) === '1';
}

function writeFlags(keys: readonly string[], on: (key: string) => boolean): void {
  for (const key of keys) {
    const value = on(key);
    if (readFlag(key) === value) continue;
    // A storage that refuses keeps the choice in memory for this run.
    if (writeStored(key, value ? '1' : '0')) heldFlags.delete(key);
    else heldFlags.set(key, value);
  }
  flagVersion += 1;
  for (const listener of [...flagListeners]) listener();
}

function useFlagVersion(): number {
  return useSyncExternalStore(
    (listener) => {
      flagListeners.add(listener);
      return () => {
        flagListeners.delete(listener);
      };
    },
    () => flagVersion,
  );
}

/** Test hook: forget what this run held. */
export function resetPanelFlagsForTests(): void {
  heldFlags.clear();
}

// ---- Tabs --------------------------------------------------------------------------------------

function workflowProgress(rows: readonly AgentRow[]): WorkflowProgress | null {
  const runs = rows.flatMap((row) =>
    row.workflow !== undefined && row.workflow.status === 'running' ? [row.workflow] : [],
  );
  if (runs.length === 0) return null;
  let finished = 0;
  let total = 0;
  for (const run of runs) {
    total += run.agents.length;
    finished += run.agents.filter((agent) => agent.state === 'done').length;
  }
  return { finished, total };
}

interface SessionCardsRead {
  on: boolean;
  strip: StripCard | null;
  others: SessionCard[];
  details: CardDetailsView | null;
  views: ReadonlyMap<string, CardDetailsView>;
  tab: PanelTab | null;
}

/** The session's cards, read once for the Working card tab and its drawer. */
function useSessionCardsRead(
  pane: Pane,
  request: ControlRequester | null | undefined,
  agent: boolean,
): SessionCardsRead {
  const strip = stripCard(pane);
  const others = readOtherCards(pane);
  const on = agent && !!request && (strip !== null || others.length > 0);
  const details = useCardDetails(
    request,
    pane.id,
    strip?.ref ?? null,
    `${strip?.link?.set_at ?? ''}|${strip?.watchCard?.state ?? ''}`,
    on && strip !== null,
  );
  const views = useSessionCards(
    request,
    pane.id,
    others.map((card) => card.ref),
    strip?.link?.set_at ?? '',
    on,
  );
  if (!on) return { on, strip, others, details, views, tab: null };
  const troubles = [
    ...(strip === null ? [] : [cardTrouble(details ?? undefined, strip.link?.checked ?? true)]),
    ...others.map((card) => cardTrouble(views.get(card.ref), card.checked)),
  ];
  const answered = details?.reply.status === 'ok' ? details.reply : undefined;
  const attention = sessionCardsAttention(troubles);
  const tab = cardTab({
    ...(strip === null
      ? {}
      : {
          primary: {
            ref: strip.ref,
            ...(answered?.title !== undefined ? { title: answered.title } : {}),
            done: answered?.done === true,
            ...(answered?.assignees !== undefined ? { assignees: answered.assignees } : {}),
          },
        }),
    others: others.length,
    ...(attention === undefined ? {} : { attention }),
  });
  return { on, strip, others, details, views, tab };
}

function blockingCardsTab(pane: Pane): PanelTab | null {
  const summary = cardBlockSummary(pane);
  if (summary === undefined) return null;
  const entries = paneCardBlockers(pane);
  const attention = cardBlockAttention(entries);
  return cardsTab({
    summary,
    ...cardBlockTally(entries),
    ...(attention === undefined ? {} : { attention }),
  });
}

export function SessionPanels({
  pane,
  request,
  sessionName,
  limits,
  machineName,
  boardUrl,
  question,
}: {
  pane: Pane;
  request?: ControlRequester | null;
  /** The session's name, for the babysit and schedule words. */
  sessionName?: string;
  /** The machine's `settings.babysit`. */
  limits?: BabysitLimits;
  machineName?: string;
  /** The workspace's linked board. */
  boardUrl?: string;
  /** The question banner, drawn above the tabs in a slot of its own. */
  question?: ReactNode;
}) {
  const work = useContext(SessionWorkContext);
  const artifacts = useContext(ArtifactsContext);
  const machineId = usePaneMachine() ?? '';
  const paneKey = refKey(machineId, pane.id);
  const focus = usePaneFocus();
  const dismissedAgents = useDismissedWork('agents', paneKey);
  const dismissedScripts = useDismissedWork('scripts', paneKey);
  const running =
    work !== null &&
    (work.subagents.some((lane) => lane.status === 'running') ||
      work.processes.some((p) => p.outcome === 'running'));
  const hello = useContext(ScopesContext);
  const { sessionCards } = usePreferences();
  // The card dialogs name the session as its row does.
  const cardSessionName = focus?.find(pane.id)?.title ?? sessionName ?? pane.title;
  const cards = useSessionCardsRead(pane, request, hasScope(hello, 'agent'));
  const watch = paneWatch(pane);
  const watchTitle = useSessionTargetTitle(watch, machineId, undefined, focus);
  useFlagVersion();
  // Only a driven agent pane shows its schedules, as the banner does.
  const driven = pane.kind === 'agent' && pane.agent !== undefined && pane.agent.observed !== true;
  const schedules = driven ? readSchedules(pane) : [];
  const liveSchedules = schedules.filter((s) => !scheduleEnded(s));
  const endedSchedule =
    liveSchedules.length > 0 ? undefined : schedules.find((s) => !readDismissed(machineId, s.id));

  // The clock runs while a watch or a live schedule stands (or work runs), every second while
  // something counts down, else on the coarse tick.
  const coarse = useWatchNow(false, watch !== undefined || liveSchedules.length > 0 || running);
  const fine =
    running ||
    (watch !== undefined && watchCountsDown(watch)) ||
    liveSchedules.some((s) => scheduleCountsDown(s, coarse));
  const ticking = useWatchNow(true, fine);
  const now = fine ? Math.max(coarse, ticking) : coarse;

  const agents = useMemo(
    () =>
      work === null
        ? []
        : agentRows(work.subagents, work.turnNumber, work.turnState, (id) =>
            dismissedAgents.includes(id),
          ),
    [work, dismissedAgents],
  );
  const scripts = useMemo(
    () =>
      work === null
        ? []
        : scriptRows(work.processes, work.turnNumber, work.turnState, (id) =>
            dismissedScripts.includes(id),
          ),
    [work, dismissedScripts],
  );

  const subRows = subSessionRows(pane);
  const tally = subSessionTally(
    subRows.map((row) => childFacts(row, focus?.find(row.paneId) ?? null)),
  );
  const parentId = parentPaneOf(pane);
  const parentFound = parentId === undefined ? null : (focus?.find(parentId) ?? null);
  const blockTitle = (id: string) => focus?.find(id)?.title ?? 'another session';
  const tabs = [
    subsTab(tally, subSessionSummary(tally)),
    watch === undefined
      ? null
      : babysitTab(
          {
            view: watchView(watch, { now, hold: watchHold(watch, pane), limits }),
            expired: watchExpired(watch),
            ...(watchNextCheck(watch) !== undefined ? { nextCheckAt: watchNextCheck(watch) } : {}),
            targets: watchTargetLabel(watch, watchTitle),
          },
          now,
        ),
    cards.tab,
    work === null ? null : agentsTab(agents, workflowProgress(agents)),
    work === null ? null : scriptsTab(scripts),
    scheduleTab(liveSchedules, endedSchedule, now, (s) => nextRunText(s, viewerZone())),
    parentId === undefined
      ? null
      : parentTab({
          ...(parentFound !== null ? { title: parentFound.title } : {}),
          exited: parentFound?.status === 'exited',
          ...(parentFound?.state !== undefined
            ? { stateWords: liveStateText(parentFound.state) }
            : {}),
        }),
    blocksTab(
      blockLines(pane).map((line) =>
        line.kind === 'blocks'
          ? { words: 'blocks', title: blockTitle(line.paneId) }
          : {
              words: line.kind === 'released' ? 'was blocked by' : 'blocked by',
              title: blockerName(line.blocker, focus?.find(line.blocker.paneId)?.title),
            },
      ),
    ),
    blockingCardsTab(pane),
    artifacts === null
      ? null
      : artifactsTab({
          made: artifacts.made.length,
          linked: artifacts.linked.length,
          newComments: artifacts.newComments,
        }),
  ].filter((tab): tab is PanelTab => tab !== null);

  const keyOf = (kind: PanelKind) => panelOpenKey(machineId, pane.id, kind);
  const flags = new Set(PANEL_KINDS.filter((kind) => readFlag(keyOf(kind))));
  const shownKinds = new Set(tabs.map((tab) => tab.kind));
  // The kinds this mount has drawn: a feed-drawn tab counts as gone only after that.
  const [drawn, setDrawn] = useState<ReadonlySet<PanelKind>>(() => new Set());
  const fresh = [...shownKinds].filter((kind) => !drawn.has(kind));
  if (fresh.length > 0) setDrawn(new Set([...drawn, ...fresh]));
  const { open, forget } = openRule(flags, shownKinds, drawn);
  const forgetKey = forget.join(',');
  useEffect(() => {
    if (forgetKey === '') return;
    writeFlags(
      forgetKey.split(',').map((kind) => panelOpenKey(machineId, pane.id, kind as PanelKind)),
      () => false,
    );
  }, [forgetKey, machineId, pane.id]);

  const onOpen = (kind: PanelKind | null) =>
    writeFlags(PANEL_KINDS.map(keyOf), (key) => kind !== null && key === keyOf(kind));

  const renderBody = (kind: PanelKind): ReactNode => {
    switch (kind) {
      case 'subs':
        return <SubSessionStrip pane={pane} section="children" request={request} />;
      case 'parent':
        return <SubSessionStrip pane={pane} section="parent" request={request} />;
      case 'blocks':
        return <BlockStrip pane={pane} request={request} />;
      case 'babysit':
        return (
          <WatchBanner
            pane={pane}
            sessionName={sessionName ?? pane.title}
            request={request}
            limits={limits}
            machineName={machineName}
          />
        );
      case 'schedule':
        return (
          <ScheduleBanner
            pane={pane}
            sessionName={sessionName ?? pane.title}
            request={request}
            features={{
              weekdays: hasDaemonFeature(hello, 'schedule_weekdays'),
              scheduleIds: hasDaemonFeature(hello, 'schedule_ids'),
            }}
            onDismiss={() => onOpen(null)}
          />
        );
      case 'agents':
        return (
          <SubagentsDrawer
            rows={agents}
            now={now}
            onOpenLane={(id) => work?.onOpenLane?.(id)}
            {...(work?.onStopLane !== undefined && !work.offline
              ? { onStopLane: work.onStopLane }
              : {})}
            onDismiss={(id) => dismissWork('agents', paneKey, id)}
          />
        );
      case 'scripts':
        return (
          <ScriptsDrawer
            rows={scripts}
            now={now}
            paneId={work?.paneId}
            request={work?.request}
            offline={work?.offline ?? true}
            onDismiss={(id) => dismissWork('scripts', paneKey, id)}
          />
        );
      case 'artifacts':
        return <ArtifactsDrawer artifacts={artifacts} />;
      case 'card':
        if (sessionCards === 'compact' && cards.others.length > 0)
          return (
            <CardSwitcher
              pane={pane}
              sessionName={cardSessionName}
              cards={cards.others}
              views={cards.views}
              details={cards.details}
              request={request}
              boardUrl={boardUrl}
            />
          );
        return (
          <>
            {cards.strip !== null && (
              <CardStrip
                key={cards.strip.ref}
                pane={pane}
                request={request}
                sessionName={cardSessionName}
                boardUrl={boardUrl}
                details={cards.details}
                star={cards.others.length > 0}
              />
            )}
            <OtherCards
              paneId={pane.id}
              sessionName={cardSessionName}
              cards={cards.others}
              views={cards.views}
              primary={cards.strip?.ref}
              hasStrip={cards.strip !== null}
              request={request}
              boardUrl={boardUrl}
            />
          </>
        );
      case 'cards':
        return (
          <CardBlockStrip
            pane={pane}
            request={request}
            sessionName={cardSessionName}
            boardUrl={boardUrl}
          />
        );
      default:
        return null;
    }
  };

  if (tabs.length === 0 && (question === undefined || question === null)) return null;
  return (
    <div className="session-panels" data-testid="session-panels">
      {question}
      {tabs.length > 0 && (
        <PanelStrip
          stripId={`panels-${paneKey.replace(/[^A-Za-z0-9_-]/g, '_')}`}
          tabs={tabs}
          open={open}
          onOpen={onOpen}
          renderBody={renderBody}
        />
      )}
    </div>
  );
}
