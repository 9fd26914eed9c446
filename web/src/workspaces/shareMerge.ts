// The rules that decide what a share asks before a project group spanning machines becomes one
// shared workspace, and what the share then writes. A setting the same on every member asks
// nothing; a differing workspace field or preference starts on the lead's value; a differing
// tool access or Claude switch starts on the narrower value; a standing approval or SSH grant
// only some members hold is kept everywhere or dropped, dropped by default.

import type { Workspace } from '../core/types/machineState';
import { namesAnd } from '../machines/fleetWords';
import { canonicalJson } from '../records/stamps';
import type { Preferences } from '../settings/preferences';
import { isProjectId } from './projects';
import { bindingOf, type GrantBinding, type GrantKind } from './sharedMachines';
import { WORKSPACE_PREF_MAPS } from './workspacePrefs';

export const joinNames = namesAnd;

export type PrefMap = (typeof WORKSPACE_PREF_MAPS)[number];

export const PREF_MAPS: readonly { key: PrefMap; label: string }[] = [
  { key: 'workspaceChatView', label: 'Chat details' },
  { key: 'workspaceKeywords', label: 'Highlighted words' },
  { key: 'workspaceDonePresets', label: 'Done means checks' },
];

export const WORKSPACE_FIELDS = [
  { key: 'name', label: 'Name' },
  { key: 'quillet', label: 'Quillet link' },
  { key: 'needs_gpu', label: 'Needs a GPU' },
  { key: 'artifacts_no_upload', label: 'Do not upload from here' },
  { key: 'needs_windows_chrome', label: 'Needs Windows work Chrome' },
] as const;

export type WorkspaceField = (typeof WORKSPACE_FIELDS)[number]['key'];

/** A standing SSH grant as a member holds it. */
export interface ShareGrant {
  kind: GrantKind;
  binding: GrantBinding;
  /** Its record field (which hashes the grant's route), when the preview named it. */
  field?: string;
  /** The binding with `sudo` and `via`, when the preview named it. */
  value?: Record<string, unknown>;
}

export interface SharePermissions {
  /** Set permission record fields by name: tool access, approvals and Claude switches. */
  fields: Record<string, string>;
  /** The plugin ids its machine has. */
  plugins: readonly string[];
  grants: readonly ShareGrant[];
  /** This device cannot see them: the preview left them out for lack of the machine scope. */
  hidden?: boolean;
  /** Preview fields this client has no category for. */
  unknown?: readonly string[];
  /** The workspace fields a mint there would stamp. */
  values?: Partial<Record<WorkspaceField, unknown>>;
}

export interface MergeMember {
  machineId: string;
  machineName: string;
  workspace: Pick<Workspace, 'id' | 'name'> & Partial<Workspace>;
  /** Absent where not read. */
  permissions?: SharePermissions;
  /** Its own entries in the three per-workspace preference maps. */
  prefs: Partial<Record<PrefMap, unknown>>;
}

export interface ShareOption {
  /** The value's JSON form; absent reads as null. */
  key: string;
  value: unknown;
  words: string;
  /** The machines that hold it, in member order. */
  machines: string[];
}

export type PickWrites =
  | { kind: 'field'; field: string }
  | { kind: 'pref'; map: PrefMap }
  | { kind: 'grant'; field: string; keptWith?: string };

export type StandingWrites =
  | { kind: 'approval'; field: string }
  | {
      kind: 'grant';
      grant: GrantKind;
      binding: GrantBinding;
      field?: string;
      value?: Record<string, unknown>;
    };

export type ShareQuestion =
  | {
      type: 'pick';
      id: string;
      label: string;
      options: ShareOption[];
      defaultKey: string;
      writes: PickWrites;
    }
  | { type: 'standing'; id: string; label: string; machines: string[]; writes: StandingWrites };

/** Per question id: an option key for a pick, "keep" or "drop" for a standing question. */
export type ShareAnswers = Record<string, string>;

export interface PlannedGrant {
  kind: GrantKind;
  binding: GrantBinding;
  field?: string;
  keep: boolean;
}

