// The Blocking cards drawer: the cards the session waits for until each is done, who added each,
// what the daemon last read of it, and the sessions working it. Removing a card ends only this
// session's wait; it never changes the card. Showing a worker sends nothing.

import { useState, useSyncExternalStore } from 'react';
import { refKey } from '../../core/stateTree';
import type { ControlRequester } from '../../core/types/connection';
import type { Pane } from '../../core/types/machineState';
import { useWatchNow } from '../../babysit/watchClock';
import { usePaneMachine } from '../../hooks/useMachines';
import {
  addBlockingCards,
  cardAddedBy,
  cardBlockSummary,
  cardBlockTally,
  cardBlockView,
  cardRemoveHint,
  paneCardBlockers,
  removeBlockingCard,
  type PaneCardBlocker,
} from '../../sessions/cardBlocks';
import { cardWorkerView, type CardWorkerView } from '../../sessions/cardWorkers';
import { usePaneFocus } from '../../sessions/paneFocus';
import { ExternalLink } from '../../ui/kit/ExternalLink';
import { Check, LockGlyph } from '../../ui/kit/glyphs';
import { useBannerRequest } from '../banners/Banner';
import { cardHref } from './cardLink';
import { CardLinkDialog } from './CardLinkDialog';
import './boardCards.css';

// ---- The note an add leaves for the drawer ------------------------------------------------------

const notes = new Map<string, string>();
const noteListeners = new Set<() => void>();

/** Says a note in the session's drawer (an add the daemon could not fully check). */
export function noteCardBlock(key: string, text: string | null): void {
  if (text === null) notes.delete(key);
  else notes.set(key, text);
  for (const listener of [...noteListeners]) listener();
}

function useCardBlockNote(key: string): string | undefined {
  return useSyncExternalStore(
    (listener) => {
      noteListeners.add(listener);
      return () => {
        noteListeners.delete(listener);
      };
    },
    () => notes.get(key),
  );
}

/** The blocking-mode dialog of a session, as the drawer and the row menu open it. */
export function BlockingCardsDialog({
  machineId,
  paneId,
  sessionName,
  request,
  onClose,
}: {
  machineId: string;
  paneId: string;
  sessionName: string;
  request: ControlRequester;
  onClose: () => void;
}) {
  const key = refKey(machineId, paneId);
  return (
    <CardLinkDialog
      paneId={paneId}
      sessionName={sessionName}
      request={request}
      onClose={onClose}
      addCards={(cards) => {
        noteCardBlock(key, null);
        return addBlockingCards(request, paneId, cards);
      }}
      onAdded={(note) => noteCardBlock(key, note)}
    />
  );
}

// ---- Rows ----------------------------------------------------------------------------------------

function Workers({ view }: { view: CardWorkerView }) {
  const focus = usePaneFocus();
  return (
    <div className="card-workers">
      {view.sentence !== undefined && <span className="card-fact">{view.sentence}</span>}
      {view.rows.map((row) => (
        <span key={row.paneId} className="card-session" data-tone={row.tone}>
          {focus === null ? (
            <span className="session-name">{row.title}</span>
          ) : (
            <button
              type="button"
              className="session-name-link"
              onClick={() => focus.focus(row.paneId)}
            >
              {row.title}
            </button>
          )}
          {row.words !== '' && <span className="card-session-word">{row.words}</span>}
        </span>
      ))}
    </div>
  );
}

