// The members of a shared workspace as the New session sheet offers them: which can take a
// session and why the others cannot, and the carry of the newest workspace record to a member
// that is behind before a session starts there, with the hold that says why it could not be
// brought up to date.

import { asSentence, folderGone, notConnected, tooOld } from '../../machines/fleetWords';
import type { MemberState, MemberStates } from '../../workspaces/carrier';
import type { StartMachine, StartMember } from './startProjects';

export const NOT_A_MEMBER = 'not in this workspace yet';

export interface CarryHold {
  /** The whole sentence. */
  message: string;
  /** Starting on the member's own, older copy of the rules is offered. */
  ownSettings: boolean;
}

export type CarryPass = 'carried' | 'ownSettings';

/** Why a session cannot start on the member, or undefined when it can. */
export function memberUnavailable(
  member: Pick<StartMember, 'cwd' | 'folderMissing'>,
  machine: string,
  connected: boolean,
  state: MemberState | undefined,
): string | undefined {
  if (member.folderMissing) return folderGone(machine, member.cwd);
  if (state?.state === 'too_old') return tooOld(machine);
  if (!connected || (state?.state === 'behind' && state.reason === 'not_connected'))
    return notConnected(machine);
  return undefined;
}

/** Each member in order, named as this client names its machine, with its reason. */
export function memberMachines(
  members: readonly StartMember[],
  machines: readonly { id: string; name: string; connected: boolean }[],
  states: MemberStates,
): StartMachine[] {
  return members.map((member) => {
    const known = machines.find((m) => m.id === member.machineId);
    const name = known?.name || member.machineName;
    const connected = known?.connected ?? false;
    const unavailable = memberUnavailable(member, name, connected, states[member.machineId]);
    return {
      id: member.machineId,
      name,
      connected,
      ...(unavailable !== undefined ? { unavailable } : {}),
    };
  });
}

export function placeableMachines(listed: readonly StartMachine[]): StartMachine[] {
  return listed.filter((m) => m.unavailable === undefined);
}

/** "Needs a GPU" of a member known to be in sync, else of the first member. */
export function recordNeedsGpu(members: readonly StartMember[], states: MemberStates): boolean {
  const synced = members.find((m) => states[m.machineId]?.state === 'in_sync');
  return (synced ?? members[0])?.needsGpu === true;
}

/** The member is behind, or its state is not known yet: its rules are carried first. */
export function needsCarry(state: MemberState | undefined): boolean {
  return state === undefined || state.state === 'behind';
}

const SCOPE_WORDS: Readonly<Record<string, string>> = {
  workspace: 'change its workspaces',
  machine: 'administer it',
  view: 'see it',
  agent: 'drive its agents',
};

/** What holds a start on a member in `state`; null when nothing does. */
export function carryHold(state: MemberState | undefined, machine: string): CarryHold | null {
  if (state === undefined || state.state !== 'behind') return null;
  if (state.reason === 'not_connected')
    return { message: `${notConnected(machine)}.`, ownSettings: false };
  let why: string;
  switch (state.reason) {
    case 'lacks_scope':
      why = `this device may not ${SCOPE_WORDS[state.scope] ?? 'change it'}`;
      break;
    case 'refused':
      why =
        state.message !== ''
          ? `it turned the update down ("${state.message}")`
          : 'it turned the update down';
      break;
    case 'moved':
      why = 'its record changed while it was being updated';
      break;
    case 'unverified':
      why = 'the update could not be confirmed there';
      break;
    default:
      why = 'it could not be brought up to date';
  }
  return { message: `${machine} has older rules: ${why}.`, ownSettings: true };
}

function messageOf(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

/**
 * Carries the newest record to the member now (joining a pass already running), then examines
 * the member again with its fresh state and its connection at that moment: the hold, or null
 * when the session may start.
 */
export async function carryBeforeStart(input: {
  projectId: string;
  machineId: string;
  machine: string;
  reconcile(projectId: string): Promise<MemberStates>;
  /** The member's reason at this moment (its folder, its connection), with its fresh state. */
  reasonNow(state: MemberState | undefined): string | undefined;
}): Promise<{ hold: CarryHold | null; state: MemberState | undefined }> {
  let states: MemberStates;
  try {
    states = await input.reconcile(input.projectId);
  } catch (error) {
    const message = messageOf(error);
    const quoted = message !== '' ? ` ("${message}")` : '';
    return {
      hold: {
        message: `${input.machine} has older rules: the update did not reach it${quoted}.`,
        ownSettings: true,
      },
      state: undefined,
    };
  }
  const state = states[input.machineId];
  const reason = input.reasonNow(state);
  if (reason !== undefined)
    return { hold: { message: asSentence(reason), ownSettings: false }, state };
  return { hold: carryHold(state, input.machine), state };
}

/** The hold line of the footer, with what pressing again or the own copy does. */
export function holdLine(hold: CarryHold, machine: string, startLive: boolean): string {
  let line = hold.message;
  if (startLive) line += ' Start tries again.';
  if (hold.ownSettings)
    line += ` "${ownSettingsLabel(machine)}" starts on the rules ${machine} has.`;
  return line;
}

export function ownSettingsLabel(machine: string): string {
  return `Start with ${machine}'s own settings`;
}

export function carryingLine(machine: string): string {
  return `Bringing the newest rules to ${machine}…`;
}
