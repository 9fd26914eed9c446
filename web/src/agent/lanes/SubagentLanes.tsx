// The subagent lane cards of the feed: a head counting the lanes, how many ran at once and what
// they spent, then one disclosure per lane with its newest steps, its report and its actions.

import { useWatchNow } from '../../babysit/watchClock';
import type { SubagentInfo, ToolRowData } from '../feedState';
import { useOpenState } from '../openStates';
import { localDate, spanLabel, stepStampLabel, stepSummary } from '../timeLabels';
import { laneOutcome, toolCallCount, toolCallLabel, type LaneOutcome } from '../work';
import { laneCounts, lanePeakParallel, laneSteps } from './laneMath';
import { OutcomeGlyph } from './workRow';
import './lanes.css';

const compact = new Intl.NumberFormat('en', { notation: 'compact', maximumFractionDigits: 1 });

/** Whole seconds while it has no tokens, else its tokens; then its duration when known. */
export function laneFigures(lane: SubagentInfo, now: number): string {
  const head =
    lane.tokens === undefined
      ? `${Math.max(0, Math.floor((now - lane.startedAt) / 1000))}s`
      : compact.format(lane.tokens);
  return lane.durationMs === undefined ? head : `${head} · ${spanLabel(lane.durationMs)}`;
}

/** The card's head line: counts, the parallel peak from 2 on, tokens and the span so far. */
export function laneHead(lanes: readonly SubagentInfo[], now: number): string {
  const counts = laneCounts(lanes);
  const peak = lanePeakParallel(lanes);
  let line = `${counts.done} done · ${counts.running} running`;
  if (peak >= 2) line += ` · ${peak} in parallel`;
  const parts = [line];
  if (counts.hasTokens) parts.push(`${compact.format(counts.tokens)} tokens`);
  if (Number.isFinite(counts.earliestStart)) parts.push(spanLabel(now - counts.earliestStart));
  return parts.join(' · ');
}

/** The lane's outcome as a mark named by its word: a cross for stopped and failed alike. */
export function LaneMark({ outcome }: { outcome: LaneOutcome }) {
  return (
    <span role="img" aria-label={outcome} className="lane-mark" data-outcome={outcome}>
      <OutcomeGlyph outcome={outcome === 'stopped' ? 'failed' : outcome} />
    </span>
  );
}

/** One step of a lane on one line: its time, its tool and what it worked on. */
export function LaneStep({ step, today }: { step: ToolRowData; today: string }) {
  return (
    <li className="lane-step" data-ok={step.done ? String(step.ok === true) : undefined}>
      <span className="lane-step-time">{stepStampLabel(step.at, today)}</span>
      <span className="lane-step-tool">{step.name}</span>
      <span className="lane-step-detail">{stepSummary(step)}</span>
    </li>
  );
}

/** A lane's steps, oldest first; windowed to the newest ones unless `whole`. */
export function LaneStepLog({
  steps,
  today,
  whole = false,
}: {
  steps: readonly ToolRowData[];
  today: string;
  whole?: boolean;
}) {
  const { shown, more } = whole ? { shown: steps, more: null } : laneSteps(steps);
  return (
    <>
      {more !== null && <p className="lane-step-more">{more}</p>}
      <ol className="lane-steps">
        {shown.map((step) => (
          <LaneStep key={step.id} step={step} today={today} />
        ))}
      </ol>
    </>
  );
}

function Lane({
  lane,
  now,
  onOpenLane,
  onStopSubagent,
}: {
  lane: SubagentInfo;
  now: number;
  onOpenLane?: (taskId: string) => void;
  onStopSubagent?: (taskId: string) => void;
}) {
  const [open, setOpen] = useOpenState(`lane:${lane.taskId}`, false);
  const outcome = laneOutcome(lane.status);
  const calls = toolCallCount(lane);
  return (
    <li className="lane" data-task={lane.taskId} data-outcome={outcome}>
      <button
        type="button"
        className="lane-head"
        aria-expanded={open}
        onClick={() => setOpen(!open)}
      >
        <LaneMark outcome={outcome} />
        {lane.agentType !== '' && <span className="lane-type">{lane.agentType}</span>}
        <span className="lane-name">{lane.description}</span>
        {calls !== undefined && <span className="lane-figures">{toolCallLabel(calls)}</span>}
        <span className="lane-figures">{laneFigures(lane, now)}</span>
      </button>
      {open && (
        <div className="lane-body">
          <LaneStepLog steps={lane.steps} today={localDate(now)} />
          {lane.summary !== undefined && lane.summary !== '' && (
            <p className="lane-report">
              <span className="lane-report-lead">Report to parent</span> {lane.summary}
            </p>
          )}
          <div className="lane-actions">
            {onOpenLane !== undefined && (
              <button
                type="button"
                className="button button-quiet"
                onClick={() => onOpenLane(lane.taskId)}
              >
                Open in pane
              </button>
            )}
            {outcome === 'running' && onStopSubagent !== undefined && (
              <button
                type="button"
                className="button button-quiet"
                onClick={() => onStopSubagent(lane.taskId)}
              >
                Stop
              </button>
            )}
          </div>
        </div>
      )}
    </li>
  );
}

interface LanesProps {
  subagents: readonly SubagentInfo[];
  onOpenLane?: (taskId: string) => void;
  onStopSubagent?: (taskId: string) => void;
}

/** The card on its own clock, ticking each second while a lane runs. */
export function TickingLanes(props: LanesProps) {
  const now = useWatchNow(
    true,
    props.subagents.some((lane) => lane.status === 'running'),
  );
  return <SubagentLanes {...props} now={now} />;
}

export function SubagentLanes({
  subagents,
  now,
  onOpenLane,
  onStopSubagent,
}: LanesProps & { now: number }) {
  const name = `${subagents.length} subagents`;
  return (
    <div className="lane-card" role="group" aria-label={name} data-testid="lane-card">
      <p className="lane-card-head">
        <span className="lane-card-count">{name}</span>
        <span className="lane-card-facts">{laneHead(subagents, now)}</span>
      </p>
      <ul className="lanes">
        {subagents.map((lane) => (
          <Lane
            key={lane.taskId}
            lane={lane}
            now={now}
            {...(onOpenLane !== undefined ? { onOpenLane } : {})}
            {...(onStopSubagent !== undefined ? { onStopSubagent } : {})}
          />
        ))}
      </ul>
    </div>
  );
}
