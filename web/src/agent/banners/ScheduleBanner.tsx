// The schedule banner of an agent session (the Schedule drawer): the primary live schedule (or the first
// ended one not dismissed on this device) in one line, its instruction's first line, how many
// more are live, and its controls: details, pause or resume, and cancel (or stop, for a cache
// keepalive) asked first. An ended schedule can be dismissed on this device, per machine and id.

import { useMemo, useState, useSyncExternalStore } from 'react';
import { foreignText } from '../../core/text';
import { refKey } from '../../core/stateTree';
import type { ControlRequester } from '../../core/types/connection';
import type { Pane } from '../../core/types/machineState';
import { usePaneMachine } from '../../hooks/useMachines';
import { useWatchNow } from '../../babysit/watchClock';
import {
  instructionFirstLine,
  primarySchedule,
  readSchedules,
  scheduleActions,
  scheduleBannerLine,
  scheduleEnded,
  viewerZone,
  type PaneSchedule,
  type ScheduleApi,
} from '../../schedules/schedule';
import { ScheduleDialog } from '../../schedules/ScheduleDialog';
import { ScheduleInspector } from '../../schedules/ScheduleInspector';
import { readStored, writeStored } from '../../settings/storage';
import { ConfirmDialog } from '../../ui/kit/DialogShell';
import { Clock } from '../../ui/kit/glyphs';
import { Banner, useBannerAction, useBannerRequest } from './Banner';

export const SCHEDULE_DISMISSED_PREFIX = 'tarvo.schedule.dismissed.';

/** Keyed by machine and schedule: schedule ids are unique per machine only. */
const dismissedKey = (machineId: string, scheduleId: string) =>
  `${SCHEDULE_DISMISSED_PREFIX}${refKey(machineId, scheduleId)}`;

const dismissListeners = new Set<() => void>();
let dismissals = 0;

function subscribeDismissals(listener: () => void): () => void {
  dismissListeners.add(listener);
  return () => {
    dismissListeners.delete(listener);
  };
}

export function readDismissed(machineId: string, scheduleId: string): boolean {
  return readStored(dismissedKey(machineId, scheduleId)) === '1';
}

function dismiss(machineId: string, scheduleId: string): boolean {
  const stored = writeStored(dismissedKey(machineId, scheduleId), '1');
  dismissals += 1;
  for (const listener of [...dismissListeners]) listener();
  return stored;
}

/** The schedule the banner shows: the primary while any is live, else the first not dismissed. */
export function shownSchedule(
  pane: Pane,
  dismissed: (scheduleId: string) => boolean,
): PaneSchedule | undefined {
  const all = readSchedules(pane);
  if (all.some((s) => !scheduleEnded(s))) return primarySchedule(pane);
  return all.find((s) => !dismissed(s.id));
}

const INSTRUCTION_CHARS = 200;

export function ScheduleBanner(props: {
  pane: Pane;
  sessionName: string;
  request?: ControlRequester | null;
  onDismiss?: () => void;
  features?: { weekdays: boolean; scheduleIds: boolean };
}) {
  const machineId = usePaneMachine() ?? '';
  // Drawn again on every dismissal on this device, so every banner of that schedule hides.
  useSyncExternalStore(subscribeDismissals, () => dismissals);
  const { pane } = props;
  if (pane.kind !== 'agent' || pane.agent === undefined || pane.agent.observed === true)
    return null;
  const schedule = shownSchedule(pane, (id) => readDismissed(machineId, id));
  if (schedule === undefined) return null;
  // Keyed on the schedule, so a replaced one never inherits an open confirm or an error.
  return (
    <ScheduleBannerBody
      key={`${schedule.id}:${schedule.status}`}
      {...props}
      machineId={machineId}
      schedule={schedule}
    />
  );
}

