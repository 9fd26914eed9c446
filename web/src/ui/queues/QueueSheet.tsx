// One card queue: its settings, its cards with their actions, and the footer that pauses,
// resumes, stops or deletes it. The queue shown is the newer of the tree's and the last answer's;
// one change is sent at a time, and a stale revision shows the daemon's current queue.

import { useRef, useState } from 'react';
import type { Catalog } from '../../agent/catalog';
import {
  cardActions,
  cardChip,
  cardLive,
  coverageLine,
  deleteQueue,
  movedOrder,
  newerQueue,
  noteFits,
  parseCardRefs,
  QUEUE_CARDS_MAX,
  queueLive,
  queueReasonLine,
  statusWord,
  stopQueue,
  updateQueue,
  type CardQueue,
  type QueueAnswer,
  type QueueCard,
  type QueueRequester,
  type QueueSpawn,
} from '../../queues/queue';
import { ConfirmDialog, DialogShell } from '../kit/DialogShell';
import { CeilingStepper, NoteCounter, SheetButton, SpawnFields } from './QueueParts';
import { spawnLabels, spawnSummary } from './spawn';

export const NO_AGENT_SCOPE_NOTE = 'This device is not allowed to drive agent panes.';

/** Opens a card's owner session; true when it did. */
export type OwnerOpener = (card: QueueCard, queue: CardQueue) => boolean;

type Confirm = 'stop' | 'delete' | null;

function CardRow({
  card,
  queue,
  first,
  last,
  off,
  openOwner,
  onChange,
}: {
  card: QueueCard;
  queue: CardQueue;
  first: boolean;
  last: boolean;
  off: boolean;
  openOwner?: () => void;
  onChange: (changes: Record<string, unknown>) => void;
}) {
  const chip = cardChip(card);
  const coverage = coverageLine(card);
  const actions = cardActions(card);
  const hasOwner = card.ownerPaneId !== undefined || card.ownerTabId !== undefined;
  const attention = card.state === 'proposed' || card.state === 'blocked';
  return (
    <li className="queue-card" data-attention={attention || undefined} data-ref={card.ref}>
      <div className="queue-card-head">
        <span className="queue-card-ref">{card.ref}</span>
        <span className="queue-chip" data-tone={chip.tone}>
          {chip.label}
        </span>
        {card.column !== undefined && <span className="queue-card-column">{card.column}</span>}
      </div>
      {card.addedBy === 'agent' && <p className="queue-hint">Proposed by an agent session</p>}
      {card.nextAction !== undefined && <p className="queue-card-line">{card.nextAction}</p>}
      {coverage !== undefined && (
        <p className="queue-hint" data-invalid="">
          {coverage}
        </p>
      )}
      {hasOwner &&
        (openOwner !== undefined ? (
          <SheetButton onPress={openOwner}>Open owner session</SheetButton>
        ) : (
          <p className="queue-hint">Has an owner session</p>
        ))}
      <div className="queue-card-actions">
        {actions.includes('approve') && (
          <SheetButton tone="primary" off={off} onPress={() => onChange({ approve: [card.ref] })}>
            Approve
          </SheetButton>
        )}
        {actions.includes('start_owner') && (
          <SheetButton off={off} onPress={() => onChange({ start_owner: card.ref })}>
            Start new owner
          </SheetButton>
        )}
        {cardLive(card) && (
          <>
            <SheetButton
              label={`Move ${card.ref} up`}
              off={off || first}
              onPress={() => {
                const order = movedOrder(queue.cards, card.ref, -1);
                if (order !== undefined) onChange({ order });
              }}
            >
              ↑
            </SheetButton>
            <SheetButton
              label={`Move ${card.ref} down`}
              off={off || last}
              onPress={() => {
                const order = movedOrder(queue.cards, card.ref, 1);
                if (order !== undefined) onChange({ order });
              }}
            >
              ↓
            </SheetButton>
          </>
        )}
        {actions.includes('remove') && (
          <SheetButton off={off} onPress={() => onChange({ remove: [card.ref] })}>
            Remove
          </SheetButton>
        )}
      </div>
    </li>
  );
}