function BlockRow({
  pane,
  entry,
  workers,
  request,
  boardUrl,
  now,
}: {
  pane: Pane;
  entry: PaneCardBlocker;
  workers: CardWorkerView | null;
  request: ControlRequester | null;
  boardUrl?: string;
  now: number;
}) {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const view = cardBlockView(entry, now);
  const href = cardHref(entry.url, boardUrl);
  const warn = entry.reason !== undefined && entry.reason !== 'expired';
  const remove = () => {
    if (request === null || busy) return;
    setBusy(true);
    setError(null);
    void removeBlockingCard(request, pane.id, entry.card).then((refusal) => {
      setBusy(false);
      setError(refusal);
    });
  };
  return (
    <li className="work-row" data-testid="blocking-card" data-blocks={view.blocks || undefined}>
      <div className="work-row-head">
        <span className="work-pill card-pill" data-status={entry.status}>
          {view.pill}
        </span>
        <span className="card-number">{entry.card}</span>
        {entry.title !== undefined && <span className="card-title">{entry.title}</span>}
        <span className="card-row-buttons">
          {href !== undefined && (
            <ExternalLink href={href} className="button" label={`Open ${entry.card} in Quillet`}>
              Open
            </ExternalLink>
          )}
          {request !== null && (
            <button
              type="button"
              className="button"
              disabled={busy}
              aria-label={`Remove ${entry.card}`}
              onClick={remove}
            >
              Remove
            </button>
          )}
        </span>
      </div>
      <div className="card-row-facts">
        {entry.project !== undefined && <span className="card-fact">{entry.project}</span>}
        <span className="card-fact" title={cardRemoveHint(entry)}>
          {cardAddedBy(entry)}
        </span>
        <span className="card-fact" data-warn={warn || undefined}>
          {view.fact}
        </span>
      </div>
      {workers !== null && <Workers view={workers} />}
      {error !== null && (
        <p className="card-strip-error" role="alert">
          {error}
        </p>
      )}
    </li>
  );
}

export function CardBlockStrip({
  pane,
  request,
  sessionName,
  boardUrl,
}: {
  pane: Pane;
  request?: ControlRequester | null;
  sessionName?: string;
  boardUrl?: string;
}) {
  const requester = useBannerRequest(request, 'agent');
  const focus = usePaneFocus();
  const machineId = usePaneMachine() ?? '';
  const note = useCardBlockNote(refKey(machineId, pane.id));
  const [adding, setAdding] = useState(false);
  const now = useWatchNow(false, true);
  const entries = paneCardBlockers(pane);
  const summary = cardBlockSummary(pane);
  if (entries.length === 0 || summary === undefined) return null;
  const { pending } = cardBlockTally(entries);
  const workers = (card: string): CardWorkerView | null =>
    focus?.panesOnCard === undefined || card === ''
      ? null
      : cardWorkerView(focus.panesOnCard(card).filter((w) => w.paneId !== pane.id));
  const views = entries.map((entry) => workers(entry.card));
  const working = views.filter((v) => v?.working === true).length;
  return (
    <div className="card-blocks" data-testid="card-block-strip">
      <p className="card-blocks-summary">
        <span className="card-blocks-glyph" aria-hidden="true">
          {pending > 0 ? <LockGlyph size={13} /> : <Check size={13} />}
        </span>
        <span>{`${summary}${working > 0 ? ` · ${working} working` : ''}`}</span>
      </p>
      <ul className="work-rows" aria-label="Blocking cards">
        {entries.map((entry, i) => (
          <BlockRow
            key={`${entry.card}:${i}`}
            pane={pane}
            entry={entry}
            workers={views[i] ?? null}
            request={requester}
            boardUrl={boardUrl}
            now={now}
          />
        ))}
      </ul>
      {note !== undefined && (
        <p className="card-blocks-note" role="status">
          {note}
        </p>
      )}
      {requester !== null && (
        <div className="card-foot">
          <button type="button" className="button" onClick={() => setAdding(true)}>
            Add card
          </button>
          <span className="card-foot-hint">
            {pending > 0
              ? 'Up to 16 cards. Cards you add only you can remove.'
              : 'Done cards stay listed until you remove them.'}
          </span>
        </div>
      )}
      {adding && requester !== null && (
        <BlockingCardsDialog
          machineId={machineId}
          paneId={pane.id}
          sessionName={sessionName ?? pane.title}
          request={requester}
          onClose={() => setAdding(false)}
        />
      )}
    </div>
  );
}
