// The start dialog: a GitHub pull request link, a Quillet card number or both, what the watch
// will do under the machine's limits, and Start. A refusal keeps the dialog open with the
// fields as typed and says why in the daemon's terms.

import { useId, useRef, useState, type KeyboardEvent } from 'react';
import { isUnsupportedRefusal } from '../core/controlError';
import { DialogShell } from '../ui/kit/DialogShell';
import { errorText } from '../core/text';
import { CardsUnsupportedError, type WatchTarget } from './babysitting';
import {
  cardRef,
  cooldownPhrase,
  DEFAULT_COOLDOWN_S,
  DEFAULT_MAX_HOURS,
  DEFAULT_MAX_WAKEUPS,
  DEFAULT_MAX_WAKEUPS_PER_HOUR,
  DEFAULT_PR_INTERVAL_S,
  endClause,
  isPullRequestUrl,
  targetKind,
  wakesOn,
  type BabysitLimits,
  type TargetKind,
} from './watch';
import { gapLabel } from './watchDetails';
import { WatchFacts } from './WatchFacts';
import './babysit.css';

export const NO_BABYSITTING =
  "This machine's daemon does not support babysitting yet. Update it to use this.";

/** "1 day", "7 days", "36 hours", "1 hour". */
export function durationLabel(hours: number): string {
  if (hours > 0 && hours % 24 === 0) {
    const days = hours / 24;
    return `${days} ${days === 1 ? 'day' : 'days'}`;
  }
  return `${hours} ${hours === 1 ? 'hour' : 'hours'}`;
}

/** What a watch of this kind will do under the machine's limits. */
export function startFacts(
  kind: TargetKind,
  limits: BabysitLimits,
  machineName: string | undefined,
): { name: string; value: string }[] {
  const untilDone = limits.lifetime === 'until_done';
  const hours = limits.max_hours ?? DEFAULT_MAX_HOURS;
  const cooldown = cooldownPhrase(limits.cooldown_s ?? DEFAULT_COOLDOWN_S);
  const on = machineName ? ` on ${machineName}` : '';
  let how: string;
  if (kind === 'both') how = `with gh and the Quillet sign-in${on}`;
  else if (kind === 'card')
    how = machineName
      ? `through the Quillet sign-in on ${machineName}`
      : "through this machine's Quillet sign-in";
  else how = `with gh${on}`;
  return [
    { name: 'Wakes on', value: wakesOn(kind) },
    {
      name: 'Ends',
      value: `When ${endClause(kind)}${untilDone ? '' : `, or after ${durationLabel(hours)}`}`,
    },
    {
      name: 'Limits',
      value: untilDone
        ? `No limit on wakeups, ${cooldown}`
        : `${limits.max_wakeups ?? DEFAULT_MAX_WAKEUPS} automatic wakeups, ${cooldown}`,
    },
    {
      name: 'Rate',
      value: `At most ${limits.max_wakeups_per_hour ?? DEFAULT_MAX_WAKEUPS_PER_HOUR} an hour`,
    },
    {
      name: 'Checks',
      value: `Every ${gapLabel(limits.pr_interval_s ?? DEFAULT_PR_INTERVAL_S)} ${how}, no model call`,
    },
  ];
}

/** The dialog's words for a failed start. */
export function startErrorText(error: unknown): string {
  if (error instanceof CardsUnsupportedError) return `${error.message} Update it to use this.`;
  if (isUnsupportedRefusal(error)) return NO_BABYSITTING;
  return errorText(error);
}

