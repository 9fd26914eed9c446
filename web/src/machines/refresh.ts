// The Machines section's version check and, over the same kind of short connections, the update
// and the restart of any machine's daemon: one throwaway connection per machine per round, a fresh
// one per press. The active machine's own control connection is never touched. Versions found go
// to the caller (`onSeen`); only failures stay here, as reaches and update states of the rows.

import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import type { DaemonUpdateEvent } from '../core/controlEvents';
import type { DaemonInfo } from '../core/hello';
import { controlUrl } from '../core/protocol';
import type { SocketDeps } from '../core/reconnectingSocket';
import { localTransportBase, localUpdateRoute } from './nativeAdmin';
import { peekDaemon, updateDaemonOverPeek, type PeekResult } from './peek';
import type { Machine } from './records';
import { clientPlatform } from '../core/platform';
import { isLocalMachineId, LOCAL_MACHINE_ID, LOCAL_WINDOWS_MACHINE_ID } from './localIds';
import { followLocalDaemonUpdate, updateLocalDaemon, type LocalUpdateEnd } from './localUpdate';
import type { MachineTransport } from './transport';
import {
  ADMIN_UPDATE_UNAVAILABLE,
  anyUpdating,
  beginChecking,
  beginUpdating,
  confirmRestart,
  noteUpdateEvent,
  peekReason,
  reachFailure,
  restartUnconfirmed,
  settleReach,
  settleUpdate,
  type MachineReach,
  type ReachMap,
  type UpdateMap,
  type UpdateOutcome,
} from './versionRows';

/** How long a machine that said it restarts is left alone before it is asked what it runs. */
export const RESTART_SETTLE_MS = 4_000;
/** The waits between further checks of a restarted machine that has not answered yet. */
export const RESTART_RETRY_MS: readonly number[] = [2_000, 4_000, 8_000, 15_000, 15_000, 15_000];
const ROUND_WAIT_STEP_MS = 250;
const ROUND_WAIT_STEPS = 120;

export type PeekTarget = { url: string } | { reason: MachineReach };
type PhaseListener = (event: DaemonUpdateEvent) => void;

export interface MachineRefreshDeps {
  /** One hello over a throwaway connection; never rejects. */
  peek: (url: string) => Promise<PeekResult>;
  /** A paired machine's one-shot peek base; none in a plain browser. */
  openPeekBase: ((id: string) => Promise<string>) | null;
  transport: MachineTransport | null;
  update?: (url: string, onPhase: PhaseListener) => Promise<UpdateOutcome>;
  restart?: (url: string, onPhase: PhaseListener) => Promise<UpdateOutcome>;
  /** The native in-place update of this computer's Windows daemon. */
  updateLocal?: (onPhase: PhaseListener) => Promise<UpdateOutcome>;
  /** Follows a native update already running after a reload; none when nothing runs. */
  followLocal?: (onPhase: PhaseListener) => Promise<UpdateOutcome | null>;
  wait: (ms: number) => Promise<void>;
  now: () => number;
}

export type SeenListener = (id: string, hello: DaemonInfo, at: number) => void;

/** How the end of a native update reads as the runner's outcome; none when nothing ran. */
export function localEndOutcome(end: LocalUpdateEnd): UpdateOutcome | null {
  switch (end.outcome) {
    case 'success':
      return { ok: true, confirmed: true };
    case 'refused':
    case 'failed':
      return { ok: false, reason: end.outcome, message: end.message };
    case 'malformed':
      return { ok: false, reason: 'malformed' };
    case 'nothing to follow':
      return null;
  }
}

export function browserRefreshDeps(
  openPeekBase: ((id: string) => Promise<string>) | null,
  bridge: MachineTransport | null,
  sockets: SocketDeps,
): MachineRefreshDeps {
  const native =
    bridge === null
      ? {}
      : {
          updateLocal: async (onPhase: PhaseListener) =>
            localEndOutcome(await updateLocalDaemon(bridge, onPhase)) ?? {
              ok: false as const,
              reason: 'malformed' as const,
            },
          followLocal: async (onPhase: PhaseListener) =>
            localEndOutcome(await followLocalDaemonUpdate(bridge, onPhase)),
        };
  return {
    peek: (url) => peekDaemon(url, sockets),
    openPeekBase,
    transport: bridge,
    update: (url, onPhase) => updateDaemonOverPeek(url, sockets, onPhase),
    restart: (url, onPhase) => updateDaemonOverPeek(url, sockets, onPhase, 'daemon.restart'),
    ...native,
    wait: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
    now: () => Date.now(),
  };
}

