// The words of reviewing many skills and plugins on one machine: the dialog's title and intro,
// why a row cannot be approved, why a new version was not taken by itself, the banner of a member
// where some wait, and the result lines of a run per machine.

import { formatBytes } from '../settings/share/bulkWords';
import type { DecisionResult, FailWhy, ReviewRow, UpdateReason } from './capReview';

type Kind = 'skill' | 'plugin';

/** "skill(s)", "plugin(s)" or "skills and plugins", by the kinds among the rows. */
export function kindNoun(n: number, kinds: readonly Kind[]): string {
  const [only] = kinds;
  if (kinds.length !== 1 || only === undefined) return 'skills and plugins';
  return n === 1 ? only : `${only}s`;
}

const kindsOf = (rows: readonly ReviewRow[]): Kind[] =>
  (['skill', 'plugin'] as const).filter((k) => rows.some((r) => r.kind === k));

export function reviewTitle(rows: readonly ReviewRow[], machine: string): string {
  return `Review ${rows.length} ${kindNoun(rows.length, kindsOf(rows))} for ${machine}`;
}

export const plural = (n: number, one: string, many = `${one}s`): string =>
  `${n} ${n === 1 ? one : many}`;

export function filesLine(files: number, size: number): string {
  return `${plural(files, 'file')} · ${formatBytes(size)}`;
}

/** "Shared from {m} by {d}. " when every row has the same source and sharer, else nothing. */
export function sharedIntro(
  rows: readonly ReviewRow[],
  nameOf: (machineId: string) => string | null,
): string {
  const first = rows[0]?.cap;
  if (first === null || first === undefined) return '';
  const same = rows.every(
    (r) =>
      r.cap !== null && r.cap.sharedFrom === first.sharedFrom && r.cap.sharedBy === first.sharedBy,
  );
  const from = first.sharedFrom === undefined ? null : nameOf(first.sharedFrom);
  const by = first.sharedBy === undefined || first.sharedBy === '' ? null : first.sharedBy;
  if (!same || from === null || by === null) return '';
  return `Shared from ${from} by ${by}. `;
}

/** Why a failed row cannot be approved. */
export function failLine(why: FailWhy, machine: string): string {
  switch (why) {
    case 'unreadable':
      return 'The file list could not be read.';
    case 'digest':
    case 'claims':
      return 'The files do not match what was shared, so they cannot be approved.';
    case 'another_version':
      return `${machine} holds another version now. Check its files again once it catches up.`;
    case 'no_definition':
      return 'This device cannot read what was shared, so it cannot show the files.';
  }
}

/** Why a new version was not taken by itself, as a review row's detail says it. */
export function updateReasonLine(update: UpdateReason | undefined): string {
  switch (update) {
    case 'adds_code':
      return 'approved before; this version adds or changes code files (scripts, hooks or settings)';
    case 'other_source':
      return 'approved before; this version comes from another machine than the one approved';
    case 'unknown_source':
      return 'approved before Tarvo recorded where it came from, so this version asks';
    case 'off':
      return 'approved before; Take new versions without asking is off';
    default:
      return 'approved before';
  }
}

/** The same reason as a line of the machine's own page. */
export function newVersionLine(update: UpdateReason | undefined): string {
  switch (update) {
    case 'adds_code':
      return 'New version changes code files, waits for review';
    case 'other_source':
      return 'New version comes from another machine, waits for review';
    case 'unknown_source':
      return 'New version waits for review: it was approved before Tarvo recorded where it came from';
    case 'off':
      return 'New version waits for review: Take new versions without asking is off';
    default:
      return 'New version waits for review';
  }
}

/** "{n} new {noun} and {k} new version(s) wait(s) for approval on {m}.", zero parts left out. */
export function waitingLine(
  waiting: { fresh: number; versions: number; freshKinds: readonly Kind[] },
  machine: string,
): string {
  const parts: string[] = [];
  if (waiting.fresh > 0)
    parts.push(`${waiting.fresh} new ${kindNoun(waiting.fresh, waiting.freshKinds)}`);
  if (waiting.versions > 0) parts.push(plural(waiting.versions, 'new version'));
  const total = waiting.fresh + waiting.versions;
  return `${parts.join(' and ')} ${total === 1 ? 'waits' : 'wait'} for approval on ${machine}.`;
}

const TAKE_UPDATES_TEXT =
  'later versions of an approved skill or plugin load on their own when they come from the machine that shared it and change only text files such as SKILL.md. A version that adds or changes any other file still asks.';

/** The switch's explainer: alone capitalised, in the review prefixed with the machine. */
export function takeUpdatesExplainer(machine?: string): string {
  return machine === undefined
    ? `${TAKE_UPDATES_TEXT[0]?.toUpperCase() ?? ''}${TAKE_UPDATES_TEXT.slice(1)}`
    : `On ${machine}, ${TAKE_UPDATES_TEXT}`;
}

/** Why one item was refused, as its result line says it. */
export function refusalLine(result: DecisionResult & { ok: false }, machine: string): string {
  if (result.reason === 'not_held') return `${machine} does not hold the files yet`;
  if (result.reason === 'changed') return `${machine} holds another version now`;
  if (result.code === 'over_cap') return `${machine} keeps as many decisions as it can`;
  const message = result.message?.replace(/\.\s*$/, '').trim();
  return message !== undefined && message !== '' ? message : 'refused';
}

export interface RunLines {
  lines: string[];
  /** Keys refused on the reviewed machine because it holds another version: said under the row. */
  changed: string[];
}

/**
 * The lines of one machine's answers: "Approved {n} on {m}." (or "Declined …") for the successes,
 * then "{name} on {m}: {why}." per refusal. On the machine under review a "changed" refusal is
 * said under its row instead.
 */
export function runLines(
  results: readonly DecisionResult[],
  verb: 'Approved' | 'Declined',
  machine: string,
  nameOf: (key: string) => string,
  reviewed: boolean,
): RunLines {
  const done = results.filter((r) => r.ok).length;
  const lines = done > 0 ? [`${verb} ${done} on ${machine}.`] : [];
  const changed: string[] = [];
  for (const r of results) {
    if (r.ok) continue;
    if (reviewed && r.code === 'invalid_state' && r.reason === 'changed') changed.push(r.key);
    else lines.push(`${nameOf(r.key)} on ${machine}: ${refusalLine(r, machine)}.`);
  }
  return { lines, changed };
}
