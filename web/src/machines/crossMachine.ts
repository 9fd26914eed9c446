// Carrying calls for agents across machines. Daemons never talk to each other: this client reaches
// the machine an agent named over a connection of its own and checks, from its hello, that it is
// that machine before anything is sent. Every failed check already is the agent's answer.

import { ControlError, isUnsupportedRefusal } from '../core/controlError';
import type { DaemonInfo } from '../core/hello';
import { isMachineId } from '../core/hello';
import { asObject } from '../core/shape';
import {
  machineIdOf,
  type LiveRequest,
  type MachineIds,
  type MachineRun,
  type PeekFunction,
  type UnconfirmedIdentity,
} from './identities';
import {
  clashingMachineIds,
  reportableName,
  safeAgentText,
  type AcceptedReport,
} from './machinesReport';
import type { Machine } from './records';

/** A failure whose text is the answer the agent reads. */
export class Answered extends Error {
  readonly content: string;
  constructor(content: string) {
    super(content);
    this.name = 'Answered';
    this.content = content;
  }
}

export const olderDaemonText = (name: string) =>
  `${name} runs an older Tarvo daemon that cannot take requests from other machines; update it`;
export const unreachedText = (name: string, why: string) => `${name} could not be reached: ${why}`;
export const otherMachineText = (machineId: string) =>
  `machine ${machineId} answered as another machine; open it in Tarvo to refresh`;

/** Runs `run` on the machine once its hello names `machineId`; a failed check throws `Answered`. */
export function peekVerified<T>(
  peek: PeekFunction,
  machine: { id: string },
  machineId: string,
  name: string,
  signal: AbortSignal,
  run: (request: LiveRequest, hello: DaemonInfo) => Promise<T>,
): Promise<T> {
  const checked: MachineRun<T> = (request, hello) => {
    if (signal.aborted) throw new Answered(unreachedText(name, 'timeout'));
    if (!isMachineId(hello.machineId)) throw new Answered(olderDaemonText(name));
    if (hello.machineId !== machineId) throw new Answered(otherMachineText(machineId));
    return run(request, hello);
  };
  return peek(machine, checked, signal);
}

// ---- the cross machine switch --------------------------------------------------------------

export const SWITCH_OFF_TEXT =
  'agents on this machine may not reach your other machines; turn it on for this machine in Tarvo under Settings > Machines';

/** Per machine: true on, false off; a machine never heard from is absent. */
export type CrossMachineSwitches = Readonly<Record<string, boolean>>;

export function switchOf(map: CrossMachineSwitches, clientId: string): boolean | undefined {
  return Object.hasOwn(map, clientId) ? map[clientId] : undefined;
}

export function setSwitch(
  map: CrossMachineSwitches,
  clientId: string,
  value: boolean,
): CrossMachineSwitches {
  if (switchOf(map, clientId) === value) return map;
  return Object.fromEntries([...Object.entries(map), [clientId, value]]);
}

/** Only a literal false in the hello is off; an absent value is on. */
export function rememberSwitch(
  map: CrossMachineSwitches,
  clientId: string,
  hello: DaemonInfo,
): CrossMachineSwitches {
  return setSwitch(map, clientId, hello.crossMachineAgents !== false);
}

// ---- targets -------------------------------------------------------------------------------

export type TargetLookup =
  | { kind: 'found'; machine: Machine }
  | { kind: 'unconfirmed'; machine: Machine }
  | { kind: 'unaccepted' }
  | { kind: 'clash' }
  | { kind: 'missing' };

export interface TargetDeps {
  machines: readonly Machine[];
  machineIds: MachineIds;
  unconfirmed: Readonly<Record<string, UnconfirmedIdentity>>;
  accepted: (asker: string | undefined) => AcceptedReport | null;
}

