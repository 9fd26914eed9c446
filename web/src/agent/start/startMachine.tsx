// The New session sheet's Machine field: which machine the session starts on, with "Tarvo picks"
// following the placement rule until Start on a sheet opened without naming a machine, the
// suggestion and the picked machine's resources under it, and the note when the picked machine
// does not have the project yet.

import { useEffect, useRef, useState } from 'react';
import {
  noPickReason,
  suggestMachine,
  suggestionText,
  TARVO_PICKS,
  TARVO_PICKS_LABEL,
  tarvoPicksLine,
  tarvoPicksUnchecked,
  uncheckedPick,
  type MachineClis,
  type PlacementCandidate,
  type Suggestion,
} from '../../fleet/placement';
import {
  resourcesHint,
  useMachineResources,
  type MachineResources,
  type ResourcesRequester,
} from '../../machines/resources';
import { Select, type SelectOption } from '../../ui/controls';
import { vendorDisplayName } from '../catalog';

export interface StartMachine {
  id: string;
  name: string;
  connected: boolean;
  /** Why a session cannot start there, when it cannot. */
  unavailable?: string;
}

/** What the host tells the sheet about the machines it may start on. */
export interface StartMachineChoice {
  /** Every admitted machine, in the app's order. */
  machines: readonly StartMachine[];
  /** The picked workspace entry: a new one puts "Tarvo picks" back to its default. */
  entryKey: string;
  /** The project's name as the reasons say it. */
  projectName: string;
  /** The machines holding the project; null when every placeable machine counts. */
  withProject: readonly string[] | null;
  needsGpu: boolean;
  /** The picked machine does not have the project yet. */
  missingProject: boolean;
  clisOf(machineId: string): MachineClis | undefined;
  /** A machine's quiet requester for its resources, or null while it cannot be reached. */
  requesterOf(machineId: string): ResourcesRequester | null;
  onMachineChange(machineId: string): void;
  /** Given only on a sheet that named no machine: the pick may move the sheet. */
  onSuggestedMachine?: (machineId: string) => void;
}

export interface StartMachineState {
  /** A real choice is drawn: more than one machine is listed. */
  drawn: boolean;
  offered: boolean;
  picking: boolean;
  /** The pick line while picking. */
  line: string | null;
  /** Why Tarvo picks nothing; it holds Start. */
  reason: string | null;
  suggestion: Suggestion | null;
  /** The picked machine's reading. */
  resources: MachineResources | null;
  /** More than one machine is listed and the sheet's is known to be disconnected. */
  offline: boolean;
  pin(machineId: string): void;
  follow(): void;
}

type Mode = 'unset' | 'follow' | 'pin';

export function notConnectedLine(machine: string): string {
  return `${machine} is not connected; Start opens when it answers.`;
}

export function missingProjectLine(project: string, machine: string): string {
  return `${project} is not on ${machine} yet.`;
}

