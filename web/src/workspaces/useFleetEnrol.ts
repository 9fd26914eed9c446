// The app's fleet enrolment: one driver fed from the pool, the merged fleet records and the
// declined members; the waiting members it publishes for the machines list; the member links and
// this device's enrolment key the approval cards read; and the ask to use the rest of a fleet,
// offered on the notice of a machine just paired.

import { useCallback, useEffect, useRef, useSyncExternalStore } from 'react';
import { isMachineId } from '../core/hello';
import type { LiveSource, MachineIds } from '../machines/identities';
import type { MachineConnection } from '../machines/pool';
import { reconcileSlices } from './carrier';
import { ownKeyStore } from './fleetApprovals';
import { clearApproveLinks, publishApproveLinks } from './fleetApprovalHooks';
import { fleetRecordStore, liveFleetIdOf, memberFleetOf } from './fleetCarrier';
import {
  clearFleetDeclined,
  declineRemovedMachine,
  readFleetDeclined,
  staleDeclines,
  subscribeFleetDeclined,
  undeclineFleetMembers,
} from './fleetDeclined';
import {
  FleetEnrolDriver,
  askToJoin,
  offersAskToJoin,
  readDeviceEnrollKey,
  type DeviceEnrollKey,
  type EnrolRecord,
  type FleetEnrolApi,
  type WaitingMember,
} from './fleetEnrol';
import type { ReconcilerInputs } from './projectCarrier';

export const NOT_CONNECTED = 'That machine is not connected.';
export const KEY_UNREADABLE = "This device's enrolment key is not available.";

export interface FleetEnrolInputs extends ReconcilerInputs {
  api: FleetEnrolApi | null;
  /** Forgets a machine the driver added that turned out to be another machine. */
  forget?: (clientId: string) => unknown;
}

// ---- the installed driver --------------------------------------------------------------------

let driver: FleetEnrolDriver | null = null;
const driverListeners = new Set<() => void>();
const NOBODY: readonly WaitingMember[] = Object.freeze([]);

function notifyDriver(): void {
  for (const listener of [...driverListeners]) listener();
}

export function installFleetEnrolDriver(next: FleetEnrolDriver): () => void {
  driver = next;
  const stop = next.subscribe(notifyDriver);
  notifyDriver();
  return () => {
    stop();
    if (driver === next) {
      driver = null;
      notifyDriver();
    }
  };
}

function subscribeWaiting(listener: () => void): () => void {
  const entry = () => listener();
  driverListeners.add(entry);
  return () => {
    driverListeners.delete(entry);
  };
}

const waitingNow = (): readonly WaitingMember[] => driver?.getSnapshot() ?? NOBODY;

/** The fleet members this device still waits to reach. */
export function useFleetWaiting(): readonly WaitingMember[] {
  return useSyncExternalStore(subscribeWaiting, waitingNow, waitingNow);
}

export function retryFleetEnrol(machineId: string): void {
  driver?.retry(machineId);
}

// ---- the ask context ----------------------------------------------------------------------------

interface AskContext {
  pool: LiveSource;
  api: FleetEnrolApi;
}

let askContext: AskContext | null = null;
const askListeners = new Set<() => void>();

export function installFleetAsk(pool: LiveSource, api: FleetEnrolApi): () => void {
  const mine: AskContext = { pool, api };
  askContext = mine;
  for (const listener of [...askListeners]) listener();
  return () => {
    if (askContext !== mine) return;
    askContext = null;
    for (const listener of [...askListeners]) listener();
  };
}

function subscribeAsk(listener: () => void): () => void {
  const entry = () => listener();
  askListeners.add(entry);
  const stop = askContext?.pool.subscribe(entry);
  return () => {
    askListeners.delete(entry);
    stop?.();
  };
}

function entryOf(pool: LiveSource, id: string): MachineConnection | undefined {
  const all = pool.getSnapshot();
  return Object.hasOwn(all, id) ? all[id] : undefined;
}

/** The live fleet id of a connected machine, or null when the ask cannot be made. */
function askableFleet(clientMachineId: string | null | undefined): string | null {
  if (askContext === null || clientMachineId == null || clientMachineId === '') return null;
  const entry = entryOf(askContext.pool, clientMachineId);
  if (entry === undefined || entry.conn !== 'connected') return null;
  const fleetId = liveFleetIdOf(entry);
  return offersAskToJoin(fleetId, true) ? fleetId : null;
}

async function deviceKey(api: FleetEnrolApi): Promise<DeviceEnrollKey> {
  const key = readDeviceEnrollKey(await api.deviceEnrollKey());
  if (key === null) throw new Error(KEY_UNREADABLE);
  return key;
}