/** The one rule the relay and the cards share; the first match wins. */
export function resolveTarget(
  machineId: string,
  deps: TargetDeps,
  asker: string | undefined,
): TargetLookup {
  const changed = deps.machines.find(
    (m) =>
      Object.hasOwn(deps.unconfirmed, m.id) && deps.unconfirmed[m.id]?.boundMachineId === machineId,
  );
  if (changed !== undefined) return { kind: 'unconfirmed', machine: changed };
  const accepted = deps.accepted(asker);
  if (
    machineId === '' ||
    accepted === null ||
    !accepted.machineIds.has(machineId) ||
    machineId === accepted.ownMachineId
  )
    return { kind: 'unaccepted' };
  if (clashingMachineIds(deps.machines, deps.machineIds).has(machineId)) return { kind: 'clash' };
  const machine = deps.machines.find((m) => machineIdOf(deps.machineIds, m.id) === machineId);
  return machine === undefined ? { kind: 'missing' } : { kind: 'found', machine };
}

/** The machine's name made display safe, or the id when nothing of it is left. */
export function nameOf(machine: Machine | undefined, machineId: string): string {
  const name = machine === undefined ? null : reportableName(machine.name);
  return name ?? (machineId === '' ? 'the other machine' : machineId);
}

// ---- deadlines and failures ----------------------------------------------------------------

export interface Timers {
  setTimer: (callback: () => void, ms: number) => number;
  clearTimer: (handle: number) => void;
}

/**
 * `work`, or `timedOut` once it is still going after `ms`; the deadline aborts the signal `work`
 * was handed, which closes its connection. `stop` ends it the same way early with its own answer.
 */
export function withDeadline<T>(
  timers: Timers,
  ms: number,
  work: (signal: AbortSignal) => Promise<T>,
  timedOut: () => T,
  stop?: { signal: AbortSignal; answer: () => T },
): Promise<T> {
  const controller = new AbortController();
  const abort = () => {
    try {
      controller.abort();
    } catch {
      // a page that went away
    }
  };
  return new Promise<T>((resolve, reject) => {
    let done = false;
    const finish = (settle: () => void) => {
      if (done) return;
      done = true;
      timers.clearTimer(timer);
      stop?.signal.removeEventListener('abort', onStop);
      settle();
    };
    const timer = timers.setTimer(() => {
      abort();
      finish(() => resolve(timedOut()));
    }, ms);
    const onStop = () => {
      abort();
      finish(() => resolve(stop?.answer() as T));
    };
    if (stop?.signal.aborted) {
      onStop();
      return;
    }
    stop?.signal.addEventListener('abort', onStop, { once: true });
    let running: Promise<T>;
    try {
      running = work(controller.signal);
    } catch (error) {
      running = Promise.reject(error);
    }
    running.then(
      (value) => finish(() => resolve(value)),
      (error: unknown) => finish(() => reject(error)),
    );
  });
}

/** Every failure in the words the agent reads. */
export function failureText(error: unknown, name: string): string {
  if (error instanceof Answered) return error.content;
  // A request that timed out on this side is no refusal of the daemon's.
  if (error instanceof ControlError && error.code === 'timeout')
    return unreachedText(name, 'timeout');
  if (error instanceof ControlError) {
    if (isUnsupportedRefusal(error)) return olderDaemonText(name);
    return safeAgentText(error.message);
  }
  const message = error instanceof Error && error.message !== '' ? error.message : 'unreachable';
  return safeAgentText(unreachedText(name, message));
}

export interface Carried {
  content: string;
  is_error: boolean;
  audit_warning?: string;
}

export interface RelayAnswer extends Carried {
  request_id: string;
}

/** A "plugins.relay.run" result checked, or null. */
export function readResult(value: unknown): Carried | null {
  const o = asObject(value);
  if (o === null || typeof o.content !== 'string' || typeof o.is_error !== 'boolean') return null;
  const content = o.is_error ? safeAgentText(o.content) : o.content;
  const warning = o.audit_warning;
  return {
    content,
    is_error: o.is_error,
    ...(typeof warning === 'string' && warning !== ''
      ? { audit_warning: safeAgentText(warning) }
      : {}),
  };
}

// ---- reading the event ---------------------------------------------------------------------

