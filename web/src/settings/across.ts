// Lists read from every listed machine at once: the generic per-machine reader, the Extensions
// merge with a cell per machine saying whether an entry is there, and the per-machine requester
// and cache keys. Nothing here sends anything but the list reads. Lookups by machine id use own
// properties only, so a machine named "__proto__" is a machine like any other.

import { useEffect, useMemo, useRef, useState } from 'react';
import { isUnsupportedRefusal } from '../core/controlError';
import type { ControlRequester } from '../core/controlRequester';
import type { DaemonInfo } from '../core/hello';
import type { ConnState } from '../core/reconnectingSocket';
import { hasScope } from '../core/trust';
import { isUnreachable, type MachineRequests } from '../machines/pool';
import {
  parseExtensionsList,
  type ExtensionCodex,
  type ExtensionScope,
  type ExtensionsList,
} from './extensions';

export interface AcrossEntry {
  /** The client's machine id. */
  id: string;
  name: string;
  conn: ConnState;
  /** The hello; a new object is a new connection. */
  daemon: DaemonInfo | null;
  requests: MachineRequests;
  /** Null: never reached in this run (how an untrusted one is handed over); its list is dropped. */
  lastConnectedAt?: number | null;
}

export type AcrossState = 'idle' | 'loading' | 'ready' | 'unsupported' | 'failed' | 'refused';

export interface AcrossList<T> {
  state: AcrossState;
  /** The last list answered, kept while a new read runs and after the machine drops. */
  value?: T;
  /** The hello `value` was read under. */
  hello?: DaemonInfo;
  /** The daemon's words for "unsupported" or "failed". */
  error?: string;
}

export type AcrossLists<T> = Readonly<Record<string, AcrossList<T>>>;

export const own = <T>(map: Readonly<Record<string, T>>, id: string): T | undefined =>
  Object.hasOwn(map, id) ? map[id] : undefined;

/** A machine whose list must not be drawn: handed over untrusted, or never reached. */
export function dropsList(entry: AcrossEntry): boolean {
  return entry.lastConnectedAt === null;
}

const connected = (entry: AcrossEntry) => entry.conn === 'connected' && entry.daemon !== null;

// Each hello object and revision gets a serial, so a read key is a plain text.
const serials = new WeakMap<object, number>();
let nextSerial = 1;
function serialOf(value: object): number {
  let serial = serials.get(value);
  if (serial === undefined) {
    serial = nextSerial++;
    serials.set(value, serial);
  }
  return serial;
}

function readKey(entry: AcrossEntry, revision: number | string): string | null {
  if (!connected(entry) || dropsList(entry) || entry.daemon === null) return null;
  return `${serialOf(entry.daemon)}:${revision}`;
}

function errorWords(error: unknown): string {
  if (error instanceof Error && error.message !== '') return error.message;
  const code = (error as { code?: unknown } | null)?.code;
  return typeof code === 'string' && code !== '' ? code : 'no answer';
}

/**
 * Each listed machine's read, by client id. A machine is read when its hello or the revision
 * changes; a render never starts a read. A failed read is read again on the next change.
 */