/** Where a machine's daemon answers right now, or why nothing can be sent to it. Never rejects. */
export async function peekTarget(machine: Machine, deps: MachineRefreshDeps): Promise<PeekTarget> {
  if (isLocalMachineId(machine.id)) {
    try {
      const ordinary = `ws://${machine.host}:${machine.port}`;
      return { url: controlUrl(await localTransportBase(deps.transport, machine.id, ordinary)) };
    } catch (error) {
      return { reason: peekReason(error) };
    }
  }
  if (deps.openPeekBase === null) return { reason: 'unavailable' };
  try {
    const base = await deps.openPeekBase(machine.id);
    return base === '' ? { reason: 'unreachable' } : { url: controlUrl(base) };
  } catch (error) {
    return { reason: peekReason(error) };
  }
}

type CheckResult = { ok: true; info: DaemonInfo } | { ok: false; reason: MachineReach };

async function checkMachine(machine: Machine, deps: MachineRefreshDeps): Promise<CheckResult> {
  const target = await peekTarget(machine, deps);
  if ('reason' in target) return { ok: false, reason: target.reason };
  const result = await deps.peek(target.url);
  return result.ok ? result : { ok: false, reason: result.reason };
}

const messageOf = (error: unknown): string =>
  error instanceof Error ? error.message : String(error);

/**
 * One update press: the route is asked again now (never taken from the rows). An administrator
 * daemon is refused without a connection; the native route counts as confirmed, since the native
 * side confirmed the new process and version itself.
 */
async function updateRun(
  machine: Machine,
  d: MachineRefreshDeps,
  onPhase: PhaseListener,
): Promise<{ outcome: UpdateOutcome; confirmed: boolean; admin: boolean }> {
  let route;
  try {
    route = await localUpdateRoute(d.transport, machine.id);
  } catch (error) {
    return {
      outcome: { ok: false, reason: 'failed', message: messageOf(error) },
      confirmed: false,
      admin: false,
    };
  }
  if (route === 'administrator')
    return {
      outcome: { ok: false, reason: 'refused', message: ADMIN_UPDATE_UNAVAILABLE },
      confirmed: false,
      admin: true,
    };
  if (route === 'native') {
    const outcome = d.updateLocal ? await d.updateLocal(onPhase) : reachFailure('unavailable');
    return { outcome, confirmed: true, admin: false };
  }
  const target = await peekTarget(machine, d);
  const outcome =
    'reason' in target || d.update === undefined
      ? reachFailure('reason' in target ? target.reason : 'unavailable')
      : await d.update(target.url, onPhase);
  return { outcome, confirmed: false, admin: false };
}

export interface MachineUpdater {
  updateMachine: (id: string) => void;
  canUpdate: (id: string) => boolean;
}

export interface MachineRefreshApi extends MachineUpdater {
  reach: ReachMap;
  busy: boolean;
  refresh: () => void;
  updating: UpdateMap;
  updateBusy: boolean;
  updateBlock: (id: string) => string | null;
  updateAll: (ids: readonly string[]) => void;
  restartMachine: (id: string) => void;
  canRestart: (id: string) => boolean;
}

type RunMode = 'update' | 'restart' | 'follow';

