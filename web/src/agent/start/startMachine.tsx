// The New session sheet's Machine field: which machine the session starts on, with "Tarvo picks"
// following the placement rule until Start on a sheet opened without naming a machine, the
// suggestion and the picked machine's resources under it, and the note when the picked machine
// does not have the project yet.

import { useEffect, useRef, useState } from 'react';
import {
  placementPick,
  suggestionText,
  TARVO_PICKS,
  TARVO_PICKS_LABEL,
  type Suggestion,
} from '../../fleet/placement';
import {
  placementCandidates,
  useMachineClis,
  useMachinePlacement,
} from '../../fleet/machinePlacement';
import {
  resourcesHint,
  useMachineResources,
  type MachineResources,
  type ResourcesRequester,
} from '../../machines/resources';
import { Select, type SelectOption } from '../../ui/kit/controls';
import { asSentence } from '../../machines/fleetWords';
import type { MemberState, MemberStates } from '../../workspaces/carrier';
import { vendorDisplayName } from '../catalog';
import { carryBeforeStart, NOT_A_MEMBER, type CarryHold, type CarryPass } from './sharedMembers';
import type { StartMachine } from './startProjects';
import { MissingProjectNote } from './MissingProjectNote';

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
  /** A machine's quiet requester for its resources, or null while it cannot be reached. */
  requesterOf(machineId: string): ResourcesRequester | null;
  onMachineChange(machineId: string): void;
  /** Given only on a sheet that named no machine: the pick may move the sheet. */
  onSuggestedMachine?: (machineId: string) => void;
  /** The member a shared workspace's record pins, by this client's id. */
  fixedMachine?: string;
  /** A shared workspace: `machines` are its members, each with its reason. */
  shared?: SharedChoice;
  /** Opens the Add a machine dialog for a shared workspace; absent picks the first non-member. */
  onAddMachine?: () => void;
  /** Adds a folder of the machine that lacks the project as its workspace. */
  onOpenProjectFolder?: () => void;
  /** Clones the project's repository onto the machine that lacks it. */
  onCloneProject?: () => void;
}

/** What the sheet knows of a shared workspace's members. */
export interface SharedChoice {
  projectId: string;
  /** Each member's state by this client's machine id. */
  states: MemberStates;
  /** The app's other connected machines, not members yet. */
  others: readonly StartMachine[];
  /** Runs a pass of the project's record now (or joins the running one). */
  reconcile(projectId: string): Promise<MemberStates>;
  /** The member's reason at this moment, given its fresh state. */
  reasonNow(machineId: string, state: MemberState | undefined): string | undefined;
}

/** The options of one press of Start, carried through a hold. */
export interface PressOptions {
  shared?: CarryPass;
}

interface Held {
  pick: string;
  form: string;
  hold: CarryHold;
  options: PressOptions;
  /** The member's state the carry saw. */
  seen: string;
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
  /** Why a session cannot start on the sheet's machine (a member that cannot take it). */
  unavailable: string | null;
  /** A carry of the newest rules to the picked member runs. */
  carrying: boolean;
  /** What holds the start after a carry, with the press it held. */
  hold: { hold: CarryHold; options: PressOptions } | null;
  /** Whether a press may go on now; a press held for a carry runs again by `rerun` after it. */
  admit(options: PressOptions, rerun: (pass: CarryPass) => void): boolean;
  pin(machineId: string): void;
  follow(): void;
}

type Mode = 'unset' | 'follow' | 'pin';

/** The Machine list's row that adds a machine to a shared workspace; never a machine id. */
export const ADD_MACHINE = '\u0000add-machine';
export const ADD_MACHINE_LABEL = 'Add a machine…';

export function notConnectedLine(machine: string): string {
  return `${machine} is not connected; Start opens when it answers.`;
}

export function useStartMachine(
  choice: StartMachineChoice | undefined,
  machineId: string,
  vendor: string | null,
  keepVendor: () => void,
  form = '',
): StartMachineState {
  const listed = choice?.machines ?? [];
  const drawn = choice !== undefined && listed.length > 1;
  const offered = drawn && choice.onSuggestedMachine !== undefined;
  const [held, setHeld] = useState<{ entry: string; mode: Mode }>({
    entry: choice?.entryKey ?? '',
    mode: 'unset',
  });
  const mode = held.entry === (choice?.entryKey ?? '') ? held.mode : 'unset';
  const fixed =
    choice?.fixedMachine !== undefined && listed.some((m) => m.id === choice.fixedMachine)
      ? choice.fixedMachine
      : undefined;
  // An unset mode with a fixed machine is pinned on it; choosing Tarvo picks follows the rule.
  const picking = offered && (mode === 'follow' || (mode === 'unset' && fixed === undefined));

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
  // What each machine's CLIs are ready for comes from the shell's machine CLIs, never a catalog.
  const candidates = placementCandidates(candidateIds, useMachineClis(), readings);
  const suggested = useMachinePlacement(candidateIds, readings, needs, drawn);
  const nameOf = (id: string) => listed.find((m) => m.id === id)?.name ?? id;
  const vendorLabel = vendor !== null ? vendorDisplayName(vendor) : undefined;
  const placed = drawn
    ? placementPick(
        candidates,
        needs,
        machineId,
        {
          nameOf,
          ...(vendorLabel !== undefined ? { vendorLabel } : {}),
          project: choice?.projectName || 'this workspace',
        },
        suggested,
      )
    : null;
  const suggestion = placed?.suggestion ?? null;
  const resolved = picking ? (placed?.resolved ?? null) : null;
  const line = picking ? (placed?.line ?? null) : null;
  const reason = picking ? (placed?.reason ?? null) : null;

  // While picking, the sheet follows the pick; its vendor is fixed first so the new machine's
  // catalog does not swap it and rerun the pick for another CLI. A fixed machine pins the sheet.
  const target = picking ? resolved : offered && mode === 'unset' ? (fixed ?? null) : null;
  const move = target !== null && target !== machineId ? target : null;
  const movingRef = useRef({ choice, keepVendor, picking });
  useEffect(() => {
    movingRef.current = { choice, keepVendor, picking };
  });
  useEffect(() => {
    if (move === null) return;
    if (movingRef.current.picking) movingRef.current.keepVendor();
    movingRef.current.choice?.onSuggestedMachine?.(move);
  }, [move]);

  const sheetMachine = listed.find((m) => m.id === machineId);
  const carry = useMemberCarry(choice, machineId, sheetMachine?.name ?? machineId, form);
  return {
    drawn,
    offered,
    picking,
    line,
    reason,
    suggestion,
    resources: readings[machineId] ?? null,
    offline: listed.length > 1 && sheetMachine !== undefined && !sheetMachine.connected,
    unavailable: sheetMachine?.unavailable ?? null,
    ...carry,
    pin: (id) => {
      setHeld({ entry: choice?.entryKey ?? '', mode: 'pin' });
      if (id !== machineId) choice?.onMachineChange(id);
    },
    follow: () => setHeld({ entry: choice?.entryKey ?? '', mode: 'follow' }),
  };
}

