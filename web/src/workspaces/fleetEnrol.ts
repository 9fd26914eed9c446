// Enrolment across a fleet: once this device's own entry in a fleet record is approved, it is
// enrolled by key (no pairing code) on every member the record lists that this client does not
// have yet, trusting the CA the record lists for it. A member that cannot be reached waits with
// a doubling backoff; one that answers with another CA, or as another machine than the record
// lists, is never tried again against that CA.

import { ControlError } from '../core/controlError';
import { isMachineId, type DaemonInfo } from '../core/hello';
import { asObject } from '../core/shape';
import { isScope, type Scope } from '../core/trust';
import type { ControlRequester } from '../core/types/connection';
import type { MachineIds } from '../machines/identities';
import { enrolErrorCode, type EnrolInput } from '../machines/registry';
import type { FieldStamp } from '../records/stamps';
import type { TimerDeps } from './carrier';
import type { FleetDeclined } from './fleetDeclined';
import {
  fleetDevices,
  fleetMembers,
  type FleetDeviceEntry,
  type FleetMemberEntry,
} from './fleetRecord';

export const ENROL_BASE_BACKOFF_MS = 60_000;
export const ENROL_MAX_BACKOFF_MS = 3_600_000;
export const PREAUTH_LIFETIME_MS = 604_800_000;

export interface DeviceEnrollKey {
  fingerprint: string;
  deviceId: string;
}

export interface FleetEnrolApi {
  deviceEnrollKey(): Promise<unknown>;
  enrol(input: EnrolInput): Promise<{ id: string }>;
}

const FINGERPRINT = /^sha256:[0-9a-f]{64}$/;

/** The host's answer of `device_enroll_key`, or null when it is not one. */
export function readDeviceEnrollKey(raw: unknown): DeviceEnrollKey | null {
  const object = asObject(raw);
  const fingerprint = object?.fingerprint;
  if (typeof fingerprint !== 'string' || !FINGERPRINT.test(fingerprint)) return null;
  const deviceId = deviceIdOfKey(fingerprint);
  return object?.deviceId === deviceId ? { fingerprint, deviceId } : null;
}

export function deviceIdOfKey(fingerprint: string): string {
  return `d_${fingerprint.slice('sha256:'.length, 'sha256:'.length + 32)}`;
}

// ---- endpoints -------------------------------------------------------------------------------

const BRACKETED = /^\[([0-9A-Za-z.:-]{1,253})\]$/;
const PLAIN = /^[0-9A-Za-z.-]{1,253}$/;

/** "host:port" with an IPv6 host in brackets; null for anything else. */
export function parseEndpoint(endpoint: unknown): { host: string; port: number } | null {
  if (typeof endpoint !== 'string') return null;
  const at = endpoint.lastIndexOf(':');
  if (at <= 0) return null;
  const hostPart = endpoint.slice(0, at);
  const portPart = endpoint.slice(at + 1);
  if (!/^\d{1,5}$/.test(portPart)) return null;
  const port = Number(portPart);
  if (port < 1 || port > 65_535) return null;
  const bracketed = BRACKETED.exec(hostPart);
  if (bracketed !== null) return { host: bracketed[1] ?? '', port };
  return PLAIN.test(hostPart) ? { host: hostPart, port } : null;
}

// ---- the ask ---------------------------------------------------------------------------------

export const NOT_IN_FLEET = 'That machine is not in a fleet.';
export const ALREADY_USES_FLEET = 'This device already uses this fleet.';
export const didNotTakeAsk = (machine: string | undefined): string =>
  `${machine !== undefined && machine !== '' ? machine : 'That machine'} did not take the ask.`;

export function offersAskToJoin(fleetId: unknown, hasTransport: boolean): fleetId is string {
  return hasTransport && typeof fleetId === 'string';
}

export interface AskToJoinValue {
  name: string;
  key: string;
  scopes: Scope[];
  asking: true;
}

/** The ask never claims more than the pairing shows it has. */
export function askToJoinValue(
  deviceName: string,
  key: string,
  hello: DaemonInfo | null | undefined,
): AskToJoinValue {
  const scopes = hello?.scopes === undefined ? ['view' as const] : hello.scopes.filter(isScope);
  return { name: deviceName, key, scopes, asking: true };
}

