// One row of removable chips above the message box: quotes, then referenced sessions, then skills.
// Pressing a chip removes it.

import type { ComposerQuote, DraftSkill, SessionReference } from '../drafts';
import { quoteLabel } from '../composerText';

const placeOf = (reference: SessionReference) =>
  reference.machineName !== undefined
    ? `${reference.workspace} on ${reference.machineName}`
    : reference.workspace;

/** The accessible name of a reference chip's removal. */
export function referenceChipLabel(reference: SessionReference): string {
  const name = reference.name === '' ? 'untitled' : reference.name;
  return `Remove reference to session ${name}, ${placeOf(reference)}`;
}

export interface ComposerChipsProps {
  quotes: readonly ComposerQuote[];
  references: readonly SessionReference[];
  skills: readonly DraftSkill[];
  onRemoveQuote: (id: string) => void;
  onRemoveReference: (reference: SessionReference) => void;
  onRemoveSkill: (skill: DraftSkill) => void;
}

export function ComposerChips(props: ComposerChipsProps) {
  const { quotes, references, skills } = props;
  if (quotes.length === 0 && references.length === 0 && skills.length === 0) return null;
  return (
    <div className="composer-chips">
      {quotes.map((quote) => {
        const label = quoteLabel(quote.text);
        const remark = quote.remark.trim();
        return (
          <button
            key={quote.id}
            type="button"
            className="composer-chip"
            aria-label={`Remove quote ${label}`}
            title={remark === '' ? quote.text : `${quote.text}\n\n${remark}`}
            onClick={() => props.onRemoveQuote(quote.id)}
          >
            <span className="composer-chip-badge">Quote</span>
            <span className="composer-chip-text">{label}</span>
          </button>
        );
      })}
      {references.map((reference) => (
        <button
          key={`${reference.pane.machineId}\n${reference.pane.paneId}`}
          type="button"
          className="composer-chip"
          aria-label={referenceChipLabel(reference)}
          title={placeOf(reference)}
          onClick={() => props.onRemoveReference(reference)}
        >
          <span className="composer-chip-badge">Session</span>
          <span className="composer-chip-text">
            {reference.name === '' ? 'untitled' : reference.name}
          </span>
        </button>
      ))}
      {skills.map((skill) => (
        <button
          key={`${skill.name}\n${skill.bundled === true}`}
          type="button"
          className="composer-chip"
          aria-label={`Remove skill ${skill.name}${skill.bundled === true ? ', bundled' : ''}`}
          onClick={() => props.onRemoveSkill(skill)}
        >
          <span className="composer-chip-text">{skill.name}</span>
          {skill.bundled === true && <span className="composer-chip-badge">Bundled</span>}
        </button>
      ))}
    </div>
  );
}
