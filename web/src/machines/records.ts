// The records the native shell's machine commands and events carry, and how the page reads
// each. Certificates and keys never leave the native side: the page sees only these.

import { asObject } from '../core/shape';

export interface Machine {
  id: string;
  name: string;
  host: string;
  port: number;
  caFingerprint: string;
}

export const MACHINE_CONN_STATES = ['connecting', 'connected', 'disconnected', 'error'] as const;
export type MachineConnState = (typeof MACHINE_CONN_STATES)[number];

export interface MachineStateEvent {
  id: string;
  state: MachineConnState;
  detail?: string;
}

export function isMachineConnState(value: unknown): value is MachineConnState {
  return typeof value === 'string' && (MACHINE_CONN_STATES as readonly string[]).includes(value);
}

/** A "machine-state" payload, or null when it is not an object with a text id and a known state. */
export function parseMachineStateEvent(payload: unknown): MachineStateEvent | null {
  const o = asObject(payload);
  if (o === null || typeof o.id !== 'string' || !isMachineConnState(o.state)) return null;
  return typeof o.detail === 'string'
    ? { id: o.id, state: o.state, detail: o.detail }
    : { id: o.id, state: o.state };
}

/** One answered machine, or null when its fields are not the machine view's. */
export function readMachine(value: unknown): Machine | null {
  const o = asObject(value);
  if (o === null || typeof o.id !== 'string' || o.id === '') return null;
  if (
    typeof o.name !== 'string' ||
    typeof o.host !== 'string' ||
    typeof o.caFingerprint !== 'string'
  )
    return null;
  if (typeof o.port !== 'number' || !Number.isInteger(o.port) || o.port < 0 || o.port > 65535)
    return null;
  return { id: o.id, name: o.name, host: o.host, port: o.port, caFingerprint: o.caFingerprint };
}

/** The `list_machines` answer: null is an empty list; an entry that is not a machine view is dropped. */
export function readMachineList(answer: unknown): Machine[] {
  if (!Array.isArray(answer)) return [];
  const out: Machine[] = [];
  for (const entry of answer) {
    const machine = readMachine(entry);
    if (machine !== null) out.push(machine);
  }
  return out;
}

export interface DiscoveredMachine {
  name: string;
  host: string;
  port: number;
  daemonVersion?: string;
  paired: boolean;
}

/** The `discover_machines` answer; a bad row costs only itself and reading never fails. */
export function parseDiscovered(answer: unknown): DiscoveredMachine[] {
  if (!Array.isArray(answer)) return [];
  const out: DiscoveredMachine[] = [];
  for (const row of answer) {
    const o = asObject(row);
    if (
      o === null ||
      typeof o.name !== 'string' ||
      o.name === '' ||
      typeof o.host !== 'string' ||
      o.host === ''
    )
      continue;
    if (typeof o.port !== 'number' || !Number.isInteger(o.port) || o.port < 1 || o.port > 65535)
      continue;
    const found: DiscoveredMachine = {
      name: o.name,
      host: o.host,
      port: o.port,
      paired: o.paired === true,
    };
    if (typeof o.daemonVersion === 'string' && o.daemonVersion !== '')
      found.daemonVersion = o.daemonVersion;
    out.push(found);
  }
  return out;
}

export const INSTALL_PHASES = [
  'downloading',
  'verifying',
  'placing',
  'registering',
  'starting',
  'done',
  'failed',
] as const;
export type InstallPhase = (typeof INSTALL_PHASES)[number];

export interface DaemonInstallProgress {
  phase: InstallPhase;
  downloaded?: number;
  total?: number;
  message?: string;
}

export function parseInstallProgress(payload: unknown): DaemonInstallProgress | null {
  const o = asObject(payload);
  if (
    o === null ||
    typeof o.phase !== 'string' ||
    !(INSTALL_PHASES as readonly string[]).includes(o.phase)
  )
    return null;
  const progress: DaemonInstallProgress = { phase: o.phase as InstallPhase };
  if (typeof o.downloaded === 'number' && Number.isFinite(o.downloaded))
    progress.downloaded = o.downloaded;
  if (typeof o.total === 'number' && Number.isFinite(o.total)) progress.total = o.total;
  if (typeof o.message === 'string') progress.message = o.message;
  return progress;
}

export interface LocalDaemonTarget {
  id: string;
  label: string;
  kind: 'native' | 'wsl';
  available: boolean;
  reason: string;
}

export function readLocalDaemonTargets(answer: unknown): LocalDaemonTarget[] {
  if (!Array.isArray(answer)) return [];
  const out: LocalDaemonTarget[] = [];
  for (const row of answer) {
    const o = asObject(row);
    if (o === null || typeof o.id !== 'string' || (o.kind !== 'native' && o.kind !== 'wsl'))
      continue;
    out.push({
      id: o.id,
      label: typeof o.label === 'string' ? o.label : o.id,
      kind: o.kind,
      available: o.available === true,
      reason: typeof o.reason === 'string' ? o.reason : '',
    });
  }
  return out;
}
