// Telling each connected daemon which other machines this client knows ("client.machines.report"),
// so an agent on one machine can name the others. Every live pooled connection gets a report of
// its own; what a connection last accepted is what a relay that came in on it is checked against.
// Each name goes through the daemon's own character rule first, so one odd name never gets the
// whole report refused; two listed machines that claim one id are both left out.

import { useCallback, useEffect, useMemo, useRef } from 'react';
import { setOwn } from '../core/bounded';
import { ControlError } from '../core/controlError';
import { recordDiagnostic } from '../core/diagnostics';
import { isMachineId, type DaemonInfo } from '../core/hello';
import type { ConnState } from '../core/reconnectingSocket';
import { CONTROL_UNAVAILABLE } from '../core/types/connection';
import { EMPTY_STATE } from '../core/types/machineState';
import { machineIdOf, type MachineIds } from './identities';
import { poolRequests, type ConnectionPool, type MachineConnection } from './pool';

export const MAX_REPORTED_MACHINES = 64;
export const MAX_REPORTED_NAME_CHARS = 64;
export const REPORT_DEBOUNCE_MS = 400;
export const MAX_AGENT_TEXT_BYTES = 1024;
export const REPORT_REQUEST = 'client.machines.report';

export interface ReportedMachine {
  machine_id: string;
  name: string;
}

export interface AcceptedReport {
  ownMachineId: string;
  machineIds: ReadonlySet<string>;
}

export interface ReportSource {
  conn: ConnState;
  daemon: DaemonInfo | null;
  /** From the connection's tree; unknown until the tree arrives. */
  liveSwitch: boolean | undefined;
}

export interface ReportTimers {
  setTimer: (callback: () => void, ms: number) => number;
  clearTimer: (handle: number) => void;
}

// The characters no card may draw, as the daemon rules them: control and format characters, the
// line and paragraph separators, and the ones that draw as blank space without being space
// (Hangul fillers, the blank Braille pattern, the combining grapheme joiner, the Khmer inherent
// vowels, the Mongolian and the other variation selectors).
const UNSAFE_CLASS =
  '\\p{Cc}\\p{Cf}\\u2028\\u2029\\u115F\\u1160\\u3164\\uFFA0\\u2800\\u034F\\u17B4\\u17B5' +
  '\\u180B-\\u180D\\u180F\\uFE00-\\uFE0F\\u{E0100}-\\u{E01EF}';
// The class names combining marks one by one on purpose: each is removed on its own.
// eslint-disable-next-line no-misleading-character-class
const UNSAFE = new RegExp(`[${UNSAFE_CLASS}]`, 'gu');
// eslint-disable-next-line no-misleading-character-class
const HAS_UNSAFE = new RegExp(`[${UNSAFE_CLASS}]`, 'u');

// ---- text rules ----------------------------------------------------------------------------

export function hasUnsafeChars(text: string): boolean {
  return HAS_UNSAFE.test(text);
}

/** The name cleaned as the daemon would take it, at most 64 code points; none when nothing is left. */
export function reportableName(name: string): string | null {
  const cleaned = name.replace(UNSAFE, '').trim();
  if (cleaned === '') return null;
  const points = [...cleaned];
  if (points.length <= MAX_REPORTED_NAME_CHARS) return cleaned;
  const cut = points.slice(0, MAX_REPORTED_NAME_CHARS).join('').trim();
  return cut === '' ? null : cut;
}

function utf8Bytes(codePoint: number): number {
  return codePoint < 0x80 ? 1 : codePoint < 0x800 ? 2 : codePoint < 0x10000 ? 3 : 4;
}

/** The text without the characters no card may draw. */
export function withoutUnsafe(text: string): string {
  return text.replace(UNSAFE, '');
}

/** Unsafe characters removed, then cut to at most 1,024 bytes of UTF-8 on a character boundary. */
export function safeAgentText(text: string): string {
  const cleaned = withoutUnsafe(text);
  let bytes = 0;
  let end = 0;
  for (const ch of cleaned) {
    bytes += utf8Bytes(ch.codePointAt(0) ?? 0);
    if (bytes > MAX_AGENT_TEXT_BYTES) return cleaned.slice(0, end);
    end += ch.length;
  }
  return cleaned;
}

// ---- report content ------------------------------------------------------------------------

interface ReportMachine {
  id: string;
  name: string;
}

/** The machine ids claimed by more than one listed machine. */
export function clashingMachineIds(
  machines: readonly { id: string }[],
  ids: MachineIds,
): Set<string> {
  const seen = new Set<string>();
  const clashing = new Set<string>();
  for (const m of machines) {
    const id = machineIdOf(ids, m.id);
    if (id === null) continue;
    if (seen.has(id)) clashing.add(id);
    seen.add(id);
  }
  return clashing;
}

/**
 * The report for one connection, in list order, at most 64 entries: every other machine with a
 * trusted id that is neither the connected daemon's own nor claimed twice, under its own name
 * cleaned for the daemon (a machine never heard from has no name and is left out).
 */
