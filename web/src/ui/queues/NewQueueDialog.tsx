// The New queue dialog, opened from a workspace's menu: a title, the cards in the order they are
// worked, how many owners run at once, how owners start and a note each owner gets.

import { useRef, useState, type KeyboardEvent } from 'react';
import type { Catalog } from '../../agent/catalog';
import {
  createQueue,
  noteFits,
  parseCardRefs,
  QUEUE_CARDS_MAX,
  QUEUE_CEILING_DEFAULT,
  QUEUE_TITLE_MAX,
  type QueueRequester,
  type QueueSpawn,
} from '../../queues/queue';
import { DialogShell } from '../kit/DialogShell';
import { CeilingStepper, NoteCounter, SpawnFields } from './QueueParts';
import { defaultSpawn } from './spawn';

/** The problem of the typed cards, or nothing. */
export function cardsProblem(refs: readonly string[], invalid: readonly string[]): string | null {
  if (invalid.length > 0) return `Not a card reference: ${invalid.join(', ')}`;
  if (refs.length > QUEUE_CARDS_MAX) return `At most ${QUEUE_CARDS_MAX} cards in one queue.`;
  return null;
}

export function NewQueueDialog({
  workspaceId,
  workspaceName,
  request,
  catalog,
  onClose,
  onCreated,
}: {
  workspaceId: string;
  workspaceName: string;
  request: QueueRequester;
  catalog: Catalog | null;
  onClose: () => void;
  onCreated?: (queueId: string) => void;
}) {
  const [title, setTitle] = useState('');
  const [cards, setCards] = useState('');
  const [ceiling, setCeiling] = useState(QUEUE_CEILING_DEFAULT);
  const [spawn, setSpawn] = useState<QueueSpawn>(() => defaultSpawn(catalog));
  const [note, setNote] = useState('');
  const [sending, setSending] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const first = useRef<HTMLInputElement>(null);
  const { refs, invalid } = parseCardRefs(cards);
  const problem = cardsProblem(refs, invalid);
  const trimmed = title.trim();
  const ready =
    trimmed !== '' &&
    [...trimmed].length <= QUEUE_TITLE_MAX &&
    refs.length > 0 &&
    problem === null &&
    noteFits(note);

  const submit = async () => {
    if (!ready || sending) return;
    setSending(true);
    setError(null);
    const answer = await createQueue(request, {
      workspaceId,
      title: trimmed,
      cards: refs,
      ceiling,
      spawn,
      note,
    });
    setSending(false);
    if (!answer.ok) {
      setError(answer.message);
      return;
    }
    if (answer.queue !== undefined) onCreated?.(answer.queue.id);
    onClose();
  };
  const onEnter = (event: KeyboardEvent) => {
    if (event.key === 'Enter' && !event.shiftKey) {
      event.preventDefault();
      void submit();
    }
  };

  return (
    <DialogShell
      title={`New queue in ${workspaceName}`}
      width="narrow"
      scrim="above"
      closable
      closeDisabled={sending}
      focusRef={first}
      onCancel={onClose}
      onScrimPress={onClose}
    >
      <div className="queue-form" data-testid="new-queue-dialog">
        <p className="queue-hint">
          The queue starts an owner session for each card, a few at a time, until every card reaches
          Ready for Test or Done.
        </p>
        <label className="queue-label" htmlFor={`${workspaceId}-queue-title`}>
          Title
        </label>
        <input
          ref={first}
          id={`${workspaceId}-queue-title`}
          className="field"
          maxLength={QUEUE_TITLE_MAX}
          value={title}
          onChange={(event) => setTitle(event.target.value)}
          onKeyDown={onEnter}
        />
        <label className="queue-label" htmlFor={`${workspaceId}-queue-cards`}>
          Cards
        </label>
        <input
          id={`${workspaceId}-queue-cards`}
          className="field"
          placeholder="#123, #456"
          aria-describedby={`${workspaceId}-queue-cards-hint`}
          aria-invalid={problem !== null || undefined}
          value={cards}
          onChange={(event) => setCards(event.target.value)}
          onKeyDown={onEnter}
        />
        <p
          id={`${workspaceId}-queue-cards-hint`}
          className="queue-hint"
          data-invalid={problem !== null || undefined}
        >
          {problem ?? 'Worked in this order.'}
        </p>
        <CeilingStepper value={ceiling} onChange={setCeiling} busy={sending} />
        <SpawnFields spawn={spawn} catalog={catalog} onChange={setSpawn} />
        <label className="queue-label" htmlFor={`${workspaceId}-queue-note`}>
          Note for each owner (optional)
        </label>
        <textarea
          id={`${workspaceId}-queue-note`}
          className="field queue-note"
          rows={3}
          value={note}
          onChange={(event) => setNote(event.target.value)}
        />
        <NoteCounter note={note} />
        {error !== null && (
          <p className="queue-error" role="alert">
            {error}
          </p>
        )}
      </div>
      <div className="dialog-actions">
        <button type="button" className="button" disabled={sending} onClick={onClose}>
          Cancel
        </button>
        <button
          type="button"
          className="button button-primary"
          disabled={!ready || sending}
          onClick={() => void submit()}
        >
          Create queue
        </button>
      </div>
    </DialogShell>
  );
}
