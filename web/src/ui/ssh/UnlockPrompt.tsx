// The password prompt of the vaults: the one place in the client where a vault's value is held.
// Each submit takes the value out of the box and sends it in one round; the daemon then asks
// for the next value, refuses this one, or opens the vault (and the caller's list takes the
// prompt away).
import {
  type FormEvent,
  type ReactNode,
  type RefObject,
  useEffect,
  useId,
  useRef,
  useState,
} from 'react';
import { CONFIRM_LABEL, MISMATCH_MESSAGE, useConfirmedValue } from '../../hooks/useConfirmedValue';
import {
  NEW_TEAM_KEY,
  PERSONAL_FIELD,
  type UnlockField,
  type UnlockOutcome,
  type UnlockRound,
} from '../../ssh/unlock';
import '../kit/button.css';
import '../kit/controls.css';
import './unlockPrompt.css';

export const DEFAULT_INTRO = 'The vault is locked. Hosts from your ssh config are still listed.';
export const READING_LABEL = 'Reading which value is needed';

export interface UnlockPromptProps {
  unlock: UnlockRound;
  /** Ask the plugin which value it wants before drawing a box. */
  probe?: boolean;
  /** A team vault or a plugin's own prompt: never fall back to the personal field. */
  shared?: boolean;
  /** Set on the box, for the caller's focus on open. */
  focusRef?: RefObject<HTMLInputElement | null>;
  /** The sentence above the box; null draws none. */
  intro?: string | null;
  /** Buttons drawn before the submit button, given the busy flag. */
  actions?: (busy: boolean) => ReactNode;
  layout?: 'stacked' | 'row';
}

function messageOf(error: unknown): string {
  if (error instanceof Error && error.message !== '') return error.message;
  return typeof error === 'string' && error !== '' ? error : 'The vault did not answer.';
}

/**
 * The box may pull the focus only from nowhere, from itself, or from outside the dialog it
 * stands in; never from another control of that dialog.
 */
function mayTakeFocus(box: HTMLElement): boolean {
  const active = document.activeElement;
  if (active === null || active === document.body || active === box) return true;
  const sheet = box.closest('[role="dialog"]');
  return sheet === null ? false : !sheet.contains(active);
}

export function UnlockPrompt(props: UnlockPromptProps) {
  const probe = props.probe ?? false;
  const shared = props.shared ?? false;
  const layout = props.layout ?? 'stacked';
  const intro = props.intro === undefined ? DEFAULT_INTRO : props.intro;
  const [field, setField] = useState<UnlockField | null>(probe ? null : PERSONAL_FIELD);
  const [busy, setBusy] = useState(probe);
  const [refusal, setRefusal] = useState<string | null>(null);
  const entry = useConfirmedValue(field?.confirm === true);
  const ownBox = useRef<HTMLInputElement>(null);
  const box = props.focusRef ?? ownBox;
  // Which box takes the focus once the prompt is enabled again.
  const focusAsk = useRef<'open' | 'retry' | null>(null);
  // A round in flight is guarded by this flag as well as by the drawn busy state.
  const sending = useRef(false);
  const mounted = useRef(true);
  const probeRound = useRef<Promise<UnlockOutcome> | null>(null);
  const ids = useId();
  const boxId = `${ids}-box`;
  const againId = `${ids}-again`;
  const detailId = `${ids}-detail`;
  const alertId = `${ids}-alert`;
  const latestUnlock = useRef(props.unlock);
  useEffect(() => {
    latestUnlock.current = props.unlock;
  });

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  // The probe goes once per prompt, however often the effect runs.
  useEffect(() => {
    if (!probe) return undefined;
    let live = true;
    probeRound.current ??= latestUnlock.current({});
    const fail = (message: string) => {
      setRefusal(message);
      if (!shared) setField(PERSONAL_FIELD);
    };
    probeRound.current
      .then(
        (outcome) => {
          if (!live) return;
          if (outcome.kind === 'needs') {
            setField(outcome.field);
            focusAsk.current = 'open';
          } else if (outcome.kind === 'error') fail(outcome.error.message);
        },
        (error: unknown) => {
          if (live) fail(messageOf(error));
        },
      )
      .finally(() => {
        if (live) setBusy(false);
      });
    return () => {
      live = false;
    };
  }, [probe, shared]);

  useEffect(() => {
    const ask = focusAsk.current;
    const target = box.current;
    if (busy || ask === null || target === null) return;
    focusAsk.current = null;
    if (!mayTakeFocus(target)) return;
    target.focus();
    if (ask === 'retry') target.select();
  }, [busy, field, box]);

  const empty = entry.empty;
  const submit = (event?: FormEvent) => {
    event?.preventDefault();
    if (busy || sending.current || field === null) return;
    // The value leaves the box in this step, so a refused value is never still sitting there.
    const value = entry.take();
    if (value === null) return;
    sending.current = true;
    setBusy(true);
    setRefusal(null);
    const settle = (outcome: UnlockOutcome | { kind: 'thrown'; message: string }) => {
      sending.current = false;
      if (!mounted.current) return;
      setBusy(false);
      if (outcome.kind === 'needs') setField(outcome.field);
      else if (outcome.kind === 'error') setRefusal(outcome.error.message);
      else if (outcome.kind === 'thrown') setRefusal(outcome.message);
      if (outcome.kind !== 'done') focusAsk.current = 'retry';
    };
    latestUnlock
      .current({ [field.key]: value })
      .then(settle, (error: unknown) => settle({ kind: 'thrown', message: messageOf(error) }));
  };

  const confirm = field?.confirm === true;
  const autoComplete = confirm ? 'new-password' : 'off';
  const type = field?.secret === false ? 'text' : 'password';
  const alert = entry.mismatch ? MISMATCH_MESSAGE : (refusal ?? '');
  const submitLabel = field?.key === NEW_TEAM_KEY ? 'Create' : 'Unlock';
  const detail = field?.detail;
  return (
    <form className="unlock-prompt" data-layout={layout} onSubmit={submit} noValidate>
      {intro !== null && <p className="unlock-intro">{intro}</p>}
      {detail !== undefined && detail !== '' && (
        <p id={detailId} className="unlock-detail">
          {detail}
        </p>
      )}
      <label className="unlock-label" htmlFor={boxId}>
        {field?.title ?? READING_LABEL}
      </label>
      <input
        ref={box}
        id={boxId}
        className="field unlock-box"
        type={type}
        value={entry.value}
        disabled={field === null}
        readOnly={busy}
        aria-busy={busy || undefined}
        aria-describedby={detail ? detailId : undefined}
        aria-invalid={alert !== '' || undefined}
        autoComplete={autoComplete}
        spellCheck={false}
        onChange={(event) => entry.setValue(event.target.value)}
      />
      {confirm && (
        <>
          <label className="unlock-label" htmlFor={againId}>
            {CONFIRM_LABEL}
          </label>
          <input
            id={againId}
            className="field unlock-box"
            type={type}
            value={entry.again}
            readOnly={busy}
            autoComplete={autoComplete}
            spellCheck={false}
            onChange={(event) => entry.setAgain(event.target.value)}
          />
        </>
      )}
      <div className={layout === 'row' ? 'dialog-actions unlock-actions' : 'unlock-actions'}>
        {props.actions?.(busy)}
        <button
          type="submit"
          className={layout === 'row' ? 'button button-primary' : 'button'}
          aria-disabled={busy || field === null || empty || undefined}
        >
          {submitLabel}
        </button>
      </div>
      <p id={alertId} className="unlock-alert" role="alert">
        {alert}
      </p>
    </form>
  );
}
