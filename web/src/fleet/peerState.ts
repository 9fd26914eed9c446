// Every other confirmed machine's CLI summary, read from the connection pool's live entries at no
// cost and with no request. A machine is read only while its tree arrived under the hello that
// names the id this client confirmed for it (after a redial the pool republishes the previous
// connection's tree). A machine that drops keeps its last verified summary while it redials, so a
// suggestion does not flicker, until the redials fail twice in a row, it leaves the pool, stops
// being confirmed as that id or says hello as another machine.

import { useMemo, useState } from 'react';
import type { MachineConnection } from '../machines/pool';
import type { MachineState } from '../core/types/machineState';
import { machineIdOf, type MachineIds } from '../machines/identities';
import { sameClis, summarizeCatalog, type MachineClis } from './placement';

export interface PeerStateInput {
  machines: readonly { id: string }[];
  facadeId: string;
  ids: MachineIds;
  connections: Readonly<Record<string, MachineConnection>>;
}

export interface PeerState {
  /** Client machine id to its CLI summary. */
  clis: Readonly<Record<string, MachineClis>>;
}

interface Kept {
  /** The confirmed id the summary was read under. */
  machineId: string;
  /** The tree it was read from: an unchanged tree is not read again. */
  tree: MachineState;
  clis: MachineClis;
}

export interface PeerMemory {
  kept: Readonly<Record<string, Kept>>;
  answer: PeerState;
}

/** Redials that failed in a row; the first pending redial after a drop has not failed yet. */
export const DROP_AFTER_FAILED_REDIALS = 2;

/**
 * How many redials of the entry failed in a row. A dropped socket's schedule counts the redial it
 * waits for (attempt 1 is the first redial, nothing failed yet); the pool's own failed connects
 * ("disconnected") count each failure.
 */
export function failedRedials(entry: MachineConnection): number {
  if (entry.conn === 'connected' || entry.retry === null) return 0;
  return entry.conn === 'disconnected' ? entry.retry.attempt : entry.retry.attempt - 1;
}

const NO_CLIS: Readonly<Record<string, MachineClis>> = Object.freeze({});

/** One read of the pool over what was kept before. */
export function peerStateStep(prev: PeerMemory | null, input: PeerStateInput): PeerMemory {
  const kept: Record<string, Kept> = {};
  for (const { id } of input.machines) {
    if (id === input.facadeId || !Object.hasOwn(input.connections, id)) continue;
    const confirmed = machineIdOf(input.ids, id);
    const entry = input.connections[id];
    if (confirmed === null || entry === undefined) continue;
    const hello = entry.daemon;
    // A hello as another machine ends what was known of this one.
    if (hello?.machineId !== undefined && hello.machineId !== confirmed) continue;
    const before =
      prev !== null && Object.hasOwn(prev.kept, id) && prev.kept[id]!.machineId === confirmed
        ? prev.kept[id]!
        : undefined;
    const live = entry.conn === 'connected' && hello !== null && entry.stateDaemon === hello;
    if (live) {
      if (before !== undefined && before.tree === entry.state) {
        kept[id] = before;
        continue;
      }
      const read = summarizeCatalog(entry.state.catalog);
      const clis = before !== undefined && sameClis(before.clis, read) ? before.clis : read;
      kept[id] = { machineId: confirmed, tree: entry.state, clis };
      continue;
    }
    if (before !== undefined && failedRedials(entry) < DROP_AFTER_FAILED_REDIALS) kept[id] = before;
  }
  const ids = Object.keys(kept);
  const old = prev?.answer.clis ?? NO_CLIS;
  const unchanged =
    prev !== null &&
    ids.length === Object.keys(old).length &&
    ids.every((id) => Object.hasOwn(old, id) && old[id] === kept[id]!.clis);
  if (unchanged) return { kept, answer: prev.answer };
  const clis: Record<string, MachineClis> = {};
  for (const id of ids) clis[id] = kept[id]!.clis;
  return { kept, answer: { clis: ids.length === 0 ? NO_CLIS : clis } };
}

/** Reads the pool again and again, each time over what the read before kept. */
export class PeerStateReader {
  private last: PeerMemory | null = null;

  read(input: PeerStateInput): PeerState {
    this.last = peerStateStep(this.last, input);
    return this.last.answer;
  }
}

/** Every other confirmed machine's CLI summary; the same object while nothing in it changed. */
export function usePeerState(input: PeerStateInput): PeerState {
  const { machines, facadeId, ids, connections } = input;
  // One reader per caller: a read needs no render of its own to carry what it kept.
  const [reader] = useState(() => new PeerStateReader());
  return useMemo(
    () => reader.read({ machines, facadeId, ids, connections }),
    [reader, machines, facadeId, ids, connections],
  );
}