/** This device's own entry, or null when another entry holding its key is asking or revoked. */
export function ownDeviceEntry(
  fields: Readonly<Record<string, FieldStamp>>,
  deviceId: string,
  key: string,
): FleetDeviceEntry | null {
  const devices = fleetDevices(fields);
  const own = devices.find((d) => d.id === deviceId && d.key === key);
  if (own === undefined) return null;
  const doubt = devices.some((d) => d.id !== deviceId && d.key === key && (d.asking || d.revoked));
  return doubt ? null : own;
}

export async function askToJoin(
  request: ControlRequester,
  hello: DaemonInfo | null | undefined,
  fleetId: string | null | undefined,
  key: string,
  deviceName: string,
  fields?: Readonly<Record<string, FieldStamp>>,
  now: number = Date.now(),
): Promise<void> {
  if (typeof fleetId !== 'string') throw new Error(NOT_IN_FLEET);
  const deviceId = deviceIdOfKey(key);
  const field = `device.${deviceId}`;
  let reply: unknown;
  try {
    reply = await request('fleet.set', {
      fleet: {
        id: fleetId,
        fields: { [field]: { value: askToJoinValue(deviceName, key, hello), updated_at: now } },
      },
      carry: true,
    });
  } catch (error) {
    if (error instanceof ControlError && error.code === 'forbidden' && fields !== undefined) {
      const own = ownDeviceEntry(fields, deviceId, key);
      if (own !== null && !own.asking && !own.revoked)
        throw new Error(ALREADY_USES_FLEET, { cause: error });
    }
    throw error;
  }
  const answer = asObject(reply);
  if (asObject(answer?.fleet)?.id !== fleetId || asObject(answer?.accepted)?.[field] !== true)
    throw new Error(didNotTakeAsk(hello?.machineName));
}

// ---- the driver ------------------------------------------------------------------------------

export type WaitingKind = 'waiting' | 'needs_approval' | 'ca_mismatch';

export interface WaitingMember {
  machineId: string;
  name: string;
  kind: WaitingKind;
  ca: string;
}

export interface EnrolRecord {
  fleetId: string;
  fields: Readonly<Record<string, FieldStamp>>;
  from: readonly string[];
}

export interface EnrolDriverInput {
  records: readonly EnrolRecord[];
  /** Fleet id to the client ids of live, confirmed member connections naming that fleet. */
  liveFleets: Readonly<Record<string, readonly string[]>>;
  key: string | null;
  deviceId: string | null;
  /** Daemon machine ids this client already has. */
  known: readonly string[];
  declined: FleetDeclined;
  /** Client id to the daemon id its trusted hello names: how an enrolled machine proves itself. */
  trusted?: MachineIds;
}

export interface EnrolDriverDeps {
  enrol(input: EnrolInput): Promise<{ id: string }>;
  /** Forgets a machine the driver added that answered as another machine. */
  forget?(clientId: string): unknown;
  timers?: TimerDeps;
}

interface Target {
  fleetId: string;
  member: FleetMemberEntry & { endpoint: string; ca: string };
  host: string;
  port: number;
  approvedAt: number;
}

interface Attempt {
  fleetId: string;
  signature: string;
  inFlight: boolean;
  failures: number;
  nextAt: number;
  kind?: WaitingKind;
  mismatchCa?: string;
}

interface Enrolled {
  clientId: string;
  name: string;
  ca: string;
  fleetId: string;
  proven: boolean;
}

const signatureOf = (t: Target): string =>
  JSON.stringify([t.member.endpoint, t.member.ca, t.approvedAt]);

const realTimers: TimerDeps = {
  now: () => Date.now(),
  setTimeout: (run, ms) => globalThis.setTimeout(run, ms),
  clearTimeout: (handle) => globalThis.clearTimeout(handle as ReturnType<typeof setTimeout>),
};

export const EMPTY_INPUT: EnrolDriverInput = Object.freeze({
  records: [],
  liveFleets: {},
  key: null,
  deviceId: null,
  known: [],
  declined: {},
});

