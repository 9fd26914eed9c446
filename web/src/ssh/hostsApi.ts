// The hosts API over any control requester: one request per operation, each answer checked field
// by field. A reply that is not the documented shape raises MalformedReplyError naming only the
// request; a refusal travels unchanged as the requester's error.

import type { ControlRequester } from '../core/controlRequester';
import { MalformedReplyError } from '../core/malformedReply';
import type { RequestType } from '../core/protocol';
import { readEvery } from '../core/read';
import { asObject, hasOwn, isFiniteNumber, isNonEmptyString, type JsonObject } from '../core/shape';
import { toWire } from './hostDraft';
import type {
  Dependent,
  GroupRow,
  GroupVault,
  HostCommand,
  HostDetail,
  HostDraft,
  HostList,
  HostRemoveReply,
  HostRow,
  HostSource,
  HostWriteReply,
  GroupWriteReply,
  MachineRow,
  MachineWriteReply,
} from './hostRecords';
import { parseKeePassRefs, REF_FIELDS } from './keepassRefs';

export type * from './hostRecords';

const SOURCES: readonly string[] = ['vault', 'shared', 'ssh_config'];
const AUTHS: readonly string[] = ['agent', 'key', 'password', ''];
const VIAS: readonly string[] = ['credentials_from', 'jump_host', 'machine_route'];

const isText = (value: unknown): value is string => typeof value === 'string';
const isBool = (value: unknown): value is boolean => typeof value === 'boolean';
const isTextList = (value: unknown): value is string[] =>
  Array.isArray(value) && value.every(isText);

/** An optional key: absent is fine, present must pass. */
function optional(o: JsonObject, key: string, check: (value: unknown) => boolean): boolean {
  return !hasOwn(o, key) || check(o[key]);
}

function readRow(raw: unknown): HostRow | null {
  const o = asObject(raw);
  if (!o) return null;
  if (!isNonEmptyString(o.name)) return null;
  if (!isText(o.source) || !SOURCES.includes(o.source)) return null;
  if (!isText(o.auth) || !AUTHS.includes(o.auth)) return null;
  if (!isText(o.user) || !isText(o.host) || !isFiniteNumber(o.port)) return null;
  if (!isBool(o.confirm) || !isBool(o.editable) || !isTextList(o.tags)) return null;
  const texts = ['credentials_from', 'group', 'local_to', 'local_to_name'];
  if (!texts.every((key) => optional(o, key, isText))) return null;
  if (!optional(o, 'also_shared', isBool) || !optional(o, 'shared_differs', isBool)) return null;
  const row: HostRow = {
    name: o.name,
    source: o.source as HostSource,
    user: o.user,
    host: o.host,
    port: o.port,
    auth: o.auth as HostRow['auth'],
    tags: [...o.tags],
    confirm: o.confirm,
    editable: o.editable,
    credentials_from: isText(o.credentials_from) ? o.credentials_from : '',
    group: isText(o.group) ? o.group : '',
  };
  if (o.also_shared === true) row.also_shared = true;
  if (o.shared_differs === true) row.shared_differs = true;
  if (isNonEmptyString(o.local_to)) row.local_to = o.local_to;
  if (isNonEmptyString(o.local_to_name)) row.local_to_name = o.local_to_name;
  if (hasOwn(o, 'keepass_refs')) {
    const refs = parseKeePassRefs(o.keepass_refs);
    if (!refs) return null;
    if (REF_FIELDS.some((key) => refs[key])) row.keepass_refs = refs;
  }
  return row;
}

function readGroup(raw: unknown): GroupRow | null {
  const o = asObject(raw);
  if (!o || !isNonEmptyString(o.id) || !isNonEmptyString(o.name)) return null;
  if (o.source !== 'vault' && o.source !== 'shared') return null;
  return { id: o.id, name: o.name, source: o.source };
}

function readMachine(raw: unknown): MachineRow | null {
  const o = asObject(raw);
  if (!o || !isNonEmptyString(o.machine_id) || !isText(o.name) || !isText(o.ssh_host)) return null;
  return { machine_id: o.machine_id, name: o.name, ssh_host: o.ssh_host };
}