export function useAcrossLists<T>(
  entries: readonly AcrossEntry[],
  read: (entry: AcrossEntry) => Promise<T>,
  revision: number | string,
): AcrossLists<T> {
  const [held, setHeld] = useState<Record<string, AcrossList<T>>>(
    () => Object.create(null) as Record<string, AcrossList<T>>,
  );
  const recorded = useRef(new Map<string, string>());
  const latest = useRef({ entries, read });
  const mounted = useRef(true);
  useEffect(() => {
    latest.current = { entries, read };
  });
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);
  const signature = JSON.stringify(entries.map((e) => [e.id, readKey(e, revision), dropsList(e)]));

  useEffect(() => {
    const { entries: now, read: reader } = latest.current;
    const listed = new Set(now.filter((e) => !dropsList(e)).map((e) => e.id));
    for (const id of [...recorded.current.keys()]) if (!listed.has(id)) recorded.current.delete(id);
    setHeld((h) => {
      const gone = Object.keys(h).filter((id) => !listed.has(id));
      if (gone.length === 0) return h;
      const next = Object.assign(Object.create(null), h) as Record<string, AcrossList<T>>;
      for (const id of gone) delete next[id];
      return next;
    });
    for (const entry of now) {
      const key = readKey(entry, revision);
      if (key === null || recorded.current.get(entry.id) === key) continue;
      recorded.current.set(entry.id, key);
      const id = entry.id;
      const hello = entry.daemon as DaemonInfo;
      const put = (change: (before: AcrossList<T> | undefined) => AcrossList<T>) =>
        setHeld((h) => {
          const next = Object.assign(Object.create(null), h) as Record<string, AcrossList<T>>;
          Object.defineProperty(next, id, {
            value: change(own(h, id)),
            enumerable: true,
            writable: true,
            configurable: true,
          });
          return next;
        });
      put((before) => ({ ...before, state: 'loading' }));
      const still = () => mounted.current && recorded.current.get(id) === key;
      reader(entry).then(
        (value) => {
          if (still()) put(() => ({ state: 'ready', value, hello }));
        },
        (error: unknown) => {
          if (!still()) return;
          if (isUnreachable(error)) {
            put(() => ({ state: 'refused' }));
            return;
          }
          recorded.current.delete(id);
          const state = isUnsupportedRefusal(error) ? 'unsupported' : 'failed';
          put((before) => ({
            state,
            error: errorWords(error),
            // A list the same hello answered stays; another hello's does not.
            ...(before?.hello === hello && before.value !== undefined
              ? { value: before.value, hello }
              : {}),
          }));
        },
      );
    }
  }, [signature, revision]);

  // A machine that drops its list shows nothing in this very render.
  return useMemo(() => {
    const out = Object.create(null) as Record<string, AcrossList<T>>;
    for (const entry of entries) {
      const list = own(held, entry.id);
      const shown: AcrossList<T> = dropsList(entry)
        ? { state: 'idle' }
        : (list ?? { state: 'idle' });
      Object.defineProperty(out, entry.id, { value: shown, enumerable: true });
    }
    return out;
  }, [entries, held]);
}

// ---- requesters and cache keys -----------------------------------------------------------------

const quietRequesters = new WeakMap<MachineRequests, ControlRequester>();

/** One quiet requester per machine's requests object. */
export function requesterOf(requests: MachineRequests): ControlRequester {
  let made = quietRequesters.get(requests);
  if (made === undefined) {
    made = (type, params = {}, options = {}) => requests.probe(type, params, options);
    quietRequesters.set(requests, made);
  }
  return made;
}

const connectionKeys = new WeakMap<DaemonInfo, string>();
const helloCounts = new Map<string, number>();

/** "machine:<id>" for a machine's first hello, "machine:<id>:<n>" for each one after. */
export function machineConnectionKey(id: string, hello: DaemonInfo): string {
  let key = connectionKeys.get(hello);
  if (key === undefined) {
    const n = helloCounts.get(id) ?? 0;
    helloCounts.set(id, n + 1);
    key = n === 0 ? `machine:${id}` : `machine:${id}:${n}`;
    connectionKeys.set(hello, key);
  }
  return key;
}

export const EXTENSIONS_ANSWERED_ELSE = 'extensions.list answered something else';

/** A quiet "extensions.list", with the workspace only for the machine on screen. */
export async function readExtensionsList(
  requests: MachineRequests,
  workspaceId: string | null,
): Promise<ExtensionsList> {
  const reply = await requests.probe(
    'extensions.list',
    workspaceId === null ? {} : { workspace_id: workspaceId },
  );
  const list = parseExtensionsList(reply);
  if (list === null) throw new Error(EXTENSIONS_ANSWERED_ELSE);
  return list;
}

// ---- the Extensions merge ----------------------------------------------------------------------

export type ExtensionVendor = 'claude' | 'codex';
export type ExtensionKind = 'mcp' | 'skill' | 'plugin' | 'prompt';

export interface ExtensionItem {
  vendor: ExtensionVendor;
  kind: ExtensionKind;
  scope: 'user' | 'workspace';
  name: string;
  off: boolean;
}

export function extensionKey(
  item: Pick<ExtensionItem, 'vendor' | 'kind' | 'name'> & { scope?: 'user' | 'workspace' },
): string {
  return JSON.stringify([item.vendor, item.kind, item.scope ?? 'user', item.name]);
}

