// The machine an agent's session-start card goes to when it lets Tarvo pick: one of the
// project's member machines this window can carry the call to, honouring the shared record's
// fixed machine, ranked by the placement rule. The pick shown last stays while no report rules it
// out, so a load that wobbles does not flip the card.

import type { DaemonInfo } from '../core/hello';
import type { Workspace } from '../core/types/machineState';
import { hasScope } from '../core/trust';
import { machineIdOf, type MachineIds } from '../machines/identities';
import type { MachineResourcesById } from '../machines/resources';
import { compareVersions } from '../releases/versions';
import { knowsFixedMachine, recordedFixedMachine } from '../workspaces/fixedMachine';
import { projectIdOf } from '../workspaces/projects';
import {
  noPickReason,
  suggestMachine,
  tarvoPicksLine,
  tarvoPicksUnchecked,
  uncheckedPick,
  type MachineClis,
  type PlacementCandidate,
  type PlacementNeeds,
} from './placement';

/** The target machine id of a call whose machine Tarvo picks. */
export const AUTO_MACHINE = 'auto';
/** The first daemon that refuses a relayed spawn into a workspace of another project. */
export const AUTO_PICK_SINCE = '0.542.0';
export const NO_MEMBER_HERE = 'No machine of this workspace can take it here';

export interface AutoSlice {
  /** The client machine id. */
  machineId: string;
  workspaces: readonly Workspace[];
  /** The machine's tree comes over a live connection. */
  live: boolean;
}

/** What the window knows of every machine: trees, hellos, installed tools and resources. */
export interface AutoFleet {
  slices: readonly AutoSlice[];
  daemonFor: (clientId: string) => DaemonInfo | null;
  clis: Readonly<Record<string, MachineClis>>;
  resources: MachineResourcesById;
}

export interface AutoMember {
  clientId: string;
  name: string;
  workspace: Workspace;
  live: boolean;
}

export interface AutoPickInput {
  project: string;
  vendor?: string;
  vendorLabel?: string;
  workspaceName: string;
  /** The daemon machine id this window may carry the call to on that machine, or null. */
  reach: (clientId: string) => string | null;
  /** The agent's own machine. */
  here: string;
  ids: MachineIds;
  /** The pick shown last. */
  keep?: string;
  nameOf: (clientId: string) => string;
}

export type AutoChoice =
  | {
      kind: 'picked';
      clientId: string;
      machineId: string;
      workspaceId: string;
      name: string;
      line: string;
    }
  | { kind: 'none'; reason: string };

/** Per machine, the first workspace of the project, one per machine in slice order. */
export function projectMembers(
  slices: readonly AutoSlice[],
  project: string,
  nameOf: (clientId: string) => string = (id) => id,
): AutoMember[] {
  const out: AutoMember[] = [];
  for (const slice of slices) {
    const workspace = slice.workspaces.find((w) => projectIdOf(w) === project);
    if (workspace !== undefined)
      out.push({
        clientId: slice.machineId,
        name: nameOf(slice.machineId),
        workspace,
        live: slice.live,
      });
  }
  return out;
}

/** Whether the daemon refuses a relayed spawn into a workspace of another project. */
export function checksProject(daemon: DaemonInfo | null | undefined): boolean {
  const order = compareVersions(daemon?.build?.version, AUTO_PICK_SINCE);
  return order !== null && order >= 0;
}

function fixedOf(fleet: AutoFleet, members: readonly AutoMember[]): string | undefined {
  return recordedFixedMachine(
    members.map((m) => {
      const daemon = fleet.daemonFor(m.clientId);
      return {
        fixed: m.workspace.fixed_machine,
        live: m.live,
        // Without a hello, a tree that carries the field knows it, so a pin never lapses.
        knows: daemon !== null ? knowsFixedMachine(daemon) : 'fixed_machine' in m.workspace,
      };
    }),
  );
}

export function pickAuto(fleet: AutoFleet, input: AutoPickInput): AutoChoice {
  const members = projectMembers(fleet.slices, input.project, input.nameOf);
  const daemonId = (m: AutoMember) =>
    machineIdOf(input.ids, m.clientId) ?? fleet.daemonFor(m.clientId)?.machineId ?? null;
  const candidates = members.filter((m) => {
    const daemon = fleet.daemonFor(m.clientId);
    return (
      m.live &&
      checksProject(daemon) &&
      hasScope(daemon, 'workspace') &&
      hasScope(daemon, 'agent') &&
      input.reach(m.clientId) !== null
    );
  });
  let eligible = candidates;
  const fixed = fixedOf(fleet, members);
  if (fixed !== undefined) {
    const pinned = members.find((m) => daemonId(m) === fixed);
    if (pinned === undefined)
      return {
        kind: 'none',
        reason: `Sessions of ${input.workspaceName} start on a machine that is not connected`,
      };
    if (!candidates.includes(pinned))
      return {
        kind: 'none',
        reason: `Sessions of ${input.workspaceName} start on ${pinned.name}, which cannot take it here`,
      };
    eligible = [pinned];
  }
  if (eligible.length === 0) return { kind: 'none', reason: NO_MEMBER_HERE };
  const own = members.find((m) => m.clientId === input.here) ?? members[0];
  const needs: PlacementNeeds = {
    ...(input.vendor !== undefined ? { vendor: input.vendor } : {}),
    needsGpu: own?.workspace.needs_gpu === true,
  };
  const placed: PlacementCandidate[] = eligible.map((m) => ({
    id: m.clientId,
    ...(fleet.clis[m.clientId] !== undefined ? { clis: fleet.clis[m.clientId] } : {}),
    ...(fleet.resources[m.clientId] !== undefined
      ? { resources: fleet.resources[m.clientId] }
      : {}),
  }));
  const best = suggestMachine(placed, needs);
  const kept = placed.find((c) => c.id === input.keep);
  const keep = kept !== undefined && uncheckedPick([kept], needs) !== null ? kept : undefined;
  const resolved = keep?.id ?? best?.machineId ?? uncheckedPick(placed, needs, input.here);
  const labels = input.vendorLabel !== undefined ? { vendorLabel: input.vendorLabel } : {};
  if (resolved === null)
    return {
      kind: 'none',
      reason:
        noPickReason(placed, needs, { ...labels, project: input.workspaceName }) ?? NO_MEMBER_HERE,
    };
  const member = eligible.find((m) => m.clientId === resolved)!;
  const words =
    best !== null && best.machineId === resolved
      ? best
      : keep !== undefined
        ? suggestMachine([keep], needs)
        : null;
  return {
    kind: 'picked',
    clientId: resolved,
    machineId: input.reach(resolved) ?? '',
    workspaceId: member.workspace.id,
    name: member.name,
    line:
      words !== null
        ? tarvoPicksLine(words, member.name, labels)
        : tarvoPicksUnchecked(member.name),
  };
}
