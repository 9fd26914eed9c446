// Sharing a workspace across machines: reading every member (what a mint there would stamp and
// its own permission settings), the run that mints the project id on the lead and joins the
// others, and the device's "Not now" marks. Nothing is written before every member has been read
// again and matches the review; a lead that does not take the person's choices is undone, so it
// is never left shared with wider rules than were accepted.

import { isUnsupportedRefusal } from '../core/controlError';
import type { RequestType } from '../core/protocol';
import { asObject } from '../core/shape';
import { errorText } from '../core/text';
import type { FieldStamp } from '../records/stamps';
import { preferences, writePreferences } from '../settings/preferences';
import { readLocalPermissions } from './joinReview';
import { shareSource, unshareSource } from './addMachine';
import { isProjectId } from './projects';
import { bindingOf, type GrantKind } from './sharedMachines';
import {
  fieldLabel,
  joinNames,
  mergedPrefs,
  PREF_MAPS,
  permissionBlock,
  WORKSPACE_FIELDS,
  workspaceValue,
  type MergeMember,
  type PrefMap,
  type ShareGrant,
  type SharePermissions,
  type SharePlan,
  type WorkspaceField,
} from './shareMerge';

export const NOT_NOW_PREFIX = 'tarvo.shareOffer.notNow.';
export const NOT_NOW_CAP = 200;
export const MAX_AHEAD_MS = 3_600_000;

type Requester = (type: RequestType, params?: Record<string, unknown>) => Promise<unknown>;

export interface RunMember extends MergeMember {
  request: Requester;
}

export interface ShareProgress {
  projectId?: string;
  error?: string;
  /** Per member still out: why. A shared member has no entry. */
  left: Record<string, string>;
  /** The stamps every other member joins with. */
  stamps?: Record<string, FieldStamp>;
  /** A member changed since the review: nothing was written. */
  stale?: { machineName: string; members: RunMember[] };
}

const GRANT_PREFIXES: readonly [string, GrantKind][] = [
  ['grant.login.', 'login'],
  ['grant.read_only.', 'read_only'],
  ['grant.host.', 'host'],
];
const PERMISSION_PREFIXES = ['tool_access.', 'approval.', 'claude.'];
const WORKSPACE_KEYS = new Set<string>(WORKSPACE_FIELDS.map((f) => f.key));

const valueOf = (entry: unknown): unknown => asObject(entry)?.value;

/** One member's reading: the preview's classified fields, or the local read where it is hidden. */
export async function readSharePermissions(
  request: Requester,
  workspaceId: string,
): Promise<SharePermissions> {
  const [preview, local] = await Promise.all([
    request('workspace.project.preview', { workspace_id: workspaceId }),
    readLocalPermissions((type, params) => request(type, params), workspaceId),
  ]);
  const answer = asObject(preview);
  const previewFields = asObject(answer?.fields) ?? {};
  const values: Partial<Record<WorkspaceField, unknown>> = {};
  const fields: Record<string, string> = {};
  const grants: ShareGrant[] = [];
  const unknown: string[] = [];
  for (const [name, entry] of Object.entries(previewFields)) {
    const value = valueOf(entry);
    if (WORKSPACE_KEYS.has(name)) {
      values[name as WorkspaceField] = value;
      continue;
    }
    const grant = GRANT_PREFIXES.find(([prefix]) => name.startsWith(prefix));
    const binding = grant === undefined ? null : bindingOf(value);
    if (grant !== undefined && binding !== null) {
      grants.push({
        kind: grant[1],
        binding,
        field: name,
        value: value as Record<string, unknown>,
      });
      continue;
    }
    if (PERMISSION_PREFIXES.some((p) => name.startsWith(p)) && typeof value === 'string') {
      fields[name] = value;
      continue;
    }
    unknown.push(name);
  }
  const unstamped = Array.isArray(answer?.unstamped) ? answer.unstamped : [];
  if (unstamped.includes('permissions')) {
    const hiddenFields: Record<string, string> = {};
    for (const [name, value] of Object.entries(local.fields))
      if (typeof value === 'string') hiddenFields[name] = value;
    return {
      fields: hiddenFields,
      plugins: local.plugins,
      grants: local.grants.map((g) => ({ kind: g.kind, binding: g.binding })),
      hidden: true,
      values,
      unknown,
    };
  }
  return { fields, plugins: local.plugins, grants, values, unknown };
}