/** A list fails as a whole when one entry fails: a list that silently lost a host is worse. */
export function validateHostList(raw: unknown): HostList | null {
  const o = asObject(raw);
  if (!o || !isBool(o.locked) || !isText(o.revision)) return null;
  const hosts = readEvery(o.hosts, readRow);
  const groups = hasOwn(o, 'groups') ? readEvery(o.groups, readGroup) : [];
  const machines = hasOwn(o, 'machines') ? readEvery(o.machines, readMachine) : undefined;
  if (!hosts || !groups || machines === null) return null;
  if (!optional(o, 'machine_id', isText) || !optional(o, 'shared_unavailable', isText)) return null;
  if (!optional(o, 'shared_locked', isBool) || !optional(o, 'shared_absent', isBool)) return null;
  const list: HostList = { locked: o.locked, revision: o.revision, hosts, groups };
  if (isNonEmptyString(o.machine_id)) list.machine_id = o.machine_id;
  if (machines) list.machines = machines;
  if (isBool(o.shared_locked)) list.shared_locked = o.shared_locked;
  if (isNonEmptyString(o.shared_unavailable)) list.shared_unavailable = o.shared_unavailable;
  if (isBool(o.shared_absent)) list.shared_absent = o.shared_absent;
  return list;
}

function readDependent(raw: unknown): Dependent | null {
  const o = asObject(raw);
  if (!o || !isNonEmptyString(o.name) || !isText(o.via) || !VIAS.includes(o.via)) return null;
  return { name: o.name, via: o.via as Dependent['via'] };
}

/** The dependents of a refusal's data; any malformed entry degrades the whole list to none. */
export function parseDependents(raw: unknown): Dependent[] {
  return readEvery(raw, readDependent) ?? [];
}

export function validateHostDetail(raw: unknown): HostDetail | null {
  const row = readRow(raw);
  const o = asObject(raw);
  if (!row || !o) return null;
  const texts = ['key_path', 'dir', 'notes', 'sudo_mode', 'run_as', 'jump_host'] as const;
  const bools = ['secret_set', 'sudo_secret_set', 'run_as_secret_set', 'shell_integration'];
  if (!texts.every((key) => isText(o[key])) || !bools.every((key) => isBool(o[key]))) return null;
  if (!isFiniteNumber(o.updated_at) || !isTextList(o.forwards)) return null;
  return {
    ...row,
    key_path: o.key_path as string,
    dir: o.dir as string,
    notes: o.notes as string,
    sudo_mode: o.sudo_mode as string,
    run_as: o.run_as as string,
    updated_at: o.updated_at,
    secret_set: o.secret_set as boolean,
    sudo_secret_set: o.sudo_secret_set as boolean,
    run_as_secret_set: o.run_as_secret_set as boolean,
    jump_host: o.jump_host as string,
    forwards: [...o.forwards],
    shell_integration: o.shell_integration as boolean,
    dependents: parseDependents(o.dependents),
  };
}

/** The hosts whose name or any tag holds the trimmed text, without case. */
export function filterHosts<T extends HostRow>(hosts: readonly T[], text: string): T[] {
  const needle = text.trim().toLowerCase();
  if (needle === '') return [...hosts];
  return hosts.filter(
    (host) =>
      host.name.toLowerCase().includes(needle) ||
      host.tags.some((tag) => tag.toLowerCase().includes(needle)),
  );
}

export interface HostPart<T extends HostRow> {
  source: HostSource;
  hosts: T[];
}

/** The hosts by source in a fixed order, each part in the daemon's order, empty parts left out. */
export function groupHosts<T extends HostRow>(hosts: readonly T[]): HostPart<T>[] {
  return (SOURCES as HostSource[])
    .map((source) => ({ source, hosts: hosts.filter((host) => host.source === source) }))
    .filter((part) => part.hosts.length > 0);
}

export interface SshHostsApi {
  list(): Promise<HostList>;
  get(name: string): Promise<{ revision: string; host: HostDetail }>;
  save(
    revision: string,
    name: string | null,
    draft: HostDraft,
    vault?: GroupVault,
    baseline?: HostDetail,
    keepassEntry?: string,
  ): Promise<HostWriteReply>;
  duplicate(revision: string, name: string, newName: string): Promise<HostWriteReply>;
  remove(revision: string, name: string): Promise<HostRemoveReply>;
  runCommand(
    command: HostCommand,
    name: string,
    inputs?: Record<string, string>,
  ): Promise<{ message: string; auditWarning?: string }>;
  saveGroup(
    revision: string,
    vault: GroupVault,
    groupId: string | null,
    name: string,
  ): Promise<GroupWriteReply>;
  removeGroup(revision: string, vault: GroupVault, groupId: string): Promise<HostRemoveReply>;
  saveMachine(
    revision: string,
    machineId: string,
    name: string,
    sshHost: string,
  ): Promise<MachineWriteReply>;
  removeMachine(revision: string, machineId: string): Promise<HostRemoveReply>;
}

