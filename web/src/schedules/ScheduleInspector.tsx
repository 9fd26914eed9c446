// The schedule inspector: a popover with one group per schedule of a session (its kind, its
// detail rows and its actions: resume, pause, snooze until its next run, edit or schedule again,
// and cancel, asked inline first), and Add where the daemon names schedules. Every request names
// the driven pane, and the schedule when the group is named; the tree pushed after it carries the
// new state.

import { useLayoutEffect, useMemo, useRef, useState } from 'react';
import type { Pane } from '../core/types/machineState';
import { anchorOf } from '../babysit/WatchInspector';
import { useWatchNow } from '../babysit/watchClock';
import { useOneRequest, WatchConfirm } from '../babysit/WatchConfirm';
import { WatchFacts } from '../babysit/WatchFacts';
import { AnchoredPopover } from '../ui/kit/AnchoredPopover';
import { Clock } from '../ui/kit/glyphs';
import {
  readSchedules,
  scheduleActions,
  scheduleDetails,
  scheduleEnded,
  scheduleKindText,
  scheduleSnoozeLabel,
  scheduleSnoozeTarget,
  type PaneSchedule,
  type ScheduleApi,
  type ScheduleRequestType,
} from './schedule';
import '../babysit/babysit.css';
import './schedules.css';

export interface ScheduleSnooze {
  /** The pane as it is at the moment of the click, or null once it is gone. */
  latest: () => Pane | null;
  send: (until: number) => Promise<unknown>;
}

export function ScheduleInspector({
  pane,
  sessionName,
  anchor,
  api,
  zone,
  snooze,
  onEdit,
  onAdd,
  onClose,
}: {
  pane: Pane;
  sessionName: string;
  anchor: HTMLElement | { x: number; y: number };
  api: ScheduleApi;
  zone: string;
  snooze?: ScheduleSnooze;
  onEdit: (schedule: PaneSchedule) => void;
  onAdd?: () => void;
  onClose: () => void;
}) {
  const schedules = readSchedules(pane);
  const named = schedules.length > 1 || api.scheduleIds;
  const now = useWatchNow();
  const popoverAnchor = useMemo(() => anchorOf(anchor), [anchor]);
  const body = useRef<HTMLDivElement>(null);

  useLayoutEffect(() => {
    const root = body.current;
    (root?.querySelector<HTMLElement>('.watch-actions button') ?? root)?.focus();
  }, []);

  return (
    <AnchoredPopover
      anchor={popoverAnchor}
      open
      onClose={onClose}
      role="dialog"
      label="Schedule details"
      className="watch-inspector"
    >
      <div
        ref={body}
        className="watch-inspector-body"
        tabIndex={-1}
        data-testid="schedule-inspector"
      >
        {schedules.map((schedule) => (
          <ScheduleGroup
            key={schedule.id}
            pane={pane}
            schedule={schedule}
            named={named}
            only={schedules.length === 1}
            sessionName={sessionName}
            now={now}
            zone={zone}
            api={api}
            snooze={snooze}
            onEdit={onEdit}
            onClose={onClose}
          />
        ))}
        {onAdd !== undefined && api.scheduleIds && (
          <div className="watch-actions">
            <button type="button" className="button" onClick={onAdd}>
              Add schedule
            </button>
          </div>
        )}
      </div>
    </AnchoredPopover>
  );
}

function ScheduleGroup({
  pane,
  schedule,
  named,
  only,
  sessionName,
  now,
  zone,
  api,
  snooze,
  onEdit,
  onClose,
}: {
  pane: Pane;
  schedule: PaneSchedule;
  named: boolean;
  only: boolean;
  sessionName: string;
  now: number;
  zone: string;
  api: ScheduleApi;
  snooze?: ScheduleSnooze;
  onEdit: (schedule: PaneSchedule) => void;
  onClose: () => void;
}) {
  const [confirming, setConfirming] = useState(false);
  const { inFlight, run, busyProps } = useOneRequest((text) => api.noteError(text));
  const group = useRef<HTMLDivElement>(null);
  const ended = scheduleEnded(schedule);
  const { resume, pause } = scheduleActions(schedule);

  useLayoutEffect(() => {
    if (confirming) group.current?.querySelector<HTMLElement>('[data-confirm-back]')?.focus();
  }, [confirming]);

  const send = (type: ScheduleRequestType, verb: string, after?: () => void) => {
    const params: Record<string, unknown> = { pane_id: pane.id };
    if (named) params.schedule_id = schedule.id;
    run(() => api.request(type, params), `Could not ${verb} the schedule on ${sessionName}`, after);
  };

  const target = snooze === undefined ? undefined : scheduleSnoozeTarget(schedule, pane, now);
  const snoozeNow = () => {
    if (snooze === undefined) return;
    // The record and pane as they are now: a next run that moved is not acted on.
    const latest = snooze.latest();
    const again =
      latest === null ? undefined : readSchedules(latest).find((s) => s.id === schedule.id);
    const at =
      latest === null || again === undefined
        ? undefined
        : scheduleSnoozeTarget(again, latest, Date.now());
    if (at === undefined) {
      api.noteError(`The next run of ${sessionName} changed, so it was not snoozed.`);
      return;
    }
    run(() => snooze.send(at), `Could not snooze ${sessionName}`, onClose);
  };

  return (
    <div ref={group} className="schedule-group" data-testid="schedule-group">
      <header
        className="watch-head schedule-head"
        data-tone={schedule.status === 'attention' ? 'attention' : ended ? 'ended' : undefined}
      >
        <Clock size={14} />
        <span>{`Schedule: ${scheduleKindText(schedule)}`}</span>
      </header>
      {confirming ? (
        <WatchConfirm
          label="Cancel the schedule"
          question={`Cancel the schedule on ${sessionName}? No further runs are sent.`}
          action="Cancel schedule"
          busyProps={busyProps}
          onConfirm={() =>
            send('pane.schedule.cancel', 'cancel', () => {
              setConfirming(false);
              if (only) onClose();
            })
          }
          onBack={() => setConfirming(false)}
        />
      ) : (
        <>
          <WatchFacts facts={scheduleDetails(schedule, now, zone)} />
          <div className="watch-actions">
            {resume && (
              <button
                type="button"
                className="button button-primary"
                {...busyProps}
                onClick={() => send('pane.schedule.resume', 'resume')}
              >
                Resume
              </button>
            )}
            {pause && (
              <button
                type="button"
                className="button"
                {...busyProps}
                onClick={() => send('pane.schedule.pause', 'pause')}
              >
                Pause
              </button>
            )}
            {target !== undefined && (
              <button type="button" className="button" {...busyProps} onClick={snoozeNow}>
                {scheduleSnoozeLabel(schedule, zone)}
              </button>
            )}
            <button
              type="button"
              className="button"
              {...busyProps}
              onClick={() => onEdit(schedule)}
            >
              {ended ? 'Schedule again' : 'Edit'}
            </button>
            {!ended && (
              <button
                type="button"
                className="button button-danger"
                {...busyProps}
                onClick={() => {
                  if (!inFlight.current) setConfirming(true);
                }}
              >
                Cancel…
              </button>
            )}
          </div>
        </>
      )}
    </div>
  );
}