/** The member's own entries in the three per-workspace preference maps. */
export function memberPrefs(workspaceId: string): Partial<Record<PrefMap, unknown>> {
  const prefs = preferences();
  const out: Partial<Record<PrefMap, unknown>> = {};
  for (const { key } of PREF_MAPS) {
    const map = prefs[key] as Record<string, unknown>;
    if (Object.hasOwn(map, workspaceId)) out[key] = map[workspaceId];
  }
  return out;
}

/** A refusal's words: an older daemon is told to update; anything else names the machine. */
export function refusalWords(error: unknown, machineName: string): string {
  if (isUnsupportedRefusal(error)) return `Update ${machineName} to share this workspace.`;
  return `The settings on ${machineName} could not be read: ${errorText(error)}`;
}

/** Every member read at once; the first failure in member order is the error. */
export async function readShareMembers(
  targets: readonly Omit<RunMember, 'permissions' | 'prefs'>[],
): Promise<{ members: RunMember[] } | { error: string }> {
  const read = await Promise.all(
    targets.map((t) =>
      readSharePermissions(t.request, t.workspace.id).then(
        (permissions) => ({ ok: true as const, permissions }),
        (error: unknown) => ({ ok: false as const, error }),
      ),
    ),
  );
  const members: RunMember[] = [];
  for (const [i, target] of targets.entries()) {
    const got = read[i]!;
    if (!got.ok) return { error: refusalWords(got.error, target.machineName) };
    members.push({
      ...target,
      permissions: got.permissions,
      prefs: memberPrefs(target.workspace.id),
    });
  }
  return { members };
}

const sortedEntries = (o: Readonly<Record<string, unknown>>) =>
  Object.keys(o)
    .sort()
    .map((k) => [k, o[k]]);

/** What a member's reading is compared by. */
function readingForm(m: MergeMember): string {
  const p = m.permissions;
  const grants = (p?.grants ?? [])
    .map((g) =>
      JSON.stringify([
        g.field ?? `${g.kind}:${g.binding.host}:${g.binding.source}:${g.binding.target}`,
        g.value ?? null,
      ]),
    )
    .sort();
  return JSON.stringify([
    WORKSPACE_FIELDS.map((f) => workspaceValue(m, f.key)),
    sortedEntries(p?.fields ?? {}),
    grants,
    [...(p?.plugins ?? [])].sort(),
    p?.hidden === true,
    PREF_MAPS.map(({ key }) => (Object.hasOwn(m.prefs, key) ? m.prefs[key] : null)),
  ]);
}

/** The first member whose fresh reading differs from the reviewed one, or null. */
export function changedMember(
  reviewed: readonly MergeMember[],
  fresh: readonly MergeMember[],
): MergeMember | null {
  for (const member of fresh) {
    const before = reviewed.find((r) => r.machineId === member.machineId);
    if (before === undefined || readingForm(before) !== readingForm(member)) return member;
  }
  return null;
}

const labels = (fields: readonly string[]) => joinNames(fields.map(fieldLabel));

/** What a set reply did not take, in words; null when everything was taken. */
export function notTaken(reply: unknown, sent: readonly string[]): string | null {
  const answer = asObject(reply);
  const refused = Array.isArray(answer?.refused)
    ? answer.refused.filter((f): f is string => typeof f === 'string')
    : [];
  if (refused.length > 0) return `its record had no room for ${labels(refused)}.`;
  const accepted = asObject(answer?.accepted) ?? {};
  const declined = sent.filter((f) => accepted[f] === false);
  if (declined.length > 0) return `it did not take ${labels(declined)}.`;
  const unstamped = Array.isArray(answer?.unstamped) ? answer.unstamped : [];
  if (unstamped.includes('permissions'))
    return 'it needs the machine scope, since the tool settings are shared too.';
  return null;
}

/** A run is done once it has a project id, no error and nobody left out. */
export function shareDone(progress: ShareProgress | null, failed = false): boolean {
  return (
    !failed &&
    progress !== null &&
    progress.projectId !== undefined &&
    progress.error === undefined &&
    progress.stale === undefined &&
    Object.keys(progress.left).length === 0
  );
}

export interface ShareDeps {
  now(): number;
  /** Reads every member again before anything is written. */
  reread(members: readonly RunMember[]): Promise<{ members: RunMember[] } | { error: string }>;
  /** Reconciles the project at once; a failure is ignored. */
  reconcile(projectId: string): Promise<unknown>;
}

