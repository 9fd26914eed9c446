// The rules behind a shared workspace's "Machines" section: how each member stands against the
// shared record in words, the marks a rule gets when some member cannot apply it, what a delete
// confirmation warns of, and the "Start sessions on" choice: what it shows, who may write it, and
// the one write that the other members then follow.

import type { ControlRequester } from '../core/controlRequester';
import { errorText, NOT_CONNECTED } from '../core/text';
import type { RequestType } from '../core/protocol';
import type { Workspace } from '../core/types/machineState';
import type { MemberState } from './carrier';
import { anyFixedMachine, recordedFixedMachine, type FixedMachineCopy } from './fixedMachine';

type Requester = (type: RequestType, params?: Record<string, unknown>) => Promise<unknown>;

/** What a delete confirmation says of the sessions that end with the workspace. */
export function deleteWarning(sessions: number): string {
  if (sessions === 0) return 'It has no sessions left. This cannot be undone.';
  if (sessions === 1) return 'Its 1 session ends and its panes close. This cannot be undone.';
  return `Its ${sessions} sessions end and their panes close. This cannot be undone.`;
}

const upperFirst = (text: string) => text.charAt(0).toUpperCase() + text.slice(1);

/** "Update B to use this": the phrase of a member whose daemon is too old for a field. */
export const updateToUse = (name: string) => upperFirst(`update ${name} to use this`);

export const CHECKING = 'Checking...';

/** How one member stands against the shared record. */
export function memberStateWords(
  state: MemberState | undefined,
  name: string,
  connected = true,
): string {
  const behind = (why: string) => `${name} is behind: ${why}`;
  if (state === undefined) return connected ? CHECKING : behind('not connected');
  if (state.state === 'in_sync') return 'In sync';
  if (state.state === 'too_old') return updateToUse(name);
  switch (state.reason) {
    case 'not_connected':
      return behind('not connected');
    case 'lacks_scope':
      return behind(`needs the ${state.scope} scope on ${name}`);
    case 'refused':
      return behind(`refused: ${state.message}`);
    case 'unverified':
      return 'Some settings could not be compared from this device';
    default:
      return CHECKING;
  }
}

/** The folder-gone line of a member whose folder is missing there. */
export function folderGoneWords(path: string, name: string): string {
  return upperFirst(
    path !== '' ? `the folder ${path} is gone on ${name}` : `the folder is gone on ${name}`,
  );
}

/** Why a rule is not applied on one machine, as its mark says. */
export function inactiveWords(reason: unknown, name: string): string {
  switch (reason) {
    case 'no_matching_host':
      return `no matching host on ${name}`;
    case 'not_on_this_machine':
      return `not on ${name}`;
    case 'not_allowed_here':
      return `not allowed on ${name}`;
    case 'over_cap':
      return `over the limit on ${name}`;
    default:
      return `not applied on ${name} yet`;
  }
}

export type GrantKind = 'login' | 'read_only' | 'host';

export interface GrantBinding {
  host: string;
  source: string;
  target: string;
}

const isRecord = (v: unknown): v is Record<string, unknown> =>
  typeof v === 'object' && v !== null && !Array.isArray(v);

export function bindingOf(value: unknown): GrantBinding | null {
  if (!isRecord(value)) return null;
  const { host, source, target } = value;
  if (typeof host !== 'string' || typeof source !== 'string' || typeof target !== 'string')
    return null;
  return { host, source, target };
}

/** Two grants bind the same host when profile, vault and endpoint match; the route is not compared. */
export const sameBinding = (a: GrantBinding, b: GrantBinding) =>
  a.host === b.host && a.source === b.source && a.target === b.target;

export interface InactiveMarks {
  /** The words for a field, or undefined when it applies everywhere. */
  field(name: string): string | undefined;
  /** The words for an SSH grant of this kind and binding, or undefined. */
  grant(kind: GrantKind, binding: GrantBinding): string | undefined;
}

export interface MemberRecord {
  machineName: string;
  /** The record's `project.fields` as the member answered them; untrusted. */
  fields: unknown;
}

const GRANT_FIELD = /^grant\.(login|read_only|host)\.(.+)$/;

