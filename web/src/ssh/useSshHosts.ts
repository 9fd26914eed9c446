// The hosts feed of one machine and one connection: the list, the selected host's detail, the
// re-reads a "plugins.changed" asks for, the vault unlock and every write, one at a time, aimed at
// the revision the person last saw. Answers that land after the person moved on (another run,
// another machine) touch nothing on screen.
import { useCallback, useEffect, useRef, useState } from 'react';
import { ControlError } from '../core/controlError';
import { MalformedReplyError } from '../core/malformedReply';
import { pluginsApi } from '../core/plugins';
import { asObject } from '../core/shape';
import type { ControlRequester } from '../core/types/connection';
import type {
  Dependent,
  GroupRow,
  GroupVault,
  HostDetail,
  HostDraft,
  HostList,
  HostRow,
  MachineRow,
} from './hostRecords';
import { type HostPart, filterHosts, groupHosts, parseDependents, sshHostsApi } from './hostsApi';
import { type TransferPlan, fetchTransferPlan } from './moves';
import { DISCONNECTED, type SshHostsError, type UnlockOutcome } from './unlock';

export type WriteOutcome =
  | { ok: true; auditWarning?: string; message?: string }
  | { ok: false; kind: 'field'; field: string; message: string; index?: number }
  | { ok: false; kind: 'in_use'; message: string; dependents: Dependent[] }
  | { ok: false; kind: 'stale' | 'locked' | 'gone' | 'error'; message: string };

export type HostsSurface = 'nothing' | 'unlock' | 'popup';

export const NO_CONNECTION = 'There is no connection to this machine.';
export const WRITE_BUSY = 'Another change is still being saved.';
export const SCENE_CHANGED = 'The connection changed while saving.';
export const UNREADABLE = 'The daemon sent an answer this client cannot read.';
export const KEEPASS_LOCKED =
  'KeePass is locked. Unlock it in the KeePass window, then save again.';

const fail = (message: string): WriteOutcome => ({ ok: false, kind: 'error', message });

/** What a thrown write error means for the editor; the order of the checks is the contract. */
export function classifyRefusal(error: unknown): WriteOutcome {
  if (error instanceof MalformedReplyError) return fail(UNREADABLE);
  if (!(error instanceof ControlError))
    return fail(error instanceof Error ? error.message : String(error));
  const { code, message } = error;
  const data = asObject(error.data);
  if (code === 'conflict') {
    if (data !== null && typeof data.revision === 'string')
      return { ok: false, kind: 'stale', message };
    if (data !== null && data.keepass === 'locked') return fail(KEEPASS_LOCKED);
    if (error.data === undefined || error.data === null)
      return { ok: false, kind: 'locked', message };
    return fail(message);
  }
  if (code === 'bad_request') {
    if (data !== null && typeof data.field === 'string') {
      const index = data.index;
      return typeof index === 'number' && Number.isFinite(index)
        ? { ok: false, kind: 'field', field: data.field, message, index }
        : { ok: false, kind: 'field', field: data.field, message };
    }
    if (data !== null && Array.isArray(data.dependents))
      return { ok: false, kind: 'in_use', message, dependents: parseDependents(data.dependents) };
    return fail(message);
  }
  if (code === 'not_found') return { ok: false, kind: 'gone', message };
  return fail(message);
}

/** Which face of the window shows. `entered` is sticky: once inside, a lock does not take it away. */
export function hostsSurface(input: {
  connected: boolean;
  answered: boolean;
  locked: boolean;
  entered: boolean;
}): HostsSurface {
  if (!input.connected) return 'popup';
  if (!input.answered) return 'nothing';
  return input.locked && !input.entered ? 'unlock' : 'popup';
}

/** A failure of a read, as the window says it. */
export function hostsError(error: unknown): SshHostsError {
  if (error instanceof ControlError) return { code: error.code, message: error.message };
  if (error instanceof MalformedReplyError)
    return { code: 'malformed_reply', message: error.message };
  return { code: 'internal', message: error instanceof Error ? error.message : String(error) };
}