/** A write's audit note is taken only as a non-empty text; the write has happened regardless. */
function withAudit<T extends object>(reply: T, o: JsonObject): T & { auditWarning?: string } {
  return isNonEmptyString(o.audit_warning) ? { ...reply, auditWarning: o.audit_warning } : reply;
}

export function sshHostsApi(request: ControlRequester): SshHostsApi {
  const ask = async <T>(
    type: RequestType,
    params: JsonObject,
    read: (o: JsonObject) => T | null,
  ): Promise<T> => {
    const o = asObject(await request(type, params));
    const value = o ? read(o) : null;
    if (value === null) throw new MalformedReplyError(type);
    return value;
  };
  const revisionOf = (o: JsonObject): string | null => (isText(o.revision) ? o.revision : null);
  const hostWrite = (o: JsonObject): HostWriteReply | null => {
    const revision = revisionOf(o);
    const host = validateHostDetail(o.host);
    return revision !== null && host ? withAudit({ revision, host }, o) : null;
  };
  const removal = (o: JsonObject): HostRemoveReply | null => {
    const revision = revisionOf(o);
    return revision !== null ? withAudit({ revision }, o) : null;
  };

  return {
    list: async () => {
      const list = validateHostList(await request('ssh.hosts.list', {}));
      if (!list) throw new MalformedReplyError('ssh.hosts.list');
      return list;
    },
    get: (name) =>
      ask('ssh.hosts.get', { name }, (o) => {
        const revision = revisionOf(o);
        const host = validateHostDetail(o.host);
        return revision !== null && host ? { revision, host } : null;
      }),
    save: (revision, name, draft, vault, baseline, keepassEntry) => {
      const shared = vault === 'shared';
      const params: JsonObject = { revision, profile: toWire(draft, baseline, { shared }) };
      if (name !== null) params.name = name;
      if (shared) params.vault = 'shared';
      if (keepassEntry !== undefined) params.keepass_entry = keepassEntry;
      return ask('ssh.hosts.save', params, hostWrite);
    },
    duplicate: (revision, name, newName) =>
      ask('ssh.hosts.duplicate', { revision, name, new_name: newName }, hostWrite),
    remove: (revision, name) => ask('ssh.hosts.remove', { revision, name }, removal),
    runCommand: (command, name, inputs) => {
      const params: JsonObject = { plugin: 'ssh', command, option_id: name };
      if (inputs && Object.keys(inputs).length > 0) params.inputs = inputs;
      // Only a text result is an answer here; the result is never logged, since another
      // kind could carry a value the person did not mean to show.
      return ask('plugins.run', params, (o) => {
        const result = asObject(o.result);
        if (result?.kind !== 'text' || !isText(result.message)) return null;
        return withAudit({ message: result.message }, o);
      });
    },
    saveGroup: (revision, vault, groupId, name) => {
      const params: JsonObject = { revision, vault, name };
      if (groupId !== null) params.group_id = groupId;
      return ask('ssh.groups.save', params, (o) => {
        const rev = revisionOf(o);
        const group = readGroup(o.group);
        return rev !== null && group ? withAudit({ revision: rev, group }, o) : null;
      });
    },
    removeGroup: (revision, vault, groupId) =>
      ask('ssh.groups.remove', { revision, vault, group_id: groupId }, removal),
    saveMachine: (revision, machineId, name, sshHost) =>
      ask(
        'ssh.machines.save',
        { revision, machine_id: machineId, name, ssh_host: sshHost },
        (o) => {
          const rev = revisionOf(o);
          const machine = readMachine(o.machine);
          return rev !== null && machine ? withAudit({ revision: rev, machine }, o) : null;
        },
      ),
    removeMachine: (revision, machineId) =>
      ask('ssh.machines.remove', { revision, machine_id: machineId }, removal),
  };
}