export function enrolTargets(input: EnrolDriverInput, enrolled: ReadonlySet<string>): Target[] {
  const { key, deviceId } = input;
  if (key === null || deviceId === null) return [];
  const known = new Set(input.known);
  const seen = new Set<string>();
  const targets: Target[] = [];
  for (const record of input.records) {
    const live = Object.hasOwn(input.liveFleets, record.fleetId)
      ? (input.liveFleets[record.fleetId] ?? [])
      : [];
    if (!record.from.some((id) => live.includes(id))) continue;
    const own = ownDeviceEntry(record.fields, deviceId, key);
    if (own === null || own.asking || own.revoked) continue;
    for (const member of fleetMembers(record.fields)) {
      const id = member.machineId;
      if (seen.has(id) || known.has(id) || enrolled.has(id)) continue;
      const { endpoint, ca } = member;
      if (endpoint === undefined || ca === undefined) continue;
      if (Object.hasOwn(input.declined, id) && input.declined[id] === ca) continue;
      const parsed = parseEndpoint(endpoint);
      if (parsed === null) continue;
      seen.add(id);
      targets.push({
        fleetId: record.fleetId,
        member: { ...member, endpoint, ca },
        ...parsed,
        approvedAt: own.updatedAt,
      });
    }
  }
  return targets;
}

export class FleetEnrolDriver {
  private input: EnrolDriverInput = EMPTY_INPUT;
  private readonly attempts = new Map<string, Attempt>();
  private readonly enrolled = new Map<string, Enrolled>();
  private targets: Target[] = [];
  private waiting: readonly WaitingMember[] = Object.freeze([]);
  private waitingJson = '[]';
  private readonly listeners = new Set<() => void>();
  private timer: unknown = null;
  private disposed = false;
  private readonly timers: TimerDeps;

  constructor(private readonly deps: EnrolDriverDeps) {
    this.timers = deps.timers ?? realTimers;
  }

  update(input: EnrolDriverInput): void {
    if (this.disposed) return;
    this.input = input;
    this.checkEnrolled();
    this.targets = enrolTargets(input, new Set(this.enrolled.keys()));
    const listed = new Map<string, Set<string>>();
    for (const record of input.records) {
      const ids = listed.get(record.fleetId) ?? new Set<string>();
      for (const m of fleetMembers(record.fields)) ids.add(m.machineId);
      listed.set(record.fleetId, ids);
    }
    for (const [id, attempt] of [...this.attempts]) {
      if (attempt.inFlight) continue;
      if (!(listed.get(attempt.fleetId)?.has(id) ?? false)) {
        this.attempts.delete(id);
        continue;
      }
      const target = this.targetOf(id);
      if (target === undefined || signatureOf(target) === attempt.signature) continue;
      const keepMismatch =
        attempt.kind === 'ca_mismatch' && attempt.mismatchCa === target.member.ca;
      this.attempts.set(id, {
        fleetId: target.fleetId,
        signature: signatureOf(target),
        inFlight: false,
        failures: keepMismatch ? attempt.failures : 0,
        nextAt: 0,
        ...(keepMismatch ? { kind: 'ca_mismatch' as const, mismatchCa: attempt.mismatchCa } : {}),
      });
    }
    const now = this.timers.now();
    for (const target of this.targets) {
      const attempt = this.attempts.get(target.member.machineId);
      if (attempt !== undefined) {
        if (attempt.inFlight) continue;
        if (attempt.kind === 'ca_mismatch' && attempt.mismatchCa === target.member.ca) continue;
        if (attempt.nextAt > now) continue;
      }
      this.start(target);
    }
    this.publish();
    this.arm();
  }

  /** Tries a waiting member now; a CA mismatch still waits for a new CA. */
  retry(machineId: string): void {
    const attempt = this.attempts.get(machineId);
    if (attempt === undefined || attempt.inFlight || this.disposed) return;
    attempt.nextAt = 0;
    this.update(this.input);
  }

  subscribe = (listener: () => void): (() => void) => {
    const entry = () => listener();
    this.listeners.add(entry);
    return () => {
      this.listeners.delete(entry);
    };
  };

  getSnapshot = (): readonly WaitingMember[] => this.waiting;

  dispose(): void {
    this.disposed = true;
    if (this.timer !== null) this.timers.clearTimeout(this.timer);
    this.timer = null;
    this.listeners.clear();
  }

  private targetOf(machineId: string): Target | undefined {
    return this.targets.find((t) => t.member.machineId === machineId);
  }

