// What the session picker lists and how its highlight moves: rows that match the query, the
// label a screen reader hears, and a walk that skips rows that cannot be chosen.

import type { SessionChoice } from '../../sessions/pickers';

export type { SessionChoice, SessionPicker } from '../../sessions/pickers';
export { choiceStatus, sessionChoice } from '../../sessions/pickers';

/** The choices whose title or workspace holds the trimmed query, any case, in order. */
export function matchSessionChoices(
  choices: readonly SessionChoice[],
  query: string,
): SessionChoice[] {
  const q = query.trim().toLowerCase();
  if (q === '') return [...choices];
  return choices.filter(
    (c) => c.title.toLowerCase().includes(q) || c.workspace.toLowerCase().includes(q),
  );
}

/** The screen-reader name: title, workspace, status, and why it is unavailable. */
export function choiceLabel(choice: SessionChoice): string {
  const base = `${choice.title}, ${choice.workspace}, ${choice.status}`;
  return choice.reason === undefined ? base : `${base}, unavailable: ${choice.reason}`;
}

/** The meta line: workspace, status and reason. */
export function choiceMeta(choice: SessionChoice): string {
  return [choice.workspace, choice.status, choice.reason].filter(Boolean).join(' · ');
}

/**
 * The next row that can be chosen from `from` in `step` direction, wrapping; -1 when none can.
 * From -1 a step down lands on the first choosable row and a step up on the last.
 */
export function stepChoice(rows: readonly SessionChoice[], from: number, step: 1 | -1): number {
  const n = rows.length;
  const start = from === -1 ? (step === 1 ? -1 : n) : from;
  for (let i = 1; i <= n; i++) {
    const at = (((start + step * i) % n) + n) % n;
    if (rows[at]?.reason === undefined) return at;
  }
  return -1;
}
