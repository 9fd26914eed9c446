// A CLI's update on one machine as every surface that offers it reads it: the machine's last
// provider update frame, the sessions of that CLI in the way, the refusal in the order the person
// can act on, the offer to stop idle sessions first, and the sentences of a finished or failed run.

import { useState } from 'react';
import type { ProviderUpdateEvent } from '../core/controlEvents';
import type { Workspace } from '../core/types/machineState';

export const UPDATE_CLI_BUSY = 'Updating';
export const UPDATE_CLI_STOP_AND_UPDATE = 'Stop and update';
export const NO_CONNECTION_HERE = 'No connection to this machine.';
export const ANOTHER_UPDATE_RUNS = 'Another CLI update is running.';
const MAX_NAMED_PANES = 3;

export interface InUsePane {
  label: string;
  idle: boolean;
}

export interface InUseVendor {
  vendor: string;
  panes: InUsePane[];
}

export interface ProviderUpdateStartOptions {
  restartSessions?: boolean;
  /** The version the surface offered, so a run that names none can still be told apart. */
  offeredLatest?: string;
}

/** One machine's CLI updates as a surface is handed them; null without a connection. */
export interface ProviderUpdateApi {
  /** The machine's last provider update frame. */
  progress: ProviderUpdateEvent | null;
  /** The running agent panes of each vendor. */
  inUse: readonly InUseVendor[];
  start(vendor: string, options: ProviderUpdateStartOptions): Promise<unknown>;
  /** An update pressed on this client has not been answered yet. */
  pending?: boolean;
  /** The last update's outcome is unknown: its connection went while it ran. */
  uncertain?: boolean;
  /** The version the last press offered. */
  offered?: string;
}

function plural(n: number, one: string, many: string): string {
  return `${n} ${n === 1 ? one : many}`;
}

/**
 * The running agent panes of every vendor, in tree order, labelled by workspace and tab (and the
 * pane's title where the tab alone does not tell them apart); labels still alike are numbered.
 */
export function providerSessionsInUse(workspaces: readonly Workspace[]): InUseVendor[] {
  const byVendor = new Map<string, { label: string; idle: boolean }[]>();
  for (const w of workspaces) {
    for (const tab of w.tabs) {
      const running = tab.panes.filter(
        (p) => p.kind === 'agent' && p.status === 'running' && p.agent !== undefined,
      );
      for (const pane of running) {
        const vendor = pane.agent!.vendor;
        const siblings = running.filter((p) => p.agent!.vendor === vendor).length;
        const title = pane.title.trim();
        const named = title !== '' && (title !== tab.name || siblings > 1);
        const label = `${w.name} > ${tab.name}${named ? ` > ${title}` : ''}`;
        const idle = pane.agent!.observed !== true && pane.agent!.turn === 'idle';
        const list = byVendor.get(vendor) ?? [];
        list.push({ label, idle });
        byVendor.set(vendor, list);
      }
    }
  }
  return [...byVendor].map(([vendor, panes]) => {
    const counts = new Map<string, number>();
    for (const p of panes) counts.set(p.label, (counts.get(p.label) ?? 0) + 1);
    const seen = new Map<string, number>();
    return {
      vendor,
      panes: panes.map((p) => {
        if ((counts.get(p.label) ?? 0) < 2) return p;
        const n = (seen.get(p.label) ?? 0) + 1;
        seen.set(p.label, n);
        return { ...p, label: `${p.label} (${n})` };
      }),
    };
  });
}

/** Why the CLI cannot be updated while these sessions run it. */
export function updateCliInUse(name: string, busy: readonly string[], idle: number): string {
  const named = busy.slice(0, MAX_NAMED_PANES).join(', ');
  const more = busy.length > MAX_NAMED_PANES ? ` and ${busy.length - MAX_NAMED_PANES} more` : '';
  const idleNote =
    idle > 0 ? `, and ${plural(idle, 'idle session', 'idle sessions')} would be restarted` : '';
  const list = busy.length > 0 ? `: ${named}${more}` : '';
  return `Close the running ${name} sessions first${list}${idleNote}. The update replaces the binary they run.`;
}

export function updateCliOffer(name: string, count: number): string {
  return count === 1
    ? `Stop 1 idle ${name} session, update, and bring it back? It comes back on the new CLI.`
    : `Stop ${count} idle ${name} sessions, update, and bring them back? They come back on the new CLI.`;
}

export function updateCliStopped(count: number): string {
  return `Stopped ${plural(count, 'session', 'sessions')}. `;
}

