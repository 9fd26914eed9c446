// Three small memories of the client about its machines, per client machine id: the daemon build
// each last stated in a hello, when each was last heard from (only the client can know when a
// machine stopped answering), and the control round trips of the active machine over the last
// ten minutes.

import { useEffect, useRef, useState } from 'react';
import { setOwn } from '../core/bounded';
import type { DaemonBuild } from '../core/hello';
import { LATENCY_PING_MS, type RequestType } from '../core/protocol';
import type { ConnState } from '../core/reconnectingSocket';
import { asObject, isFiniteNumber, isNonEmptyString } from '../core/shape';
import { readStoredObject, writeStored } from '../settings/storage';
import type { MachineConnState } from './records';

export const SEEN_DAEMONS_KEY = 'tarvo.daemonVersions';
export const LAST_SEEN_KEY = 'tarvo.lastSeen';
/** Ten minutes of wall clock, not a count of samples. */
export const LATENCY_WINDOW_MS = 600_000;
export { LATENCY_PING_MS };

export interface SeenDaemon {
  version: string;
  revision?: string;
  modified?: true;
  observedAt: number;
}

export type SeenDaemons = Readonly<Record<string, SeenDaemon>>;
/** Client machine id to when it was last heard from, in wall-clock milliseconds. */
export type LastSeenMap = Readonly<Record<string, number>>;

const EMPTY = Object.freeze({});

// ---- seen daemons --------------------------------------------------------------------------

function readSeen(value: unknown): SeenDaemon | null {
  const entry = asObject(value);
  if (entry === null || !isNonEmptyString(entry.version) || !isFiniteNumber(entry.observedAt))
    return null;
  const out: SeenDaemon = { version: entry.version, observedAt: entry.observedAt };
  if (isNonEmptyString(entry.revision)) out.revision = entry.revision;
  if (entry.modified === true) out.modified = true;
  return out;
}

export function readSeenDaemons(): SeenDaemons {
  const stored = readStoredObject(SEEN_DAEMONS_KEY);
  if (stored === null) return EMPTY;
  const out: Record<string, SeenDaemon> = {};
  for (const [id, value] of Object.entries(stored)) {
    const seen = readSeen(value);
    if (seen !== null) setOwn(out, id, seen);
  }
  return out;
}

/** A refused write means the versions last for this run. */
export function writeSeenDaemons(map: SeenDaemons): void {
  writeStored(SEEN_DAEMONS_KEY, JSON.stringify(map));
}

export function upsertSeenDaemon(
  map: SeenDaemons,
  id: string,
  build: DaemonBuild | null | undefined,
  at: number,
): SeenDaemons {
  if (!build) return map;
  const entry: SeenDaemon = { version: build.version, observedAt: at };
  if (isNonEmptyString(build.revision)) entry.revision = build.revision;
  if (build.modified === true) entry.modified = true;
  const next: Record<string, SeenDaemon> = { ...map };
  setOwn(next, id, entry);
  return next;
}

export function rememberSeenDaemon(
  id: string,
  build: DaemonBuild | null | undefined,
  at: number,
): SeenDaemons {
  const before = readSeenDaemons();
  const after = upsertSeenDaemon(before, id, build, at);
  if (after !== before) writeSeenDaemons(after);
  return after;
}

// ---- last seen -----------------------------------------------------------------------------

const MINUTE = 60_000;
const HOUR = 60 * MINUTE;
const DAY = 24 * HOUR;

/** How long ago, as a person says it: "just now", "1 minute ago", "5 hours ago", "3 days ago". */
export function relativeLastSeen(time: number, now: number): string {
  const ago = now - time;
  if (!(ago >= MINUTE)) return 'just now';
  const [count, unit] =
    ago < HOUR
      ? [Math.floor(ago / MINUTE), 'minute']
      : ago < DAY
        ? [Math.floor(ago / HOUR), 'hour']
        : [Math.floor(ago / DAY), 'day'];
  return `${count} ${unit}${count === 1 ? '' : 's'} ago`;
}

export function readLastSeen(): LastSeenMap {
  const stored = readStoredObject(LAST_SEEN_KEY);
  if (stored === null) return EMPTY;
  const out: Record<string, number> = {};
  for (const [id, value] of Object.entries(stored))
    if (isFiniteNumber(value)) setOwn(out, id, value);
  return out;
}

export function writeLastSeen(map: LastSeenMap): void {
  writeStored(LAST_SEEN_KEY, JSON.stringify(map));
}

type States = Readonly<Record<string, MachineConnState>>;

/**
 * Stamps `now` on every machine that was connected and is not any more; everything else keeps
 * its stamp, since the stamp says when a machine went away. The same map when nothing dropped.
 */
export function noteDrops(
  map: LastSeenMap,
  previous: States,
  next: States,
  now: number,
): LastSeenMap {
  let out: Record<string, number> | null = null;
  for (const [id, state] of Object.entries(previous)) {
    if (state !== 'connected') continue;
    if (Object.hasOwn(next, id) && next[id] === 'connected') continue;
    out ??= { ...map };
    setOwn(out, id, now);
  }
  return out ?? map;
}

