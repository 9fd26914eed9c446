// The pieces the Sub-agents and Scripts drawers share: the list with its hint, a row's status
// pill, its facts and activity lines, and the dismiss button of a failed row.

import type { ReactNode } from 'react';
import { Check, Cross, Spinner, Stopped } from '../../ui/kit/glyphs';
import type { WorkOutcome } from '../work';

const PILL_WORDS: Record<WorkOutcome, string> = {
  running: 'Running',
  finished: 'Finished',
  stopped: 'Stopped',
  failed: 'Failed',
};

/** The outcome's mark: a spinner, a check, or a cross for failed and a bar for stopped. */
export function OutcomeGlyph({ outcome, size = 12 }: { outcome: WorkOutcome; size?: number }) {
  return outcome === 'running' ? (
    <Spinner size={size} />
  ) : outcome === 'finished' ? (
    <Check size={size} />
  ) : outcome === 'failed' ? (
    <Cross size={size} />
  ) : (
    <Stopped size={size} />
  );
}

export function StatusPill({ outcome }: { outcome: WorkOutcome }) {
  return (
    <span className="work-pill" data-outcome={outcome}>
      <OutcomeGlyph outcome={outcome} />
      {PILL_WORDS[outcome]}
    </span>
  );
}

/** Finished and stopped rows fade; a failed row stands out by its pill's word, not colour alone. */
export function rowClass(outcome: WorkOutcome): string {
  return outcome === 'finished' || outcome === 'stopped' ? 'work-row work-row-faded' : 'work-row';
}

export function Facts({ parts }: { parts: readonly (string | undefined)[] }) {
  const shown = parts.filter((part): part is string => part !== undefined && part !== '');
  if (shown.length === 0) return null;
  return <span className="work-facts">{shown.join(' · ')}</span>;
}

export function Activity({ text }: { text: string | undefined }) {
  if (text === undefined || text === '') return null;
  return <span className="work-activity">{text}</span>;
}

/**
 * Only on a failed row. Before the row leaves, focus moves to the next row's first button, else
 * the previous row's, else the drawer itself.
 */
export function DismissSlot({
  outcome,
  name,
  onDismiss,
}: {
  outcome: WorkOutcome;
  name: string;
  onDismiss?: () => void;
}) {
  if (outcome !== 'failed' || onDismiss === undefined) return null;
  return (
    <button
      type="button"
      className="button button-quiet work-dismiss"
      aria-label={`Dismiss ${name}`}
      title="Dismiss"
      onClick={(event) => {
        const row = event.currentTarget.closest('.work-row');
        const next = row?.nextElementSibling ?? row?.previousElementSibling ?? null;
        const target =
          next?.querySelector<HTMLElement>('button') ??
          row?.closest<HTMLElement>('[data-work-list]') ??
          null;
        target?.focus();
        onDismiss();
      }}
    >
      <Cross size={12} />
    </button>
  );
}

export function WorkList({
  label,
  summary,
  hint,
  children,
}: {
  label: string;
  summary?: ReactNode;
  hint: string;
  children: ReactNode;
}) {
  return (
    <div className="work-list" data-work-list tabIndex={-1}>
      {summary}
      <ul className="work-rows" aria-label={label}>
        {children}
      </ul>
      <p className="work-hint">{hint}</p>
    </div>
  );
}