function resumeNotes(resumed?: number, notResumed?: number): string {
  let out = '';
  if (resumed !== undefined && resumed > 0)
    out += ` ${plural(resumed, 'session', 'sessions')} brought back.`;
  if (notResumed !== undefined && notResumed > 0) out += ` ${notResumed} could not be resumed.`;
  return out;
}

export function updateCliFinished(
  version: string | undefined,
  resumed?: number,
  notResumed?: number,
): string {
  const head = version !== undefined && version !== '' ? `Updated to ${version}.` : 'Updated.';
  return head + resumeNotes(resumed, notResumed);
}

export function updateCliFailed(
  message: string | undefined,
  resumed?: number,
  notResumed?: number,
): string {
  const text = message?.trim() ?? '';
  const head = text === '' ? 'The update failed.' : /[.!?]$/.test(text) ? text : `${text}.`;
  return head + resumeNotes(resumed, notResumed);
}

/** The refusal, in the order the person can act on; null when the update may run. */
export function updateCliRefusal(
  vendor: string,
  name: string,
  api: ProviderUpdateApi | null,
  running: string | null,
): string | null {
  if (api === null) return NO_CONNECTION_HERE;
  const panes = api.inUse.find((v) => v.vendor === vendor)?.panes ?? [];
  const busy = panes.filter((p) => !p.idle).map((p) => p.label);
  if (busy.length > 0) return updateCliInUse(name, busy, panes.length - busy.length);
  if (running !== null && running !== vendor) return ANOTHER_UPDATE_RUNS;
  return null;
}

/**
 * A press is busy at once, and stays so until this vendor's frame changes to a new one, the start
 * is refused, or the connection goes.
 */
export function usePendingPress(
  mine: ProviderUpdateEvent | null,
  connected: boolean,
  start: (restartSessions: boolean, offeredLatest?: string) => Promise<unknown>,
) {
  const [press, setPress] = useState<{ at: ProviderUpdateEvent | null; seq: number } | null>(null);
  const [seq, setSeq] = useState(0);
  if (press !== null && ((mine !== null && mine !== press.at) || !connected)) setPress(null);
  return {
    pending: press !== null,
    press: (restartSessions: boolean, offeredLatest?: string): Promise<unknown> => {
      const mySeq = seq + 1;
      setSeq(mySeq);
      setPress({ at: mine, seq: mySeq });
      const run = start(restartSessions, offeredLatest);
      run.catch(() => setPress((p) => (p?.seq === mySeq ? null : p)));
      return run;
    },
  };
}

export interface ProviderUpdateState {
  mine: ProviderUpdateEvent | null;
  busy: boolean;
  refusal: string | null;
  offer: string | null;
  idle: number;
  disabled: boolean;
  /** "Stopped n sessions. " while a run that stopped sessions runs, else empty. */
  stopped: string;
  pending: boolean;
  /** Starts the update, stopping the idle sessions first when they are offered. */
  press(offeredLatest?: string): Promise<unknown>;
}

export function useProviderUpdateState(
  vendor: string,
  name: string,
  api: ProviderUpdateApi | null,
): ProviderUpdateState {
  const progress = api?.progress ?? null;
  const mine = progress?.vendor === vendor ? progress : null;
  const running = progress?.phase === 'running' ? progress.vendor : null;
  const panes = api?.inUse.find((v) => v.vendor === vendor)?.panes ?? [];
  const idle = panes.filter((p) => p.idle).length;
  const refusal = updateCliRefusal(vendor, name, api, running);
  const offer = refusal === null && idle > 0 ? updateCliOffer(name, idle) : null;
  const pressing = usePendingPress(mine, api !== null, (restartSessions, offeredLatest) =>
    api === null
      ? Promise.reject(new Error(NO_CONNECTION_HERE))
      : api.start(vendor, {
          ...(restartSessions ? { restartSessions: true } : {}),
          ...(offeredLatest !== undefined ? { offeredLatest } : {}),
        }),
  );
  const busy = pressing.pending || mine?.phase === 'running' || api?.pending === true;
  const stopped =
    mine?.phase === 'running' && mine.stopped !== undefined && mine.stopped > 0
      ? updateCliStopped(mine.stopped)
      : '';
  return {
    mine,
    busy,
    refusal,
    offer,
    idle,
    disabled: busy || refusal !== null,
    stopped,
    pending: pressing.pending,
    press: (offeredLatest) => pressing.press(offer !== null, offeredLatest),
  };
}