export function QueueSheet({
  queue: fromTree,
  request,
  catalog,
  canDrive,
  openOwner,
  onClose,
}: {
  /** The queue as the tree has it now. */
  queue: CardQueue;
  request: QueueRequester;
  catalog: Catalog | null;
  /** The connection holds the "agent" scope. */
  canDrive: boolean;
  openOwner?: OwnerOpener;
  onClose: () => void;
}) {
  const [answered, setAnswered] = useState<CardQueue | undefined>(undefined);
  const [busy, setBusy] = useState(false);
  const [note, setNote] = useState<string | null>(null);
  const [confirm, setConfirm] = useState<Confirm>(null);
  const [spawnEdit, setSpawnEdit] = useState<QueueSpawn | null>(null);
  const [noteEdit, setNoteEdit] = useState<string | null>(null);
  const [adding, setAdding] = useState('');
  const [showRemoved, setShowRemoved] = useState(false);
  const inFlight = useRef(false);

  // On equal revisions the tree's reading wins.
  const queue = newerQueue(fromTree, answered) ?? fromTree;
  const live = queueLive(queue);
  const off = busy || !live;
  const labels = spawnLabels(catalog, queue.spawn);
  const summary = spawnSummary(queue.spawn, labels);
  const liveCards = queue.cards.filter(cardLive);
  const removedCount = queue.cards.length - liveCards.length;
  const shownCards = showRemoved ? queue.cards : liveCards;

  const run = async (send: () => Promise<QueueAnswer>, done?: () => void) => {
    if (inFlight.current) return;
    if (!canDrive) {
      setNote(NO_AGENT_SCOPE_NOTE);
      return;
    }
    inFlight.current = true;
    setBusy(true);
    setNote(null);
    const answer = await send();
    inFlight.current = false;
    setBusy(false);
    if (answer.queue !== undefined) setAnswered(answer.queue);
    if (answer.ok) done?.();
    else setNote(answer.message);
  };
  const change = (changes: Record<string, unknown>, done?: () => void) =>
    void run(() => updateQueue(request, queue, changes), done);

  const added = parseCardRefs(adding);
  const addOff =
    busy ||
    added.refs.length === 0 ||
    added.invalid.length > 0 ||
    liveCards.length + added.refs.length > QUEUE_CARDS_MAX;
  const reasonLine = queueReasonLine(queue.reason);
  const proposed = queue.cards.some((c) => c.state === 'proposed');
  const liveRefs = liveCards.map((c) => c.ref);

  return (
    <DialogShell
      title={queue.title}
      titleContent={
        <span className="queue-sheet-title">
          {queue.title}
          <span className="queue-chip" data-tone={live ? 'work' : 'quiet'}>
            {statusWord(queue.status)}
          </span>
        </span>
      }
      width="wide"
      scrim="base"
      closable
      closeDisabled={busy}
      onCancel={onClose}
      onScrimPress={onClose}
    >
      <div className="queue-sheet" data-testid="queue-sheet" data-revision={queue.revision}>
        {reasonLine !== undefined && (
          <p className="queue-warning" role="status">
            {reasonLine}
          </p>
        )}
        {note !== null && (
          <p className="queue-error" role="alert">
            {note}
          </p>
        )}
        <section className="queue-group" aria-label="Settings">
          <CeilingStepper
            value={queue.ceiling}
            busy={off}
            onChange={(ceiling) => change({ ceiling })}
          />
          <div className="queue-setting">
            <span className="queue-label">Owner sessions start as</span>
            {spawnEdit === null ? (
              <span className="queue-setting-value">
                <span data-danger={labels.dangerous || undefined}>{summary}</span>
                {live && (
                  <SheetButton off={busy} onPress={() => setSpawnEdit(queue.spawn)}>
                    Change
                  </SheetButton>
                )}
              </span>
            ) : (
              <div className="queue-editor">
                <SpawnFields spawn={spawnEdit} catalog={catalog} onChange={setSpawnEdit} />
                <div className="queue-card-actions">
                  <SheetButton off={busy} onPress={() => setSpawnEdit(null)}>
                    Cancel
                  </SheetButton>
                  <SheetButton
                    tone="primary"
                    off={off}
                    onPress={() => change({ spawn: spawnEdit }, () => setSpawnEdit(null))}
                  >
                    Save
                  </SheetButton>
                </div>
              </div>
            )}
          </div>
          <div className="queue-setting">
            <span className="queue-label">Note for each owner</span>
            {noteEdit === null ? (
              <span className="queue-setting-value">
                <span>{queue.note ?? 'No note'}</span>
                {live && (
                  <SheetButton off={busy} onPress={() => setNoteEdit(queue.note ?? '')}>
                    Edit
                  </SheetButton>
                )}
              </span>
            ) : (
              <div className="queue-editor">
                <textarea
                  className="field queue-note"
                  aria-label="Note for each owner"
                  rows={3}
                  value={noteEdit}
                  onChange={(event) => setNoteEdit(event.target.value)}
                />
                <NoteCounter note={noteEdit} />
                <div className="queue-card-actions">
                  <SheetButton off={busy} onPress={() => setNoteEdit(null)}>
                    Cancel
                  </SheetButton>
                  <SheetButton
                    tone="primary"
                    off={off || !noteFits(noteEdit)}
                    onPress={() => change({ note: noteEdit.trim() }, () => setNoteEdit(null))}
                  >
                    Save note
                  </SheetButton>
                </div>
              </div>
            )}
          </div>
        </section>
        {proposed && (
          <section className="queue-group queue-approving" aria-label="What approving starts">
            <p className="queue-hint">
              Approving a card lets the queue start an owner session for it with these settings.
            </p>
            <dl className="queue-facts">
              <dt>Owner sessions start as</dt>
              <dd>{summary}</dd>
              <dt>Owners at once</dt>
              <dd>{queue.ceiling}</dd>
              <dt>Note for each owner</dt>
              <dd>{queue.note ?? 'No note'}</dd>
            </dl>
          </section>
        )}
        <ul className="queue-cards" aria-label="Cards">
          {shownCards.map((card) => (
            <CardRow
              key={card.ref}
              card={card}
              queue={queue}
              first={liveRefs[0] === card.ref}
              last={liveRefs[liveRefs.length - 1] === card.ref}
              off={off}
              openOwner={
                openOwner === undefined
                  ? undefined
                  : () => {
                      if (openOwner(card, queue)) onClose();
                    }
              }
              onChange={(changes) => change(changes)}
            />
          ))}
        </ul>
        {removedCount > 0 && (
          <button
            type="button"
            className="button queue-toggle"
            onClick={() => setShowRemoved((v) => !v)}
          >
            {showRemoved ? 'Hide removed' : `Show removed (${removedCount})`}
          </button>
        )}
        {live && (
          <div className="queue-add">
            <input
              className="field"
              aria-label="Add cards"
              placeholder="#123, #456"
              value={adding}
              onChange={(event) => setAdding(event.target.value)}
            />
            <SheetButton
              off={addOff}
              onPress={() => change({ add: added.refs }, () => setAdding(''))}
            >
              Add cards
            </SheetButton>
            {added.invalid.length > 0 && (
              <p className="queue-hint" data-invalid="">
                {`Not a card reference: ${added.invalid.join(', ')}`}
              </p>
            )}
          </div>
        )}
      </div>
      <div className="dialog-actions">
        {queue.status === 'active' && (
          <SheetButton off={busy} onPress={() => change({ pause: true })}>
            Pause
          </SheetButton>
        )}
        {queue.status === 'paused' && (
          <SheetButton off={busy} onPress={() => change({ resume: true })}>
            Resume
          </SheetButton>
        )}
        {live ? (
          <SheetButton tone="danger" off={busy} onPress={() => setConfirm('stop')}>
            Stop
          </SheetButton>
        ) : (
          <SheetButton tone="danger" off={busy} onPress={() => setConfirm('delete')}>
            Delete
          </SheetButton>
        )}
      </div>
      {confirm === 'stop' && (
        <ConfirmDialog
          title="Stop this queue?"
          body="No new owner sessions start; owners already running keep running."
          confirmLabel="Stop"
          onCancel={() => setConfirm(null)}
          onConfirm={() => {
            setConfirm(null);
            void run(() => stopQueue(request, queue.id));
          }}
        />
      )}
      {confirm === 'delete' && (
        <ConfirmDialog
          title={`Delete the queue ${queue.title}?`}
          body="The queue and its card list are removed. Owner sessions keep running."
          confirmLabel="Delete"
          onCancel={() => setConfirm(null)}
          onConfirm={() => {
            setConfirm(null);
            void run(() => deleteQueue(request, queue.id), onClose);
          }}
        />
      )}
    </DialogShell>
  );
}