export interface SharePlan {
  /** Every record field's chosen value by name; a dropped grant is its "none" tombstone. */
  fields: Record<string, unknown>;
  grants: PlannedGrant[];
  /** The chosen value per preference map; null drops the entry. */
  prefs: Partial<Record<PrefMap, unknown>>;
}

// ---- Words ----------------------------------------------------------------------------------

const isRecord = (v: unknown): v is Record<string, unknown> =>
  typeof v === 'object' && v !== null && !Array.isArray(v);

const isBinding = (v: unknown): v is Record<string, unknown> => bindingOf(v) !== null;

/** A value as an option reads it. */
export function valueWords(value: unknown): string {
  if (value === undefined || value === null) return 'not set';
  if (isBinding(value)) return value.sudo === true ? 'with sudo' : 'without sudo';
  if (value === 'inherit') return 'machine default';
  if (value === true) return 'on';
  if (value === false) return 'off';
  if (value === '') return 'none';
  if (Array.isArray(value)) return value.length === 0 ? 'none' : value.map(String).join(', ');
  if (typeof value === 'string') return value;
  return JSON.stringify(value) ?? String(value);
}

const FIELD_LABELS: Record<string, string> = Object.fromEntries(
  WORKSPACE_FIELDS.map((f) => [f.key, f.label]),
);

/** The plugin id and the rest of a field after its prefix, split at the first dot. */
function splitAfter(field: string, prefix: string): [string, string | undefined] | null {
  if (!field.startsWith(prefix)) return null;
  const rest = field.slice(prefix.length);
  const dot = rest.indexOf('.');
  return dot === -1 ? [rest, undefined] : [rest.slice(0, dot), rest.slice(dot + 1)];
}

export function fieldLabel(field: string): string {
  const own = FIELD_LABELS[field];
  if (own !== undefined) return own;
  const tool = splitAfter(field, 'tool_access.');
  if (tool !== null) return tool[1] === undefined ? `${tool[0]} tools` : `${tool[1]} (${tool[0]})`;
  const approval = splitAfter(field, 'approval.');
  if (approval !== null && approval[1] !== undefined)
    return `Always allow ${approval[1]} (${approval[0]})`;
  const claude = splitAfter(field, 'claude.');
  if (claude !== null && claude[1] !== undefined) return `Claude ${claude[0]} ${claude[1]}`;
  return field;
}

export function differLine(questions: readonly ShareQuestion[]): string | null {
  if (questions.length === 0) return null;
  if (questions.length === 1) return `1 setting differs: ${questions[0]!.label}.`;
  return `${questions.length} settings differ: ${questions.map((q) => q.label).join(', ')}.`;
}

// ---- Questions ------------------------------------------------------------------------------

const keyOf = (value: unknown) => canonicalJson(value ?? null);

/** The members' values grouped by value in member order, so the lead's comes first. */
function optionsOf(held: readonly { name: string; value: unknown }[]): ShareOption[] {
  const options: ShareOption[] = [];
  for (const { name, value } of held) {
    const key = keyOf(value);
    const known = options.find((o) => o.key === key);
    if (known !== undefined) known.machines.push(name);
    else options.push({ key, value: value ?? null, words: valueWords(value), machines: [name] });
  }
  return options;
}

/** A member's value of a workspace field: its preview's, else its tree's. */
export function workspaceValue(member: MergeMember, field: WorkspaceField): unknown {
  const values = member.permissions?.values;
  const raw =
    values !== undefined && Object.hasOwn(values, field) ? values[field] : member.workspace[field];
  if (field === 'name') return typeof raw === 'string' ? raw : '';
  if (field === 'quillet') {
    if (typeof raw === 'string') return raw;
    return isRecord(raw) && typeof raw.project === 'string' ? raw.project : '';
  }
  return raw === true;
}

const RANK: Record<string, number> = { off: 0, inherit: 1, on: 2 };
const rankOf = (value: unknown) => (typeof value === 'string' ? (RANK[value] ?? 1) : 1);

type Counted = { name: string; value: unknown }[];

