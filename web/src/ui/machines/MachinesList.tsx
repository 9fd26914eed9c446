// The machines list: one row per listed machine (pressing it opens its card), Retry where a
// redial helps, the fleet members still waited for, and "Add connection" at the end. A card shows one machine with a way back.

import { useEffect, useRef, useState } from 'react';
import {
  ADD_CONNECTION,
  ADD_CONNECTION_TITLE,
  ALL_MACHINES,
  PAIRING_NEEDS_DESKTOP,
  rowStateWord,
  UNCONFIRMED_HINT,
  UNCONFIRMED_LABEL,
} from '../../machines/machineWords';
import type { Machine } from '../../machines/records';
import { pauseIsLive, usePauseOptional } from '../../pause';
import { daemonVerdict } from '../../releases/daemonVerdict';
import { ChevronLeft, ChevronRight, PauseGlyph, Plus } from '../kit/glyphs';
import { FleetWaitingRows, useShownFleetWaiting } from './FleetWaitingRows';
import { FleetDeviceApprovals } from '../fleet/FleetApprovals';
import { MachineCard } from './MachineCard';
import { MachineStateMark, ThisComputerMark } from './marks';
import { stateIn, type MachineLookups } from './lookups';
import { useRowLatency } from './rowLatency';
import '../kit/button.css';
import '../kit/controls.css';
import './machines.css';

export interface MachinesListProps {
  lookups: MachineLookups;
  initialCardId: string | null;
  onClose: () => void;
  onAddConnection: (() => void) | null;
  onError: (message: string) => void;
}

function UnconfirmedMark({ id }: { id: string }) {
  return (
    <span
      className="pill machine-unconfirmed"
      data-testid={`${id}-unconfirmed`}
      title={UNCONFIRMED_HINT}
    >
      {UNCONFIRMED_LABEL}
    </span>
  );
}

function ListRow({
  lookups,
  machine,
  onOpen,
}: {
  lookups: MachineLookups;
  machine: Machine;
  onOpen: () => void;
}) {
  const id = machine.id;
  const state = stateIn(lookups, id);
  const hello = lookups.daemonFor(id);
  const facts = lookups.factsOf(id);
  const latency = useRowLatency(lookups, id, hello, state);
  const word = rowStateWord(state, lookups.daemonLatest, hello);
  const ms = state === 'connected' && latency?.latest !== undefined ? latency.latest.ms : null;
  // A daemon the feed has moved past is the card's Update, not a redial.
  const behind = daemonVerdict(hello, lookups.daemonLatest).kind === 'daemon-behind';
  const retry =
    lookups.onRetry !== undefined &&
    (state === 'connecting' || state === 'disconnected' || (state === 'error' && !behind));
  return (
    <li className="machines-list-row" data-testid={`machine-${id}`} data-state={facts.conn}>
      <button type="button" className="plain-row machines-list-open" onClick={onOpen}>
        <MachineStateMark state={state} />
        <span className="machines-list-text">
          <span className="machines-list-head">
            <span className="machines-list-name" data-testid={`${id}-name`}>
              {machine.name}
            </span>
            <ThisComputerMark machineId={id} />
            {facts.unconfirmed && <UnconfirmedMark id={id} />}
          </span>
          <span className="machines-list-state" data-testid={`${id}-state`}>
            {ms === null ? word : `${word} · ${Math.round(ms)} ms`}
          </span>
        </span>
        <ChevronRight size={14} />
      </button>
      {retry && (
        <button
          type="button"
          className="button"
          aria-label={`Retry ${machine.name}`}
          onClick={() => lookups.onRetry?.(id)}
        >
          Retry
        </button>
      )}
    </li>
  );
}

