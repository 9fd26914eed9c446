// The hooks of device approvals: the member links the fleet enrolment publishes, the shared read of
// the administered members' devices that the cards are built from, and the pairing panel's auto-allow.

import { useEffect, useMemo, useRef, useState, useSyncExternalStore } from 'react';
import { hasScope } from '../core/trust';
import type { ReconcileSlice } from './carrier';
import { fleetRecordStore, memberFleetOf } from './fleetCarrier';
import {
  administersAny,
  AUTO_ALLOW_CHECK_MS,
  allowJoin,
  approveLinkStore,
  autoAllowMatch,
  ensureMemberLists,
  fleetJoinRequests,
  joinKey,
  joinStateStore,
  memberListsStore,
  ownKeyStore,
  parseMemberDevices,
  pruneJoinStates,
  resetMemberLists,
  setJoinState,
  useValueStore,
  type ApproveLink,
  type ApproveLinks,
  type EntryReader,
  type FleetWrite,
  type JoinRequest,
  type MemberRead,
  type PairingWindow,
} from './fleetApprovals';
import { fleetDevices } from './fleetRecord';

// ---- the feeds -------------------------------------------------------------------------------------

/** Fleet id -> daemon id -> link, from every slice whose live tree names a fleet (first one wins). */
export function approveLinksOf(slices: readonly ReconcileSlice[]): ApproveLinks {
  const out: Record<string, Record<string, ApproveLink>> = {};
  for (const slice of slices) {
    const mark = memberFleetOf(slice);
    const link = slice.link;
    const daemonId = link?.hello.machineId;
    if (mark === undefined || link === null || daemonId === undefined) continue;
    const fleet = (out[mark.id] ??= {});
    if (!Object.hasOwn(fleet, daemonId)) fleet[daemonId] = link;
  }
  return out;
}

const NO_NAMES: string[] = [];

function sameLinks(a: ApproveLinks, b: ApproveLinks): boolean {
  const ka = Object.keys(a).sort();
  if (ka.join() !== Object.keys(b).sort().join()) return false;
  return ka.every((f) => {
    const la = a[f] ?? {};
    const lb = b[f] ?? {};
    const ids = Object.keys(la).sort();
    return (
      ids.join() === Object.keys(lb).sort().join() &&
      ids.every((id) => la[id]?.hello === lb[id]?.hello && la[id]?.revision === lb[id]?.revision)
    );
  });
}

/** Publishes the member links the approval cards ask through (the fleet enrolment feeds it). */
export function publishApproveLinks(slices: readonly ReconcileSlice[]): void {
  const next = approveLinksOf(slices);
  if (!sameLinks(next, approveLinkStore.get())) approveLinkStore.set(Object.freeze(next));
}

const NO_LINKS: ApproveLinks = Object.freeze({});

/** Drops the links and the shared reads of member lists once the feed stops. */
export function clearApproveLinks(): void {
  approveLinkStore.set(NO_LINKS);
  resetMemberLists();
}

// ---- the requests ----------------------------------------------------------------------------------------

/** The entry as the merged record holds it now. */
export function recordEntryReader(fleetId: string, entryId: string): EntryReader {
  return () => {
    const record = fleetRecordStore.getSnapshot()[fleetId];
    if (record === undefined) return null;
    return fleetDevices(record.fields).find((e) => e.id === entryId) ?? null;
  };
}

const useRecords = () =>
  useSyncExternalStore(fleetRecordStore.subscribe, fleetRecordStore.getSnapshot);

