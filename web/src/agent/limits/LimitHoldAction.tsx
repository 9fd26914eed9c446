// The composer's "Send when the limit resets" while the session's pool is out: the typed prompt
// becomes a one-time schedule the daemon keeps, due a minute after the reported reset. Without a
// reset time the schedule dialog opens with the prompt filled in, for the person to pick a time.

import { useState } from 'react';
import { refusalText } from '../../core/controlError';
import type { ControlRequester } from '../../core/types/connection';
import type { Pane } from '../../core/types/machineState';
import { useNow } from '../../hooks/useNow';
import { useScopeDenial } from '../../hooks/scopes';
import { ScheduleDialog } from '../../schedules/ScheduleDialog';
import { resumeTimeText, viewerZone } from '../../schedules/schedule';
import { heldPromptBlocker, heldPromptDue, readPoolOut } from './pool';
import './limits.css';

export const NOT_CONNECTED = 'This machine is not connected.';
const ERROR_CHARS = 160;

export interface LimitHoldActionProps {
  pane: Pane;
  sessionName: string;
  request?: ControlRequester | null;
  /** The draft as the composer would send it. */
  text: string;
  hasAttachments: boolean;
  /** The prompt is held: the composer empties. */
  onHeld: () => void;
  now?: number;
}

export function LimitHoldAction(props: LimitHoldActionProps) {
  const { pane, text, request = null } = props;
  const denial = useScopeDenial('agent');
  const now = useNow(true, props.now, 30_000);
  const [sending, setSending] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [asking, setAsking] = useState<string | null>(null);
  const resets = readPoolOut(pane)?.resets_at;
  const zone = viewerZone();
  const trimmed = text.trim();
  const reason =
    denial ??
    heldPromptBlocker(pane, text, props.hasAttachments) ??
    (request === null ? NOT_CONNECTED : null);
  const due = heldPromptDue(resets, now);
  const label =
    due !== undefined
      ? `Send when the limit resets (${resumeTimeText(due, now, zone)})`
      : 'Send at a time…';

  const press = () => {
    if (request === null || reason !== null || sending || trimmed === '') return;
    // The daemon wants the time at least a minute ahead of the set, so it is taken at the press.
    const at = heldPromptDue(resets, Date.now());
    if (at === undefined) {
      setAsking(trimmed);
      return;
    }
    setSending(true);
    setError(null);
    request('pane.schedule.set', {
      pane_id: pane.id,
      kind: 'once',
      at_ms: at,
      instruction: trimmed,
      zone,
    }).then(
      () => {
        setSending(false);
        props.onHeld();
      },
      (refusal: unknown) => {
        setSending(false);
        setError([...refusalText(refusal)].slice(0, ERROR_CHARS).join(''));
      },
    );
  };

  return (
    <div className="limit-hold" data-testid="limit-hold">
      <button
        type="button"
        className="button"
        disabled={sending || trimmed === '' || reason !== null}
        onClick={press}
      >
        {label}
      </button>
      {reason !== null && trimmed !== '' && <span className="limit-hold-reason">{reason}</span>}
      {error !== null && (
        <span className="limit-hold-error" role="alert">
          {error}
        </span>
      )}
      {asking !== null && request !== null && (
        <ScheduleDialog
          name={props.sessionName}
          paneId={pane.id}
          keepalive={false}
          weekdays={false}
          scheduleIds={false}
          adding
          prefillInstruction={asking}
          zone={zone}
          onCancel={() => setAsking(null)}
          onSave={async (params) => {
            await request('pane.schedule.set', params);
            setAsking(null);
            props.onHeld();
          }}
        />
      )}
    </div>
  );
}