/** The members a permission field counts on, with their values; null when it is no such field. */
function countedOn(field: string, read: readonly MergeMember[]): Counted | null {
  const valueOf = (m: MergeMember, unset: string) => m.permissions!.fields[field] ?? unset;
  const has = (m: MergeMember, plugin: string) => m.permissions!.plugins.includes(plugin);
  const approval = splitAfter(field, 'approval.');
  if (approval !== null) {
    return read.map((m) => ({
      name: m.machineName,
      value: has(m, approval[0]) ? valueOf(m, 'none') : 'none',
    }));
  }
  const tool = splitAfter(field, 'tool_access.');
  if (tool !== null) {
    const withPlugin = read.filter((m) => has(m, tool[0]));
    const wider = withPlugin.some((m) => rankOf(valueOf(m, 'inherit')) > RANK.inherit!);
    return (wider ? read : withPlugin).map((m) => ({
      name: m.machineName,
      value: has(m, tool[0]) ? valueOf(m, 'inherit') : 'inherit',
    }));
  }
  if (field.startsWith('claude.'))
    return read.map((m) => ({ name: m.machineName, value: valueOf(m, 'inherit') }));
  return null;
}

const differs = (counted: Counted) => new Set(counted.map((c) => keyOf(c.value))).size > 1;

/** The narrowest option: "off", then "inherit", then "on"; on equal rank the earlier. */
function narrowest(options: readonly ShareOption[]): ShareOption {
  return options.reduce((best, o) => (rankOf(o.value) < rankOf(best.value) ? o : best));
}

function grantLabel(grant: ShareGrant): string {
  const kind =
    grant.kind === 'login'
      ? 'Remembered SSH login'
      : grant.kind === 'read_only'
        ? 'Read-only queries'
        : 'Host commands';
  const via = grant.value?.via;
  const route = typeof via === 'string' && via !== '' ? ` via ${via}` : '';
  return `${kind} on ${grant.binding.host}${route}`;
}

const grantIdentity = (g: ShareGrant) =>
  g.field ?? `${g.kind}\u0000${g.binding.host}\u0000${g.binding.source}\u0000${g.binding.target}`;

/** The first option without sudo, else the first. */
const withoutSudo = (options: readonly ShareOption[]) =>
  (options.find((o) => !(isRecord(o.value) && o.value.sudo === true)) ?? options[0]!).key;

interface GrantSeen {
  id: string;
  grant: ShareGrant;
  holders: { name: string; value: unknown }[];
}

function grantsOf(read: readonly MergeMember[]): GrantSeen[] {
  const seen = new Map<string, GrantSeen>();
  for (const member of read) {
    for (const grant of member.permissions!.grants) {
      const id = grantIdentity(grant);
      const held = seen.get(id) ?? { id, grant, holders: [] };
      if (!held.holders.some((h) => h.name === member.machineName))
        held.holders.push({ name: member.machineName, value: grant.value });
      seen.set(id, held);
    }
  }
  return [...seen.values()];
}

const readMembers = (members: readonly MergeMember[]) =>
  members.filter((m) => m.permissions !== undefined);