export function useMachineRefresh(
  machines: readonly Machine[],
  onSeen: SeenListener,
  deps: MachineRefreshDeps,
): MachineRefreshApi {
  const [reach, setReach] = useState<ReachMap>({});
  const [updating, setUpdating] = useState<UpdateMap>({});
  const [busy, setBusy] = useState(false);
  const [admins, setAdmins] = useState<ReadonlySet<string>>(() => new Set());
  const latest = useRef({ machines, onSeen, deps });
  useEffect(() => {
    latest.current = { machines, onSeen, deps };
  });
  const running = useRef(false);
  const mounted = useRef(false);
  const updatingNow = useRef(new Set<string>());
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const noteAdmin = useCallback((id: string, admin: boolean) => {
    setAdmins((held) => {
      if (held.has(id) === admin) return held;
      const next = new Set(held);
      if (admin) next.add(id);
      else next.delete(id);
      return next;
    });
  }, []);

  const refresh = useCallback(() => {
    const { machines: list, deps: d, onSeen: seen } = latest.current;
    if (running.current || updatingNow.current.size > 0 || list.length === 0) return;
    running.current = true;
    setBusy(true);
    setReach((map) =>
      beginChecking(
        map,
        list.map((m) => m.id),
      ),
    );
    const one = async (m: Machine) => {
      const outcome = await checkMachine(m, d);
      if (outcome.ok && mounted.current) {
        try {
          noteAdmin(m.id, (await localUpdateRoute(d.transport, m.id)) === 'administrator');
        } catch {
          // A route that cannot be read changes nothing.
        }
      }
      if (!mounted.current) return;
      if (outcome.ok) {
        seen(m.id, outcome.info, d.now());
        setUpdating((map) => confirmRestart(map, m.id));
      }
      setReach((map) => settleReach(map, m.id, outcome));
    };
    void Promise.all(list.map(one)).finally(() => {
      running.current = false;
      if (mounted.current) setBusy(false);
    });
  }, [noteAdmin]);

  const runUpdate = useCallback(
    async (id: string, mode: RunMode) => {
      const { machines: list, deps: d, onSeen: seen } = latest.current;
      const machine = list.find((m) => m.id === id);
      const needed = mode === 'restart' ? d.restart : mode === 'follow' ? d.followLocal : d.update;
      if (machine === undefined || needed === undefined || updatingNow.current.has(id)) return;
      updatingNow.current.add(id);
      try {
        if (mode !== 'follow') {
          // A press made while a round runs waits for it, so two connections never overlap.
          for (let step = 0; running.current && step < ROUND_WAIT_STEPS; step++)
            await d.wait(ROUND_WAIT_STEP_MS);
          if (running.current) return;
        }
        if (!mounted.current) return;
        setUpdating((map) => beginUpdating(map, [id]));
        const onPhase: PhaseListener = (event) => {
          if (mounted.current) setUpdating((map) => noteUpdateEvent(map, id, event));
        };
        let outcome: UpdateOutcome;
        let confirmed = false;
        if (mode === 'follow') {
          const followed = await d.followLocal!(onPhase);
          if (followed === null) {
            if (mounted.current)
              setUpdating((map) =>
                Object.fromEntries(Object.entries(map).filter(([k]) => k !== id)),
              );
            return;
          }
          outcome = followed;
          confirmed = true;
        } else if (mode === 'restart') {
          const target = await peekTarget(machine, d);
          outcome =
            'reason' in target
              ? reachFailure(target.reason)
              : await d.restart!(target.url, onPhase);
        } else {
          const run = await updateRun(machine, d, onPhase);
          if (run.admin) noteAdmin(id, true);
          outcome = run.outcome;
          confirmed = run.confirmed;
        }
        const restart = mode === 'restart';
        if (!outcome.ok) {
          const failed = outcome;
          if (mounted.current) setUpdating((map) => settleUpdate(map, id, failed, restart));
          return;
        }
        if (!confirmed) await d.wait(RESTART_SETTLE_MS);
        let check = await checkMachine(machine, d);
        if (!confirmed)
          for (const ms of RESTART_RETRY_MS) {
            if (check.ok || !mounted.current) break;
            await d.wait(ms);
            check = await checkMachine(machine, d);
          }
        if (!mounted.current) return;
        if (check.ok) seen(id, check.info, d.now());
        const settled = check;
        setReach((map) => settleReach(map, id, settled));
        const answered = check.ok || confirmed;
        setUpdating((map) =>
          settleUpdate(map, id, answered ? { ok: true } : restartUnconfirmed(), restart),
        );
      } finally {
        updatingNow.current.delete(id);
      }
    },
    [noteAdmin],
  );

  // After a reload during a native update of this computer's installed daemon, its row follows
  // it: the Windows daemon's row, else on Linux the local machine's.
  const nativeLocal = machines.some((m) => m.id === LOCAL_WINDOWS_MACHINE_ID)
    ? LOCAL_WINDOWS_MACHINE_ID
    : clientPlatform() === 'linux' && machines.some((m) => m.id === LOCAL_MACHINE_ID)
      ? LOCAL_MACHINE_ID
      : null;
  const followed = useRef(false);
  useEffect(() => {
    const d = latest.current.deps;
    if (followed.current || nativeLocal === null || d.transport === null || !d.followLocal) return;
    followed.current = true;
    void runUpdate(nativeLocal, 'follow');
  }, [nativeLocal, runUpdate]);

  const canUpdate = useCallback(
    (id: string) => {
      if (deps.update === undefined || admins.has(id)) return false;
      return isLocalMachineId(id) || deps.openPeekBase !== null;
    },
    [deps.update, deps.openPeekBase, admins],
  );
  const canRestart = useCallback(
    (id: string) => deps.restart !== undefined && canUpdate(id),
    [deps.restart, canUpdate],
  );
  return useMemo(
    () => ({
      reach,
      busy,
      refresh,
      updating,
      updateBusy: anyUpdating(updating),
      canUpdate,
      canRestart,
      updateBlock: (id) => (admins.has(id) ? ADMIN_UPDATE_UNAVAILABLE : null),
      updateMachine: (id) => void runUpdate(id, 'update'),
      updateAll: (ids) => {
        const listed = new Set(latest.current.machines.map((m) => m.id));
        for (const id of ids) if (listed.has(id)) void runUpdate(id, 'update');
      },
      restartMachine: (id) => void runUpdate(id, 'restart'),
    }),
    [reach, busy, refresh, updating, canUpdate, canRestart, admins, runUpdate],
  );
}