interface FeedData {
  loading: boolean;
  answered: boolean;
  locked: boolean;
  sharedLocked: boolean;
  sharedUnavailable: string | null;
  sharedAbsent: boolean;
  sharedFetchedAt: number | null;
  machineId: string | undefined;
  machines: MachineRow[];
  revision: string;
  detailRevision: string;
  hosts: HostRow[];
  groupRows: GroupRow[];
  error: SshHostsError | null;
  selected: string | null;
  detail: HostDetail | null;
  detailLoading: boolean;
  detailError: SshHostsError | null;
  gone: string | null;
  writing: boolean;
  stale: boolean;
}

const EMPTY: FeedData = {
  loading: true,
  answered: false,
  locked: false,
  sharedLocked: false,
  sharedUnavailable: null,
  sharedAbsent: false,
  sharedFetchedAt: null,
  machineId: undefined,
  machines: [],
  revision: '',
  detailRevision: '',
  hosts: [],
  groupRows: [],
  error: null,
  selected: null,
  detail: null,
  detailLoading: false,
  detailError: null,
  gone: null,
  writing: false,
  stale: false,
};

export interface SshHostsState extends FeedData {
  connected: boolean;
  filter: string;
  setFilter: (text: string) => void;
  visible: HostRow[];
  groups: HostPart<HostRow>[];
  select: (name: string | null) => void;
  refresh: () => Promise<void>;
  reload: () => Promise<void>;
  unlock: (inputs: Record<string, string>) => Promise<UnlockOutcome>;
  save: (
    name: string | null,
    draft: HostDraft,
    vault?: 'shared',
    baseline?: HostDetail,
    keepassEntry?: string,
  ) => Promise<WriteOutcome>;
  duplicate: (name: string, newName: string) => Promise<WriteOutcome>;
  remove: (name: string) => Promise<WriteOutcome>;
  share: (name: string, inputs?: Record<string, string>) => Promise<WriteOutcome>;
  unshare: (name: string) => Promise<WriteOutcome>;
  importToPersonal: (name: string, inputs?: Record<string, string>) => Promise<WriteOutcome>;
  transferPlan: (name: string) => Promise<TransferPlan>;
  createGroup: (vault: GroupVault, name: string) => Promise<WriteOutcome>;
  renameGroup: (vault: GroupVault, id: string, name: string) => Promise<WriteOutcome>;
  removeGroup: (vault: GroupVault, id: string) => Promise<WriteOutcome>;
  saveMachine: (machineId: string, name: string, sshHost: string) => Promise<WriteOutcome>;
  removeMachine: (machineId: string) => Promise<WriteOutcome>;
}

interface Scene {
  request: ControlRequester | null;
  machineId: string;
  gen: number;
}

/** Whether a "plugins.changed" frame concerns the ssh plugin (or names none). */
function aboutSsh(frame: unknown): boolean {
  const o = asObject(frame);
  if (o === null) return false;
  return o.plugin === undefined || o.plugin === null || o.plugin === 'ssh';
}