export const RELAY_DEADLINE_MS = 20_000;
export const MAX_RELAYS_IN_FLIGHT = 4;
export const MAX_RELAYS_PER_TARGET = 2;
export const MAX_RELAY_CONTENT_BYTES = 262_144;
const MAX_REQUEST_ID_CHARS = 64;
const MAX_WORKSPACE_ID_CHARS = 64;
const MAX_ORIGIN_CHARS = 200;
const RELAYED_TOOLS: ReadonlySet<string> = new Set(['workspace_list', 'workspace_get']);
const ORIGIN_KEYS = [
  'machine_id',
  'machine_name',
  'pane_id',
  'provider',
  'workspace_name',
] as const;

/** Unsafe characters removed and trimmed, at most 200 characters; empty is absent. */
export function originText(value: unknown): string | undefined {
  if (typeof value !== 'string') return undefined;
  const cleaned = safeAgentText(value).trim();
  if (cleaned === '') return undefined;
  const points = [...cleaned];
  if (points.length <= MAX_ORIGIN_CHARS) return cleaned;
  const cut = points.slice(0, MAX_ORIGIN_CHARS).join('').trim();
  return cut === '' ? undefined : cut;
}

export type WireOrigin = Partial<Record<(typeof ORIGIN_KEYS)[number], string>>;

/** Only the origin's own keys, each made safe; a non-object is no origin. */
export function readOrigin(value: unknown): WireOrigin | null {
  const o = asObject(value);
  if (o === null) return null;
  const origin: WireOrigin = {};
  for (const key of ORIGIN_KEYS) {
    const text = originText(o[key]);
    if (text !== undefined) origin[key] = text;
  }
  return origin;
}

export interface RelayRequest {
  requestId: string;
  tool: 'workspace_list' | 'workspace_get';
  arguments: Record<string, string>;
  machineId: string;
  origin: WireOrigin;
}

const boundedId = (value: unknown, cap: number): value is string =>
  typeof value === 'string' && value !== '' && value.length <= cap;

/** One "plugin.relay.requested" the relay acts on, or null. */
export function readRequest(event: unknown): RelayRequest | null {
  const o = asObject(event);
  if (o === null || o.plugin !== 'workspace' || typeof o.tool !== 'string') return null;
  if (!RELAYED_TOOLS.has(o.tool)) return null;
  if (!boundedId(o.request_id, MAX_REQUEST_ID_CHARS)) return null;
  const origin = readOrigin(o.origin);
  if (origin === null) return null;
  let args: Record<string, string> = {};
  if (o.tool === 'workspace_get') {
    const id = asObject(o.arguments)?.workspace_id;
    if (!boundedId(id, MAX_WORKSPACE_ID_CHARS)) return null;
    args = { workspace_id: id };
  }
  return {
    requestId: o.request_id,
    tool: o.tool as RelayRequest['tool'],
    arguments: args,
    machineId: typeof o.machine_id === 'string' ? o.machine_id : '',
    origin,
  };
}

// ---- the relay -----------------------------------------------------------------------------

export interface RelayResponder {
  live: () => boolean;
  /** The client id of the machine whose connection asked. */
  machineId?: string;
  respond: (answer: RelayAnswer) => Promise<unknown>;
}

export interface RelayDeps extends TargetDeps, Timers {
  /** The asking machine's cross machine switch; absent means on. */
  allowed?: (asker: string | undefined) => boolean;
  peek: PeekFunction;
  diagnostic: (code: 'unhandled' | 'request_refused', error: unknown) => void;
}

const unconfirmedText = (name: string) =>
  `${name}'s identity changed since it was paired (a new machine id or certificate); the person must confirm it under Settings > Machines before an agent can reach it`;
const clashText = (machineId: string) =>
  `two machines in this Tarvo window claim id ${machineId}; remove or re-pair one`;
const missingText = (machineId: string) =>
  `machine ${machineId} is not in this Tarvo window's machine list; open it in Tarvo first`;
const busyText = (name: string) => `this Tarvo window is busy relaying to ${name}; try again`;
const unreadableText = (name: string) =>
  `${name} answered in a shape this Tarvo window cannot read`;
const tooLargeText = (name: string) =>
  `${name} answered with more than 256 KiB, which cannot be carried back`;

const utf8Length = (text: string) => new TextEncoder().encode(text).length;

