// Where the KeePass window reads from: discovery over every listed machine, the shown database
// (the remembered pick, served by the machine pinned for it), and a requester held to the serving
// machine for as long as the window shows it.

import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import type { ControlRequester } from '../core/controlRequester';
import type { HeldRequester, MachineAccess } from '../machines/access';
import { routedRequester } from '../machines/routedRequester';
import {
  type DatabaseGroup,
  type DatabasePick,
  type DatabaseSources,
  type MachineResult,
  type UnaskedMachine,
  type WithoutDatabase,
  discoverDatabases,
  groupDatabases,
  ownMachineOf,
  pickOf,
  pickReady,
  preferServing,
  readLastDatabase,
  resolveDatabasePick,
  serveFrom,
  usable,
  writeLastDatabase,
} from './sources';

export interface KeePassSources {
  results: MachineResult[];
  sources: DatabaseSources;
  loading: boolean;
  answered: ReadonlySet<string>;
  pending: ReadonlySet<string>;
  refresh: () => void;
}

export function useKeePassSources(access: MachineAccess | null): KeePassSources {
  const [round, setRound] = useState(0);
  const [answers, setAnswers] = useState<ReadonlyMap<string, MachineResult>>(new Map());
  const [pending, setPending] = useState<ReadonlySet<string>>(new Set());
  const listKey =
    access === null
      ? ''
      : `${access.activeId ?? ''}\n${access.machines.map((m) => `${m.id}:${m.name}`).join('\n')}`;
  const accessRef = useRef(access);
  useEffect(() => {
    accessRef.current = access;
  });
  useEffect(() => {
    const now = accessRef.current;
    if (now === null) return undefined;
    const controller = new AbortController();
    // A new round starts unheard.
    setPending(new Set(now.machines.map((m) => m.id)));
    void discoverDatabases(now, controller.signal, (answer) => {
      setAnswers((a) => new Map(a).set(answer.machineId, answer));
      setPending((p) => {
        const next = new Set(p);
        next.delete(answer.machineId);
        return next;
      });
    });
    return () => controller.abort();
  }, [listKey, round]);
  const results = useMemo(() => {
    if (access === null) return [];
    return access.machines.flatMap((m) => {
      const a = answers.get(m.id);
      return a === undefined ? [] : [a];
    });
  }, [access, answers]);
  const answered = useMemo(
    () => new Set(results.filter((r) => !pending.has(r.machineId)).map((r) => r.machineId)),
    [results, pending],
  );
  const sources = useMemo(() => groupDatabases(results), [results]);
  const refresh = useCallback(() => setRound((r) => r + 1), []);
  return { results, sources, loading: pending.size > 0, answered, pending, refresh };
}

export interface KeePassSource {
  discovering: boolean;
  pending: boolean;
  groups: DatabaseGroup[];
  unasked: UnaskedMachine[];
  without: WithoutDatabase[];
  shown: DatabaseGroup | null;
  ownId: string | null;
  holdKey: string | null;
  request: ControlRequester | null;
  changed: unknown;
  pick: (group: DatabaseGroup) => void;
  readFrom: (machineId: string) => void;
  rediscover: () => void;
}

interface Pin {
  key: string;
  machineId: string;
}

interface Hold {
  key: string;
  holder: HeldRequester;
}

const EMPTY: DatabaseSources = { groups: [], unasked: [], without: [] };

export function useKeePassSource(
  access: MachineAccess | null,
  liveChanged: unknown,
  preferId?: string,
): KeePassSource {
  const found = useKeePassSources(access);
  const [remembered, setRemembered] = useState<DatabasePick | null>(() => readLastDatabase());
  const [pin, setPin] = useState<Pin | null>(null);
  const sources = access === null ? EMPTY : found.sources;
  const ownId = access === null ? null : ownMachineOf(access.machines, access.activeId);
  const allAnswered = access !== null && found.pending.size === 0;
  const ready =
    access !== null &&
    pickReady(sources.groups, remembered, ownId, found.answered, allAnswered, preferId);

  const picked = ready ? resolveDatabasePick(sources.groups, remembered, ownId) : null;
  let shown: DatabaseGroup | null = null;
  if (picked !== null) {
    const pinned =
      pin !== null &&
      pin.key === picked.key &&
      picked.copies.some((c) => c.machineId === pin.machineId && usable(c));
    shown =
      pinned && pin !== null
        ? serveFrom(picked, pin.machineId)
        : preferId !== undefined
          ? preferServing(picked, preferId)
          : picked;
  }
  const servingId = shown?.serving?.machineId ?? null;
  // Once a machine serves the shown database it keeps serving it while its copy is usable.
  if (shown !== null && servingId !== null && (pin === null || pin.key !== shown.key))
    setPin({ key: shown.key, machineId: servingId });

  const live = servingId !== null && access !== null && servingId === access.activeId;
  const holdKey = servingId === null ? null : `${servingId}|${live ? 'live' : 'peek'}`;
  const [hold, setHold] = useState<Hold | null>(null);
  const [frame, setFrame] = useState<{ of: HeldRequester; frame: unknown } | null>(null);
  const accessRef = useRef(access);
  useEffect(() => {
    accessRef.current = access;
  });
  useEffect(() => {
    const now = accessRef.current;
    if (holdKey === null || now === null) return undefined;
    const machineId = holdKey.slice(0, holdKey.lastIndexOf('|'));
    const holder = now.requestFor(machineId);
    // The holder is made where it is released, so only a committed window holds one.
    setHold({ key: holdKey, holder });
    const off = holder.onEvent((event) =>
      setFrame({
        of: holder,
        frame: typeof event === 'object' && event !== null ? { ...event } : event,
      }),
    );
    return () => {
      off();
      holder.release();
    };
  }, [holdKey]);
  const current = hold !== null && hold.key === holdKey ? hold : null;
  const request = useMemo<ControlRequester | null>(() => {
    if (current === null) return null;
    const routed = routedRequester(current.holder);
    return (type, params) => routed(type, params);
  }, [current]);
  const changed =
    current === null
      ? null
      : current.holder.live
        ? liveChanged
        : frame !== null && frame.of === current.holder
          ? frame.frame
          : null;

  const pick = useCallback((group: DatabaseGroup) => {
    const next = pickOf(group);
    writeLastDatabase(next);
    setRemembered(next);
    setPin(null);
  }, []);
  const shownKey = shown?.key ?? null;
  const readFrom = useCallback(
    (machineId: string) => {
      if (shownKey !== null) setPin({ key: shownKey, machineId });
    },
    [shownKey],
  );

  return {
    discovering: access !== null && !ready,
    pending: found.loading,
    groups: sources.groups,
    unasked: sources.unasked,
    without: sources.without,
    shown,
    ownId,
    holdKey,
    request,
    changed,
    pick,
    readFrom,
    rediscover: found.refresh,
  };
}
