// The sidebar's machine slot: a summary of every listed machine. A press opens the machines list
// (a popover hanging from the summary on the desktop, a sheet on the phone); with one machine
// listed it opens straight on that machine's card.

import { type KeyboardEvent, useEffect, useRef, useState } from 'react';
import {
  connectedLine,
  connectedShort,
  MACHINES_TITLE,
  NO_MACHINE,
  rowStateWord,
  summaryTail,
  summaryTicks,
} from '../../machines/machineWords';
import { AnchoredPopover } from '../kit/AnchoredPopover';
import { DialogShell } from '../kit/DialogShell';
import { ChevronDown } from '../kit/glyphs';
import { useJoinCardsShown } from '../fleet/FleetJoinRequests';
import { useShownFleetWaiting } from './FleetWaitingRows';
import { MachinesList } from './MachinesList';
import { MachineStateMark } from './marks';
import { stateIn, type MachineLookups } from './lookups';
import { useRowLatency } from './rowLatency';
import '../kit/button.css';
import './machines.css';

export interface MachinesSummaryProps {
  lookups: MachineLookups;
  /** Opens the pairing sheet; null where pairing cannot run. */
  onPair: (() => void) | null;
  /** After an action resolved the surface (so a phone drawer can close). */
  onNavigate?: () => void;
  variant: 'desktop' | 'phone';
  /** A failure of the registry or the facade's connection, shown under the summary. */
  error: string | null;
  ready: boolean;
}

function useSecondClock(running: boolean): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (!running) return undefined;
    const tick = () => setNow(Date.now());
    tick();
    const timer = setInterval(tick, 1000);
    return () => clearInterval(timer);
  }, [running]);
  return now;
}

function OneMachineFace({ lookups }: { lookups: MachineLookups }) {
  const machine = lookups.machines[0];
  const id = machine?.id ?? '';
  const state = machine === undefined ? 'disconnected' : stateIn(lookups, id);
  const hello = machine === undefined ? null : lookups.daemonFor(id);
  const facts = machine === undefined ? null : lookups.factsOf(id);
  const latency = useRowLatency(lookups, id, hello, state);
  const retry = facts?.retry ?? null;
  const lastSeen = facts?.lastSeen ?? null;
  const now = useSecondClock(summaryTicks(state, retry, lastSeen));
  const word = rowStateWord(state, lookups.daemonLatest, hello);
  const tail =
    machine === undefined
      ? null
      : summaryTail({ state, latencyMs: latency?.latest?.ms ?? null, retry, lastSeen, now });
  return (
    <>
      <MachineStateMark
        state={state}
        testId={machine === undefined ? undefined : `${id}-conn`}
        conn={facts?.conn}
        tree={facts ?? undefined}
      />
      <span className="machines-summary-name">{machine?.name ?? NO_MACHINE}</span>
      <span className="machines-summary-state" data-testid="machines-summary-state">
        {tail === null ? word : `${word} · ${tail}`}
      </span>
    </>
  );
}

function ManyMachinesFace({ lookups }: { lookups: MachineLookups }) {
  return (
    <>
      <span className="machines-summary-dots">
        {lookups.machines.map((m) => (
          <MachineStateMark
            key={m.id}
            state={stateIn(lookups, m.id)}
            testId={`${m.id}-conn`}
            conn={lookups.factsOf(m.id).conn}
            tree={lookups.factsOf(m.id)}
          />
        ))}
      </span>
      <span className="machines-summary-state" data-testid="machines-summary-state">
        {connectedShort(lookups.machines, lookups.states)}
      </span>
    </>
  );
}

export function MachinesSummary({
  lookups,
  onPair,
  onNavigate,
  variant,
  error,
  ready,
}: MachinesSummaryProps) {
  const [open, setOpen] = useState(false);
  const [actionError, setActionError] = useState<string | null>(null);
  const face = useRef<HTMLButtonElement>(null);
  const surface = useRef<HTMLDivElement>(null);
  const { machines, states, machineRefresh } = lookups;
  const one = machines.length <= 1;
  const only = machines.length === 1 ? machines[0] : undefined;
  // A lone machine opens on its card only while no fleet member waits beside it and no device's
  // join request shows (both are drawn under the rows).
  const waiting = useShownFleetWaiting();
  const asked = useJoinCardsShown();
  const label = one
    ? `Machine: ${only?.name ?? 'none'}, ${rowStateWord(
        only === undefined ? 'disconnected' : stateIn(lookups, only.id),
        lookups.daemonLatest,
        only === undefined ? null : lookups.daemonFor(only.id),
      )}`
    : `Machines: ${connectedLine(machines, states)}`;
  const updateHere =
    only !== undefined &&
    stateIn(lookups, only.id) === 'error' &&
    machineRefresh !== undefined &&
    machineRefresh.canUpdate(only.id)
      ? only
      : null;

  const close = () => {
    // The focus goes back to the summary only when it was inside the surface that closed.
    const inside = surface.current !== null && surface.current.contains(document.activeElement);
    setOpen(false);
    if (inside || document.activeElement === document.body) face.current?.focus();
  };
  const show = () => {
    setActionError(null);
    setOpen(true);
  };
  const resolved = () => {
    close();
    onNavigate?.();
  };
  const onKeyDown = (event: KeyboardEvent<HTMLButtonElement>) => {
    if (event.key === 'ArrowDown' && !open) {
      event.preventDefault();
      show();
    } else if (event.key === 'Escape' && open) {
      event.preventDefault();
      close();
    }
  };
  const list = (
    <div ref={surface}>
      <MachinesList
        lookups={lookups}
        initialCardId={waiting.length === 0 && !asked ? (only?.id ?? null) : null}
        onClose={resolved}
        onAddConnection={onPair}
        onError={setActionError}
      />
    </div>
  );
  const shownError = actionError ?? error;
  return (
    <section
      className="machines-summary"
      aria-label="Machines"
      data-testid="machines"
      data-ready={ready}
    >
      <div className="machines-summary-row">
        <button
          ref={face}
          type="button"
          className="machines-summary-face"
          aria-label={label}
          aria-haspopup="dialog"
          aria-expanded={open}
          data-testid="machines-summary"
          onClick={() => (open ? close() : show())}
          onKeyDown={onKeyDown}
        >
          {one ? <OneMachineFace lookups={lookups} /> : <ManyMachinesFace lookups={lookups} />}
          <ChevronDown size={14} className="machines-summary-caret" />
        </button>
        {updateHere !== null && machineRefresh !== undefined && (
          <button
            type="button"
            className="button button-primary"
            aria-label={`Update the daemon on ${updateHere.name}`}
            onClick={() => machineRefresh.updateMachine(updateHere.id)}
          >
            Update
          </button>
        )}
      </div>
      {shownError !== null && (
        <p className="machines-error" role="alert" data-testid="machines-error">
          {shownError}
        </p>
      )}
      {variant === 'desktop' ? (
        <AnchoredPopover
          anchor={face}
          open={open}
          onClose={close}
          role="dialog"
          label={MACHINES_TITLE}
          className="machines-popover"
        >
          {list}
        </AnchoredPopover>
      ) : (
        open && (
          <DialogShell
            title={MACHINES_TITLE}
            presentation="sheet"
            scrim="base"
            closable
            onScrimPress={close}
            onCancel={close}
          >
            {list}
          </DialogShell>
        )
      )}
    </section>
  );
}