/** The fresh requests of every administered fleet, read once per asking set. */
export function useJoinRequests(enabled: boolean): JoinRequest[] {
  const records = useRecords();
  const links = useValueStore(approveLinkStore);
  const ownKey = useValueStore(ownKeyStore);
  const lists = useValueStore(memberListsStore);
  // The time the approved window is judged at: seven days make a mount's age immaterial.
  const [now] = useState(() => Date.now());
  const plan = useMemo(() => {
    if (!enabled || ownKey === undefined) return null;
    const parts: string[] = [];
    const reads: MemberRead[] = [];
    const fleets: string[] = [];
    for (const fleetId of Object.keys(records).sort()) {
      const record = records[fleetId];
      const fleetLinks = links[fleetId];
      if (record === undefined || fleetLinks === undefined || !administersAny(fleetLinks)) continue;
      fleets.push(fleetId);
      for (const e of fleetDevices(record.fields))
        if (!e.revoked && e.key !== undefined && e.key !== ownKey)
          parts.push(`${fleetId}/${e.id}/${e.updatedAt}`);
      for (const daemonId of Object.keys(fleetLinks).sort()) {
        const link = fleetLinks[daemonId] as ApproveLink;
        if (link.live() && hasScope(link.hello, 'machine')) reads.push({ fleetId, daemonId, link });
      }
    }
    parts.sort();
    const signature = [
      ...parts,
      '|',
      ...reads.map((r) => `${r.fleetId}/${r.daemonId}/${r.link.revision ?? 0}`),
    ].join(' ');
    return { signature, reads, fleets, hasEntries: parts.length > 0 };
  }, [enabled, ownKey, records, links]);
  useEffect(() => {
    pruneJoinStates(Object.keys(records), Date.now());
  }, [records]);
  useEffect(() => {
    if (plan !== null && plan.hasEntries) ensureMemberLists(plan.signature, plan.reads);
  }, [plan]);
  return useMemo(() => {
    if (plan === null || ownKey === undefined) return [];
    const read = lists.signature === plan.signature ? lists.lists : null;
    return plan.fleets.flatMap((fleetId) =>
      fleetJoinRequests(
        fleetId,
        records[fleetId]?.fields ?? {},
        links[fleetId] ?? {},
        read === null ? null : (read[fleetId] ?? {}),
        now,
        ownKey,
      ),
    );
  }, [plan, lists, records, links, now, ownKey]);
}

export const useJoinStates = () => useValueStore(joinStateStore);

// ---- auto-allow ----------------------------------------------------------------------------------------------

export interface OpenPairing extends PairingWindow {
  /** The daemon id of the machine the code was minted on. */
  daemonId: string | undefined;
  request: (type: 'devices.list') => Promise<unknown>;
}

/**
 * While a code minted over loopback shows: an ask from a device that just paired here with it is
 * allowed without a card. Answers the names of the devices whose entry was written.
 */
export function useAutoAllowJoins(open: OpenPairing | null, write: FleetWrite): string[] {
  const requests = useJoinRequests(open !== null);
  const links = useValueStore(approveLinkStore);
  const records = useRecords();
  const openKey = open === null ? null : `${open.mintedAt}/${open.expiresAt}`;
  // Answers and the requests already checked belong to one open code.
  const [allowed, setAllowed] = useState<{ key: string | null; names: string[] }>({
    key: null,
    names: [],
  });
  const seen = useRef({ key: null as string | null, keys: new Set<string>() });
  useEffect(() => {
    if (open === null || open.daemonId === undefined) return;
    const daemonId = open.daemonId;
    const code = openKey;
    if (seen.current.key !== code) seen.current = { key: code, keys: new Set() };
    const states = joinStateStore.get();
    for (const req of requests) {
      if (req.kind !== 'ask' || req.checking) continue;
      if (!req.members.some((m) => m.machineId === daemonId)) continue;
      const key = joinKey(req.fleetId, req.entry);
      if (seen.current.keys.has(key) || Object.hasOwn(states, key)) continue;
      seen.current.keys.add(key);
      setJoinState(key, { req, auto: true, status: 'checking', at: Date.now() });
      // Without an answer in time the normal card shows.
      const fallback = setTimeout(() => {
        if (joinStateStore.get()[key]?.status === 'checking') setJoinState(key, null);
      }, AUTO_ALLOW_CHECK_MS);
      void open
        .request('devices.list')
        .then(parseMemberDevices, () => null)
        .then(async (local) => {
          if (joinStateStore.get()[key]?.status !== 'checking') return;
          clearTimeout(fallback);
          if (!autoAllowMatch(req, local, open)) {
            setJoinState(key, null);
            return;
          }
          setJoinState(key, { req, auto: true, status: 'running', at: Date.now() });
          const fleetLinks = approveLinkStore.get()[req.fleetId] ?? {};
          const outcome = await allowJoin(
            req,
            fleetLinks,
            write,
            Date.now(),
            recordEntryReader(req.fleetId, req.entry.id),
          );
          setJoinState(key, { req, auto: true, status: 'done', outcome, at: Date.now() });
          if (outcome.entryWritten)
            setAllowed((held) => {
              const names = held.key === code ? held.names : [];
              return {
                key: code,
                names: names.includes(req.trustedName) ? names : [...names, req.trustedName],
              };
            });
        });
    }
  }, [requests, open, openKey, write, links, records]);
  return allowed.key === openKey ? allowed.names : NO_NAMES;
}