/**
 * The carry before a start on a member of a shared workspace that is behind: the press waits
 * while the newest rules are carried to it, then runs again with what the sheet shows by then,
 * or holds with the reason. A carry that ends after the sheet closed, or for another pick, starts
 * nothing.
 */
function useMemberCarry(
  choice: StartMachineChoice | undefined,
  machineId: string,
  machine: string,
  form: string,
): Pick<StartMachineState, 'carrying' | 'hold' | 'admit'> {
  const shared = choice?.shared;
  const pick = `${choice?.entryKey ?? ''}\u0000${machineId}`;
  const memberState = shared?.states[machineId];
  const seen = JSON.stringify(memberState ?? null);
  const [flight, setFlight] = useState<string | null>(null);
  const [held, setHeldCarry] = useState<Held | null>(null);
  const live = useRef({ pick, form, mounted: true });
  useEffect(() => {
    live.current = { ...live.current, pick, form };
  });
  useEffect(() => {
    live.current.mounted = true;
    return () => {
      live.current.mounted = false;
    };
  }, []);
  // A hold goes with its pick, its form, or a member state the carry did not see (a state not
  // known here yet proves nothing).
  const holding =
    held !== null &&
    held.pick === pick &&
    held.form === form &&
    (memberState === undefined || held.seen === seen);
  if (held !== null && !holding) setHeldCarry(null);
  const member = shared !== undefined && choice?.machines.some((m) => m.id === machineId);
  return {
    carrying: flight === pick,
    hold: holding ? { hold: held.hold, options: held.options } : null,
    admit: (options, rerun) => {
      if (options.shared === 'carried') return true;
      if (options.shared === 'ownSettings') {
        if (!holding || !held.hold.ownSettings) return false;
        setHeldCarry(null);
        return true;
      }
      if (flight === pick) return false;
      if (shared === undefined || member !== true) return true;
      if (memberState?.state === 'in_sync' || memberState?.state === 'too_old') return true;
      setFlight(pick);
      const started = pick;
      void carryBeforeStart({
        projectId: shared.projectId,
        machineId,
        machine,
        reconcile: shared.reconcile,
        reasonNow: (state) => shared.reasonNow(machineId, state),
      }).then(({ hold, state }) => {
        setFlight((f) => (f === started ? null : f));
        const now = live.current;
        if (!now.mounted || now.pick !== started) return;
        if (hold === null) {
          rerun('carried');
          return;
        }
        setHeldCarry({
          pick: started,
          form: now.form,
          hold,
          options,
          seen: JSON.stringify(state ?? null),
        });
      });
      return false;
    },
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
      {state.unavailable !== null && (
        <span className="start-machine-reason" id={`${labelId}-unavailable`} role="status">
          {asSentence(state.unavailable)}
        </span>
      )}
      {state.offline && state.unavailable === null && (
        <span className="start-help">{notConnectedLine(machine)}</span>
      )}
      {choice?.missingProject === true && (
        <MissingProjectNote
          id={`${labelId}-missing`}
          project={choice.projectName}
          machine={machine}
          {...(choice.onCloneProject !== undefined ? { onClone: choice.onCloneProject } : {})}
          {...(choice.onOpenProjectFolder !== undefined
            ? { onOpenFolder: choice.onOpenProjectFolder }
            : {})}
        />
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
  const others = choice?.shared?.others ?? [];
  if (others.length > 0) {
    // A non-member picked shows every non-member; otherwise one row adds a machine.
    if (others.some((m) => m.id === machineId))
      for (const m of others)
        options.push({ value: m.id, label: m.name, description: NOT_A_MEMBER });
    else options.push({ value: ADD_MACHINE, label: ADD_MACHINE_LABEL });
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
        onChange={(value) => {
          if (value === TARVO_PICKS) state.follow();
          else if (value !== ADD_MACHINE) state.pin(value);
          else if (choice?.onAddMachine !== undefined) choice.onAddMachine();
          else if (others[0] !== undefined) state.pin(others[0].id);
        }}
      />
      {notes}
    </div>
  );
}