function sameStates(a: States, b: States): boolean {
  const keys = Object.keys(a);
  return (
    keys.length === Object.keys(b).length && keys.every((k) => Object.hasOwn(b, k) && a[k] === b[k])
  );
}

/** When each machine was last heard from, stamped as the states it is handed drop. */
export function useLastSeen(states: States, now: () => number = Date.now): LastSeenMap {
  const [map, setMap] = useState<LastSeenMap>(readLastSeen);
  const [previous, setPrevious] = useState(states);
  if (previous !== states && !sameStates(previous, states)) {
    setPrevious(states);
    const next = noteDrops(map, previous, states, now());
    if (next !== map) setMap(next);
  }
  useEffect(() => {
    if (map !== EMPTY) writeLastSeen(map);
  }, [map]);
  return map;
}

// ---- latency -------------------------------------------------------------------------------

export interface LatencySample {
  at: number;
  ms: number;
}

export interface LatencySnapshot {
  latest?: LatencySample;
  p95?: number;
  sparkline: number[];
}

/** One machine's round trips, oldest first, over the last ten minutes of wall clock. */
export class LatencyRing {
  private samples: LatencySample[] = [];

  /** Appends a sample, then drops every one not younger than the window. */
  push(now: number, ms: number): void {
    this.samples.push({ at: now, ms });
    let drop = 0;
    while (
      drop < this.samples.length &&
      now - (this.samples[drop] as LatencySample).at >= LATENCY_WINDOW_MS
    )
      drop += 1;
    if (drop > 0) this.samples = this.samples.slice(drop);
  }

  latest(): LatencySample | undefined {
    return this.samples[this.samples.length - 1];
  }

  /** Nearest rank: the value at rank ceil(0.95 × N) of the sorted samples. */
  p95(): number | undefined {
    if (this.samples.length === 0) return undefined;
    const sorted = this.samples.map((s) => s.ms).sort((a, b) => a - b);
    return sorted[Math.ceil(0.95 * sorted.length) - 1];
  }

  sparkline(): number[] {
    return this.samples.map((s) => s.ms);
  }

  snapshot(): LatencySnapshot {
    const out: LatencySnapshot = { sparkline: this.sparkline() };
    const latest = this.latest();
    if (latest !== undefined) out.latest = latest;
    const p95 = this.p95();
    if (p95 !== undefined) out.p95 = p95;
    return out;
  }
}

/** A request function that never records a failure on the machine's error line. */
export type LatencyRequester = (type: RequestType) => Promise<unknown>;

export interface LatencyClocks {
  now: () => number;
  setTimer: (callback: () => void, ms: number) => number;
  clearTimer: (handle: number) => void;
}

const BROWSER_CLOCKS: LatencyClocks = {
  now: () => Date.now(),
  setTimer: (callback, ms) => window.setTimeout(callback, ms),
  clearTimer: (handle) => window.clearTimeout(handle),
};

/**
 * The ping loop of the active machine: at once, then every interval while connected, never more
 * than one ping out (a slow round trip costs a measurement, not the order of the samples). A
 * failed ping is dropped silently; the control client counts its timeouts for its own liveness
 * check. Answers that machine's snapshot, or none until the loop has run for it.
 */
export function useControlLatency(
  request: LatencyRequester | null,
  conn: ConnState,
  machineId: string,
  interval: number = LATENCY_PING_MS,
  clocks: LatencyClocks = BROWSER_CLOCKS,
): LatencySnapshot | null {
  const rings = useRef(new Map<string, LatencyRing>());
  const [snapshots, setSnapshots] = useState<Readonly<Record<string, LatencySnapshot>>>(EMPTY);

  useEffect(() => {
    if (conn !== 'connected' || request === null || machineId === '') return undefined;
    let ring = rings.current.get(machineId);
    if (ring === undefined) {
      ring = new LatencyRing();
      rings.current.set(machineId, ring);
    }
    const kept = ring;
    let stopped = false;
    let inFlight = false;
    let timer: number | null = null;
    const measure = () => {
      if (inFlight) return;
      inFlight = true;
      const start = clocks.now();
      request('ping').then(
        () => {
          inFlight = false;
          if (stopped) return;
          const at = clocks.now();
          kept.push(at, at - start);
          const snapshot = kept.snapshot();
          setSnapshots((all) => {
            const next: Record<string, LatencySnapshot> = { ...all };
            setOwn(next, machineId, snapshot);
            return next;
          });
        },
        () => {
          inFlight = false;
        },
      );
    };
    const tick = () => {
      timer = clocks.setTimer(tick, interval);
      measure();
    };
    tick();
    return () => {
      stopped = true;
      if (timer !== null) clocks.clearTimer(timer);
    };
  }, [request, conn, machineId, interval, clocks]);

  return Object.hasOwn(snapshots, machineId) ? (snapshots[machineId] ?? null) : null;
}