/** Marks from every member's record, machines in member order. */
export function inactiveMarks(records: readonly MemberRecord[]): InactiveMarks {
  const byField = new Map<string, string[]>();
  const grants: { kind: GrantKind; binding: GrantBinding; words: string[] }[] = [];
  for (const record of records) {
    if (!isRecord(record.fields)) continue;
    for (const [name, stamp] of Object.entries(record.fields)) {
      // Only false marks a field: null means "cannot tell right now".
      if (!isRecord(stamp) || stamp.active !== false) continue;
      const words = inactiveWords(stamp.reason, record.machineName);
      let list = byField.get(name);
      if (list === undefined) byField.set(name, (list = []));
      list.push(words);
      const grant = GRANT_FIELD.exec(name);
      const binding = grant === null ? null : bindingOf(stamp.value);
      if (grant === null || binding === null) continue;
      const kind = grant[1] as GrantKind;
      const held = grants.find((g) => g.kind === kind && sameBinding(g.binding, binding));
      if (held === undefined) grants.push({ kind, binding, words: [words] });
      else held.words.push(words);
    }
  }
  return {
    field: (name) => byField.get(name)?.join(', '),
    grant: (kind, binding) =>
      grants.find((g) => g.kind === kind && sameBinding(g.binding, binding))?.words.join(', '),
  };
}

export const NO_MARKS: InactiveMarks = { field: () => undefined, grant: () => undefined };

// ---- Start sessions on ------------------------------------------------------------------------

export const TARVO_PICKS = 'Tarvo picks';
export const NOT_IN_WORKSPACE = 'A machine not in this workspace';
export const START_ON_HINT =
  'Tarvo picks the machine for each new session, or this one is always used.';
export const NO_MEMBER_CONNECTED = 'No machine of this workspace is connected.';
export const REFUSED = 'The machine refused the change.';

export interface StartOnMember {
  machineName: string;
  workspaceId: string;
  /** The daemon's own machine id from its hello, when known. */
  daemonId?: string;
  /** The member tree's `fixed_machine`. */
  fixed: string | undefined;
  live: boolean;
  /** Its daemon keeps `fixed_machine`. */
  knows: boolean;
  /** Connected with the "workspace" scope; the write goes through `request`. */
  canEdit: boolean;
  denial?: string;
  request: Requester | null;
}

export interface StartOnPlan {
  /** The recorded value: a daemon machine id, or "" for Tarvo picks. */
  value: string;
  options: { value: string; label: string }[];
  /** Why the select is disabled, or null. */
  blocked: string | null;
  hint: string;
  /** The members a write goes to, in order, the first that takes it ending the write. */
  targets: StartOnMember[];
  /** Whether any counted copy still names a machine: "Tarvo picks" must then write the tombstone. */
  anyNamed: boolean;
}

const copyOf = (m: StartOnMember): FixedMachineCopy => ({
  fixed: m.fixed,
  live: m.live,
  knows: m.knows,
});

export function startOnPlan(members: readonly StartOnMember[]): StartOnPlan {
  const copies = members.map(copyOf);
  const value = recordedFixedMachine(copies) ?? '';
  const options = [{ value: '', label: TARVO_PICKS }];
  for (const m of members) {
    if (m.daemonId === undefined || options.some((o) => o.value === m.daemonId)) continue;
    options.push({ value: m.daemonId, label: m.machineName });
  }
  if (value !== '' && !options.some((o) => o.value === value))
    options.push({ value, label: NOT_IN_WORKSPACE });
  const writable = members.filter((m) => m.canEdit && m.request !== null);
  const targets = writable.filter((m) => m.knows);
  const blocked =
    writable.length === 0
      ? (members[0]?.denial ?? NO_MEMBER_CONNECTED)
      : targets.length === 0
        ? updateToUse(writable[0]!.machineName)
        : null;
  return {
    value,
    options,
    blocked,
    hint: blocked ?? START_ON_HINT,
    targets,
    anyNamed: anyFixedMachine(copies),
  };
}