/** "Use all my machines" for a machine just paired: null where the ask cannot be made. */
export function useAskToJoin(
  clientMachineId: string | null | undefined,
  deviceName: string,
): (() => Promise<void>) | null {
  const fleetId = useSyncExternalStore(
    subscribeAsk,
    () => askableFleet(clientMachineId),
    () => askableFleet(clientMachineId),
  );
  const ask = useCallback(async () => {
    const context = askContext;
    if (context === null || clientMachineId == null) throw new Error(NOT_CONNECTED);
    const pinned = context.pool.pinRequester(clientMachineId);
    const entry = entryOf(context.pool, clientMachineId);
    if (pinned === null || !pinned.live() || entry === undefined) throw new Error(NOT_CONNECTED);
    const key = await deviceKey(context.api);
    const fleet = liveFleetIdOf(entry);
    const records = fleetRecordStore.getSnapshot();
    const fields =
      typeof fleet === 'string' && Object.hasOwn(records, fleet)
        ? records[fleet]?.fields
        : undefined;
    await askToJoin(pinned.request, entry.daemon, fleet, key.fingerprint, deviceName, fields);
    // A fresh ask means the person wants the fleet's machines again.
    clearFleetDeclined();
  }, [clientMachineId, deviceName]);
  return fleetId === null ? null : ask;
}

// ---- removal -------------------------------------------------------------------------------------

/** A removal that first declines the machine's fleet member, so enrolment does not bring it back. */
export function declineThenRemove(
  remove: (id: string) => Promise<void>,
  ids: MachineIds,
): (id: string) => Promise<void> {
  return (id) => {
    declineRemovedMachine(
      Object.hasOwn(ids, id) ? ids[id] : undefined,
      fleetRecordStore.getSnapshot(),
    );
    return remove(id);
  };
}

// ---- the hook --------------------------------------------------------------------------------------

function knownIds(
  connections: Readonly<Record<string, MachineConnection>>,
  ids: MachineIds,
): string[] {
  const known = new Set<string>(Object.values(ids).filter(isMachineId));
  for (const entry of Object.values(connections)) {
    if (entry.conn === 'connected' && isMachineId(entry.daemon?.machineId))
      known.add(entry.daemon.machineId);
    if (isMachineId(entry.stateDaemon?.machineId)) known.add(entry.stateDaemon.machineId);
  }
  return [...known].sort();
}

/** Mounted once by the app next to the fleet carrier; idle without a host that can enrol. */
export function useFleetEnrol({
  pool,
  trustedIds,
  activeMachineId,
  api,
  forget,
}: FleetEnrolInputs): void {
  const inputs = useRef({ trustedIds, activeMachineId, forget });
  const fed = useRef<(() => void) | null>(null);
  useEffect(() => {
    if (pool === null) return undefined;
    if (api === null) {
      // A plain browser has no enrolment key: no join card shows, machines' asks still do.
      ownKeyStore.set(null);
      const publish = () => {
        const { trustedIds: ids, activeMachineId: active } = inputs.current;
        publishApproveLinks(reconcileSlices(pool, ids, active));
      };
      const stop = pool.subscribe(publish);
      fed.current = publish;
      publish();
      return () => {
        stop();
        fed.current = null;
        clearApproveLinks();
      };
    }
    ownKeyStore.set(undefined);
    let key: DeviceEnrollKey | null = null;
    let gone = false;
    const enrolDriver = new FleetEnrolDriver({
      enrol: (input) => api.enrol(input),
      forget: (clientId) => inputs.current.forget?.(clientId),
    });
    const feed = () => {
      if (gone) return;
      const { trustedIds: ids, activeMachineId: active } = inputs.current;
      const connections = pool.getSnapshot();
      const slices = reconcileSlices(pool, ids, active, connections);
      publishApproveLinks(slices);
      const liveFleets: Record<string, string[]> = {};
      for (const slice of slices) {
        const mark = slice.link === null ? undefined : memberFleetOf(slice);
        if (mark === undefined) continue;
        (liveFleets[mark.id] ??= []).push(slice.machineId);
      }
      const all = fleetRecordStore.getSnapshot();
      const declined = readFleetDeclined();
      const stale = staleDeclines(declined, all);
      if (stale.length > 0) {
        // The next change (this one's own notice) feeds the driver again.
        undeclineFleetMembers(stale);
        return;
      }
      const records: EnrolRecord[] = Object.keys(all)
        .sort()
        .flatMap((fleetId) => {
          const record = all[fleetId];
          return record === undefined
            ? []
            : [{ fleetId, fields: record.fields, from: record.from }];
        });
      enrolDriver.update({
        records,
        liveFleets,
        key: key?.fingerprint ?? null,
        deviceId: key?.deviceId ?? null,
        known: knownIds(connections, ids),
        declined,
        trusted: ids,
      });
    };
    const stops = [
      installFleetEnrolDriver(enrolDriver),
      installFleetAsk(pool, api),
      pool.subscribe(feed),
      fleetRecordStore.subscribe(feed),
      subscribeFleetDeclined(feed),
    ];
    fed.current = feed;
    feed();
    deviceKey(api).then(
      (answer) => {
        if (gone) return;
        key = answer;
        ownKeyStore.set(answer.fingerprint);
        feed();
      },
      (error: unknown) =>
        console.warn(
          "tarvo: this device's enrolment key is not available, so no fleet approvals are shown:",
          error,
        ),
    );
    return () => {
      gone = true;
      fed.current = null;
      for (const stop of stops) stop();
      enrolDriver.dispose();
      clearApproveLinks();
      ownKeyStore.set(undefined);
    };
  }, [pool, api]);
  useEffect(() => {
    inputs.current = { trustedIds, activeMachineId, forget };
    fed.current?.();
  }, [trustedIds, activeMachineId, forget]);
}