function ScheduleBannerBody({
  pane,
  sessionName,
  request,
  onDismiss,
  features = { weekdays: false, scheduleIds: false },
  machineId,
  schedule,
}: Parameters<typeof ScheduleBanner>[0] & { machineId: string; schedule: PaneSchedule }) {
  const requester = useBannerRequest(request, 'agent');
  const action = useBannerAction(requester, `schedule:${schedule.id}`);
  const ended = scheduleEnded(schedule);
  const now = useWatchNow(false, !ended);
  const zone = viewerZone();
  const [inspecting, setInspecting] = useState<HTMLElement | null>(null);
  const [editing, setEditing] = useState<{ schedule?: PaneSchedule; adding: boolean } | null>(null);
  const [confirming, setConfirming] = useState(false);
  const [gone, setGone] = useState(false);
  const [noted, setNoted] = useState<string | null>(null);
  const api: ScheduleApi | null = useMemo(
    () =>
      requester === null
        ? null
        : {
            request: (type, params) => requester(type, params),
            noteError: (message) => setNoted(message),
            weekdays: features.weekdays,
            scheduleIds: features.scheduleIds,
          },
    [requester, features.weekdays, features.scheduleIds],
  );
  if (gone) return null;

  const others = readSchedules(pane).filter(
    (s) => s.id !== schedule.id && !scheduleEnded(s),
  ).length;
  const instruction =
    schedule.kind === 'keepalive'
      ? ''
      : foreignText(instructionFirstLine(schedule.instruction), INSTRUCTION_CHARS);
  const params = (): Record<string, unknown> =>
    features.scheduleIds ? { pane_id: pane.id, schedule_id: schedule.id } : { pane_id: pane.id };
  const { resume } = scheduleActions(schedule);
  const keepalive = schedule.kind === 'keepalive';

  const actions =
    api === null ? undefined : ended ? (
      <button
        type="button"
        className="button"
        onClick={() => {
          // Without storage the banner stays until the schedule is replaced.
          if (dismiss(machineId, schedule.id)) {
            setGone(true);
            onDismiss?.();
          }
        }}
      >
        Dismiss
      </button>
    ) : (
      <>
        <button
          type="button"
          className="button"
          aria-label="Open schedule details"
          aria-expanded={inspecting !== null}
          onClick={(event) => {
            const button = event.currentTarget;
            setInspecting((open) => (open === null ? button : null));
          }}
        >
          Open
        </button>
        <button
          type="button"
          className="button"
          aria-disabled={action.pending || undefined}
          onClick={() =>
            action.run(resume ? 'pane.schedule.resume' : 'pane.schedule.pause', params())
          }
        >
          {resume ? 'Resume' : 'Pause'}
        </button>
        <button
          type="button"
          className="button button-danger"
          aria-label={keepalive ? 'Stop cache keepalive' : 'Cancel schedule'}
          aria-disabled={action.pending || undefined}
          onClick={() => setConfirming(true)}
        >
          {keepalive ? 'Stop' : 'Cancel'}
        </button>
      </>
    );

  const line = scheduleBannerLine(schedule, now, zone);
  return (
    <Banner
      label="Schedule"
      glyph={<Clock size={14} />}
      tone={schedule.status === 'attention' ? 'danger' : ended ? 'quiet' : 'plain'}
      testId="schedule-banner"
      error={action.error ?? noted}
      actions={actions}
    >
      <div role="status" className="watch-banner-status">
        <span className="session-banner-line">{line}</span>
        {instruction !== '' && (
          <span
            className="session-banner-line watch-banner-next"
            title={foreignText(schedule.instruction, 2000)}
          >
            {instruction}
          </span>
        )}
        {others > 0 && (
          <span className="session-banner-line watch-banner-next">
            {`+${others} more ${others === 1 ? 'schedule' : 'schedules'}`}
          </span>
        )}
      </div>
      {inspecting !== null && api !== null && (
        <ScheduleInspector
          pane={pane}
          sessionName={sessionName}
          anchor={inspecting}
          api={api}
          zone={zone}
          onEdit={(s) => {
            setInspecting(null);
            setEditing({ schedule: s, adding: false });
          }}
          onAdd={() => {
            setInspecting(null);
            setEditing({ adding: true });
          }}
          onClose={() => setInspecting(null)}
        />
      )}
      {editing !== null && api !== null && (
        <ScheduleDialog
          name={sessionName}
          existing={editing.schedule}
          paneId={pane.id}
          keepalive={false}
          weekdays={features.weekdays}
          scheduleIds={features.scheduleIds}
          adding={editing.adding}
          zone={zone}
          onCancel={() => setEditing(null)}
          onSave={async (p) => {
            await api.request('pane.schedule.set', p);
            setEditing(null);
          }}
        />
      )}
      {confirming && (
        <ConfirmDialog
          title={keepalive ? 'Stop the cache keepalive?' : 'Cancel this schedule?'}
          body={
            keepalive
              ? 'No further refreshes are sent, so the prompt cache runs out on its own. A refresh already delivered is not undone.'
              : 'No further runs are sent. A run already delivered is not undone.'
          }
          confirmLabel={keepalive ? 'Stop keepalive' : 'Cancel schedule'}
          cancelLabel="Keep it"
          onCancel={() => setConfirming(false)}
          onConfirm={() => {
            setConfirming(false);
            action.run('pane.schedule.cancel', params());
          }}
        />
      )}
    </Banner>
  );
}