/** Carries the two workspace reads an agent asks of another machine. */
export class ReadRelay {
  /** In flight, by asking machine and request id: ids are unique per daemon only. */
  private readonly inFlight = new Set<string>();
  private readonly perTarget = new Map<string, number>();
  private running = 0;

  constructor(private readonly deps: () => RelayDeps) {}

  async handle(event: unknown, responder: RelayResponder): Promise<void> {
    try {
      await this.handleOne(event, responder);
    } catch (error) {
      this.safeDiagnostic('unhandled', error);
    }
  }

  private safeDiagnostic(code: 'unhandled' | 'request_refused', error: unknown) {
    try {
      this.deps().diagnostic(code, error);
    } catch {
      // nothing escapes
    }
  }

  private async handleOne(event: unknown, responder: RelayResponder): Promise<void> {
    const request = readRequest(event);
    if (request === null || !responder.live()) return;
    const key = JSON.stringify([responder.machineId ?? '', request.requestId]);
    if (this.inFlight.has(key)) return;
    const deps = this.deps();
    // A machine whose switch is off has no accepted report, so the switch is told before that
    // rule drops the call: the agent learns why instead of waiting out the daemon's 30 s.
    const off = deps.allowed !== undefined && !deps.allowed(responder.machineId);
    const lookup = resolveTarget(request.machineId, deps, responder.machineId);
    if (lookup.kind === 'unaccepted' && !off) return;
    this.inFlight.add(key);
    try {
      const carried = await this.answer(request, lookup, responder.machineId);
      if (!responder.live()) return;
      try {
        await responder.respond({ request_id: request.requestId, ...carried });
      } catch (error) {
        if (!(error instanceof ControlError && error.code === 'conflict'))
          this.safeDiagnostic('request_refused', error);
      }
    } finally {
      this.inFlight.delete(key);
    }
  }

  private answer(
    request: RelayRequest,
    lookup: TargetLookup,
    asker: string | undefined,
  ): Promise<Carried> {
    const deps = this.deps();
    const error = (content: string): Promise<Carried> =>
      Promise.resolve({ content, is_error: true });
    if (deps.allowed !== undefined && !deps.allowed(asker)) return error(SWITCH_OFF_TEXT);
    if (lookup.kind === 'unaccepted') return error(SWITCH_OFF_TEXT);
    if (lookup.kind === 'unconfirmed')
      return error(unconfirmedText(nameOf(lookup.machine, request.machineId)));
    if (lookup.kind === 'clash') return error(clashText(request.machineId));
    if (lookup.kind === 'missing') return error(missingText(request.machineId));
    const machine = lookup.machine;
    const name = nameOf(machine, request.machineId);
    const toTarget = this.perTarget.get(machine.id) ?? 0;
    if (this.running >= MAX_RELAYS_IN_FLIGHT || toTarget >= MAX_RELAYS_PER_TARGET)
      return error(busyText(name));
    this.running += 1;
    this.perTarget.set(machine.id, toTarget + 1);
    const uncount = () => {
      this.running -= 1;
      const left = (this.perTarget.get(machine.id) ?? 1) - 1;
      if (left > 0) this.perTarget.set(machine.id, left);
      else this.perTarget.delete(machine.id);
    };
    return withDeadline<Carried>(
      deps,
      RELAY_DEADLINE_MS,
      (signal) => this.carry(request, machine, name, signal),
      () => ({ content: unreachedText(name, 'timeout'), is_error: true }),
    ).finally(uncount);
  }

  private async carry(
    request: RelayRequest,
    machine: Machine,
    name: string,
    signal: AbortSignal,
  ): Promise<Carried> {
    try {
      const result = await peekVerified(
        this.deps().peek,
        machine,
        request.machineId,
        name,
        signal,
        (send) =>
          send('plugins.relay.run', {
            plugin: 'workspace',
            tool: request.tool,
            arguments: request.arguments,
            origin: request.origin,
          }),
      );
      const read = readResult(result);
      if (read === null) return { content: unreadableText(name), is_error: true };
      if (utf8Length(read.content) > MAX_RELAY_CONTENT_BYTES)
        return { content: tooLargeText(name), is_error: true };
      return read;
    } catch (error) {
      return { content: failureText(error, name), is_error: true };
    }
  }
}
