// The arithmetic of the subagent lane cards: where each card goes in the feed, how many lanes
// ran at once at the peak, the head's counts, and which steps a lane's card shows.

import type { FeedItem } from '../feedItems';
import { laneOutcome } from '../work';
import type { SubagentInfo, ToolRowData } from '../feedState';

export const LANE_STEP_WINDOW = 12;

export interface LaneCounts {
  total: number;
  done: number;
  running: number;
  tokens: number;
  /** Whether any lane reported tokens. */
  hasTokens: boolean;
  earliestStart: number;
}

/** Every lane not running counts as done; tokens sum the lanes that reported some. */
export function laneCounts(lanes: readonly SubagentInfo[]): LaneCounts {
  let running = 0;
  let tokens = 0;
  let hasTokens = false;
  let earliestStart = Number.POSITIVE_INFINITY;
  for (const lane of lanes) {
    if (lane.status === 'running') running += 1;
    if (lane.tokens !== undefined) {
      tokens += lane.tokens;
      hasTokens = true;
    }
    earliestStart = Math.min(earliestStart, lane.startedAt);
  }
  return {
    total: lanes.length,
    done: lanes.length - running,
    running,
    tokens,
    hasTokens,
    earliestStart,
  };
}

/**
 * The most lanes running at one instant: a sweep over starts (+1) and ends (-1, at the start
 * plus the duration, at least 1 ms); a running lane never ends; ends come before starts at the
 * same instant, so lanes run back to back never overlap.
 */
export function lanePeakParallel(
  lanes: readonly Pick<SubagentInfo, 'status' | 'startedAt' | 'durationMs'>[],
): number {
  const marks: [number, number][] = [];
  for (const lane of lanes) {
    marks.push([lane.startedAt, 1]);
    if (lane.status !== 'running')
      marks.push([lane.startedAt + Math.max(1, lane.durationMs ?? 0), -1]);
  }
  marks.sort((a, b) => a[0] - b[0] || a[1] - b[1]);
  let now = 0;
  let peak = 0;
  for (const [, step] of marks) {
    now += step;
    peak = Math.max(peak, now);
  }
  return peak;
}

export interface LaneAnchor {
  /** The index of the feed item the card goes after; null trails at the foot of the feed. */
  after: number | null;
  lanes: SubagentInfo[];
}

const itemTools = (item: FeedItem): readonly ToolRowData[] =>
  item.kind === 'steps' ? item.rows : item.row.kind === 'tool' ? [item.row] : [];

/**
 * One card per anchor: a lane goes after the item holding its spawning call (its task id when
 * it names none), else after the last item holding any tool row, else at the foot.
 */
export function laneAnchors(
  items: readonly FeedItem[],
  subagents: readonly SubagentInfo[],
): LaneAnchor[] {
  const byCall = new Map<string, number>();
  let lastTool: number | null = null;
  items.forEach((item, index) => {
    const tools = itemTools(item);
    for (const row of tools) byCall.set(row.callId, index);
    if (tools.length > 0) lastTool = index;
  });
  const groups = new Map<number | null, SubagentInfo[]>();
  for (const lane of subagents) {
    const at = byCall.get(lane.callId ?? lane.taskId) ?? lastTool;
    const group = groups.get(at);
    if (group === undefined) groups.set(at, [lane]);
    else group.push(lane);
  }
  return [...groups.entries()]
    .map(([after, lanes]) => ({ after, lanes }))
    .sort((a, b) => (a.after ?? Number.POSITIVE_INFINITY) - (b.after ?? Number.POSITIVE_INFINITY));
}

/** The newest steps of a card, oldest first, and how many older ones were left out. */
export function laneSteps(
  steps: readonly ToolRowData[],
  window = LANE_STEP_WINDOW,
): { shown: readonly ToolRowData[]; more: string | null } {
  if (steps.length <= window) return { shown: steps, more: null };
  return { shown: steps.slice(-window), more: `+ ${steps.length - window} more` };
}

export interface FailedLaneAlert {
  lane: SubagentInfo;
  /** The description, ": sub-agent failed", and ": " and the summary when there is one. */
  text: string;
  /** The index of the item it stands before; null stands at the foot of the feed. */
  before: number | null;
}

/**
 * The quiet view's alerts: each failed lane whose spawning tool row is not shown stands before
 * the first item later than its start (a start that is a real time), else at the foot.
 */
export function failedLaneAlerts(
  items: readonly { at: number; tools: readonly ToolRowData[] }[],
  subagents: readonly SubagentInfo[],
): FailedLaneAlert[] {
  const shown = new Set<string>();
  for (const item of items) for (const row of item.tools) shown.add(row.callId);
  const alerts: FailedLaneAlert[] = [];
  for (const lane of subagents) {
    if (laneOutcome(lane.status) !== 'failed' || shown.has(lane.callId ?? lane.taskId)) continue;
    const start = lane.startedAt;
    const at =
      Number.isFinite(start) && start > 0 ? items.findIndex((item) => item.at > start) : -1;
    const summary = lane.summary !== undefined && lane.summary !== '' ? `: ${lane.summary}` : '';
    alerts.push({
      lane,
      text: `${lane.description}: sub-agent failed${summary}`,
      before: at === -1 ? null : at,
    });
  }
  return alerts;
}