export function buildMachinesReport(
  machines: readonly ReportMachine[],
  clientId: string,
  ids: MachineIds,
  ownMachineId: string | undefined,
): ReportedMachine[] {
  const clashing = clashingMachineIds(machines, ids);
  const out: ReportedMachine[] = [];
  for (const m of machines) {
    if (out.length === MAX_REPORTED_MACHINES) break;
    if (m.id === clientId) continue;
    const id = machineIdOf(ids, m.id);
    if (id === null || id === ownMachineId || clashing.has(id)) continue;
    const name = reportableName(m.name);
    if (name === null) continue;
    out.push({ machine_id: id, name });
  }
  return out;
}

/** The tree's switch when known (it changes while connected), else the hello's; only false is off. */
export function crossMachineAllowed(hello: DaemonInfo, liveSwitch: boolean | undefined): boolean {
  return liveSwitch ?? hello.crossMachineAgents !== false;
}

/** Only a daemon that states its machine id knows the request; it also needs the switch and the "agent" scope. */
export function canReport(hello: DaemonInfo, liveSwitch: boolean | undefined): boolean {
  return (
    isMachineId(hello.machineId) &&
    crossMachineAllowed(hello, liveSwitch) &&
    (hello.scopes === undefined || hello.scopes.includes('agent'))
  );
}

export function reportSourceOf(entry: MachineConnection): ReportSource {
  const known = entry.state !== EMPTY_STATE;
  return {
    conn: entry.conn,
    daemon: entry.daemon,
    liveSwitch: known ? entry.state.settings?.cross_machine_agents !== false : undefined,
  };
}

// ---- one reporter per connection -----------------------------------------------------------

/** Sends one report on the connection the hello belongs to. */
export type ReportSend = (report: ReportedMachine[], hello: DaemonInfo) => Promise<unknown>;

function isRefusal(error: unknown): boolean {
  return (
    error instanceof ControlError && (error.code === 'bad_request' || error.code === 'forbidden')
  );
}

export class MachinesReporter {
  private session: DaemonInfo | null = null;
  private report: ReportedMachine[] = [];
  private key: string | null = null;
  private sentKey: string | null = null;
  private timer: number | null = null;
  private acceptedReport: AcceptedReport | null = null;
  private diagnosed = false;

  constructor(
    private readonly send: ReportSend,
    private readonly timers: ReportTimers,
  ) {}

  /** Only a new connection or a changed report schedules a send. */
  update(
    hello: DaemonInfo | null,
    report: ReportedMachine[],
    liveSwitch: boolean | undefined,
  ): void {
    const session = hello !== null && canReport(hello, liveSwitch) ? hello : null;
    const key = JSON.stringify(report);
    // Pushing a waiting send back would let a steady stream of renders starve it.
    if (
      session === this.session &&
      key === this.key &&
      (this.timer !== null || this.sentKey === key)
    )
      return;
    if (session !== this.session) {
      this.session = session;
      this.sentKey = null;
      this.acceptedReport = null;
    }
    this.report = report;
    this.key = key;
    this.cancel();
    if (session === null || this.sentKey === key) return;
    this.timer = this.timers.setTimer(() => {
      this.timer = null;
      this.fire();
    }, REPORT_DEBOUNCE_MS);
  }

  /** What this connection last answered with success; a refused report leaves the one before. */
  accepted(): AcceptedReport | null {
    return this.acceptedReport;
  }

  dispose(): void {
    this.cancel();
    this.session = null;
    this.acceptedReport = null;
    this.sentKey = null;
    this.key = null;
  }

  private cancel(): void {
    if (this.timer !== null) this.timers.clearTimer(this.timer);
    this.timer = null;
  }

  private fire(): void {
    const session = this.session;
    const key = this.key;
    const report = this.report;
    if (session === null || key === null) return;
    // Marked before the answer: a refused report is not sent again until something in it changes.
    this.sentKey = key;
    let sending: Promise<unknown>;
    try {
      sending = this.send(report, session);
    } catch (error) {
      sending = Promise.reject(error);
    }
    sending.then(
      () => {
        if (this.session !== session || !isMachineId(session.machineId)) return;
        this.acceptedReport = {
          ownMachineId: session.machineId,
          machineIds: new Set(report.map((r) => r.machine_id)),
        };
      },
      (error: unknown) => {
        if (this.session !== session) return;
        if (isRefusal(error)) {
          if (this.diagnosed) return;
          this.diagnosed = true;
          const code = (error as ControlError).code;
          recordDiagnostic('control', 'request_refused', {
            error,
            request: REPORT_REQUEST,
            reason: code,
          });
          return;
        }
        // The connection went or the request timed out: the next update may try again.
        if (this.sentKey === key) this.sentKey = null;
      },
    );
  }
}

// ---- one reporter per pooled connection ----------------------------------------------------

export type PoolReportSend = (
  clientId: string,
  report: ReportedMachine[],
  hello: DaemonInfo,
) => Promise<unknown>;

