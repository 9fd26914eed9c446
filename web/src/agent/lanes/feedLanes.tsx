// Where the feed draws its subagent work: in the full view each lane card after the item holding
// its spawning call, in the quiet view an alert for each failed lane whose call is not shown.

import type { FeedRow, SubagentInfo, ToolRowData } from '../feedState';
import type { FeedItem } from '../feedItems';
import { Warning } from '../../ui/kit/glyphs';
import { failedLaneAlerts, laneAnchors, type FailedLaneAlert } from './laneMath';

/** The shape of a drawn feed item this needs: its key, time, and its rows. */
export type LaneItem =
  | { key: string; at: number; kind: 'row'; row: FeedRow }
  | { key: string; at: number; kind: 'steps' | 'hidden'; rows: readonly FeedRow[] };

export interface LanePlaces {
  /** Lane cards by the key of the item they follow. */
  after: ReadonlyMap<string, SubagentInfo[]>;
  /** Failed-lane alerts by the key of the item they stand before. */
  before: ReadonlyMap<string, FailedLaneAlert[]>;
  footLanes: SubagentInfo[] | null;
  footAlerts: FailedLaneAlert[];
}

export const NO_LANE_PLACES: LanePlaces = {
  after: new Map(),
  before: new Map(),
  footLanes: null,
  footAlerts: [],
};

const isTool = (row: FeedRow): row is ToolRowData => row.kind === 'tool';

/** The tool rows an item shows: a hidden item's rows are out of sight. */
const shownTools = (item: LaneItem): ToolRowData[] =>
  item.kind === 'row'
    ? isTool(item.row)
      ? [item.row]
      : []
    : item.kind === 'steps'
      ? item.rows.filter(isTool)
      : [];

export function lanePlaces(
  items: readonly LaneItem[],
  subagents: readonly SubagentInfo[],
  quiet: boolean,
): LanePlaces {
  if (subagents.length === 0) return NO_LANE_PLACES;
  if (quiet) {
    const alerts = failedLaneAlerts(
      items.map((item) => ({ at: item.at, tools: shownTools(item) })),
      subagents,
    );
    const before = new Map<string, FailedLaneAlert[]>();
    const footAlerts: FailedLaneAlert[] = [];
    for (const alert of alerts) {
      if (alert.before === null) {
        footAlerts.push(alert);
        continue;
      }
      const key = items[alert.before]!.key;
      before.set(key, [...(before.get(key) ?? []), alert]);
    }
    return { after: new Map(), before, footLanes: null, footAlerts };
  }
  const feedItems = items.map((item): FeedItem =>
    item.kind === 'row'
      ? { kind: 'row', row: item.row }
      : { kind: 'steps', id: item.key, rows: item.rows.filter(isTool) },
  );
  const after = new Map<string, SubagentInfo[]>();
  let footLanes: SubagentInfo[] | null = null;
  for (const anchor of laneAnchors(feedItems, subagents)) {
    if (anchor.after === null) footLanes = anchor.lanes;
    else after.set(items[anchor.after]!.key, anchor.lanes);
  }
  return { after, before: new Map(), footLanes, footAlerts: [] };
}

export function FailedLaneRow({
  alert,
  onOpenLane,
}: {
  alert: FailedLaneAlert;
  onOpenLane?: (taskId: string) => void;
}) {
  return (
    <div className="agent-note lane-alert" role="alert">
      <Warning size={14} />
      <span className="lane-alert-text">{alert.text}</span>
      {onOpenLane !== undefined && (
        <button
          type="button"
          className="button button-quiet"
          onClick={() => onOpenLane(alert.lane.taskId)}
        >
          Open details
        </button>
      )}
    </div>
  );
}
