// What one machine's own Settings page draws from: its checked hello, its tree and the requests
// Settings sends it. A listed machine has a page only while Settings may show it and its live
// hello passed the identity check; otherwise its entry is null and the Machines list stands in.

import type { DaemonInfo } from '../core/hello';
import type { MachineState } from '../core/types/machineState';
import { trustedHello, type LiveSource, type MachineIds } from '../machines/identities';
import type { MachineRequests } from '../machines/pool';
import type { MachineVersion } from '../machines/versionRows';
import { settingsRequests, settingsShows } from './settingsReach';

/** One row of the Machines list. */
export type SettingsMachine = MachineVersion;

export interface MachinePageSource {
  id: string;
  name: string;
  /** The hello that passed the identity check; the page's scopes come from it. */
  hello: DaemonInfo;
  state: MachineState;
  requests: MachineRequests;
}

/** Client machine id to its page's source, or null when there is no page to show. */
export type MachinePages = Readonly<Record<string, MachinePageSource | null>>;

export interface MachinePagesInput {
  machines: readonly { id: string; name: string }[];
  pool: LiveSource;
  confirmed: MachineIds;
  activeId: string;
  active: MachineRequests;
}

// The last source made for each checked hello, so an unchanged machine keeps its object.
const lastSource = new WeakMap<DaemonInfo, MachinePageSource>();

function sameSource(a: MachinePageSource | undefined, b: MachinePageSource): boolean {
  return (
    a !== undefined &&
    a.id === b.id &&
    a.name === b.name &&
    a.hello === b.hello &&
    a.state === b.state &&
    a.requests === b.requests
  );
}

/** Every listed machine's page source; a source that did not change keeps its object. */
export function machinePageSources(input: MachinePagesInput): MachinePages {
  const { pool, confirmed, activeId, active } = input;
  const entries = pool.getSnapshot();
  const out: Record<string, MachinePageSource | null> = {};
  for (const machine of input.machines) {
    const id = machine.id;
    const hello = trustedHello(pool, confirmed, id);
    const entry = Object.hasOwn(entries, id) ? entries[id] : undefined;
    if (hello === null || entry === undefined || !settingsShows(pool, confirmed, activeId, id)) {
      out[id] = null;
      continue;
    }
    const made: MachinePageSource = {
      id,
      name: machine.name,
      hello,
      state: entry.state,
      requests: settingsRequests(pool, confirmed, activeId, id, active),
    };
    const before = lastSource.get(hello);
    if (sameSource(before, made)) out[id] = before!;
    else {
      lastSource.set(hello, made);
      out[id] = made;
    }
  }
  return out;
}

/** Whether a machine's page can be drawn now. */
export function hasMachinePage(pages: MachinePages, id: string): boolean {
  return Object.hasOwn(pages, id) && pages[id] !== null;
}