export function shareQuestions(members: readonly MergeMember[]): ShareQuestion[] {
  const questions: ShareQuestion[] = [];
  const lead = members[0];
  if (lead === undefined) return questions;
  for (const { key, label } of WORKSPACE_FIELDS) {
    const options = optionsOf(
      members.map((m) => ({ name: m.machineName, value: workspaceValue(m, key) })),
    );
    if (options.length < 2) continue;
    const on = options.find((o) => o.value === true);
    const defaultKey = key === 'artifacts_no_upload' && on !== undefined ? on.key : options[0]!.key;
    questions.push({
      type: 'pick',
      id: key,
      label,
      options,
      defaultKey,
      writes: { kind: 'field', field: key },
    });
  }

  const read = readMembers(members);
  const names = [...new Set(read.flatMap((m) => Object.keys(m.permissions!.fields)))].sort(
    (a, b) => (a < b ? -1 : a > b ? 1 : 0),
  );
  for (const field of names) {
    const counted = countedOn(field, read);
    if (counted === null || !differs(counted)) continue;
    const label = fieldLabel(field);
    if (field.startsWith('approval.')) {
      const holders = counted.filter((c) => c.value === 'always').map((c) => c.name);
      if (holders.length > 0 && holders.length < counted.length)
        questions.push({
          type: 'standing',
          id: field,
          label,
          machines: holders,
          writes: { kind: 'approval', field },
        });
      continue;
    }
    const options = optionsOf(counted);
    questions.push({
      type: 'pick',
      id: field,
      label,
      options,
      defaultKey: narrowest(options).key,
      writes: { kind: 'field', field },
    });
  }

  for (const seen of grantsOf(read)) {
    const { grant, holders } = seen;
    const label = grantLabel(grant);
    const field = grant.field;
    const options = optionsOf(holders);
    if (holders.length === read.length) {
      if (options.length > 1 && field !== undefined)
        questions.push({
          type: 'pick',
          id: seen.id,
          label,
          options,
          defaultKey: withoutSudo(options),
          writes: { kind: 'grant', field },
        });
      continue;
    }
    const standing: StandingWrites = {
      kind: 'grant',
      grant: grant.kind,
      binding: grant.binding,
      ...(field !== undefined ? { field } : {}),
      ...(grant.value !== undefined ? { value: grant.value } : {}),
    };
    questions.push({
      type: 'standing',
      id: seen.id,
      label,
      machines: holders.map((h) => h.name),
      writes: standing,
    });
    if (options.length > 1 && field !== undefined)
      questions.push({
        type: 'pick',
        id: `${seen.id}:sudo`,
        label: `${label}, sudo`,
        options,
        defaultKey: withoutSudo(options),
        writes: { kind: 'grant', field, keptWith: seen.id },
      });
  }

  for (const { key, label } of PREF_MAPS) {
    const options = optionsOf(
      members.map((m) => ({
        name: m.machineName,
        value: Object.hasOwn(m.prefs, key) ? m.prefs[key] : undefined,
      })),
    );
    if (options.length < 2) continue;
    const set = options.find((o) => o.value !== null) ?? options[0]!;
    questions.push({
      type: 'pick',
      id: key,
      label,
      options,
      defaultKey: set.key,
      writes: { kind: 'pref', map: key },
    });
  }
  return questions;
}

export function defaultAnswers(questions: readonly ShareQuestion[]): ShareAnswers {
  const answers: ShareAnswers = {};
  for (const q of questions) answers[q.id] = q.type === 'pick' ? q.defaultKey : 'drop';
  return answers;
}

// ---- The plan -------------------------------------------------------------------------------

/** The value a pick ends on: the answer's option, else the default. */
function chosen(question: Extract<ShareQuestion, { type: 'pick' }>, answers: ShareAnswers) {
  const key = answers[question.id];
  const option =
    question.options.find((o) => o.key === key) ??
    question.options.find((o) => o.key === question.defaultKey)!;
  return option.value;
}

export function sharePlan(members: readonly MergeMember[], answers: ShareAnswers): SharePlan {
  const questions = shareQuestions(members);
  const picks = new Map<string, Extract<ShareQuestion, { type: 'pick' }>>();
  const standing = new Map<string, Extract<ShareQuestion, { type: 'standing' }>>();
  for (const q of questions) {
    if (q.type === 'pick') picks.set(q.id, q);
    else standing.set(q.id, q);
  }
  const keeps = (id: string) => answers[id] === 'keep';
  const plan: SharePlan = { fields: {}, grants: [], prefs: {} };
  const lead = members[0];
  if (lead === undefined) return plan;

  for (const { key } of WORKSPACE_FIELDS) {
    const pick = picks.get(key);
    const value = pick !== undefined ? chosen(pick, answers) : workspaceValue(lead, key);
    // Left unasked and off, each member keeps its own: turning uploads back on needs the
    // machine scope there.
    const ownOff = key === 'artifacts_no_upload' || key === 'needs_windows_chrome';
    if (pick === undefined && ownOff && value !== true) continue;
    plan.fields[key] = value;
  }

  const read = readMembers(members);
  const names = new Set(read.flatMap((m) => Object.keys(m.permissions!.fields)));
  for (const field of names) {
    const counted = countedOn(field, read);
    if (counted === null || counted.length === 0) continue;
    const ask = standing.get(field);
    const pick = picks.get(field);
    if (ask !== undefined) plan.fields[field] = keeps(field) ? 'always' : 'none';
    else if (pick !== undefined) plan.fields[field] = chosen(pick, answers);
    else plan.fields[field] = counted[0]!.value;
  }

  for (const seen of grantsOf(read)) {
    const { grant } = seen;
    const field = grant.field;
    const sudo = picks.get(seen.id) ?? picks.get(`${seen.id}:sudo`);
    const value = sudo !== undefined ? chosen(sudo, answers) : seen.holders[0]?.value;
    if (!standing.has(seen.id)) {
      if (sudo !== undefined && field !== undefined) plan.fields[field] = value;
      continue;
    }
    const keep = keeps(seen.id);
    plan.grants.push({
      kind: grant.kind,
      binding: grant.binding,
      ...(field !== undefined ? { field } : {}),
      keep,
    });
    if (field !== undefined) plan.fields[field] = keep ? value : 'none';
  }

  for (const { key } of PREF_MAPS) {
    const pick = picks.get(key);
    const value =
      pick !== undefined
        ? chosen(pick, answers)
        : Object.hasOwn(lead.prefs, key)
          ? lead.prefs[key]
          : null;
    plan.prefs[key] = value ?? null;
  }
  return plan;
}