/** Each entry of one list once, in report order; the first scope naming a key wins. */
export function extensionItems(list: ExtensionsList): ExtensionItem[] {
  const out = new Map<string, ExtensionItem>();
  const add = (item: ExtensionItem) => {
    const key = extensionKey(item);
    if (!out.has(key)) out.set(key, item);
  };
  for (const s of list.scopes) {
    const scope = s.scope;
    for (const m of s.mcp) add({ vendor: 'claude', kind: 'mcp', scope, name: m.name, off: false });
    for (const k of s.skills)
      add({ vendor: 'claude', kind: 'skill', scope, name: k.name, off: false });
    for (const p of s.plugins)
      add({ vendor: 'claude', kind: 'plugin', scope, name: p.name, off: p.enabled === false });
    const codex = s.codex;
    if (codex === undefined) continue;
    for (const m of codex.mcp ?? [])
      add({ vendor: 'codex', kind: 'mcp', scope, name: m.name, off: false });
    for (const k of codex.skills ?? [])
      add({ vendor: 'codex', kind: 'skill', scope, name: k.name, off: false });
    for (const k of codex.prompts ?? [])
      add({ vendor: 'codex', kind: 'prompt', scope, name: k.name, off: false });
  }
  return [...out.values()];
}

export type CellState =
  'present' | 'absent' | 'off' | 'unsupported' | 'not-connected' | 'stale' | 'no-scope' | 'failed';

export interface ExtensionCell {
  machineId: string;
  machineName: string;
  state: CellState;
  dot: 'ok' | 'attention' | 'off';
  /** Its title. */
  word: string;
  /** The machine name, or the whole note for "no-scope". */
  text: string;
}

export interface ExtensionAcrossRow {
  key: string;
  vendor: ExtensionVendor;
  kind: ExtensionKind;
  scope: 'user' | 'workspace';
  name: string;
  cells: ExtensionCell[];
  state: 'ok' | 'attention' | 'off';
  word: string;
  count: string;
}

type Reading =
  | { kind: 'list'; items: Map<string, ExtensionItem>; stale: boolean }
  | { kind: 'not-connected' | 'unsupported' | 'pending' }
  | { kind: 'failed'; error: string };

function readingOf(entry: AcrossEntry, list: AcrossList<ExtensionsList> | undefined): Reading {
  if (dropsList(entry) || list?.state === 'refused') return { kind: 'not-connected' };
  if (list?.value !== undefined)
    return {
      kind: 'list',
      items: new Map(extensionItems(list.value).map((i) => [extensionKey(i), i])),
      stale: !connected(entry),
    };
  if (!connected(entry)) return { kind: 'not-connected' };
  if (list?.state === 'failed') return { kind: 'failed', error: list.error ?? 'no answer' };
  if (list?.state === 'unsupported') return { kind: 'unsupported' };
  return { kind: 'pending' };
}

const CELL_DOT: Record<CellState, ExtensionCell['dot']> = {
  present: 'ok',
  absent: 'off',
  off: 'off',
  unsupported: 'off',
  'not-connected': 'off',
  stale: 'off',
  'no-scope': 'attention',
  failed: 'off',
};

function cellWord(state: CellState, machine: string, error = ''): string {
  switch (state) {
    case 'present':
      return `on ${machine}`;
    case 'absent':
      return `not on ${machine}`;
    case 'off':
      return `off on ${machine}`;
    case 'unsupported':
      return `update ${machine} to use this`;
    case 'not-connected':
      return `${machine} is not connected`;
    case 'stale':
      return `on ${machine} when last connected`;
    case 'no-scope':
      return `needs the machine scope on ${machine}`;
    case 'failed':
      return `${machine} could not be read: ${error}`;
  }
}

function cell(entry: AcrossEntry, state: CellState, error?: string): ExtensionCell {
  const word = cellWord(state, entry.name, error);
  return {
    machineId: entry.id,
    machineName: entry.name,
    state,
    dot: CELL_DOT[state],
    word,
    text: state === 'no-scope' ? word : entry.name,
  };
}

const machinesText = (n: number) => (n === 1 ? '1 machine' : `${n} machines`);

