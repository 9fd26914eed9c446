// The set dialog: what a session should be sent and when (once, every so often, daily at a clock
// time, or a cache keepalive), with its limits, checked in plain words before it goes. A refusal
// keeps the dialog open with the daemon's words.

import { useId, useRef, useState } from 'react';
import { isUnsupportedRefusal } from '../core/controlError';
import { errorText } from '../core/text';
import { Select } from '../ui/kit/controls';
import { DialogShell } from '../ui/kit/DialogShell';
import {
  SCHEDULE_MAX_INSTRUCTION,
  WEEKDAY_NAMES,
  scheduleEnded,
  type PaneSchedule,
  type ScheduleKind,
} from './schedule';
import {
  everyOptions,
  initialForm,
  keepaliveOptions,
  scheduleParams,
  validateScheduleForm,
  type ScheduleForm,
} from './scheduleForm';
import '../babysit/babysit.css';
import './schedules.css';

export const NO_SCHEDULES =
  "This machine's daemon does not support schedules yet. Update it to use this.";

export const KEEPALIVE_NOTE =
  'Shortly before the prompt cache expires, Tarvo sends this session a short message and the reply is one word, so the conversation is read from the cache instead of uncached. Each refresh adds that small exchange to the conversation and uses a little quota or API cost. Any message you send ends it, and you set it up again.';

const KIND_LABELS: Record<ScheduleKind, string> = {
  once: 'Once',
  every: 'Every',
  daily: 'Daily',
  keepalive: 'Cache keepalive',
};

/** The form's checks against the clock at the moment of the person's action. */
function checkNow(form: ScheduleForm): string | undefined {
  return validateScheduleForm(form, Date.now());
}