async function readRecordOf(
  member: RunMember,
): Promise<{ id: string | null; fields: Record<string, FieldStamp> }> {
  const project = asObject(
    asObject(await member.request('workspace.project.get', { workspace_id: member.workspace.id }))
      ?.project,
  );
  const fields: Record<string, FieldStamp> = {};
  for (const [name, raw] of Object.entries(asObject(project?.fields) ?? {})) {
    const stamp = asObject(raw);
    if (
      stamp !== null &&
      typeof stamp.updated_at === 'number' &&
      typeof stamp.machine_id === 'string'
    )
      fields[name] = {
        value: stamp.value,
        updated_at: stamp.updated_at,
        machine_id: stamp.machine_id,
      };
  }
  return { id: isProjectId(project?.id) ? (project.id as string) : null, fields };
}

/** What the lead held for a field before the mint: what the review showed, else the tombstone. */
function reviewedValue(lead: MergeMember, field: string): unknown {
  if (WORKSPACE_KEYS.has(field)) return workspaceValue(lead, field as WorkspaceField);
  const p = lead.permissions;
  if (p !== undefined && Object.hasOwn(p.fields, field)) return p.fields[field];
  const grant = p?.grants.find((g) => g.field === field);
  if (grant?.value !== undefined) return grant.value;
  return field.startsWith('approval.') || field.startsWith('grant.') ? 'none' : 'inherit';
}

/** Permission and grant fields the mint stamped that the review did not show for the lead. */
function mintWidened(lead: MergeMember, record: Record<string, FieldStamp>): boolean {
  for (const [name, stamp] of Object.entries(record)) {
    if (WORKSPACE_KEYS.has(name)) continue;
    const shown =
      lead.permissions?.fields[name] ??
      lead.permissions?.grants.find((g) => g.field === name)?.value;
    if (shown === undefined || JSON.stringify(shown) !== JSON.stringify(stamp.value)) return true;
  }
  return false;
}

/** Sets the picks back, then detaches the lead; the words of a failure, or null. */
async function undoMint(
  lead: RunMember,
  projectId: string,
  picks: Record<string, FieldStamp>,
): Promise<string | null> {
  const names = Object.keys(picks);
  if (names.length > 0) {
    const newest = Math.max(...names.map((n) => picks[n]!.updated_at));
    const machineId = picks[names[0]!]!.machine_id;
    const back: Record<string, FieldStamp> = {};
    for (const name of names)
      back[name] = {
        value: reviewedValue(lead, name),
        updated_at: newest + 1,
        machine_id: machineId,
      };
    try {
      const reply = await lead.request('workspace.project.set', {
        workspace_id: lead.workspace.id,
        project: { id: projectId, fields: back },
      });
      // A restore that did not land leaves the lead shared rather than detached with wider rules.
      const missed = notTaken(reply, names);
      if (missed !== null) return missed;
    } catch (error) {
      return errorText(error);
    }
  }
  try {
    await unshareSource(leadSource(lead), projectId);
  } catch (error) {
    return errorText(error);
  }
  return null;
}

const leadSource = (lead: RunMember) => ({
  machineName: lead.machineName,
  workspace: { id: lead.workspace.id, name: lead.workspace.name },
  request: (type: RequestType, params?: Record<string, unknown>) => lead.request(type, params),
});