export function BabysitDialog({
  name,
  prefill,
  limits,
  machineName,
  onStart,
  onCancel,
}: {
  /** The session's name. */
  name: string;
  /** The session's own pull request link, when the daemon found one. */
  prefill?: string;
  limits: BabysitLimits;
  machineName?: string;
  /** Starts the watch; a rejection is shown in the dialog. */
  onStart: (target: WatchTarget) => Promise<unknown>;
  onCancel: () => void;
}) {
  const ids = useId();
  const [link, setLink] = useState(prefill ?? '');
  const [card, setCard] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [starting, setStarting] = useState(false);
  const inFlight = useRef(false);
  const linkField = useRef<HTMLInputElement>(null);

  const linkFilled = link.trim() !== '';
  const cardFilled = card.trim() !== '';
  const linkValid = isPullRequestUrl(link);
  const ref = cardRef(card);
  const cardValid = ref !== undefined;
  const linkInvalid = linkFilled && !linkValid;
  const cardInvalid = cardFilled && !cardValid;
  const canStart = (linkValid || cardValid) && !linkInvalid && !cardInvalid;
  const kind = targetKind({
    pr: linkValid ? link : undefined,
    card: cardValid ? ref : undefined,
  });

  const start = () => {
    if (!canStart || inFlight.current) return;
    inFlight.current = true;
    setStarting(true);
    const target: WatchTarget = {};
    if (linkValid) target.pr = link.trim();
    if (ref !== undefined) target.card = ref;
    onStart(target).then(
      () => {
        inFlight.current = false;
        setStarting(false);
      },
      (failure: unknown) => {
        inFlight.current = false;
        setStarting(false);
        setError(startErrorText(failure));
      },
    );
  };
  const onEnter = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key !== 'Enter' || event.nativeEvent.isComposing) return;
    event.preventDefault();
    start();
  };

  let linkHint = 'Any GitHub pull request link works.';
  if (linkInvalid) linkHint = 'That is not a GitHub pull request link.';
  else if (prefill !== undefined && prefill !== '' && link === prefill)
    linkHint = "Filled in from this session's pull request. Any GitHub pull request link works.";
  const cardHint = cardInvalid
    ? 'That is not a card number. Use the number, like #3536.'
    : `A card number on the Quillet account this machine is signed in to, like #3536. Optional.${
        linkValid ? ' Clear the pull request field to watch the card alone.' : ''
      }`;

  return (
    <DialogShell
      title={`Babysit for ${name}`}
      width="narrow"
      scrim="above"
      closable
      focusRef={linkField}
      onCancel={onCancel}
      onScrimPress={onCancel}
    >
      <div className="babysit-form">
        <label className="babysit-label" htmlFor={`${ids}-pr`}>
          Pull request
        </label>
        <input
          ref={linkField}
          id={`${ids}-pr`}
          className="field"
          value={link}
          spellCheck={false}
          placeholder="https://github.com/owner/repo/pull/12"
          aria-invalid={linkInvalid || undefined}
          aria-describedby={`${ids}-pr-hint`}
          onChange={(event) => {
            setLink(event.target.value);
            setError(null);
          }}
          onKeyDown={onEnter}
        />
        <p id={`${ids}-pr-hint`} className="babysit-hint" data-invalid={linkInvalid || undefined}>
          {linkHint}
        </p>
        <label className="babysit-label" htmlFor={`${ids}-card`}>
          Quillet card
        </label>
        <input
          id={`${ids}-card`}
          className="field"
          value={card}
          spellCheck={false}
          placeholder="#3536"
          aria-invalid={cardInvalid || undefined}
          aria-describedby={`${ids}-card-hint`}
          onChange={(event) => {
            setCard(event.target.value);
            setError(null);
          }}
          onKeyDown={onEnter}
        />
        <p id={`${ids}-card-hint`} className="babysit-hint" data-invalid={cardInvalid || undefined}>
          {cardHint}
        </p>
      </div>
      <WatchFacts
        facts={startFacts(kind, limits, machineName)}
        className="babysit-facts"
        label="What will happen"
      />
      <p className="babysit-note">Starting replaces any watch this session already has.</p>
      {error !== null && (
        <p className="babysit-error" role="alert">
          {error}
        </p>
      )}
      <div className="dialog-actions">
        <button type="button" className="button" onClick={onCancel}>
          Cancel
        </button>
        <button
          type="button"
          className="button button-primary"
          disabled={!canStart || starting}
          onClick={start}
        >
          Start
        </button>
      </div>
    </DialogShell>
  );
}