function rowWords(cells: readonly ExtensionCell[]): { word: string; count: string } {
  const present = cells.filter((c) => c.state === 'present');
  const whole = cells.every(
    (c) => c.state === 'present' || c.state === 'off' || c.state === 'no-scope',
  );
  const count = whole
    ? machinesText(cells.length)
    : `${present.length} of ${machinesText(cells.length)}`;
  const noScope = cells.find((c) => c.state === 'no-scope');
  if (noScope !== undefined) return { word: noScope.word, count };
  const live = cells.filter(
    (c) => c.state === 'present' || c.state === 'off' || c.state === 'absent',
  );
  if (live.length === 0) return { word: 'not connected', count };
  if (present.length === live.length)
    return {
      word: live.length === 1 ? `on ${live[0]!.machineName}` : `on all ${live.length} machines`,
      count,
    };
  const off = live.find((c) => c.state === 'off');
  if (off !== undefined) return { word: off.word, count };
  return { word: `on ${present.length} of ${machinesText(live.length)}`, count };
}

export interface AcrossOptions {
  /** Whether the page knows the entry to be off on that machine. */
  offOn?: (machineId: string, item: ExtensionItem) => boolean;
}

export interface ExtensionsAcross {
  rows: ExtensionAcrossRow[];
  rowFor: (key: string) => ExtensionAcrossRow | undefined;
  /** Machines with nothing to read. */
  notConnected: number;
}

export function extensionsAcross(
  entries: readonly AcrossEntry[],
  lists: AcrossLists<ExtensionsList>,
  options: AcrossOptions = {},
): ExtensionsAcross {
  const readings = entries.map((e) => ({ entry: e, reading: readingOf(e, own(lists, e.id)) }));
  const order = new Map<string, ExtensionItem>();
  for (const { reading } of readings)
    if (reading.kind === 'list')
      for (const [key, item] of reading.items) if (!order.has(key)) order.set(key, item);
  const rows: ExtensionAcrossRow[] = [];
  for (const [key, item] of order) {
    const cells: ExtensionCell[] = [];
    for (const { entry, reading } of readings) {
      switch (reading.kind) {
        case 'pending':
          continue;
        case 'not-connected':
        case 'unsupported':
          cells.push(cell(entry, reading.kind));
          continue;
        case 'failed':
          cells.push(cell(entry, 'failed', reading.error));
          continue;
      }
      const here = reading.items.get(key);
      if (reading.stale) {
        cells.push(cell(entry, here !== undefined ? 'stale' : 'not-connected'));
      } else if (here === undefined) {
        cells.push(cell(entry, 'absent'));
      } else if (
        item.vendor === 'codex' &&
        item.kind === 'mcp' &&
        !hasScope(entry.daemon, 'machine')
      ) {
        cells.push(cell(entry, 'no-scope'));
      } else if (here.off || options.offOn?.(entry.id, here) === true) {
        cells.push(cell(entry, 'off'));
      } else {
        cells.push(cell(entry, 'present'));
      }
    }
    const state = cells.some((c) => c.dot === 'attention')
      ? 'attention'
      : cells.some((c) => c.state === 'present')
        ? 'ok'
        : 'off';
    rows.push({ key, ...item, cells, state, ...rowWords(cells) });
  }
  const byKey = new Map(rows.map((r) => [r.key, r]));
  return {
    rows,
    rowFor: (key) => byKey.get(key),
    notConnected: readings.filter((r) => r.reading.kind === 'not-connected').length,
  };
}

/** Whether the row's entry is on (present or off, not stale) on that machine. */
export function rowHasOn(row: ExtensionAcrossRow, machineId: string): boolean {
  return row.cells.some(
    (c) => c.machineId === machineId && (c.state === 'present' || c.state === 'off'),
  );
}

/** The machine a row's details open on. */
export function extensionDefaultPick(
  row: ExtensionAcrossRow,
  activeId: string | null,
): string | null {
  const attention = row.cells.find((c) => c.dot === 'attention');
  if (attention !== undefined) return attention.machineId;
  if (activeId !== null && rowHasOn(row, activeId)) return activeId;
  const has = row.cells.find(
    (c) => c.state === 'present' || c.state === 'off' || c.state === 'stale',
  );
  return has?.machineId ?? row.cells[0]?.machineId ?? null;
}

