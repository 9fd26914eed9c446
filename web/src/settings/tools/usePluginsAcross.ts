// Every listed machine's plugin list, read over that machine's own requests, again whenever a
// machine sends "plugins.changed" and after this page changed something on it.

import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { pluginsApi, type PluginInfo } from '../../core/plugins';
import { own, requesterOf, useAcrossLists, type AcrossEntry, type AcrossLists } from '../across';
import { toolsAcross, type ToolsAcross } from './toolsWords';

export interface PluginsAcross {
  lists: AcrossLists<PluginInfo[]>;
  across: ToolsAcross;
  /** Reads that machine again after a change this page made there; settles once it answered. */
  reread: (machineId: string) => Promise<void>;
}

// Each frame object gets a serial, so the read key is a plain text.
const frames = new WeakMap<object, number>();
let nextFrame = 1;
function serial(frame: unknown): number {
  if (typeof frame !== 'object' || frame === null) return 0;
  let n = frames.get(frame);
  if (n === undefined) {
    n = nextFrame++;
    frames.set(frame, n);
  }
  return n;
}

const readList = (entry: AcrossEntry) => pluginsApi(requesterOf(entry.requests)).list();

/**
 * @param changed each machine's last "plugins.changed" frame by client id; a new object is a
 *   new frame.
 */
export function usePluginsAcross(
  entries: readonly AcrossEntry[],
  changed: Readonly<Record<string, unknown>>,
): PluginsAcross {
  const [bumps, setBumps] = useState<Record<string, number>>({});
  const revision = entries
    .map(
      (e) => `${serial(Object.hasOwn(changed, e.id) ? changed[e.id] : null)}.${bumps[e.id] ?? 0}`,
    )
    .join(',');
  const lists = useAcrossLists(entries, readList, revision);
  const across = useMemo(() => toolsAcross(entries, lists), [entries, lists]);
  // Each reread waits for a list of that machine that is not the one held when it was asked.
  const waiting = useRef(new Map<string, { before: unknown; done: () => void }[]>());
  useEffect(() => {
    for (const [id, waits] of waiting.current) {
      const list = own(lists, id);
      const settled = list !== undefined && list.state !== 'loading';
      const keep = waits.filter(
        (w) => !(settled && list.value !== w.before) && list?.state !== 'failed',
      );
      for (const w of waits) if (!keep.includes(w)) w.done();
      waiting.current.set(id, keep);
    }
  }, [lists]);
  const held = useRef(lists);
  useEffect(() => {
    held.current = lists;
  });
  const reread = useCallback(
    (id: string) =>
      new Promise<void>((done) => {
        const before = own(held.current, id)?.value;
        waiting.current.set(id, [...(waiting.current.get(id) ?? []), { before, done }]);
        setBumps((b) => ({ ...b, [id]: (b[id] ?? 0) + 1 }));
      }),
    [],
  );
  return { lists, across, reread };
}