function CardView({
  lookups,
  machine,
  onBack,
  onDone,
  onError,
}: {
  lookups: MachineLookups;
  machine: Machine;
  onBack: () => void;
  onDone: () => void;
  onError: (message: string) => void;
}) {
  const id = machine.id;
  const state = stateIn(lookups, id);
  const hello = lookups.daemonFor(id);
  const facts = lookups.factsOf(id);
  const latency = useRowLatency(lookups, id, hello, state);
  // Pinned once per hello: a fresh pin on every render would read the card afresh each time.
  const [pin, setPin] = useState<{
    hello: unknown;
    request: ReturnType<MachineLookups['probeFor']>;
  }>({
    hello: undefined,
    request: null,
  });
  if (pin.hello !== hello) setPin({ hello, request: hello === null ? null : lookups.probeFor(id) });
  return (
    <div className="machine-card" data-testid={`machine-card-${id}`}>
      <button type="button" className="button machine-card-back" onClick={onBack}>
        <ChevronLeft size={14} />
        {ALL_MACHINES}
      </button>
      <h3 className="machine-card-head">
        <MachineStateMark state={state} />
        <span className="machines-list-name">{machine.name}</span>
        <ThisComputerMark machineId={id} />
        {facts.unconfirmed && <UnconfirmedMark id={id} />}
        <span className="machines-list-state">
          {rowStateWord(state, lookups.daemonLatest, hello)}
        </span>
      </h3>
      <MachineCard
        machine={machine}
        state={state}
        hello={hello}
        latency={latency}
        request={pin.hello === hello ? pin.request : null}
        pluginsChanged={lookups.pluginsChangedOf?.(id) ?? null}
        canPair={lookups.canPair}
        onRemove={lookups.onRemove}
        updater={lookups.machineRefresh ?? null}
        install={lookups.install ?? null}
        connectError={facts.connectError}
        lastError={facts.lastError}
        onDone={onDone}
        onError={onError}
      />
    </div>
  );
}

export const PAUSE_ROW = 'Pause all sessions...';
export const PAUSE_ROW_LIVE = 'Show graceful pause';
export const PAUSE_ROW_TITLE = 'Ask every agent session to finish its step and wait';

export function MachinesList({
  lookups,
  initialCardId,
  onClose,
  onAddConnection,
  onError,
}: MachinesListProps) {
  const [cardId, setCardId] = useState<string | null>(initialCardId);
  const pause = usePauseOptional();
  const waiting = useShownFleetWaiting();
  const root = useRef<HTMLDivElement>(null);
  const card = cardId === null ? undefined : lookups.machines.find((m) => m.id === cardId);
  const view = card === undefined ? 'rows' : `card:${card.id}`;
  // Opening the list and moving between rows and a card put the focus on the first control.
  useEffect(() => {
    root.current?.querySelector<HTMLElement>('button:not([disabled])')?.focus();
  }, [view]);
  return (
    <div className="machines-list" ref={root}>
      {card !== undefined ? (
        <CardView
          lookups={lookups}
          machine={card}
          onBack={() => setCardId(null)}
          onDone={onClose}
          onError={onError}
        />
      ) : (
        <>
          <ul className="machines-list-rows" aria-label="Machines">
            {lookups.machines.map((m) => (
              <ListRow key={m.id} lookups={lookups} machine={m} onOpen={() => setCardId(m.id)} />
            ))}
          </ul>
          <FleetWaitingRows members={waiting} />
          <FleetDeviceApprovals />
          <hr className="machines-list-separator" />
          <button
            type="button"
            className="plain-row machines-list-open machines-list-add add-connection"
            title={onAddConnection === null ? PAIRING_NEEDS_DESKTOP : ADD_CONNECTION_TITLE}
            aria-disabled={onAddConnection === null || undefined}
            onClick={() => {
              if (onAddConnection === null) return;
              onClose();
              onAddConnection();
            }}
          >
            <Plus size={14} />
            <span>{ADD_CONNECTION}</span>
            {onAddConnection === null && (
              <span className="machines-list-state">{PAIRING_NEEDS_DESKTOP}</span>
            )}
          </button>
          {pause?.supported === true && (
            <button
              type="button"
              className="plain-row machines-list-open machines-list-add"
              title={PAUSE_ROW_TITLE}
              onClick={() => {
                onClose();
                pause.openSheet();
              }}
            >
              <PauseGlyph size={14} />
              <span>
                {pauseIsLive(pause.summary, pause.failedLeft) ? PAUSE_ROW_LIVE : PAUSE_ROW}
              </span>
            </button>
          )}
        </>
      )}
    </div>
  );
}