export function useStartMachine(
  choice: StartMachineChoice | undefined,
  machineId: string,
  vendor: string | null,
  keepVendor: () => void,
): StartMachineState {
  const listed = choice?.machines ?? [];
  const drawn = choice !== undefined && listed.length > 1;
  const offered = drawn && choice.onSuggestedMachine !== undefined;
  const [held, setHeld] = useState<{ entry: string; mode: Mode }>({
    entry: choice?.entryKey ?? '',
    mode: 'unset',
  });
  const mode = held.entry === (choice?.entryKey ?? '') ? held.mode : 'unset';
  const picking = offered && mode !== 'pin';

  const placeable = listed.filter((m) => m.unavailable === undefined);
  const withProject = choice?.withProject ?? null;
  const holding = placeable.filter((m) => withProject === null || withProject.includes(m.id));
  const candidateIds = holding.filter((m) => m.connected).map((m) => m.id);
  const readIds = drawn
    ? candidateIds.includes(machineId)
      ? candidateIds
      : [...candidateIds, machineId]
    : [machineId];
  const readings = useMachineResources(
    readIds,
    choice !== undefined,
    (id) => choice?.requesterOf(id) ?? null,
  );
  const needs = { ...(vendor !== null ? { vendor } : {}), needsGpu: choice?.needsGpu ?? false };
  const candidates: PlacementCandidate[] = candidateIds.map((id) => {
    const clis = choice?.clisOf(id);
    const resources = readings[id];
    return {
      id,
      ...(clis !== undefined ? { clis } : {}),
      ...(resources !== undefined ? { resources } : {}),
    };
  });
  const suggestion = drawn && candidates.length > 0 ? suggestMachine(candidates, needs) : null;
  const resolved = picking
    ? (suggestion?.machineId ?? uncheckedPick(candidates, needs, machineId))
    : null;
  const nameOf = (id: string) => listed.find((m) => m.id === id)?.name ?? id;
  const vendorLabel = vendor !== null ? vendorDisplayName(vendor) : undefined;
  let line: string | null = null;
  let reason: string | null = null;
  if (picking) {
    if (suggestion !== null)
      line = tarvoPicksLine(suggestion, nameOf(suggestion.machineId), { vendorLabel });
    else if (resolved !== null) line = tarvoPicksUnchecked(nameOf(resolved));
    else
      reason = noPickReason(candidates, needs, {
        ...(vendorLabel !== undefined ? { vendorLabel } : {}),
        project: choice?.projectName || 'this workspace',
      });
  }

  // While picking, the sheet follows the pick; its vendor is fixed first so the new machine's
  // catalog does not swap it and rerun the pick for another CLI.
  const move = picking && resolved !== null && resolved !== machineId ? resolved : null;
  const movingRef = useRef({ choice, keepVendor });
  useEffect(() => {
    movingRef.current = { choice, keepVendor };
  });
  useEffect(() => {
    if (move === null) return;
    movingRef.current.keepVendor();
    movingRef.current.choice?.onSuggestedMachine?.(move);
  }, [move]);

  const sheetMachine = listed.find((m) => m.id === machineId);
  return {
    drawn,
    offered,
    picking,
    line,
    reason,
    suggestion,
    resources: readings[machineId] ?? null,
    offline: listed.length > 1 && sheetMachine !== undefined && !sheetMachine.connected,
    pin: (id) => {
      setHeld({ entry: choice?.entryKey ?? '', mode: 'pin' });
      if (id !== machineId) choice?.onMachineChange(id);
    },
    follow: () => setHeld({ entry: choice?.entryKey ?? '', mode: 'follow' }),
  };
}

export function StartMachineField({
  choice,
  state,
  machineId,
  machine,
  labelId,
}: {
  choice: StartMachineChoice | undefined;
  state: StartMachineState;
  machineId: string;
  /** The sheet machine's name as said. */
  machine: string;
  labelId: string;
}) {
  const listed = choice?.machines ?? [];
  const connected = listed.find((m) => m.id === machineId)?.connected ?? true;
  const nameOf = (id: string) => listed.find((m) => m.id === id)?.name ?? id;
  const notes = (
    <>
      {state.picking && state.line !== null && (
        <span className="start-help" data-testid="start-machine-pick">
          {state.line}
        </span>
      )}
      {state.picking && state.reason !== null && (
        <span
          className="start-machine-reason"
          id={`${labelId}-reason`}
          role="alert"
          data-testid="start-machine-pick"
        >
          {state.reason}
        </span>
      )}
      {!state.picking && state.suggestion !== null && (
        <span className="start-help">
          {suggestionText(state.suggestion, machineId, nameOf(state.suggestion.machineId))}
        </span>
      )}
      {state.resources !== null && (
        <span className="start-help" data-testid="start-machine-resources">
          {resourcesHint(state.resources)}
        </span>
      )}
      {state.offline && <span className="start-help">{notConnectedLine(machine)}</span>}
      {choice?.missingProject === true && (
        <span className="start-machine-reason" id={`${labelId}-missing`} role="status">
          {missingProjectLine(choice.projectName, machine)}
        </span>
      )}
    </>
  );
  if (!state.drawn) {
    return (
      <div className="start-cell">
        <span className="start-cell-label" id={labelId}>
          Machine
        </span>
        <span className="start-static start-machine-static">
          <span
            className="start-machine-dot"
            data-connected={connected || undefined}
            aria-hidden="true"
          />
          {machine}
        </span>
        {notes}
      </div>
    );
  }
  const options: SelectOption[] = [];
  if (state.offered) options.push({ value: TARVO_PICKS, label: TARVO_PICKS_LABEL });
  for (const m of listed) {
    options.push({
      value: m.id,
      label: m.connected ? m.name : `${m.name} · not connected`,
      ...(m.unavailable !== undefined
        ? { disabled: true, reason: m.unavailable, description: m.unavailable }
        : {}),
    });
  }
  return (
    <div className="start-cell">
      <span className="start-cell-label" id={labelId}>
        Machine
      </span>
      <Select
        id={`${labelId}-select`}
        label="Machine"
        labelledBy={labelId}
        value={state.picking ? TARVO_PICKS : machineId}
        options={options}
        inlineDescription={false}
        onChange={(value) => (value === TARVO_PICKS ? state.follow() : state.pin(value))}
      />
      {notes}
    </div>
  );
}
