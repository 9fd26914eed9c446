// The KeePass requests over any control requester: one request per operation, each answer read
// field by field. A reply that is not the documented shape raises MalformedReplyError naming the
// request; a refusal travels unchanged as the requester's error.

import { ControlError } from '../core/controlError';
import type { ControlRequester } from '../core/controlRequester';
import { MalformedReplyError } from '../core/malformedReply';
import { pluginsApi } from '../core/plugins';
import type { RequestType } from '../core/protocol';
import { readEvery } from '../core/read';
import { asObject, hasOwn, isFiniteNumber, isNonEmptyString, type JsonObject } from '../core/shape';
import type { UnlockField, UnlockOutcome } from '../ssh/unlock';
import {
  DATABASE_STATES,
  KEEPASS_PLUGIN,
  type AgentGroupRemoveReply,
  type AgentGroupsList,
  type CopyReply,
  type DatabaseFile,
  type DatabaseInfo,
  type DatabaseState,
  type DeleteReply,
  type EntrySaveParams,
  type EntrySaveReply,
  type GroupSaveParams,
  type GroupSaveReply,
  type KeePassAgentEntry,
  type KeePassAgentGroup,
  type KeePassEntry,
  type KeePassField,
  type KeePassList,
  type KeePassRow,
  type RevealReply,
  type TypingRevealParams,
  type TypingRevealReply,
  type WriteReply,
} from './records';

export * from './records';

const isText = (value: unknown): value is string => typeof value === 'string';
const isBool = (value: unknown): value is boolean => typeof value === 'boolean';
const isPath = (value: unknown): value is string[] => Array.isArray(value) && value.every(isText);
const isNonEmptyPath = (value: unknown): value is string[] => isPath(value) && value.length > 0;

function optional(o: JsonObject, key: string, check: (value: unknown) => boolean): boolean {
  return !hasOwn(o, key) || check(o[key]);
}

export function readRow(raw: unknown): KeePassRow | null {
  const o = asObject(raw);
  if (!o || !isNonEmptyString(o.id) || !isText(o.title) || !isPath(o.group)) return null;
  if (!optional(o, 'username', isText) || !optional(o, 'has_totp', isBool)) return null;
  const row: KeePassRow = { id: o.id, title: o.title, group: [...o.group] };
  if (isNonEmptyString(o.username)) row.username = o.username;
  if (o.has_totp === true) row.has_totp = true;
  // Tolerant: a wrong fact only costs the entry its SSH badge.
  if (isText(o.url) && o.url.trim() !== '') row.url = o.url;
  if (o.has_password === true) row.has_password = true;
  return row;
}

/** The base name after the last "/" or "\", trimmed. */
export function baseName(file: string): string {
  const trimmed = file.trim();
  const cut = Math.max(trimmed.lastIndexOf('/'), trimmed.lastIndexOf('\\'));
  return trimmed.slice(cut + 1).trim();
}

function readDatabaseFile(o: JsonObject): DatabaseFile {
  const out: DatabaseFile = {};
  if (isText(o.file)) {
    const name = baseName(o.file);
    if (name !== '') out.file = name;
  }
  if (Number.isSafeInteger(o.size) && (o.size as number) >= 0) out.size = o.size as number;
  if (isFiniteNumber(o.modified)) out.modified = o.modified;
  return out;
}

export function readList(raw: unknown): KeePassList | null {
  const o = asObject(raw);
  if (!o || !isBool(o.locked)) return null;
  const groups = readEvery(o.groups, (g) => (isPath(g) ? [...g] : null));
  const entries = readEvery(o.entries, readRow);
  if (groups === null || entries === null) return null;
  if (!optional(o, 'missing', isBool) || !optional(o, 'more', isFiniteNumber)) return null;
  if (!optional(o, 'revision', isText)) return null;
  const list: KeePassList = {
    locked: o.locked,
    missing: o.missing === true,
    groups,
    entries,
    more: isFiniteNumber(o.more) ? Math.max(0, o.more) : 0,
    revision: isText(o.revision) ? o.revision : '',
  };
  const db = asObject(o.database);
  if (db) list.database = readDatabaseFile(db);
  if (isText(o.reason) && o.reason.trim() !== '') list.reason = o.reason.trim();
  return list;
}

function readField(raw: unknown): KeePassField | null {
  const o = asObject(raw);
  if (!o || !isNonEmptyString(o.key) || !isText(o.label) || !isBool(o.protected)) return null;
  if (o.protected) return { key: o.key, label: o.label, protected: true };
  if (!isText(o.value)) return null;
  return { key: o.key, label: o.label, protected: false, value: o.value };
}