/** Whether picking `choice` changes nothing, so nothing is written. */
export function pickChangesNothing(
  plan: StartOnPlan,
  choice: string,
  pending: string | null,
): boolean {
  if (choice === '') return pending === null && !plan.anyNamed;
  return choice === (pending ?? plan.value);
}

const storedStamp = (answer: unknown): number => {
  if (!isRecord(answer) || !isRecord(answer.project) || !isRecord(answer.project.fields)) return 0;
  const stamp = answer.project.fields.fixed_machine;
  if (!isRecord(stamp) || typeof stamp.updated_at !== 'number') return 0;
  return Number.isFinite(stamp.updated_at) ? stamp.updated_at : 0;
};

const lostToNewer = (answer: unknown): boolean =>
  isRecord(answer) && isRecord(answer.accepted) && answer.accepted.fixed_machine === false;

/**
 * Writes the pick to one member: the targets in order, a refusal handing the write to the next.
 * A write that loses to a newer stamp is tried once more just above it; losing again stops.
 * Resolves to null when taken, else the words to show.
 */
export async function writeStartOn(
  targets: readonly StartOnMember[],
  projectId: string,
  choice: string,
  now: () => number,
): Promise<string | null> {
  let last: unknown = null;
  for (const target of targets) {
    const request = target.request;
    if (request === null) continue;
    const set = (updatedAt: number) =>
      request('workspace.project.set', {
        workspace_id: target.workspaceId,
        project: {
          id: projectId,
          fields: {
            fixed_machine: { value: choice === '' ? null : choice, updated_at: updatedAt },
          },
        },
      });
    try {
      if (!lostToNewer(await set(now()))) return null;
      const held = storedStamp(
        await request('workspace.project.get', { workspace_id: target.workspaceId }),
      );
      if (!lostToNewer(await set(Math.max(now(), held + 1)))) return null;
      return `${target.machineName} holds a newer choice from another device; try again.`;
    } catch (error) {
      last = error;
    }
  }
  return last === null ? REFUSED : refusalText(last);
}

/** A refusal in the machine's words, or the plain sentence when it has none. */
export function refusalText(error: unknown): string {
  const text = errorText(error);
  return text !== '' ? text : REFUSED;
}

// ---- the members --------------------------------------------------------------------------------

/** One member workspace of a shared workspace, on its machine. */
export interface SharedMember {
  /** The client's machine id; keys the reconciler's member states. */
  machineId: string;
  machineName: string;
  workspace: Workspace;
  /** The machine's live requester; null while it is not connected. */
  request: ControlRequester | null;
  /** Connected and holding the "workspace" scope. */
  canEdit: boolean;
  /** Why `canEdit` is false for a reason other than being offline. */
  denial?: string;
  /** `canEdit` and the "machine" scope too. */
  canDetach: boolean;
  detachDenial?: string;
  /** The daemon's own machine id from its hello. */
  daemonId?: string;
  /** Present only as true: the daemon is too old to keep `fixed_machine`. */
  fixedMachineTooOld?: true;
  onDelete?: () => Promise<unknown>;
}

export interface SharedWorkspace {
  projectId: string;
  /** The lead first. */
  members: SharedMember[];
}

/** Why Delete is greyed, or null. */
export function deleteReason(m: SharedMember): string | null {
  if (m.canEdit) return null;
  return m.denial ?? NOT_CONNECTED;
}

/** Why Stop sharing is greyed, or null. */
export function detachReason(m: SharedMember): string | null {
  const first = deleteReason(m);
  if (first !== null) return first;
  if (m.canDetach) return null;
  return m.detachDenial ?? NOT_CONNECTED;
}

/** The members as the start-on choice counts them. */
export function startOnMembers(shared: SharedWorkspace): StartOnMember[] {
  return shared.members.map((m) => {
    const member: StartOnMember = {
      machineName: m.machineName,
      workspaceId: m.workspace.id,
      fixed: m.workspace.fixed_machine,
      live: m.request !== null,
      knows: m.fixedMachineTooOld !== true,
      canEdit: m.canEdit,
      request: m.request,
    };
    if (m.daemonId !== undefined) member.daemonId = m.daemonId;
    if (m.denial !== undefined) member.denial = m.denial;
    return member;
  });
}