/** Mints on the lead and prepares the stamps; progress ends the run when it is not done. */
async function mint(
  members: readonly RunMember[],
  plan: SharePlan,
  deps: ShareDeps,
): Promise<ShareProgress> {
  const lead = members[0]!;
  const fresh = await deps.reread(members);
  if ('error' in fresh) return { error: fresh.error, left: {} };
  const changed = changedMember(members, fresh.members);
  if (changed !== null)
    return { left: {}, stale: { machineName: changed.machineName, members: fresh.members } };
  const blocked = permissionBlock(fresh.members);
  if (blocked !== null) return { error: blocked, left: {} };
  const before = await readRecordOf(lead).catch(() => ({ id: null, fields: {} }));
  if (before.id !== null)
    return { error: `${lead.machineName} is already shared, so nothing was changed.`, left: {} };

  let projectId: string | null = null;
  const picks: Record<string, FieldStamp> = {};
  let picksSent = false;
  const failed = async (reason: string): Promise<ShareProgress> => {
    let words = picksSent
      ? `${lead.machineName} did not take your choices, so nothing was shared: ${reason}`
      : `${lead.machineName} did not share the workspace: ${reason}`;
    if (projectId !== null) {
      const undo = await undoMint(lead, projectId, picksSent ? picks : {});
      if (undo !== null) words += ` and could not be undone on ${lead.machineName}: ${undo}`;
    }
    return { error: words, left: {} };
  };
  try {
    const minted = await shareSource(leadSource(lead));
    projectId = minted.id;
    if (minted.permissionsLeftOut)
      return failed(
        `it left its tool settings out, since this device lacks the machine scope on ${lead.machineName}.`,
      );
    if (minted.refused.length > 0)
      return failed(`its record had no room for ${labels(minted.refused)}.`);
    const record = (await readRecordOf(lead)).fields;
    if (mintWidened(lead, record)) {
      const undo = await undoMint(lead, projectId, {});
      if (undo !== null)
        return {
          error: `${lead.machineName} changed while it was shared, and could not be undone on ${lead.machineName}: ${undo}`,
          left: {},
        };
      const again = await deps.reread(members);
      return {
        left: {},
        stale: {
          machineName: lead.machineName,
          members: 'error' in again ? [...members] : again.members,
        },
      };
    }
    const stamps = Object.values(record);
    const newest = stamps.reduce((n, s) => Math.max(n, s.updated_at), 0);
    const now = deps.now();
    const at = now - newest > MAX_AHEAD_MS ? newest + 1 : Math.max(now, newest + 1);
    const machineId = stamps[0]?.machine_id ?? '';
    for (const [name, value] of Object.entries(plan.fields)) {
      if (JSON.stringify(record[name]?.value ?? null) === JSON.stringify(value ?? null)) continue;
      picks[name] = { value, updated_at: at, machine_id: machineId };
    }
    const names = Object.keys(picks);
    if (names.length > 0) {
      picksSent = true;
      const reply = await lead.request('workspace.project.set', {
        workspace_id: lead.workspace.id,
        project: { id: projectId, fields: picks },
      });
      const missed = notTaken(reply, names);
      if (missed !== null) return failed(missed);
    }
    return { projectId, stamps: { ...record, ...picks }, left: {} };
  } catch (error) {
    return failed(errorText(error));
  }
}

/**
 * The share: a mint on the lead unless a previous run minted, then an explicit join of every
 * member still out, the merged preferences in one write, and a reconcile at once. Retry passes
 * the previous progress and joins only those still out.
 */
export async function runShare(
  members: readonly RunMember[],
  plan: SharePlan,
  previous: ShareProgress | null,
  deps: ShareDeps,
): Promise<ShareProgress> {
  const lead = members[0];
  if (lead === undefined) return { left: {} };
  let progress: ShareProgress;
  let out: RunMember[];
  if (previous?.projectId !== undefined && previous.stamps !== undefined) {
    progress = { projectId: previous.projectId, stamps: previous.stamps, left: {} };
    out = members.filter((m) => Object.hasOwn(previous.left, m.machineId));
  } else {
    progress = await mint(members, plan, deps);
    if (progress.projectId === undefined || progress.stamps === undefined) return progress;
    out = members.slice(1);
  }
  const projectId = progress.projectId!;
  const stamps = progress.stamps!;
  const sent = Object.keys(stamps);
  for (const member of out) {
    try {
      const reply = await member.request('workspace.project.set', {
        workspace_id: member.workspace.id,
        project: { id: projectId, fields: stamps },
      });
      const missed = notTaken(reply, sent);
      if (missed !== null) progress.left[member.machineId] = missed;
    } catch (error) {
      progress.left[member.machineId] = errorText(error);
    }
  }
  const shared = members.filter((m) => !Object.hasOwn(progress.left, m.machineId));
  const current = preferences();
  const next = mergedPrefs(
    current,
    shared.map((m) => m.workspace.id),
    projectId,
    plan.prefs,
  );
  if (JSON.stringify(next) !== JSON.stringify(current)) writePreferences(next);
  await deps.reconcile(projectId).catch(() => {});
  return progress;
}

/** The device flag of a group this device said "Not now" to. */
export function shareOfferKey(groupKey: string): string {
  return `${NOT_NOW_PREFIX}${groupKey}`;
}

/**
 * The "Not now" keys to remove: those of groups no longer in the tree, and beyond this group's
 * own key at most 199 others kept in storage order, so at most 200 stay.
 */
export function pruneShareOffers(
  storedKeys: readonly string[],
  liveGroupKeys: readonly string[],
  keep: string,
): string[] {
  const live = new Set(liveGroupKeys.map(shareOfferKey));
  const keepKey = shareOfferKey(keep);
  const ours = storedKeys.filter((k) => k.startsWith(NOT_NOW_PREFIX));
  const gone = ours.filter((k) => !live.has(k));
  const kept = ours.filter((k) => live.has(k) && k !== keepKey);
  return [...gone, ...kept.slice(NOT_NOW_CAP - 1)];
}