interface Fed {
  reporter: MachinesReporter;
  hello: DaemonInfo | null;
  liveSwitch: boolean | undefined;
  machines: readonly ReportMachine[] | null;
  ids: MachineIds | null;
}

export class PoolReporters {
  private readonly byId = new Map<string, Fed>();
  private sources: Readonly<Record<string, ReportSource>> = {};

  constructor(
    private readonly send: PoolReportSend,
    private readonly timers: ReportTimers,
  ) {}

  update(
    machines: readonly ReportMachine[],
    ids: MachineIds,
    sources: Readonly<Record<string, ReportSource>>,
  ): void {
    this.sources = sources;
    for (const [clientId, fed] of [...this.byId]) {
      if (!Object.hasOwn(sources, clientId)) {
        fed.reporter.dispose();
        this.byId.delete(clientId);
      }
    }
    for (const [clientId, source] of Object.entries(sources)) {
      let fed = this.byId.get(clientId);
      if (fed === undefined) {
        fed = {
          reporter: new MachinesReporter(
            (report, hello) => this.send(clientId, report, hello),
            this.timers,
          ),
          hello: null,
          liveSwitch: undefined,
          machines: null,
          ids: null,
        };
        this.byId.set(clientId, fed);
      }
      const hello = source.conn === 'connected' ? source.daemon : null;
      if (
        fed.machines === machines &&
        fed.ids === ids &&
        fed.hello === hello &&
        fed.liveSwitch === source.liveSwitch
      )
        continue;
      fed.machines = machines;
      fed.ids = ids;
      fed.hello = hello;
      fed.liveSwitch = source.liveSwitch;
      const report =
        hello === null ? [] : buildMachinesReport(machines, clientId, ids, hello.machineId);
      fed.reporter.update(hello, report, source.liveSwitch);
    }
  }

  accepted(clientId: string | null | undefined): AcceptedReport | null {
    if (!clientId) return null;
    return this.byId.get(clientId)?.reporter.accepted() ?? null;
  }

  /** Fails closed: a machine without a source of its own is not allowed. */
  allowed(clientId: string | null | undefined): boolean {
    if (!clientId || !Object.hasOwn(this.sources, clientId)) return false;
    const source = this.sources[clientId] as ReportSource;
    return source.daemon === null
      ? source.liveSwitch === true
      : crossMachineAllowed(source.daemon, source.liveSwitch);
  }

  dispose(): void {
    for (const fed of this.byId.values()) fed.reporter.dispose();
    this.byId.clear();
    this.sources = {};
  }
}

// ---- wiring --------------------------------------------------------------------------------

const BROWSER_TIMERS: ReportTimers = {
  setTimer: (callback, ms) => window.setTimeout(callback, ms),
  clearTimer: (handle) => window.clearTimeout(handle),
};

/** What a connection last accepted and whether its machine allows cross-machine access. */
export interface ReportsView {
  accepted(clientId: string | null | undefined): AcceptedReport | null;
  allowed(clientId: string | null | undefined): boolean;
}

/**
 * One reporter per pooled connection, fed on every change of the list, the ids or the pool. The
 * active machine's report goes over its quiet request, every other one over a requester pinned
 * to that machine's connection; a report only goes on the connection its hello came from.
 */
export function useMachinesReports(
  machines: readonly ReportMachine[],
  ids: MachineIds,
  pool: ConnectionPool,
  connections: Readonly<Record<string, MachineConnection>>,
  activeId: string,
  timers: ReportTimers = BROWSER_TIMERS,
): ReportsView {
  const active = useRef(activeId);
  const reporters = useRef<PoolReporters | null>(null);
  useEffect(() => {
    active.current = activeId;
  }, [activeId]);
  useEffect(() => {
    const made = new PoolReporters((clientId, report, hello) => {
      const params = { machines: report };
      if (pool.clientFor(clientId)?.daemonInfo !== hello)
        return Promise.reject(new Error(CONTROL_UNAVAILABLE));
      if (clientId === active.current)
        return poolRequests(pool, clientId).probe(REPORT_REQUEST, params);
      const pinned = pool.pinRequester(clientId);
      return pinned === null
        ? Promise.reject(new Error(CONTROL_UNAVAILABLE))
        : pinned.request(REPORT_REQUEST, params);
    }, timers);
    reporters.current = made;
    return () => {
      made.dispose();
      if (reporters.current === made) reporters.current = null;
    };
  }, [pool, timers]);
  useEffect(() => {
    const sources: Record<string, ReportSource> = {};
    for (const [clientId, entry] of Object.entries(connections))
      setOwn(sources, clientId, reportSourceOf(entry));
    reporters.current?.update(machines, ids, sources);
  }, [pool, timers, machines, ids, connections]);
  const accepted = useCallback(
    (clientId: string | null | undefined) => reporters.current?.accepted(clientId) ?? null,
    [],
  );
  const allowed = useCallback(
    (clientId: string | null | undefined) => reporters.current?.allowed(clientId) ?? false,
    [],
  );
  return useMemo(() => ({ accepted, allowed }), [accepted, allowed]);
}