export function readEntry(raw: unknown): KeePassEntry | null {
  const o = asObject(raw);
  if (!o || !isNonEmptyString(o.id) || !isText(o.title) || !isPath(o.group)) return null;
  const fields = readEvery(o.fields, readField);
  if (fields === null || !optional(o, 'modified', isText)) return null;
  const entry: KeePassEntry = { id: o.id, title: o.title, group: [...o.group], fields };
  if (hasOwn(o, 'totp')) {
    const t = asObject(o.totp);
    if (!t || !isFiniteNumber(t.period)) return null;
    entry.totp = { period: t.period };
  }
  if (isNonEmptyString(o.modified)) entry.modified = o.modified;
  return entry;
}

function readReveal(raw: unknown): RevealReply | null {
  const o = asObject(raw);
  if (!o || !isText(o.value) || !optional(o, 'valid_for', isFiniteNumber)) return null;
  return isFiniteNumber(o.valid_for)
    ? { value: o.value, valid_for: o.valid_for }
    : { value: o.value };
}

function readCopy(raw: unknown): CopyReply | null {
  const o = asObject(raw);
  if (!o || !isText(o.value) || !isText(o.label) || !isFiniteNumber(o.clear_after_seconds))
    return null;
  return { value: o.value, label: o.label, clear_after_seconds: o.clear_after_seconds };
}

/** Only a reveal read under the typing rules may be typed: an older daemon's plain one may not. */
export function readTypingReveal(raw: unknown): TypingRevealReply | null {
  const o = asObject(raw);
  if (!o || !isText(o.value) || o.purpose !== 'type') return null;
  return { value: o.value, purpose: 'type' };
}

function readWrite(o: JsonObject | null): WriteReply | null {
  if (!o || !isText(o.revision) || !optional(o, 'audit_warning', isText)) return null;
  const reply: WriteReply = { revision: o.revision };
  if (isNonEmptyString(o.audit_warning)) reply.audit_warning = o.audit_warning;
  return reply;
}

function readEntrySave(raw: unknown): EntrySaveReply | null {
  const o = asObject(raw);
  const write = readWrite(o);
  const entry = readEntry(o?.entry);
  return write && entry ? { ...write, entry } : null;
}

function readDelete(raw: unknown): DeleteReply | null {
  const o = asObject(raw);
  const write = readWrite(o);
  return write && o && isBool(o.recycled) ? { ...write, recycled: o.recycled } : null;
}

function readGroupSave(raw: unknown): GroupSaveReply | null {
  const o = asObject(raw);
  const write = readWrite(o);
  return write && o && isNonEmptyPath(o.group) ? { ...write, group: [...o.group] } : null;
}

export function readDatabaseInfo(raw: unknown): DatabaseInfo | null {
  const o = asObject(raw);
  if (!o) return null;
  const state: DatabaseState = DATABASE_STATES.includes(o.state as DatabaseState)
    ? (o.state as DatabaseState)
    : 'error';
  const info: DatabaseInfo = { ...readDatabaseFile(o), state };
  if (o.type_reveal === true) info.type_reveal = true;
  return info;
}

function readAgentEntry(raw: unknown): KeePassAgentEntry | null {
  const o = asObject(raw);
  if (!o || !isNonEmptyString(o.id) || !isText(o.title)) return null;
  if (!optional(o, 'username', isText) || !optional(o, 'url', isText)) return null;
  const entry: KeePassAgentEntry = { id: o.id, title: o.title };
  if (isNonEmptyString(o.username)) entry.username = o.username;
  if (isNonEmptyString(o.url)) entry.url = o.url;
  return entry;
}

function readAgentGroup(raw: unknown): KeePassAgentGroup | null {
  const o = asObject(raw);
  if (!o || !isNonEmptyString(o.workspace_id) || !isText(o.workspace_name)) return null;
  if (!isText(o.created) || !isNonEmptyPath(o.group)) return null;
  const group: KeePassAgentGroup = {
    workspace_id: o.workspace_id,
    workspace_name: o.workspace_name,
    group: [...o.group],
    created: o.created,
  };
  if (hasOwn(o, 'entries')) {
    const entries = readEvery(o.entries, readAgentEntry);
    if (entries === null) return null;
    group.entries = entries;
  }
  return group;
}

function readAgentGroups(raw: unknown): AgentGroupsList | null {
  const o = asObject(raw);
  if (!o || !isBool(o.locked)) return null;
  const groups = readEvery(o.groups, readAgentGroup);
  return groups === null ? null : { locked: o.locked, groups };
}