/**
 * The preferences once shared: for each map with a chosen value (null is an explicit nothing),
 * every member's entry and any old one under the project id go, and the chosen value goes under
 * the project id unless it is nothing. A project id that is not one changes nothing.
 */
export function mergedPrefs(
  current: Preferences,
  memberIds: readonly string[],
  projectId: string,
  picks: Partial<Record<PrefMap, unknown>>,
): Preferences {
  if (!isProjectId(projectId)) return current;
  const next: Preferences = { ...current };
  for (const key of WORKSPACE_PREF_MAPS) {
    if (!Object.hasOwn(picks, key)) continue;
    const gone = new Set([...memberIds, projectId]);
    const entries: [string, unknown][] = Object.entries(current[key]).filter(
      ([id]) => !gone.has(id),
    );
    const value = picks[key];
    if (value !== null && value !== undefined) entries.push([projectId, value]);
    (next as unknown as Record<string, unknown>)[key] = Object.fromEntries(entries);
  }
  return next;
}

// ---- Blocks ---------------------------------------------------------------------------------

export interface MemberAccess {
  workspace: boolean;
  machine: boolean;
}

const MACHINE_SCOPE_LINE = (names: readonly string[]) =>
  `Sharing this workspace needs the machine scope on ${joinNames(names)}, since its tool settings are shared too.`;

export function offerBlock(
  members: readonly { machineName: string; access: MemberAccess }[],
  needsMachine = false,
): string | null {
  const noWorkspace = members.filter((m) => !m.access.workspace).map((m) => m.machineName);
  if (noWorkspace.length > 0)
    return `Sharing this workspace needs the workspace scope on ${joinNames(noWorkspace)}.`;
  if (!needsMachine) return null;
  const noMachine = members.filter((m) => !m.access.machine).map((m) => m.machineName);
  return noMachine.length > 0 ? MACHINE_SCOPE_LINE(noMachine) : null;
}

export function holdsPermissions(members: readonly MergeMember[]): boolean {
  return members.some((m) => {
    const p = m.permissions;
    return (
      p !== undefined &&
      (p.hidden === true || Object.keys(p.fields).length > 0 || p.grants.length > 0)
    );
  });
}

/**
 * What stops a share from its readings: a field this client cannot place, else the members whose
 * permissions it cannot carry (hidden, a grant without its record field, or, with `access`, no
 * machine scope).
 */
export function permissionBlock(
  members: readonly MergeMember[],
  access?: ReadonlyMap<string, MemberAccess>,
): string | null {
  if (members.some((m) => (m.permissions?.unknown?.length ?? 0) > 0))
    return 'Update this app to share this workspace.';
  if (!holdsPermissions(members)) return null;
  const blocked = members
    .filter((m) => {
      const p = m.permissions;
      if (p?.hidden === true) return true;
      if (p?.grants.some((g) => g.field === undefined) === true) return true;
      return access !== undefined && access.get(m.machineId)?.machine === false;
    })
    .map((m) => m.machineName);
  return blocked.length > 0 ? MACHINE_SCOPE_LINE(blocked) : null;
}