export const NO_OWN_AGENTS_MD: ExtensionCodex['agentsMd'] = Object.freeze({
  path: '',
  present: false,
});

function unionByName<T extends { name: string }>(lists: readonly (readonly T[] | undefined)[]) {
  const seen = new Set<string>();
  const out: T[] = [];
  for (const list of lists)
    for (const row of list ?? [])
      if (!seen.has(row.name)) {
        seen.add(row.name);
        out.push(row);
      }
  return out;
}

function mergeCodex(
  blocks: readonly (ExtensionCodex | undefined)[],
  own: ExtensionCodex | undefined,
): ExtensionCodex | undefined {
  const present = blocks.filter((b): b is ExtensionCodex => b !== undefined);
  if (present.length === 0) return undefined;
  const out: ExtensionCodex = { agentsMd: own?.agentsMd ?? NO_OWN_AGENTS_MD };
  if (own?.root !== undefined) out.root = own.root;
  for (const key of ['mcp', 'skills', 'prompts'] as const)
    if (present.some((b) => b[key] !== undefined))
      (out[key] as unknown) = unionByName(
        present.map((b) => b[key] as { name: string }[] | undefined),
      );
  return out;
}

/**
 * Every entry once, the picked machine's list first. The scope's own blocks (hooks, permissions,
 * settings, root) come from the picked machine's scope only; Codex takes its home and AGENTS.md
 * from the picked machine only.
 */
export function mergeExtensionLists(
  picked: ExtensionsList | undefined,
  others: readonly ExtensionsList[],
): ExtensionsList | undefined {
  const lists = picked === undefined ? others : [picked, ...others];
  if (lists.length === 0) return undefined;
  const scopes: ExtensionScope[] = [];
  for (const kind of ['user', 'workspace'] as const) {
    const all = lists.map((l) => l.scopes.find((s) => s.scope === kind));
    if (all.every((s) => s === undefined)) continue;
    const mine = picked?.scopes.find((s) => s.scope === kind);
    const base: ExtensionScope = mine
      ? { ...mine }
      : { scope: kind, root: '', mcp: [], skills: [], commands: [], plugins: [] };
    base.mcp = unionByName(all.map((s) => s?.mcp));
    base.skills = unionByName(all.map((s) => s?.skills));
    base.commands = unionByName(all.map((s) => s?.commands));
    base.plugins = unionByName(all.map((s) => s?.plugins));
    const codex = mergeCodex(
      all.map((s) => s?.codex),
      mine?.codex,
    );
    if (codex === undefined) delete base.codex;
    else base.codex = codex;
    scopes.push(base);
  }
  return { scopes };
}

export type MergedState =
  | { status: 'ready' }
  | { status: 'loading' }
  | { status: 'unsupported' }
  | { status: 'failed'; failures: { machineId: string; machineName: string; error: string }[] };

/**
 * Ready when any machine answered; unsupported when every settled read is unsupported or refused
 * and one is unsupported; failed when nothing answered, nothing is still reading and a read
 * failed; otherwise loading.
 */
export function mergedExtensionsState(
  entries: readonly AcrossEntry[],
  lists: AcrossLists<ExtensionsList>,
): MergedState {
  const held = entries.map((e) => ({ entry: e, list: own(lists, e.id) }));
  if (held.some((h) => h.list?.value !== undefined)) return { status: 'ready' };
  const settled = held.filter(
    (h) => h.list !== undefined && ['unsupported', 'refused', 'failed'].includes(h.list.state),
  );
  const reading = held.some((h) => h.list?.state === 'loading');
  const failures = settled
    .filter((h) => h.list?.state === 'failed')
    .map((h) => ({
      machineId: h.entry.id,
      machineName: h.entry.name,
      error: h.list?.error ?? 'no answer',
    }));
  if (!reading && failures.length > 0) return { status: 'failed', failures };
  if (
    settled.length > 0 &&
    settled.length === held.filter((h) => h.list !== undefined && h.list.state !== 'idle').length &&
    settled.some((h) => h.list?.state === 'unsupported')
  )
    return { status: 'unsupported' };
  return { status: 'loading' };
}

export const mcpCheckedOnLine = (machine: string) => `MCP status is checked on ${machine} only.`;
export const notOnMachine = (name: string, machine: string) => `${name} is not on ${machine}.`;
