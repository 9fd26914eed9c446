// The card dialog in its three modes: link the session's own card, add other cards, or add
// blocking cards the session waits for. A refusal stays in the dialog with the numbers kept;
// closing is disabled while a request is out.

import { useId, useRef, useState, type KeyboardEvent } from 'react';
import type { ControlRequester } from '../../core/types/connection';
import { MAX_BLOCKING_CARDS, type CardAddOutcome } from '../../sessions/cardBlocks';
import { DialogShell } from '../../ui/kit/DialogShell';
import '../../ui/kit/controls.css';
import {
  cardLinkError,
  cardRefs,
  isCardRef,
  MAX_OTHER_CARDS,
  setSessionCard,
  type RefusedCard,
} from './cardLink';
import './boardCards.css';

export interface OtherCardsMode {
  /** How many more other cards the session can hold. */
  room: number;
  primary?: string;
  add: (cards: readonly string[]) => Promise<RefusedCard[]>;
}

type Mode = 'link' | 'other' | 'block';

/** The field's cards and the hint under it, by mode. */
export function cardDialogHint(
  mode: Mode,
  text: string,
  room: number,
  primary?: string,
): { refs: string[]; valid: boolean; hint: string } {
  if (mode === 'link') {
    const typed = text.trim();
    const ref = typed === '' ? '' : typed.startsWith('#') ? typed : `#${typed}`;
    const valid = isCardRef(ref);
    return {
      refs: valid ? [ref] : [],
      valid,
      hint:
        valid || typed === ''
          ? 'A card number on the Quillet account this machine is signed in to, like #3824. The agent cannot replace a card you link.'
          : 'That is not a card number. Use the number, like #3824.',
    };
  }
  const read = cardRefs(text, room);
  const invalid = !read.valid && text.trim() !== '';
  if (mode === 'block')
    return {
      ...read,
      hint: invalid
        ? `Use card numbers, like #3868 #3869, at most ${MAX_BLOCKING_CARDS}.`
        : 'Card numbers on the Quillet account this machine is signed in to, like #3868 #3869. The session waits until every one is done.',
    };
  if (room <= 0)
    return {
      ...read,
      valid: false,
      hint: `This session has ${MAX_OTHER_CARDS} other cards already. Remove one to add another.`,
    };
  if (invalid)
    return {
      ...read,
      hint:
        room === 1
          ? 'Use one card number, like #3183: there is room for one more card.'
          : `Use card numbers, like #3183 #3184, at most ${room}.`,
    };
  return {
    ...read,
    hint: `Card numbers on the Quillet account this machine is signed in to, like #3183. They join this session's cards${primary === undefined ? '' : ` next to ${primary}`}; the agent cannot remove a card you add.`,
  };
}

export function CardLinkDialog({
  paneId,
  sessionName,
  current,
  request,
  onClose,
  addCards,
  otherCards,
  onAdded,
}: {
  paneId: string;
  sessionName: string;
  /** The linked card, to prefill the field. */
  current?: string;
  request: ControlRequester;
  onClose: () => void;
  /** Blocking mode: sends "pane.cardblock.add" with the cards. */
  addCards?: (cards: readonly string[]) => Promise<CardAddOutcome | null>;
  /** Other-cards mode. */
  otherCards?: OtherCardsMode;
  /** A blocking add went through with a note for the drawer. */
  onAdded?: (note: string) => void;
}) {
  const mode: Mode = addCards !== undefined ? 'block' : otherCards !== undefined ? 'other' : 'link';
  const [text, setText] = useState(current ?? '');
  const [busy, setBusy] = useState(false);
  const [errors, setErrors] = useState<string[]>([]);
  const [doneNote, setDoneNote] = useState<string | null>(null);
  const field = useRef<HTMLInputElement>(null);
  const ids = useId();
  const room = mode === 'block' ? MAX_BLOCKING_CARDS : (otherCards?.room ?? 1);
  const { refs, valid, hint } = cardDialogHint(mode, text, room, otherCards?.primary);

  const finish = (messages: string[]) => {
    setBusy(false);
    setErrors(messages);
    field.current?.focus();
  };

  const submit = () => {
    if (busy || !valid || doneNote !== null) return;
    setBusy(true);
    setErrors([]);
    if (mode === 'link') {
      const card = refs[0] ?? '';
      setSessionCard(request, paneId, card).then(onClose, (error: unknown) =>
        finish([cardLinkError(error, card)]),
      );
      return;
    }
    if (mode === 'other' && otherCards !== undefined) {
      void otherCards.add(refs).then((refused) => {
        if (refused.length === 0) return onClose();
        // The refused numbers stay in the field, each with its sentence.
        setText(refused.map((r) => r.card).join(' '));
        finish(refused.map((r) => r.error));
      });
      return;
    }
    void addCards?.(refs).then((outcome) => {
      if (outcome?.kind === 'refused') return finish([outcome.message]);
      if (outcome?.kind === 'done') {
        setBusy(false);
        setDoneNote(outcome.message);
        return;
      }
      if (outcome?.kind === 'unverified') onAdded?.(outcome.message);
      onClose();
    });
  };

  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key !== 'Enter' || event.nativeEvent.isComposing) return;
    event.preventDefault();
    if (doneNote !== null) onClose();
    else submit();
  };

  const title =
    mode === 'link'
      ? `Link a card to ${sessionName}`
      : mode === 'other'
        ? `Add a card to ${sessionName}`
        : `Add blocking cards to ${sessionName}`;
  const invalid = !valid && text.trim() !== '';
  return (
    <DialogShell
      title={title}
      width="narrow"
      scrim="above"
      closable
      closeDisabled={busy}
      focusRef={field}
      onCancel={() => {
        if (!busy) onClose();
      }}
    >
      <div className="dialog-form card-dialog">
        <label className="dialog-field" htmlFor={`${ids}-cards`}>
          <span className="dialog-field-label">
            {mode === 'link' ? 'Quillet card' : 'Quillet cards'}
          </span>
          <input
            ref={field}
            id={`${ids}-cards`}
            className="field dialog-input"
            value={text}
            spellCheck={false}
            autoComplete="off"
            readOnly={doneNote !== null}
            aria-invalid={invalid || undefined}
            aria-describedby={`${ids}-hint`}
            onChange={(event) => {
              setText(event.target.value);
              setErrors([]);
            }}
            onKeyDown={onKeyDown}
          />
        </label>
        <p id={`${ids}-hint`} className="card-dialog-hint" data-invalid={invalid || undefined}>
          {hint}
        </p>
        {errors.map((error, i) => (
          <p key={i} className="dialog-field-error" role="alert">
            {error}
          </p>
        ))}
        {doneNote !== null && (
          <p className="card-dialog-done" role="status">
            {doneNote}
          </p>
        )}
        <div className="dialog-actions">
          {doneNote !== null ? (
            <button type="button" className="button button-primary" onClick={onClose}>
              Close
            </button>
          ) : (
            <>
              <button type="button" className="button" disabled={busy} onClick={onClose}>
                Cancel
              </button>
              <button
                type="button"
                className="button button-primary"
                disabled={busy || !valid}
                onClick={submit}
              >
                {mode === 'link' ? 'Link' : 'Add'}
              </button>
            </>
          )}
        </div>
      </div>
    </DialogShell>
  );
}
