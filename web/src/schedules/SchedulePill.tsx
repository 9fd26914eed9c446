// The schedule pill of a session row: a clock and "sched" (or "cache" for a keepalive), the
// schedule said in its tooltip. A plain element with the image role: it sits inside the row's
// own button, and the row menu's "Scheduled…" is the way in.

import type { Tab } from '../core/types/machineState';
import { useWatchNow } from '../babysit/watchClock';
import { Clock } from '../ui/kit/glyphs';
import {
  nextRunText,
  scheduleCountText,
  scheduleEnded,
  scheduleKindText,
  scheduleQueueLine,
  sessionSchedule,
  viewerZone,
  waitsForAnotherSchedule,
} from './schedule';
import './schedules.css';

/** The pill's words for screen readers and its tooltip; nothing when there is no live schedule. */
export function schedulePillTitle(tab: Tab, now: number, zone: string): string | undefined {
  const found = sessionSchedule(tab);
  if (found === undefined || scheduleEnded(found.schedule)) return undefined;
  const { pane, schedule } = found;
  const status =
    schedule.status === 'scheduled' && !waitsForAnotherSchedule(pane, schedule, now)
      ? (nextRunText(schedule, zone) ?? '')
      : scheduleQueueLine(pane, schedule, now);
  const count = scheduleCountText(pane);
  return `Schedule: ${scheduleKindText(schedule)}. ${status}${count === undefined ? '' : ` (${count})`}`.trim();
}

export function SessionSchedulePill({ tab }: { tab: Tab }) {
  const now = useWatchNow();
  const found = sessionSchedule(tab);
  // The zone is read only for a row that has a schedule: reading it builds a date formatter,
  // which every row of a long list would otherwise pay on each drawing.
  const title = found === undefined ? undefined : schedulePillTitle(tab, now, viewerZone());
  if (found === undefined || title === undefined) return null;
  const { status, kind } = found.schedule;
  const tone = status === 'paused' ? ' is-paused' : status === 'attention' ? ' is-attention' : '';
  return (
    <span
      className={`session-schedule${tone}`}
      role="img"
      aria-label={title}
      title={title}
      data-testid="schedule-pill"
    >
      <Clock size={12} />
      <span>{kind === 'keepalive' ? 'cache' : 'sched'}</span>
    </span>
  );
}