export function ScheduleDialog({
  name,
  existing,
  paneId,
  keepalive,
  weekdays,
  scheduleIds,
  adding = false,
  prefillInstruction,
  zone,
  onSave,
  onCancel,
}: {
  name: string;
  existing?: PaneSchedule;
  paneId: string;
  /** The kind "Cache keepalive" is offered for this session and machine. */
  keepalive: boolean;
  /** The daemon takes weekdays for a daily schedule. */
  weekdays: boolean;
  /** The daemon names schedules: a set names what it replaces, or adds. */
  scheduleIds: boolean;
  adding?: boolean;
  prefillInstruction?: string;
  /** The viewer's own zone, taken when the dialog opened. */
  zone: string;
  onSave: (params: Record<string, unknown>) => Promise<unknown>;
  onCancel: () => void;
}) {
  const ids = useId();
  const editing = existing !== undefined && !adding;
  const offered =
    keepalive || (editing && existing.kind === 'keepalive' && !scheduleEnded(existing));
  const [form, setForm] = useState<ScheduleForm>(() =>
    initialForm(Date.now(), editing ? existing : undefined, offered, prefillInstruction),
  );
  const [touched, setTouched] = useState(false);
  const [refusal, setRefusal] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const inFlight = useRef(false);
  const first = useRef<HTMLButtonElement>(null);

  // The first check's message shows once Save was pressed, and follows every change after.
  const [problem, setProblem] = useState<string | undefined>(undefined);
  const change = (patch: Partial<ScheduleForm>) => {
    const next = { ...form, ...patch };
    setForm(next);
    setRefusal(null);
    if (touched) setProblem(checkNow(next));
  };

  const save = () => {
    if (inFlight.current) return;
    setTouched(true);
    const failed = checkNow(form);
    setProblem(failed);
    if (failed !== undefined) return;
    const params = scheduleParams(paneId, form, zone);
    if (form.kind !== 'keepalive' && scheduleIds) {
      if (adding) params.add = true;
      else if (editing && existing.kind !== 'keepalive') params.schedule_id = existing.id;
    }
    inFlight.current = true;
    setSaving(true);
    onSave(params).then(
      () => {
        inFlight.current = false;
        setSaving(false);
      },
      (error: unknown) => {
        inFlight.current = false;
        setSaving(false);
        setRefusal(isUnsupportedRefusal(error) ? NO_SCHEDULES : errorText(error));
      },
    );
  };

  const kinds: ScheduleKind[] = ['once', 'every', 'daily'];
  if (offered) kinds.push('keepalive');
  const allDays = form.weekdays.length === 0 || form.weekdays.length === 7;
  const unit = form.limitUnit === 'hours' ? 'hours' : 'days';
  const chars = [...form.instruction.trim()].length;

  return (
    <DialogShell
      title={adding ? `Add a schedule for ${name}` : `Schedule for ${name}`}
      width="narrow"
      scrim="above"
      closable
      focusRef={first}
      onCancel={onCancel}
      onScrimPress={onCancel}
    >
      <div className="babysit-form schedule-form" data-testid="schedule-dialog">
        <span className="babysit-label" id={`${ids}-kind`}>
          Runs
        </span>
        <div className="schedule-kinds" role="radiogroup" aria-labelledby={`${ids}-kind`}>
          {kinds.map((kind, i) => (
            <button
              key={kind}
              ref={i === 0 ? first : undefined}
              type="button"
              role="radio"
              className="button schedule-kind"
              aria-checked={form.kind === kind}
              onClick={() => change({ kind })}
            >
              {KIND_LABELS[kind]}
            </button>
          ))}
        </div>
        {form.kind === 'once' && (
          <>
            <label className="babysit-label" htmlFor={`${ids}-once`}>
              Date and time
            </label>
            <input
              id={`${ids}-once`}
              type="datetime-local"
              className="field"
              value={form.onceAt}
              onChange={(event) => change({ onceAt: event.target.value })}
            />
          </>
        )}
        {form.kind === 'every' && (
          <>
            <span className="babysit-label" id={`${ids}-every-label`}>
              Every
            </span>
            <Select
              id={`${ids}-every`}
              label="Every"
              labelledBy={`${ids}-every-label`}
              value={String(form.everyS)}
              options={everyOptions(form.everyS).map((o) => ({
                value: String(o.value),
                label: o.label,
              }))}
              onChange={(value) => change({ everyS: Number(value) })}
            />
          </>
        )}
        {form.kind === 'daily' && (
          <>
            <label className="babysit-label" htmlFor={`${ids}-daily`}>
              Time of day
            </label>
            <input
              id={`${ids}-daily`}
              type="time"
              className="field"
              value={form.dailyAt}
              onChange={(event) => change({ dailyAt: event.target.value })}
            />
            <p className="babysit-hint">
              {zone !== ''
                ? `In your time zone, ${zone}, so it keeps its clock time across a daylight-saving change.`
                : "In the machine's time zone, so it keeps its clock time across a daylight-saving change."}
            </p>
            {weekdays && (
              <>
                <span className="babysit-label" id={`${ids}-days`}>
                  Days
                </span>
                <div className="schedule-days" role="group" aria-labelledby={`${ids}-days`}>
                  {WEEKDAY_NAMES.map((day, i) => {
                    const iso = i + 1;
                    const on = form.weekdays.includes(iso);
                    return (
                      <button
                        key={day}
                        type="button"
                        className="button schedule-day"
                        aria-pressed={on}
                        aria-label={day}
                        onClick={() =>
                          change({
                            weekdays: on
                              ? form.weekdays.filter((d) => d !== iso)
                              : [...form.weekdays, iso].sort((a, b) => a - b),
                          })
                        }
                      >
                        {day.slice(0, 2)}
                      </button>
                    );
                  })}
                </div>
                <p className="babysit-hint">
                  {allDays ? 'Every day.' : 'Only on the days picked.'}
                </p>
              </>
            )}
          </>
        )}
        {form.kind === 'keepalive' ? (
          <>
            <span className="babysit-label" id={`${ids}-keep-label`}>
              Keep the cache warm for
            </span>
            <Select
              id={`${ids}-keep`}
              label="Keep the cache warm for"
              labelledBy={`${ids}-keep-label`}
              value={String(form.keepaliveS)}
              options={keepaliveOptions(form.keepaliveS).map((o) => ({
                value: String(o.value),
                label: o.label,
              }))}
              onChange={(value) => change({ keepaliveS: Number(value) })}
            />
            <p className="babysit-note">{KEEPALIVE_NOTE}</p>
          </>
        ) : (
          <>
            <label className="babysit-label" htmlFor={`${ids}-instruction`}>
              Instruction
            </label>
            <textarea
              id={`${ids}-instruction`}
              className="field schedule-instruction"
              rows={4}
              value={form.instruction}
              onChange={(event) => change({ instruction: event.target.value })}
            />
            <p className="babysit-hint schedule-counter">{`${chars} / ${SCHEDULE_MAX_INSTRUCTION}`}</p>
          </>
        )}
        {(form.kind === 'every' || form.kind === 'daily') && (
          <>
            <div className="schedule-limits">
              <label className="babysit-label">
                Max runs
                <input
                  className="field"
                  inputMode="numeric"
                  value={form.maxRuns}
                  onChange={(event) => change({ maxRuns: event.target.value })}
                />
              </label>
              <label className="babysit-label">
                {unit === 'hours' ? 'Max hours' : 'Max days'}
                <input
                  className="field"
                  inputMode="numeric"
                  value={form.maxDays}
                  onChange={(event) => change({ maxDays: event.target.value })}
                />
              </label>
            </div>
            <p className="babysit-hint">
              {`The schedule ends when the agent reports the task complete, at the run limit or after the ${unit}, whichever comes first.`}
            </p>
          </>
        )}
      </div>
      {editing && (
        <p className="babysit-note">
          Saving replaces the current schedule and starts its counters again.
        </p>
      )}
      {adding && (
        <p className="babysit-note">
          Adds another schedule beside the ones this session already has.
        </p>
      )}
      {problem !== undefined && (
        <p className="babysit-error" role="alert">
          {problem}
        </p>
      )}
      {refusal !== null && (
        <p className="babysit-error" role="alert">
          {refusal}
        </p>
      )}
      <div className="dialog-actions">
        <button type="button" className="button" onClick={onCancel}>
          Cancel
        </button>
        <button
          type="button"
          className="button button-primary"
          aria-disabled={saving || undefined}
          onClick={save}
        >
          Save
        </button>
      </div>
    </DialogShell>
  );
}