export function useSshHosts(
  request: ControlRequester | null,
  machineId: string,
  changed: unknown,
): SshHostsState {
  const [data, setData] = useState<FeedData>(EMPTY);
  const [filter, setFilter] = useState('');
  const [scene, setScene] = useState<Scene>({ request, machineId, gen: 0 });
  const gen = useRef(0);
  const requestRef = useRef(request);
  const revision = useRef('');
  const detailRevision = useRef('');
  const selected = useRef<string | null>(null);
  const detail = useRef<HostDetail | null>(null);
  const rows = useRef<HostRow[]>([]);
  const listRun = useRef(0);
  const detailRun = useRef(0);
  const writing = useRef(false);
  const waiting = useRef<(() => void)[]>([]);

  // A new machine or connection is a new scene, stepped during the render that sees it, so a
  // reply landing in the same tick already finds itself out of date.
  /* eslint-disable react-hooks/refs -- the scene must move before any reply of this tick lands */
  if (scene.request !== request || scene.machineId !== machineId) {
    const next = { request, machineId, gen: scene.gen + 1 };
    gen.current = next.gen;
    requestRef.current = request;
    revision.current = '';
    detailRevision.current = '';
    selected.current = null;
    detail.current = null;
    rows.current = [];
    writing.current = false;
    setScene(next);
    setData(EMPTY);
  }
  /* eslint-enable react-hooks/refs */

  const settle = () => {
    for (const done of waiting.current.splice(0)) done();
  };

  const readList = useCallback(() => {
    const run = ++listRun.current;
    const at = gen.current;
    const req = requestRef.current;
    if (req === null) {
      setData((d) => ({ ...d, loading: false }));
      settle();
      return;
    }
    const current = () => run === listRun.current && at === gen.current;
    sshHostsApi(req)
      .list()
      .then(
        (list: HostList) => {
          if (!current()) return;
          const before = rows.current;
          rows.current = list.hosts;
          revision.current = list.revision;
          const teamShut = list.shared_locked === true || list.shared_unavailable !== undefined;
          const sel = selected.current;
          const wasShared = before.some((h) => h.name === sel && h.source === 'shared');
          const lost =
            !list.locked &&
            sel !== null &&
            !list.hosts.some((h) => h.name === sel) &&
            !(wasShared && teamShut);
          if (lost) {
            selected.current = null;
            detail.current = null;
            detailRevision.current = '';
          }
          setData((d) => ({
            ...d,
            answered: true,
            loading: false,
            hosts: list.hosts,
            groupRows: list.groups,
            locked: list.locked,
            sharedLocked: list.shared_locked === true,
            sharedUnavailable: list.shared_unavailable ?? null,
            sharedAbsent: list.shared_absent === true,
            sharedFetchedAt:
              list.shared_locked === true ||
              list.shared_unavailable !== undefined ||
              list.shared_locked === undefined
                ? null
                : Date.now(),
            machineId: list.machine_id,
            machines: list.machines ?? [],
            revision: list.revision,
            error: null,
            ...(lost
              ? { selected: null, gone: sel, detail: null, detailRevision: '', detailError: null }
              : {}),
          }));
          settle();
        },
        (error: unknown) => {
          if (!current()) return;
          setData((d) => ({ ...d, answered: true, loading: false, error: hostsError(error) }));
          settle();
        },
      );
  }, []);

  const readDetail = useCallback(() => {
    const run = ++detailRun.current;
    const at = gen.current;
    const req = requestRef.current;
    const name = selected.current;
    if (name === null || req === null) {
      detail.current = null;
      detailRevision.current = '';
      setData((d) => ({
        ...d,
        detail: null,
        detailRevision: '',
        detailLoading: false,
        detailError: null,
      }));
      return;
    }
    const kept = detail.current !== null && detail.current.name === name ? detail.current : null;
    if (detail.current !== null && kept === null) detailRevision.current = '';
    detail.current = kept;
    setData((d) => ({
      ...d,
      detail: kept,
      detailRevision: detailRevision.current,
      detailLoading: true,
      detailError: null,
    }));
    const current = () => run === detailRun.current && at === gen.current;
    sshHostsApi(req)
      .get(name)
      .then(
        (answer) => {
          if (!current()) return;
          detail.current = answer.host;
          detailRevision.current = answer.revision;
          setData((d) => ({
            ...d,
            detail: answer.host,
            detailRevision: answer.revision,
            detailLoading: false,
          }));
        },
        (error: unknown) => {
          if (!current()) return;
          const code = error instanceof ControlError ? error.code : '';
          setData((d) => ({
            ...d,
            detailLoading: false,
            detailError: hostsError(error),
            ...(code === 'not_found' ? { gone: name } : {}),
          }));
          if (code === 'conflict' || code === 'not_found') readList();
        },
      );
  }, [readList]);

  // Each scene reads its list once; the frame of "plugins.changed" present at mount is history.
  useEffect(() => {
    readList();
  }, [scene, readList]);
  const seen = useRef(changed);
  useEffect(() => {
    if (changed === seen.current) return;
    seen.current = changed;
    if (!aboutSsh(changed)) return;
    readList();
    readDetail();
  }, [changed, readList, readDetail]);

  const select = useCallback(
    (name: string | null) => {
      selected.current = name;
      setData((d) => ({ ...d, selected: name, gone: null }));
      readDetail();
    },
    [readDetail],
  );

  const refresh = useCallback(
    () =>
      new Promise<void>((resolve) => {
        waiting.current.push(resolve);
        readList();
      }),
    [readList],
  );

  const reload = useCallback(() => {
    setData((d) => ({ ...d, stale: false }));
    readDetail();
    return refresh();
  }, [readDetail, refresh]);

  // ---- Writes ----------------------------------------------------------------------------

  const write = useCallback(
    async <T>(
      send: (req: ControlRequester) => Promise<T>,
      onAnswer: (reply: T, from: string | null) => WriteOutcome,
    ): Promise<WriteOutcome> => {
      const req = requestRef.current;
      if (req === null) return fail(NO_CONNECTION);
      if (writing.current) return fail(WRITE_BUSY);
      writing.current = true;
      const at = gen.current;
      const from = selected.current;
      setData((d) => ({ ...d, writing: true }));
      try {
        const reply = await send(req);
        if (at !== gen.current) return fail(SCENE_CHANGED);
        setData((d) => ({ ...d, stale: false }));
        return onAnswer(reply, from);
      } catch (error) {
        if (at !== gen.current) return fail(SCENE_CHANGED);
        const outcome = classifyRefusal(error);
        if (!outcome.ok && outcome.kind === 'stale') setData((d) => ({ ...d, stale: true }));
        if (!outcome.ok && (outcome.kind === 'locked' || outcome.kind === 'gone')) readList();
        return outcome;
      } finally {
        if (at === gen.current) {
          writing.current = false;
          setData((d) => ({ ...d, writing: false }));
        }
      }
    },
    [readList],
  );

  /** A host write put on screen: the new revision, a fresh list, and the landed host selected. */
  const landed = useCallback(
    (next: string, host: HostDetail | null, from: string | null, shared: boolean) => {
      listRun.current++;
      if (shared) detailRevision.current = next;
      else revision.current = next;
      setData((d) => ({
        ...d,
        error: null,
        ...(shared ? { detailRevision: next } : { revision: next }),
      }));
      readList();
      if (selected.current !== from) return;
      detailRun.current++;
      const name = host?.name ?? null;
      selected.current = name;
      detail.current = host;
      if (!shared) detailRevision.current = host === null ? '' : next;
      setData((d) => ({
        ...d,
        selected: name,
        gone: null,
        detail: host,
        detailRevision: detailRevision.current,
        detailError: null,
        detailLoading: false,
      }));
    },
    [readList],
  );

  /** A group or machine write: only the revision lands. */
  const landedRevision = useCallback(
    (next: string, shared: boolean) => {
      listRun.current++;
      if (!shared) revision.current = next;
      else if (detail.current?.source === 'shared') detailRevision.current = next;
      setData((d) => ({
        ...d,
        error: null,
        revision: revision.current,
        detailRevision: detailRevision.current,
      }));
      readList();
    },
    [readList],
  );

  const noted = (reply: { auditWarning?: string; message?: string }): WriteOutcome => {
    const out: WriteOutcome = { ok: true };
    if (reply.auditWarning !== undefined && reply.auditWarning !== '')
      out.auditWarning = reply.auditWarning;
    if (reply.message !== undefined && reply.message !== '') out.message = reply.message;
    return out;
  };

  /** The team vault's revision for a group write: the open shared host's, else one read now. */
  const teamRevision = async (req: ControlRequester): Promise<string> => {
    if (detail.current?.source === 'shared' && detailRevision.current !== '')
      return detailRevision.current;
    const any = rows.current.find((h) => h.source === 'shared');
    if (any === undefined) return '';
    return (await sshHostsApi(req).get(any.name)).revision;
  };

  const groupWrite = (
    vault: GroupVault,
    send: (
      api: ReturnType<typeof sshHostsApi>,
      rev: string,
    ) => Promise<{ revision: string; auditWarning?: string }>,
  ) =>
    write(
      async (req) =>
        send(sshHostsApi(req), vault === 'shared' ? await teamRevision(req) : revision.current),
      (reply) => {
        landedRevision(reply.revision, vault === 'shared');
        return noted(reply);
      },
    );

  const move = (
    command: 'share' | 'unshare' | 'import',
    name: string,
    inputs?: Record<string, string>,
  ) =>
    write(
      (req) => sshHostsApi(req).runCommand(command, name, inputs),
      (reply) => noted(reply),
    );

  const unlock = useCallback(
    async (inputs: Record<string, string>): Promise<UnlockOutcome> => {
      const req = requestRef.current;
      if (req === null) return { kind: 'error', error: { ...DISCONNECTED } };
      try {
        const { result } = await pluginsApi(req).action('ssh', 'unlock', inputs);
        if (result.kind === 'needs_input') return { kind: 'needs', field: result.field };
        readList();
        return { kind: 'done' };
      } catch (error) {
        return { kind: 'error', error: hostsError(error) };
      }
    },
    [readList],
  );

  const visible = filterHosts(data.hosts, filter);
  return {
    ...data,
    connected: request !== null,
    filter,
    setFilter,
    visible,
    groups: groupHosts(visible),
    select,
    refresh,
    reload,
    unlock,
    save: (name, draft, vault, baseline, keepassEntry) =>
      write(
        (req) =>
          sshHostsApi(req).save(
            vault === 'shared' ? detailRevision.current : revision.current,
            name,
            draft,
            vault,
            baseline,
            keepassEntry,
          ),
        (reply, from) => {
          landed(reply.revision, reply.host, from, vault === 'shared');
          return noted(reply);
        },
      ),
    duplicate: (name, newName) =>
      write(
        (req) => sshHostsApi(req).duplicate(revision.current, name, newName),
        (reply, from) => {
          landed(reply.revision, reply.host, from, false);
          return noted(reply);
        },
      ),
    remove: (name) =>
      write(
        (req) => sshHostsApi(req).remove(revision.current, name),
        (reply, from) => {
          landed(reply.revision, null, from, false);
          return noted(reply);
        },
      ),
    share: (name, inputs) => move('share', name, inputs),
    unshare: (name) => move('unshare', name),
    importToPersonal: (name, inputs) => move('import', name, inputs),
    transferPlan: (name) => {
      const req = requestRef.current;
      return req === null
        ? Promise.reject(new Error('not connected'))
        : fetchTransferPlan(req, name);
    },
    createGroup: (vault, name) =>
      groupWrite(vault, (api, rev) => api.saveGroup(rev, vault, null, name)),
    renameGroup: (vault, id, name) =>
      groupWrite(vault, (api, rev) => api.saveGroup(rev, vault, id, name)),
    removeGroup: (vault, id) => groupWrite(vault, (api, rev) => api.removeGroup(rev, vault, id)),
    saveMachine: (id, name, sshHost) =>
      groupWrite('personal', (api, rev) => api.saveMachine(rev, id, name, sshHost)),
    removeMachine: (id) => groupWrite('personal', (api, rev) => api.removeMachine(rev, id)),
  };
}