function readAgentRemove(raw: unknown): AgentGroupRemoveReply | null {
  const o = asObject(raw);
  if (!o || !isBool(o.removed) || !optional(o, 'audit_warning', isText)) return null;
  const reply: AgentGroupRemoveReply = { removed: o.removed };
  if (isNonEmptyString(o.audit_warning)) reply.audit_warning = o.audit_warning;
  return reply;
}

async function ask<T>(
  request: ControlRequester,
  type: RequestType,
  params: Record<string, unknown>,
  read: (raw: unknown) => T | null,
): Promise<T> {
  const read1 = read(await request(type, params));
  if (read1 === null) throw new MalformedReplyError(type);
  return read1;
}

export interface KeePassApi {
  list(): Promise<KeePassList>;
  get(entry: string): Promise<KeePassEntry>;
  reveal(entry: string, field: string): Promise<RevealReply>;
  copy(entry: string, field: string): Promise<CopyReply>;
  saveEntry(params: EntrySaveParams): Promise<EntrySaveReply>;
  deleteEntry(revision: string, entry: string): Promise<DeleteReply>;
  saveGroup(params: GroupSaveParams): Promise<GroupSaveReply>;
  deleteGroup(revision: string, group: string[]): Promise<DeleteReply>;
}

export function keepassApi(request: ControlRequester): KeePassApi {
  return {
    list: () => ask(request, 'keepass.entries.list', {}, readList),
    get: (entry) => ask(request, 'keepass.entries.get', { entry }, readEntry),
    reveal: (entry, field) => ask(request, 'keepass.entries.reveal', { entry, field }, readReveal),
    copy: (entry, field) => ask(request, 'keepass.entries.copy', { entry, field }, readCopy),
    saveEntry: (params) =>
      ask(request, 'keepass.entries.save', params as unknown as JsonObject, readEntrySave),
    deleteEntry: (revision, entry) =>
      ask(request, 'keepass.entries.delete', { revision, entry }, readDelete),
    saveGroup: (params) =>
      ask(request, 'keepass.groups.save', params as unknown as JsonObject, readGroupSave),
    deleteGroup: (revision, group) =>
      ask(request, 'keepass.groups.delete', { revision, group }, readDelete),
  };
}

/** A reveal for typing on another machine; the audit texts go only when non-empty. */
export function typingReveal(
  request: ControlRequester,
  params: TypingRevealParams,
): Promise<TypingRevealReply | null> {
  const sent: JsonObject = { entry: params.entry, field: params.field, purpose: 'type' };
  if (isNonEmptyString(params.for_machine)) sent.for_machine = params.for_machine;
  if (isNonEmptyString(params.for_request)) sent.for_request = params.for_request;
  return request('keepass.entries.reveal', sent).then(readTypingReveal);
}

export function databaseInfoApi(request: ControlRequester) {
  return {
    info: () => ask(request, 'keepass.database.info', {}, readDatabaseInfo),
  };
}

export function agentGroupsApi(request: ControlRequester) {
  return {
    list: () => ask(request, 'keepass.agent_groups.list', {}, readAgentGroups),
    remove: (workspaceId: string) =>
      ask(request, 'keepass.agent_groups.remove', { workspace_id: workspaceId }, readAgentRemove),
  };
}

export const NOT_UNLOCKED = 'the machine did not unlock it';

/** One unlock round of the keepass plugin. It never rejects. */
export async function unlockRound(
  request: ControlRequester,
  inputs: Record<string, string>,
  warn?: (message: string) => void,
): Promise<UnlockOutcome> {
  try {
    const outcome = await pluginsApi(request, () => {}).action(KEEPASS_PLUGIN, 'unlock', inputs);
    if (outcome.audit_warning !== undefined) warn?.(outcome.audit_warning);
    if (outcome.result.kind === 'needs_input') {
      const f = outcome.result.field;
      const field: UnlockField = { key: f.key, title: f.title, secret: f.secret };
      if (f.detail !== undefined) field.detail = f.detail;
      if (f.confirm !== undefined) field.confirm = f.confirm;
      return { kind: 'needs', field };
    }
    return { kind: 'done' };
  } catch (error) {
    const code = error instanceof ControlError ? error.code : 'internal';
    const message = error instanceof Error && error.message !== '' ? error.message : NOT_UNLOCKED;
    return { kind: 'error', error: { code, message } };
  }
}

/** A daemon refusal with code "conflict": the plugin is not ready (locked or off). */
export function isLockedError(error: unknown): boolean {
  return error instanceof ControlError && error.code === 'conflict';
}