  /**
   * A machine this run enrolled whose first trusted hello names another daemon than its member
   * is not the machine the record lists: it goes, and the member counts as a CA mismatch.
   */
  private checkEnrolled(): void {
    const trusted = this.input.trusted ?? {};
    for (const [memberId, entry] of [...this.enrolled]) {
      if (entry.proven || !Object.hasOwn(trusted, entry.clientId)) continue;
      const answered = trusted[entry.clientId];
      if (!isMachineId(answered)) continue;
      if (answered === memberId) {
        entry.proven = true;
        continue;
      }
      this.enrolled.delete(memberId);
      console.warn(`tarvo: ${entry.name} answered as another machine than the fleet lists`);
      void Promise.resolve()
        .then(() => this.deps.forget?.(entry.clientId))
        .catch((error: unknown) => console.warn(`tarvo: could not forget ${entry.name}:`, error));
      this.attempts.set(memberId, {
        fleetId: entry.fleetId,
        signature: '',
        inFlight: false,
        failures: 1,
        nextAt: 0,
        kind: 'ca_mismatch',
        mismatchCa: entry.ca,
      });
    }
  }

  private start(target: Target): void {
    const id = target.member.machineId;
    const previous = this.attempts.get(id);
    const fresh =
      previous === undefined ||
      (previous.kind === 'ca_mismatch' && previous.mismatchCa !== target.member.ca);
    const attempt: Attempt = fresh
      ? {
          fleetId: target.fleetId,
          signature: signatureOf(target),
          inFlight: true,
          failures: 0,
          nextAt: 0,
        }
      : { ...previous, fleetId: target.fleetId, signature: signatureOf(target), inFlight: true };
    this.attempts.set(id, attempt);
    const { member } = target;
    this.deps
      .enrol({
        host: target.host,
        port: target.port,
        caFingerprint: member.ca,
        machineName: member.name,
      })
      .then(
        (machine) => {
          if (this.disposed) return;
          this.attempts.delete(id);
          this.enrolled.set(id, {
            clientId: machine.id,
            name: member.name,
            ca: member.ca,
            fleetId: target.fleetId,
            proven: false,
          });
        },
        (error: unknown) => {
          if (this.disposed) return;
          const code = enrolErrorCode(error);
          if (code === null) console.warn(`tarvo: enrolling on ${member.name} failed:`, error);
          const failures = attempt.failures + 1;
          const now = this.timers.now();
          let kind: WaitingKind;
          if (code === 'ca_mismatch') kind = 'ca_mismatch';
          else if (
            code === 'no_answer' ||
            attempt.kind === 'needs_approval' ||
            (code === 'not_preauthorized' && now - target.approvedAt > PREAUTH_LIFETIME_MS)
          )
            kind = 'needs_approval';
          else kind = 'waiting';
          const next: Attempt = {
            fleetId: target.fleetId,
            signature: attempt.signature,
            inFlight: false,
            failures,
            nextAt:
              now + Math.min(ENROL_MAX_BACKOFF_MS, ENROL_BASE_BACKOFF_MS * 2 ** (failures - 1)),
            kind,
          };
          if (kind === 'ca_mismatch') next.mismatchCa = member.ca;
          this.attempts.set(id, next);
        },
      )
      .finally(() => {
        if (!this.disposed) this.update(this.input);
      });
  }

  private publish(): void {
    const rows: WaitingMember[] = [];
    for (const target of this.targets) {
      const attempt = this.attempts.get(target.member.machineId);
      if (attempt?.kind === undefined) continue;
      rows.push({
        machineId: target.member.machineId,
        name: target.member.name,
        kind: attempt.kind,
        ca: target.member.ca,
      });
    }
    const json = JSON.stringify(rows);
    if (json === this.waitingJson) return;
    this.waitingJson = json;
    this.waiting = Object.freeze(rows);
    for (const listener of [...this.listeners]) listener();
  }

  private arm(): void {
    if (this.timer !== null) this.timers.clearTimeout(this.timer);
    this.timer = null;
    let earliest = Infinity;
    for (const target of this.targets) {
      const attempt = this.attempts.get(target.member.machineId);
      if (attempt === undefined || attempt.inFlight) continue;
      if (attempt.kind === 'ca_mismatch' && attempt.mismatchCa === target.member.ca) continue;
      earliest = Math.min(earliest, attempt.nextAt);
    }
    if (earliest === Infinity) return;
    const wait = Math.max(0, earliest - this.timers.now());
    this.timer = this.timers.setTimeout(() => {
      this.timer = null;
      this.update(this.input);
    }, wait);
  }
}
